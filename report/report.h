// The report of a loaded command file: one report's state, the header block,
// one describer per command letter, and the whole report rendered.
#pragma once

#include <string_view>

#include "cmdfile.h"
#include "prt.h"
#include "room.h"
#include "sink.h"

constexpr int desccol = 30;  // the column where a command's description starts

// One report being rendered: what it is of, and the state that the command
// loop and the describers share. Nothing outside it changes while it renders,
// so that several reports may be rendered at once.
struct report {
  const loaded& file;        // the command file
  std::string_view cmdname;  // its name as typed or given, shown in the title
  bool termsafe;             // the report goes to a terminal: the bytes of the file and its name that it would obey shown as "?"
  writer prt;                // where the report is put
  int curcmd = 0;            // index of the record being described
  int inbeg = 0, inend = 0;  // input positions shown: 0 blank, negative a half byte
  int outbeg = 0, outend = 0;  // output positions shown: 0 blank
  int outpos = 1;            // output position, from 1, of the next output field
};

// A byte of the command file as the report shows it: on a terminal, the
// controls of ASCII and the C1 controls 0x80 to 0x9F are "?".
inline char shown(const report& rp, std::uint8_t b) {
  if (rp.termsafe && (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F))) return '?';
  return static_cast<char>(b);
}

void prthead(report& rp);  // the header block under the first page header

// Describers: each reads the record rp.curcmd, sets inbeg, inend, outbeg and
// outend, moving outpos on by the record's output field, and puts the
// description of the record where the command line's description stands.
void prtmove(report& rp);
void prtpack(report& rp);
void prtunpack(report& rp);
void prtnumeric(report& rp);
void prtbits(report& rp);
void prtselect(report& rp);  // Select and Delete
void prtinsert(report& rp);
void prtunknown(report& rp);  // a letter that names no command

// The whole report, closing form feed and 0x1A included, put into the
// report's buffer, which hands it to its sink line by line as it fills, so
// that a report of any length takes only a few pages of memory. Prints
// nothing: the caller ends the buffer (finish) and says what failed.
void writereport(report& rp);

// What the folder mode says after a report, in one write to `say`: a notice
// for each command that the report can show only in part, then `last`.
// `notices` counts the notices given. 0, or 1 when the words found no
// memory: that is said instead of them.
int reportwords(const loaded& f, sink& say, storage& store, std::string_view last, int& notices);
