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

// Renders the whole text command file, lines ending in CR LF, into the work
// room, where the next load or render overwrites it. Refuses, with its
// message printed, a command the text form cannot state.
int rendercmd(std::string_view& text);

// What the text command file cannot carry, one notice per command: the T
// option of a Move. Empty when it carries everything.
std::string notcarried();

// Stores the rendered text in the opened file and closes it; on failure
// prints "Error writing output file" and leaves no partial file.
int savecmd(textfile& tf, std::string_view text);
