// The options every command-line tool answers: --help and -h, --version, and
// /? on Windows.
#pragma once

#include <string_view>

#include "platform.h"

// When `arg` asks for the help or the version, prints it on standard output
// and returns 0, the exit status; otherwise returns -1 and prints nothing.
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

// The common answer: `usage` for the help, `version` for the version.
inline int answerhelp(const char* arg, std::string_view usage, std::string_view version) {
  if (ishelp(arg)) {
    conwrite(usage);
    return 0;
  }
  if (isversion(arg)) {
    conwrite(version);
    return 0;
  }
  return -1;
}
