// The command line of both programs, read one way: every argument that
// begins with '-' (but "-" alone) before "--" is an option, wherever it
// stands; the rest are names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct options {
  enum class answer { run, help, version };
  answer asked = answer::run;  // --help or --version, met before any problem
  bool recursive = false;      // -r: the folder mode
  std::string outdir;          // -o: the outputs go under it
  int jobs = 0;                // -j: files at a time; 0 for the number of processors
  bool dry = false;            // -n
  bool force = false;          // -f
  bool update = false;         // -u
  bool quiet = false;          // -q
  std::string folderonly;      // the first option given that only the folder mode takes, as spelled
  std::vector<std::string> names;
};

// Reads the arguments after the program's name, in order; stops at --help
// or --version. 0, or 1 with the problem named in `problem`.
int readoptions(int argc, char** argv, options& o, std::string& problem);

// What each program says when its command line is wrong, and how it starts
// a run of either form.
struct usage {
  std::string_view name;     // "cmdmigr"
  std::string_view single;   // the single-file form's usage, with the line that points to -r
  std::string_view before;   // what comes before any message of the single-file form (cmdprint's banner)
};

// The folder mode's usage line.
std::string folderusage(std::string_view name);

// The command line's problem, named with the usage of the form asked for:
// exit status 1.
int refuse(const usage& u, const options& o, const std::string& problem);
