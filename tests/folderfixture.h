// What the tests of the folder mode (-r) share: both programs as that mode
// tells them apart, the command file most rows use, the trees made and
// read back, the log's lines, and a folder run.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace fx {

// What differs between the two programs.
struct program {
  std::string path;
  std::string name;        // as its messages and its manual page name it
  std::string ext;         // of the outputs
  std::string done;        // the last message of a file written
  std::string dry;         // the same under -n
  std::string notfound;    // the message for a NAME that does not exist
  std::string binary;      // for an output that is a binary command file
  std::string cannotopen;  // for an output folder that cannot be made
  std::string before;      // what comes before every message of the single-file form
};

inline const program migr{CMDMIGR,
                          "cmdmigr",
                          ".txt",
                          "Command file converted",
                          "Command file would be converted",
                          "Error opening input file",
                          "Output file is a binary command file, not replaced",
                          "Error opening output file",
                          ""};
inline const program print{CMDPRINT,
                           "cmdprint",
                           ".prn",
                           "Report written",
                           "Report would be written",
                           "Command file not found",
                           "Output device is a binary command file, not replaced",
                           "Error opening output device",
                           banner};
inline const program both[] = {migr, print};

// packfile() as bytes.
inline const std::string pack = str(build(packfile()));

// packfile() with its last 5 bytes cut off, and its loader's reason.
inline const std::string cut = pack.substr(0, 115);
inline const std::string cutwhy = "Error reading command file (the file has 115 bytes, its header announces 120)";

// What the program writes for packfile() whose log line shows `shown`.
std::string packout(const program& p, const std::string& shown);

// The log line of packfile() at `n` (a name without its extension), written.
std::string okline(const program& p, const std::string& n);

// A path below `dir` from a UTF-8 name with '/' between its parts.
std::filesystem::path at(const std::filesystem::path& dir, const std::string& rel);

// The file `rel` below `dir`, its folders made, holding `bytes`.
void put(const std::filesystem::path& dir, const std::string& rel, const std::string& bytes = pack);

// A path as UTF-8 with '/' between its parts.
std::string utf8(const std::filesystem::path& p);

// Everything below `dir` but the runner's own files: each file with its
// bytes, each folder as "name/".
std::map<std::string, std::string> contents(const std::filesystem::path& dir);

// The names of the regular files below `dir`, but the runner's.
std::set<std::string> files(const std::filesystem::path& dir);

// A text's lines, without their '\n'; a last line without one counts.
std::vector<std::string> lines(const std::string& text);
std::string joined(const std::vector<std::string>& v);

// ".OUT" stands for the program's extension, DONE, DRY, NOTFOUND, BINARY
// and CANNOTOPEN for its messages.
std::string subst(std::string s, const program& p);

// A path with '/' between its parts as the programs write it.
std::string native(std::string s);

// Log lines: the tokens replaced, the separators as the log shows them;
// "{/}" is a slash of a message, not a separator.
std::string forprogram(const std::string& s, const program& p);
std::vector<std::string> forprogram(std::vector<std::string> v, const program& p);

// A folder run of `p` (`-r` and `args`, their names with native
// separators) in `dir`, CHAINED unset.
result folder(const program& p, std::vector<std::string> args, const std::filesystem::path& dir);

// Whether a name is one of the programs' temporary files.
bool temporary(const std::filesystem::path& p);

// The temporary files below `dir`; a tree that a run is changing meanwhile
// gives what could be read of it.
std::vector<std::string> temporaries(const std::filesystem::path& dir);

}  // namespace fx
