// The options every command-line tool answers: --help and -h, --version, and
// /? on Windows.
#pragma once

// When `arg` asks for the help or the version, prints it on standard output
// and returns 0, the exit status; otherwise returns -1 and prints nothing.
// Each program defines it with its own text.
int helpcmd(const char* arg);
