// The report of a loaded command file: the page and line writer, the header
// block, one describer per command letter, and the whole report rendered
// into memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "tables.h"

constexpr int linewidth = 79;  // length of a cleared line
constexpr int pagelines = 55;  // lines after which a command line starts a new page
constexpr int desccol = 30;    // the column where a command's description starts

// The page and line writer. Every byte of the report goes through it, put
// where it stays: `out` runs over storage sized for the whole report.
// startprt resets it so that a report can be rendered more than once.
struct writer {
  cursor out;       // the report being rendered
  int linecnt = 0;  // lines written since the current page header line
  int pageno = 1;   // number carried by the next page header line
  char* cut = nullptr;  // where a zero byte ends the line being composed, if one does
};
extern writer prt;

// A line of fixed columns, blank when it is cleared.
using columns = std::array<char, linewidth>;

// The report goes into `room`, written out in parts by `write` when there
// is one; the counters start afresh.
void startprt(std::span<char> room, int (*write)(std::string_view part));
void clearline(columns& line);        // 79 spaces
std::string_view blanks(int n);       // n spaces, 0 to 79
void putat(std::span<char> line, int col, std::string_view text);  // text at fixed columns
void putline(std::string_view text);  // the text, CR LF, and one more line counted
void endline();                       // the line put so far: CR LF, and one more line counted
void cutline(char* at);               // the line being composed ends at `at`, a zero byte
void newpage();                       // form feed after page 1, page header line, blank line
// `value` right-aligned in the `width` columns from `field`; nothing for 0;
// a "-" just right of the field when negative; the field filled with "*"
// when the number has more digits than it has columns. Columns outside
// `buf` are left alone, and so is a field that does not lie inside it.
// Defined here to be inlined where the field is known when the program is
// compiled: its checks of the field then cost nothing.
inline void putnum(std::span<char> buf, int field, int value, int width) {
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

// The report state that the command loop and the describers share.
extern std::string cmdname;  // command file name as typed or given, shown in the title
extern int curcmd;           // index of the record being described
extern int inbeg, inend;     // input positions shown: 0 blank, negative a half byte
extern int outbeg, outend;   // output positions shown: 0 blank
extern int outpos;           // output position, from 1, of the next output field
extern bool termsafe;        // the report goes to a terminal: constants' control bytes shown as "?"

void prthead();  // the header block under the first page header

// Describers: each reads cb[curcmd], sets inbeg, inend, outbeg and outend,
// moving outpos on by the record's output field, and puts the description
// of the record at `desc`, where the command line's description stands.
void prtmove(cursor& desc);
void prtpack(cursor& desc);
void prtunpack(cursor& desc);
void prtnumeric(cursor& desc);
void prtbits(cursor& desc);
void prtselect(cursor& desc);  // Select and Delete
void prtinsert(cursor& desc);
void prtunknown(cursor& desc);  // a letter that names no command

// The whole report of the loaded file, closing form feed and 0x1A included,
// in the work room, where the next load or render overwrites it. Cannot
// fail; returns 0.
int renderreport(std::string_view& out);

// The same report written out by `write` in parts as it is rendered, so
// that a report of any length takes only a few pages of the work room.
// Returns 1, with nothing printed, when a write failed; 0 otherwise.
int writereport(int (*write)(std::string_view part));
