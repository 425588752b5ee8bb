// The converter: the loaded header as file descriptions, and the writer of
// the text command file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmdfile.h"
#include "platform.h"

// The description of one file, as far as the text command file uses it.
struct filedesc {
  std::uint16_t reclen;     // record length
  std::uint16_t blocksize;  // block size
  std::int16_t type;        // 1 DOS file, 2 tape, 0 none
  std::int16_t blocked;     // blocked flag
  std::int16_t dlmlen;      // bytes used in dlmtxt
  std::uint8_t rectype;     // record format letter
  text10 dlmtxt;            // record delimiter
};

extern filedesc in;                    // the input file
extern filedesc out;                   // the output file; reclen stays 0
extern std::int32_t fileskip;          // input file offset
extern std::int16_t blockskip;         // input block offset
extern std::int16_t dosblk;            // input "Dosblock" flag
extern std::int16_t odelimit;          // output fields delimited when not 0
extern std::int16_t oeoflen, prelen, suflen, seplen;
extern text10 oeoftxt, pretext, suftext, septext;

// Copies the loaded header into the descriptions and delimiter values.
void setdesc();

// 0 when the text form can state every command of the loaded file;
// otherwise 1, the first command it cannot state named in the message
// printed.
int convertible();

// Renders the whole text command file, lines ending in CR LF, into the work
// room, where the next load or render overwrites it. Refuses, as
// convertible does, a file the text form cannot state.
int rendercmd(std::string_view& text);

// The same text of a convertible file written out by `write` in parts as
// it is rendered, so that a text of any length takes only a few pages of
// the work room. Returns 1, with nothing printed, when a write failed; 0
// otherwise.
int writecmd(int (*write)(std::string_view part));

// Writes the text of a convertible file into the opened file, as writecmd
// does, and closes it; on failure prints "Error writing output file" and
// leaves no partial file.
int savecmd(textfile& tf);

// What the run says at its end, in the work room: a notice for each command
// whose meaning the text command file cannot carry (the T option of a Move),
// then that the file is converted.
std::string_view closingwords();
