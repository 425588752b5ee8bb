/*
 * Builds the stem of a temporary name and recognises such names by building the same stem again,
 * so both agree on long, cut outputs.
 */
#include "temps.h"

#include <algorithm>

#include "platform.h"

namespace {

// No file system takes a longer name.
constexpr std::size_t longestname = 255;

}  // namespace

std::string tempstem(std::string_view out, std::string_view program) {
  // The 3 is the two dots and the dash: "cmdmigr" with a serial of six leaves 239 bytes.
  std::size_t room = longestname - 3 - program.size() - serialsize;
  std::string stem = ".";
  stem += out.substr(0, std::min(out.size(), room));
  stem += '.';
  stem += program;
  stem += '-';
  return stem;
}

bool istempof(std::string_view entry, std::string_view out, std::string_view program) {
  // The size test comes first, keeping entry[0] and the substr below in range.
  if (entry.size() <= serialsize || entry[0] != '.') return false;
  std::string_view serial = entry.substr(entry.size() - serialsize);
  auto ours = [](char c) { return serialletters.find(c) != std::string_view::npos; };
  if (!std::all_of(serial.begin(), serial.end(), ours)) return false;
  return entry.substr(0, entry.size() - serialsize) == tempstem(out, program);
}
