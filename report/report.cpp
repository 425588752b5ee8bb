#include "cmdfile.h"
#include "report.h"

#include <algorithm>
#include <cstddef>

std::string cmdname;
int curcmd;
std::string desc;
int inbeg, inend;
int outbeg, outend;
int outpos;
bool termsafe;

namespace {

void headings() {
  std::string& line = prt.prtline;
  clearline(line);
  putat(line, 5, "---Input---");
  putat(line, 18, "--Output---");
  putline(line);
  clearline(line);
  putat(line, 7, "Beg   End");
  putat(line, 20, "Beg   End");
  putline(line);
}

void describe(std::uint8_t func) {
  switch (func) {
    case 'M': prtmove(); break;
    case 'P': prtpack(); break;
    case 'U': prtunpack(); break;
    case 'N': prtnumeric(); break;
    case 'B': prtbits(); break;
    case 'S':
    case 'D': prtselect(); break;
    case 'I': prtinsert(); break;
    default: prtunknown(); break;
  }
}

void cmdline() {
  std::string& line = prt.prtline;
  clearline(line);
  // The 1000th command's number takes column 4, which is blank otherwise.
  int number = curcmd + 1;
  int width = number > 999 ? 4 : 3;
  putnum(line, 0, number, width);
  line[static_cast<std::size_t>(width)] = ')';
  putnum(line, 5, inbeg, 5);
  putnum(line, 11, inend, 5);
  putnum(line, 18, outbeg, 5);
  putnum(line, 24, outend, 5);
  line.resize(30);
  line += desc;
  putline(line);
}

// Select and Delete make no output field, so no delimiters stand around them.
bool delimited(std::uint8_t func) { return j.odelimit != 0 && func != 'S' && func != 'D'; }

void commandloop() {
  outpos = 1;
  for (curcmd = 0; curcmd < j.maxcmd; curcmd++) {
    std::uint8_t func = cb.at(static_cast<std::size_t>(curcmd)).func;
    if (delimited(func)) outpos += j.fdprelen;
    describe(func);
    if (prt.linecnt > pagelines) newpage();
    cmdline();
    if (delimited(func)) outpos += j.fdsuflen + j.fdseplen;
  }
}

// Room for the whole report, reserved once so that it is rendered in place:
// the page headers, the header block, and each command line at the longest
// a description can be, its constant taking three columns a byte.
std::size_t reportroom() {
  std::size_t cmds = commands().size();
  std::size_t pages = cmds / pagelines + 2;
  std::size_t constbytes = static_cast<std::size_t>(std::max<int>(j.stringoff, 0));
  return pages * 90 + 20 * 90 + cmdname.size() + cmds * (32 + 100 + 3 * constbytes);
}

}  // namespace

int renderreport(std::string& out) {
  startprt(out);
  out.reserve(reportroom());
  curcmd = 0;
  desc.clear();
  inbeg = inend = outbeg = outend = 0;
  outpos = 1;
  newpage();
  prthead();
  putline(" ");
  headings();
  commandloop();
  out += "\f\x1A";
  return 0;
}
