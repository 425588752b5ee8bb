// The report of a loaded command file: the page and line writer, the header
// block, one describer per command letter, and the whole report rendered
// into memory.
#pragma once

#include <string>
#include <string_view>

// The page and line writer. Every byte of the report goes through it into
// `out`; startprt resets it so that a report can be rendered more than once.
struct writer {
  std::string* out = nullptr;  // the report being rendered
  std::string prtline;         // the line being composed
  int linecnt = 0;             // lines written since the current page header line
  int pageno = 1;              // number carried by the next page header line
};
extern writer prt;

constexpr int linewidth = 79;  // length of a cleared line
constexpr int pagelines = 55;  // lines after which a command line starts a new page

void startprt(std::string& out);  // empties `out` and starts the counters afresh
void clearline(std::string& line);  // 79 spaces
void putat(std::string& line, int col, std::string_view text);  // text at fixed columns
void putline(std::string_view text);  // the text, CR LF, and one more line counted
void newpage();                       // form feed after page 1, page header line, blank line
// `value` right-aligned in the `width` columns from `field`; nothing for 0;
// a "-" just right of the field when negative; the field filled with "*"
// when the number has more digits than it has columns.
void putnum(std::string& buf, int field, long value, int width);

// The report state that the command loop and the describers share.
extern std::string cmdname;  // command file name as typed or given, shown in the title
extern int curcmd;           // index of the record being described
extern std::string desc;     // description of the current record
extern int inbeg, inend;     // input positions shown: 0 blank, negative a half byte
extern int outbeg, outend;   // output positions shown: 0 blank
extern int outpos;           // output position, from 1, of the next output field
extern bool termsafe;        // the report goes to a terminal: constants' control bytes shown as "?"

void prthead();  // the header block under the first page header

// Describers: each reads cb[curcmd] and sets inbeg, inend, outbeg, outend and
// desc, moving outpos on by the record's output field.
void prtmove();
void prtpack();
void prtunpack();
void prtnumeric();
void prtbits();
void prtselect();  // Select and Delete
void prtinsert();
void prtunknown();  // a letter that names no command

// The whole report of the loaded file, closing form feed and 0x1A included.
// Cannot fail; returns 0.
int renderreport(std::string& out);
