// The converter: the writer of the text command file for a loaded binary
// command file.
#pragma once

#include <cstdint>
#include <string_view>

#include "cmdfile.h"
#include "platform.h"
#include "room.h"
#include "sink.h"
#include "text.h"

// The description of one file, as far as the text command file uses it:
// a view of the loaded header, made where a section is written.
struct filedesc {
  std::uint16_t reclen;     // record length
  std::uint16_t blocksize;  // block size
  std::int16_t type;        // 1 DOS file, 2 tape, 0 none
  std::int16_t blocked;     // blocked flag
  std::int16_t dlmlen;      // bytes used in dlmtxt
  std::uint8_t rectype;     // record format letter
  text10 dlmtxt;            // record delimiter
};

filedesc indesc(const cmd& j);   // the input file
filedesc outdesc(const cmd& j);  // the output file; reclen stays 0

// 0 when the text form can state every command of `f`; otherwise 1, the
// first command it cannot state named in the message said on `say`.
int convertible(const loaded& f, sink& say);

// The whole text command file of a convertible file, lines ending in CR LF,
// put into `t`, which hands it to its sink line by line as it fills, so
// that a text of any length takes only a few pages of memory. Prints
// nothing: the caller ends the buffer (finish) and says what failed.
void writecmd(const loaded& f, buffer& t);

// Writes the text of a convertible file into the opened file, rendered in
// `store`, and closes it; on failure says "Error writing output file" (or
// that memory ran out) on `say` and leaves no partial file.
int savecmd(const loaded& f, textfile& tf, storage& store, sink& say);

// What the run says at its end, in one write to `say`: a notice for each
// command whose meaning the text command file cannot carry (the T option of
// a Move, a command of a letter it has no entry for), then that the file is converted (with `dry`, that it would be).
// `notices` counts the notices given. 0, or 1 when the words found no
// memory: that is said instead of them.
int closingwords(const loaded& f, sink& say, storage& store, bool dry, int& notices);
