// The report's page and line writer: lines of fixed columns, numbers in
// their columns, page headers and the line and page counts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "text.h"

constexpr int linewidth = 79;  // length of a cleared line
constexpr int pagelines = 55;  // lines after which a command line starts a new page

// Every byte of a report goes through its writer, put where it stays.
struct writer {
  buffer& out;      // the report being rendered
  int linecnt = 0;  // lines written since the current page header line
  int pageno = 1;   // number carried by the next page header line
  std::size_t cutcol = nocut;  // the column where a zero byte ends the line being composed
  static constexpr std::size_t nocut = ~std::size_t{0};
};

// A line of fixed columns, blank when it is cleared.
using columns = std::array<char, linewidth>;

void clearline(columns& line);        // 79 spaces
std::string_view blanks(int n);       // n spaces, 0 to 79
void putat(std::span<char> line, int col, std::string_view text);  // text at fixed columns
void putline(writer& prt, std::string_view text);  // the text, CR LF, and one more line counted
void endline(writer& prt);            // the line put so far: CR LF, and one more line counted
void cutline(writer& prt, const char* at);  // the line being composed ends at `at`, a zero byte
void newpage(writer& prt);            // form feed after page 1, page header line, blank line

// `value` right-aligned in the `width` columns from `field`; nothing for 0;
// a "-" just right of the field when negative; the field filled with "*"
// when the number has more digits than it has columns. Columns outside
// `buf` are left alone, and so is a field that does not lie inside it.
// Inline, so that a field known when the program is compiled costs no checks.
[[gnu::always_inline]] inline void putnum(std::span<char> buf, int field, int value, int width) {
  if (value == 0) return;
  long size = static_cast<long>(buf.size());
  long end = static_cast<long>(field) + width;  // the column just right of the field
  if (value < 0 && end >= 0 && end < size) buf[static_cast<std::size_t>(end)] = '-';
  if (field < 0 || width < 0 || end > size) return;
  auto digits = static_cast<unsigned>(value);
  if (value < 0) digits = 0 - digits;
  // A number too long for its field is not cut to its low-order digits.
  if (static_cast<std::size_t>(width) < powers10.size() && digits >= powers10[static_cast<std::size_t>(width)]) {
    std::fill(buf.begin() + field, buf.begin() + end, '*');
    return;
  }
  digitsbefore(buf.data() + end, digits);
}
