// The options every command-line tool answers: --help and -h, --version, and
// /? on Windows.
#pragma once

#include <string_view>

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
