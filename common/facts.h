// What a loaded command file is, in the few numbers a table of many files
// shows for each: its input and output descriptions and how many commands of
// each kind it holds. Taken from the file as it was loaded, whatever either
// program makes of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmdfile.h"

struct cmdfacts {
  std::int16_t typein = 0;       // 1 DOS, 2 tape, else as stored
  std::uint8_t rectype = 0;      // input record format letter, 0 none
  std::int16_t reclen = 0;       // input record length
  std::uint16_t blocksize = 0;   // input block length
  std::int16_t typeout = 0;      // 0 none, 1 DOS, 2 tape, else as stored
  std::uint8_t orectype = 0;     // output record format letter, 0 none
  int outreclen = 0;             // output record length (outreclen)
  std::int16_t oblocksize = 0;   // output block length
  bool delimited = false;        // output fields delimited
  std::int16_t commands = 0;     // command records
  int move = 0, pack = 0, unpack = 0, numeric = 0, bit = 0;
  int select = 0, delete_ = 0, insert = 0;
  int other = 0;                 // records of any other letter
  std::int16_t constbytes = 0;   // length of the constant area
};

// The output record length, which the file does not store: the sum of what
// each command record puts out, by its stored lengths, and the field and
// record delimiters of the output description.
int outreclen(const loaded& f);

cmdfacts factsof(const loaded& f);

// The facts as the 20 comma-separated fields of a table row, from the input
// type to the constant bytes; a field that holds a comma or a double quote
// quoted as CSV quotes it. Nothing before the first or after the last.
void appendfacts(std::string& to, const cmdfacts& f);

// The same 20 fields, each empty: a file that was not loaded.
inline constexpr std::string_view nofacts = ",,,,,,,,,,,,,,,,,,,";
