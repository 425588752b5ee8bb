// The names of the programs' temporary files: each output is written to a
// file beside it, ".OUTPUT.PROGRAM-XXXXXX", and renamed into place when whole.
#pragma once

#include <string>
#include <string_view>

// What goes before the serial: "." OUT "." PROGRAM "-", OUT cut so that the
// whole name, serial included, fits the longest name of a file system.
std::string tempstem(std::string_view out, std::string_view program);

// `entry` is a name that `program` makes for a temporary file of the output
// `out`: its stem and a serial of six of [0-9a-z], nothing else.
bool istempof(std::string_view entry, std::string_view out, std::string_view program);
