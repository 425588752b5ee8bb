// What cmdmigr says, each message named once, as the single-file form
// writes it: after an empty line, on a line of its own. The folder mode's
// log takes a message's line alone.
#pragma once

#include <string>
#include <string_view>

namespace migrmsg {

constexpr std::string_view usage =
    "\nCommand line format is: cmdmigr old_filename new_filename\n"
    "Several command files are converted with: cmdmigr -r NAME...\n";

constexpr std::string_view noinput = "\nError opening input file\n";
constexpr std::string_view samefile = "\nOld and new file are the same file\n";
constexpr std::string_view binaryout = "\nOutput file is a binary command file, not replaced\n";
constexpr std::string_view nooutput = "\nError opening output file\n";
constexpr std::string_view writefailed = "\nError writing output file\n";
constexpr std::string_view converted = "\nCommand file converted\n";
constexpr std::string_view wouldconvert = "\nCommand file would be converted\n";

// A folder given as the command file, named as the log names it.
inline std::string isfolder(const std::string& shown) {
  return "\n" + shown + " is a folder: cmdmigr -r " + shown + " converts the command files in it\n";
}

// A text command file given as the binary one: `name` escaped as the log
// escapes names, or, in the folder mode, as it is, the log escaping the
// whole message.
inline std::string textcmd(const std::string& name) {
  return "\n" + name + " is a text command file, not a binary one\n";
}

}  // namespace migrmsg
