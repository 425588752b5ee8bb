#include <algorithm>
#include <array>
#include <cstring>

#include "report.h"

writer prt;

void startprt(std::span<char> room) {
  prt.out = cursorover(room);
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
  put(prt.out, blanks(70));
  put(prt.out, "Page ");
  putdec(prt.out, prt.pageno);
  endline();
  prt.pageno++;
  prt.linecnt = 0;
  putline(" ");
}

namespace {

// The two decimal digits of each number from 0 to 99.
constexpr auto digitpairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; i++) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

}  // namespace

void putnum(std::span<char> buf, int field, int value, int width) {
  if (value == 0) return;
  long size = static_cast<long>(buf.size());
  long end = static_cast<long>(field) + width;  // the column just right of the field
  if (value < 0 && end >= 0 && end < size) buf[static_cast<std::size_t>(end)] = '-';
  // The field is checked once: one that does not lie inside the buffer is
  // left alone, and the digits go straight into one that does.
  if (field < 0 || end > size) return;
  auto digits = static_cast<unsigned>(value);
  if (value < 0) digits = 0 - digits;
  char* first = buf.data() + field;
  char* at = buf.data() + end;
  // From the right, two digits a step while the field has room for two.
  while (digits >= 10 && at - first >= 2) {
    at -= 2;
    std::memcpy(at, &digitpairs[2 * (digits % 100)], 2);
    digits /= 100;
  }
  if (digits != 0 && digits < 10 && at > first) {
    *--at = static_cast<char>('0' + digits);
    digits = 0;
  }
  // A number too long for its field is not cut to its low-order digits.
  if (digits != 0)
    for (at = first; at < buf.data() + end; at++) *at = '*';
}
