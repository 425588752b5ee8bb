#include "report.h"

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
  prt.out->append(text.substr(0, text.find('\0'))).append("\r\n");
  prt.linecnt++;
}

void newpage() {
  if (prt.pageno != 1) prt.out->push_back('\f');
  prt.prtline = std::string(70, ' ') + "Page " + std::to_string(prt.pageno);
  putline(prt.prtline);
  prt.pageno++;
  prt.linecnt = 0;
  putline(" ");
}

namespace {

// One character of a field; columns outside the buffer are left alone.
void putch(std::string& buf, long col, char c) {
  if (col >= 0 && static_cast<std::size_t>(col) < buf.size()) buf[static_cast<std::size_t>(col)] = c;
}

}  // namespace

void putnum(std::string& buf, int field, long value, int width) {
  if (value < 0) {
    putch(buf, static_cast<long>(field) + width, '-');
    value = -value;
  }
  long col = static_cast<long>(field) + width - 1;
  for (; value != 0 && col >= field; col--) {
    putch(buf, col, static_cast<char>('0' + value % 10));
    value /= 10;
  }
  // A number too long for its field is not cut to its low-order digits.
  if (value != 0)
    for (col = field; col < static_cast<long>(field) + width; col++) putch(buf, col, '*');
}
