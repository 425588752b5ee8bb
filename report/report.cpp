#include "cmdfile.h"
#include "report.h"

#include <algorithm>
#include <cstddef>

std::string cmdname;
int curcmd;
int inbeg, inend;
int outbeg, outend;
int outpos;
bool termsafe;

namespace {

std::string_view whole(const columns& line) { return {line.data(), line.size()}; }

void headings() {
  columns line;
  clearline(line);
  putat(line, 5, "---Input---");
  putat(line, 18, "--Output---");
  putline(whole(line));
  clearline(line);
  putat(line, 7, "Beg   End");
  putat(line, 20, "Beg   End");
  putline(whole(line));
}

void describe(std::uint8_t func, cursor& desc) {
  switch (func) {
    case 'M': prtmove(desc); break;
    case 'P': prtpack(desc); break;
    case 'U': prtunpack(desc); break;
    case 'N': prtnumeric(desc); break;
    case 'B': prtbits(desc); break;
    case 'S':
    case 'D': prtselect(desc); break;
    case 'I': prtinsert(desc); break;
    default: prtunknown(desc); break;
  }
}

// A command line is composed where it stands in the report: blank columns,
// the description put after them by its describer, then the numbers put
// into the columns.
void cmdline(std::uint8_t func) {
  char* start = prt.out.at;
  put(prt.out, blanks(desccol));
  describe(func, prt.out);
  // A report that ran out of room is rendered again: its columns may be cut.
  if (prt.out.over) return;
  std::span<char, desccol> cols(start, desccol);
  // The 1000th command's number takes column 4, which is blank otherwise.
  int number = curcmd + 1;
  int width = number > 999 ? 4 : 3;
  putnum(cols, 0, number, width);
  putat(cols, width, ")");
  putnum(cols, 5, inbeg, 5);
  putnum(cols, 11, inend, 5);
  putnum(cols, 18, outbeg, 5);
  putnum(cols, 24, outend, 5);
  endline();
}

// The room a command line takes at its longest, with the page header that
// may come before it: its description with a constant of three columns a
// byte.
std::size_t lineroom() { return 250 + 3 * constarea().size(); }

void commandloop() {
  // Taken from the header once: the compiler cannot tell that the bytes of
  // the report written in between leave it alone.
  const int cmds = j.maxcmd;
  const bool delimits = j.odelimit != 0;
  const int before = j.fdprelen;
  const int after = j.fdsuflen + j.fdseplen;
  const std::size_t longest = lineroom();
  outpos = 1;
  for (curcmd = 0; curcmd < cmds; curcmd++) {
    makeroom(prt.out, longest);
    std::uint8_t func = cb.at(static_cast<std::size_t>(curcmd)).func;
    // Select and Delete make no output field, so no delimiters stand around them.
    bool delimited = delimits && func != 'S' && func != 'D';
    // The page break comes before the line that overflows the page; the
    // description does not depend on it.
    if (prt.linecnt > pagelines) newpage();
    if (delimited) outpos += before;
    cmdline(func);
    if (delimited) outpos += after;
  }
}

// Room for the whole report: the page headers, the header block, and each
// command line at the longest a description can be, its constant taking
// three columns a byte. Only the bytes written are ever touched.
std::size_t reportroom() {
  std::size_t cmds = commands().size();
  std::size_t pages = cmds / pagelines + 2;
  return pages * 100 + 1000 + cmdname.size() + cmds * (desccol + 100 + 3 * constarea().size());
}

// The page header and the header block, which come before the first command
// line, take less than this and the command file's name.
constexpr std::size_t headroom = 2000;

void render(std::span<char> room, int (*write)(std::string_view part)) {
  startprt(room, write);
  curcmd = 0;
  inbeg = inend = outbeg = outend = 0;
  outpos = 1;
  newpage();
  prthead();
  putline(" ");
  headings();
  commandloop();
  makeroom(prt.out, 2);
  put(prt.out, "\f\x1A");
}

}  // namespace

int renderreport(std::string_view& out) {
  // A room that proves too small after all is doubled.
  std::size_t n = reportroom();
  for (render(sized(workroom, n), nullptr); prt.out.over; render(sized(workroom, n), nullptr)) n *= 2;
  out = text(prt.out);
  return 0;
}

int writereport(int (*write)(std::string_view part)) {
  // Room for one part, and for the header block or a command line at their
  // longest after it: no line is ever cut.
  render(sized(workroom, partbytes + headroom + cmdname.size() + lineroom()), write);
  return writelast(prt.out);
}
