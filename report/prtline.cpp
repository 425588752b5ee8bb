#include <algorithm>
#include <array>

#include "report.h"

writer prt;

void startprt(std::span<char> room) {
  prt.out = cursorover(room);
  prt.linecnt = 0;
  prt.pageno = 1;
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
// command file can bring in, ends it.
void endline(char* start) {
  cursor& out = prt.out;
  std::string_view line(start, static_cast<std::size_t>(out.at - start));
  if (auto zero = line.find('\0'); zero != std::string_view::npos) out.at = start + zero;
  put(out, "\r\n");
  prt.linecnt++;
}

void putline(std::string_view text) {
  char* start = prt.out.at;
  put(prt.out, text);
  endline(start);
}

void newpage() {
  if (prt.pageno != 1) put(prt.out, '\f');
  char* start = prt.out.at;
  put(prt.out, blanks(70));
  put(prt.out, "Page ");
  putdec(prt.out, prt.pageno);
  endline(start);
  prt.pageno++;
  prt.linecnt = 0;
  putline(" ");
}

namespace {

// One character of a field; columns outside the buffer, negative ones
// included, are left alone.
void putch(std::span<char> buf, long col, char c) {
  if (static_cast<unsigned long>(col) < buf.size()) buf[static_cast<std::size_t>(col)] = c;
}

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

void putnum(std::span<char> buf, int field, long value, int width) {
  if (value == 0) return;
  long end = static_cast<long>(field) + width;  // the column just right of the field
  if (value < 0) putch(buf, end, '-');
  auto digits = static_cast<unsigned long>(value);
  if (value < 0) digits = 0 - digits;
  // From the right, two digits a step while the field has room for two.
  long col = end;
  while (digits >= 10 && col - field >= 2) {
    unsigned long rest = digits / 100;
    std::size_t pair = (digits - rest * 100) * 2;
    putch(buf, --col, digitpairs[pair + 1]);
    putch(buf, --col, digitpairs[pair]);
    digits = rest;
  }
  if (digits != 0 && digits < 10 && col > field) {
    putch(buf, --col, static_cast<char>('0' + digits));
    digits = 0;
  }
  // A number too long for its field is not cut to its low-order digits.
  if (digits != 0)
    for (col = field; col < end; col++) putch(buf, col, '*');
}
