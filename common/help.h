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
