// The options every command-line tool answers: --help and -h, --version, and
// /? on Windows.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

// When `arg` asks for the help or the version, prints it on standard output
// and returns the exit status, 0 or 1 when it could not be written;
// otherwise returns -1 and prints nothing.
// Each program defines it with its own text.
int helpcmd(const char* arg);

// The spellings of the help that both programs take.
inline bool ishelp(std::string_view arg) {
#ifdef _WIN32
  if (arg == "/?") return true;
#endif
  return arg == "--help" || arg == "-h";
}

inline bool isversion(std::string_view arg) { return arg == "--version"; }

// The folder mode's part of the help, the same for both programs but for
// the program's name, what it does to a file, what it writes and the
// extension of what it writes.
inline std::string folderhelp(std::string_view name, std::string_view verb, std::string_view what,
                              std::string_view ext) {
  std::string n(name);
  return "\nUsage: " + n + " -r [-o DIR] [-j N] [-n] [-f] [-q] NAME...\n" + std::string(verb) +
         " every command file in the folders NAME and below (names ending\n"
         "in .cmd, in any letter case) and the files NAME, several at a time. Each\n" +
         std::string(what) + " is its command file's name with the extension " + std::string(ext) +
         ".\n"
         "\n"
         "  -r              the folder mode: the first argument\n"
         "  -o, --output DIR  the outputs under DIR, in the folders below NAME\n"
         "                  that hold their command files\n"
         "  -j, --jobs N    N files at a time (default: the number of processors)\n"
         "  -n, --dry-run   load and check every file, and write nothing\n"
         "  -f, --force     replace outputs that exist, which are skipped otherwise\n"
         "  -q, --quiet     no progress line on standard error\n"
         "  --              every argument after it is a NAME\n"
         "Standard output gets a line per command file: STATUS (ok, failed or\n"
         "skipped), COMMAND-FILE, OUTPUT and MESSAGES, separated by tabs; then the\n"
         "count of each. The exit status is 1 when a file failed.\n";
}

// The common answer: `usage` for the help, `version` for the version. A
// text that cannot be written is a failure, named on standard error.
inline int answerhelp(const char* arg, std::string_view name, std::string_view usage,
                      std::string_view version) {
  std::string_view text = ishelp(arg) ? usage : isversion(arg) ? version : std::string_view();
  if (text.empty()) return -1;
  if (conwrite(text) == 0) return 0;
  errwrite(std::string(name) + ": write error\n");
  return 1;
}
