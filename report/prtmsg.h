// What cmdprint says, each message named once: the single-file form writes
// them as they stand; the folder mode's log takes a message's line alone.
#pragma once

#include <string>
#include <string_view>

namespace prtmsg {

constexpr std::string_view banner = "\nPrint Data Conversion Command file [version 3.10]\n\n";
constexpr std::string_view usage =
    "Command line format is: cmdprint [command-file [output]]\n"
    "Several command files are printed with: cmdprint -r NAME...\n";

constexpr std::string_view askout = "Enter output device name: ";
constexpr std::string_view askcmd = "Enter command file name: ";
constexpr std::string_view pause = "\n\nPress ENTER to continue";

constexpr std::string_view nooutname = "No output device name given\n";
constexpr std::string_view nocmdname = "No command file name given\n";
constexpr std::string_view nooutput = "Error opening output device\n";
constexpr std::string_view notfound = "Command file not found\n";
constexpr std::string_view samefile = "Command file and output device are the same file\n";
constexpr std::string_view binaryout = "Output device is a binary command file, not replaced\n";
constexpr std::string_view writefailed = "Error writing output device\n";
constexpr std::string_view written = "Report written\n";
constexpr std::string_view wouldwrite = "Report would be written\n";

// A folder given as the command file, named as the log names it.
inline std::string isfolder(const std::string& shown) {
  return shown + " is a folder: cmdprint -r " + shown + " prints the command files in it\n";
}

// A text command file given as the binary one: `name` escaped as the log
// escapes names, or, in the folder mode, as it is, the log escaping the
// whole message.
inline std::string textcmd(const std::string& name) {
  return name + " is a text command file, not a binary one\n";
}

}  // namespace prtmsg
