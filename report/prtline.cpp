#include "report.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "tables.h"

writer prt;

void startprt(std::string& out) {
  out.clear();
  prt = writer{};
  prt.out = &out;
}

void clearline(std::string& line) { line.assign(linewidth, ' '); }

void putat(std::string& line, int col, std::string_view text) {
  if (col < 0) return;
  auto at = static_cast<std::size_t>(col);
  if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
  line.replace(at, text.size(), text);
}

// A line is a terminated text: a zero byte, which only a constant of the
// command file can bring in, ends it.
void putline(std::string_view text) {
  prt.out->append(text.substr(0, text.find('\0'))).append("\r\n", 2);
  prt.linecnt++;
}

void newpage() {
  if (prt.pageno != 1) prt.out->push_back('\f');
  std::string& line = prt.prtline;
  line.assign(70, ' ');
  line.append("Page ");
  adddec(line, prt.pageno);
  putline(line);
  prt.pageno++;
  prt.linecnt = 0;
  putline(" ");
}

namespace {

// Characters of a field from column `col`; columns outside the buffer are
// left alone.
void putchars(std::string& buf, long col, std::string_view text) {
  long size = static_cast<long>(buf.size());
  long from = std::max(col, 0L);
  long to = std::min(col + static_cast<long>(text.size()), size);
  if (from < to) text.substr(static_cast<std::size_t>(from - col), static_cast<std::size_t>(to - from)).copy(buf.data() + from, static_cast<std::size_t>(to - from));
}

}  // namespace

void putnum(std::string& buf, int field, long value, int width) {
  if (value == 0) return;
  long end = static_cast<long>(field) + width;  // the column just right of the field
  if (value < 0) {
    putchars(buf, end, "-");
    value = -value;
  }
  std::array<char, 24> digits;
  auto n = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr - digits.data();
  // A number too long for its field is not cut to its low-order digits.
  if (n > width) {
    for (long col = field; col < end; col++) putchars(buf, col, "*");
    return;
  }
  putchars(buf, end - n, std::string_view(digits.data(), static_cast<std::size_t>(n)));
}
