#include <algorithm>
#include <array>
#include <cstring>

#include "report.h"

writer prt;

void startprt(std::span<char> room, int (*write)(std::string_view part)) {
  prt.out = cursorover(room);
  prt.out.write = write;
  prt.linecnt = 0;
  prt.pageno = 1;
  prt.cut = nullptr;
}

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
// that no line is searched for one.
void cutline(char* at) {
  if (prt.cut == nullptr) prt.cut = at;
}

void endline() {
  cursor& out = prt.out;
  if (prt.cut != nullptr) {
    out.at = prt.cut;
    prt.cut = nullptr;
  }
  put(out, "\r\n");
  prt.linecnt++;
}

void putline(std::string_view text) {
  put(prt.out, text);
  endline();
}

void newpage() {
  if (prt.pageno != 1) put(prt.out, '\f');
  put(prt.out, blanks(70), "Page ", dec{prt.pageno});
  endline();
  prt.pageno++;
  prt.linecnt = 0;
  putline(" ");
}
