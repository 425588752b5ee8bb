#include <cstddef>

#include "cmdfile.h"
#include "report.h"

namespace {

std::string_view whole(const columns& line) { return {line.data(), line.size()}; }

void headings(writer& prt) {
  columns line;
  clearline(line);
  putat(line, 5, "---Input---");
  putat(line, 18, "--Output---");
  putline(prt, whole(line));
  clearline(line);
  putat(line, 7, "Beg   End");
  putat(line, 20, "Beg   End");
  putline(prt, whole(line));
}

void describe(std::uint8_t func, report& rp) {
  switch (func) {
    case 'M': prtmove(rp); break;
    case 'P': prtpack(rp); break;
    case 'U': prtunpack(rp); break;
    case 'N': prtnumeric(rp); break;
    case 'B': prtbits(rp); break;
    case 'S':
    case 'D': prtselect(rp); break;
    case 'I': prtinsert(rp); break;
    default: prtunknown(rp); break;
  }
}

// A command line is composed where it stands in the report: blank columns,
// the description put after them by its describer, then the numbers put
// into the columns at the start of the line, wherever the buffer has moved
// it meanwhile.
void cmdline(report& rp, std::uint8_t func) {
  buffer& out = rp.prt.out;
  put(out, blanks(desccol));
  describe(func, rp);
  // A buffer that has failed holds no line any more: nothing more goes in.
  if (out.failed != failure::none) return;
  std::span<char, desccol> cols(out.line, desccol);
  // The 1000th command's number takes column 4, which is blank otherwise.
  int number = rp.curcmd + 1;
  int width = number > 999 ? 4 : 3;
  putnum(cols, 0, number, width);
  putat(cols, width, ")");
  putnum(cols, 5, rp.inbeg, 5);
  putnum(cols, 11, rp.inend, 5);
  putnum(cols, 18, rp.outbeg, 5);
  putnum(cols, 24, rp.outend, 5);
  endline(rp.prt);
}

void commandloop(report& rp) {
  const loaded& f = rp.file;
  // Taken from the header once: the compiler cannot tell that the bytes of
  // the report written in between leave it alone.
  const int cmds = f.j.maxcmd;
  const bool delimits = f.j.odelimit != 0;
  const int before = f.j.fdprelen;
  const int after = f.j.fdsuflen + f.j.fdseplen;
  rp.outpos = 1;
  for (rp.curcmd = 0; rp.curcmd < cmds; rp.curcmd++) {
    std::uint8_t func = f.cb.at(static_cast<std::size_t>(rp.curcmd)).func;
    // Select and Delete make no output field, so no delimiters stand around them.
    bool delimited = delimits && func != 'S' && func != 'D';
    // The page break comes before the line that overflows the page; the
    // description does not depend on it.
    if (rp.prt.linecnt > pagelines) newpage(rp.prt);
    if (delimited) rp.outpos += before;
    cmdline(rp, func);
    if (delimited) rp.outpos += after;
  }
}

}  // namespace

void writereport(report& rp) {
  rp.prt.linecnt = 0;
  rp.prt.pageno = 1;
  rp.prt.cutcol = writer::nocut;
  rp.curcmd = 0;
  rp.inbeg = rp.inend = rp.outbeg = rp.outend = 0;
  rp.outpos = 1;
  newpage(rp.prt);
  prthead(rp);
  putline(rp.prt, " ");
  headings(rp.prt);
  commandloop(rp);
  put(rp.prt.out, "\f\x1A");
}
