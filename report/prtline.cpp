#include <algorithm>
#include <array>

#include "prt.h"

namespace {

constexpr columns blank = [] {
  columns line;
  line.fill(' ');
  return line;
}();

}  // namespace

void clearline(columns& line) { line = blank; }

std::string_view blanks(int n) { return {blank.data(), static_cast<std::size_t>(std::clamp(n, 0, linewidth))}; }

void putat(std::span<char> line, int col, std::string_view text) {
  if (col < 0 || static_cast<std::size_t>(col) >= line.size()) return;
  auto n = std::min(text.size(), line.size() - static_cast<std::size_t>(col));
  std::copy_n(text.begin(), n, line.begin() + col);
}

// A line is a terminated text: a zero byte, which only a constant of the
// command file can bring in, ends it. The constant's writer says where, so
// that no line is searched for one. The place is kept as a column: the
// buffer moves the line as a whole, but may move it before it ends.
void cutline(writer& prt, const char* at) {
  if (prt.cutcol == writer::nocut) prt.cutcol = static_cast<std::size_t>(at - prt.out.line);
}

void endline(writer& prt) {
  buffer& out = prt.out;
  if (prt.cutcol != writer::nocut) {
    out.at = out.line + prt.cutcol;
    prt.cutcol = writer::nocut;
  }
  put(out, eol);
  prt.linecnt++;
}

void putline(writer& prt, std::string_view text) {
  put(prt.out, text);
  endline(prt);
}

void newpage(writer& prt) {
  if (prt.pageno != 1) put(prt.out, '\f');
  put(prt.out, blanks(70), "Page ", dec{prt.pageno});
  endline(prt);
  prt.pageno++;
  prt.linecnt = 0;
  putline(prt, " ");
}
