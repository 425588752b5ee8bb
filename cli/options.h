// The command line of both programs, read one way: every argument that
// begins with '-' (but "-" alone) before "--" is an option, wherever it
// stands; the rest are names.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "folder.h"
#include "platform.h"

// Files of the folder mode run at once at most: the cap of -j.
constexpr int maxruns = 256;
// Each run at once holds a cleanup slot of the system layer while it writes.
static_assert(maxruns <= cleanupslots, "every run at once needs a cleanup slot");

// What an option is, whatever its spelling.
enum class optkey { help, version, recursive, output, jobs, dry, force, update, quiet, csv, exclude, excludefrom, filesfrom, null };

// One option: "--name", "-letter" (letter 0: no short form), whether it
// takes a value, and whether only the folder mode takes it.
struct optionspec {
  optkey key;
  std::string_view name;
  char letter;
  bool valued;
  bool folderonly;
};

constexpr std::array<optionspec, 14> optiontable = {{
    {optkey::help, "help", 'h', false, false},
    {optkey::version, "version", 0, false, false},
    {optkey::recursive, "recursive", 'r', false, false},
    {optkey::output, "output", 'o', true, true},
    {optkey::jobs, "jobs", 'j', true, true},
    {optkey::dry, "dry-run", 'n', false, true},
    {optkey::force, "force", 'f', false, true},
    {optkey::update, "update", 'u', false, true},
    {optkey::quiet, "quiet", 'q', false, true},
    {optkey::csv, "csv", 0, false, true},
    {optkey::exclude, "exclude", 0, true, true},
    {optkey::excludefrom, "exclude-from", 0, true, true},
    {optkey::filesfrom, "files-from", 0, true, true},
    {optkey::null, "null", '0', false, true},
}};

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
  bool csv = false;            // --csv
  std::vector<std::string> excludes;     // --exclude: the patterns, in order
  std::vector<std::string> excludefrom;  // --exclude-from: the files of patterns, in order
  std::string filesfrom;       // --files-from: the list of NAMEs ("-" for standard input)
  std::string null;            // -0 as spelled, when given: the list's NAMEs end with NUL bytes
  std::string folderonly;      // the first option given that only the folder mode takes, as spelled
  std::vector<std::string> names;
};

// Reads the arguments after the program's name, in order; stops at --help
// or --version. 0, or 1 with the problem named in `problem`.
int readoptions(int argc, char** argv, options& o, std::string& problem);

// Files at a time: -j's number, or the processors up to maxruns.
std::size_t jobsof(const options& o);

// What the folder mode is asked to do by the options read, their names
// and -o DIR moved over.
folderoptions folderof(options o);

// Reads the lists the options name into `fo`: the patterns of
// --exclude-from after those of --exclude, and the NAMEs of --files-from
// (lines, or with -0 NUL-separated; empty ones skipped; `./` parts and
// repeated separators dropped). 0, or 1 when a list cannot be read:
// "NAME: cannot read LIST: REASON" is then on standard error.
int readlists(std::string_view name, const options& o, folderoptions& fo);

// What each program says when its command line is wrong, and how it starts
// a run of either form.
struct usage {
  std::string_view name;     // "cmdmigr"
  std::string_view single;   // the single-file form's usage, with the line that points to -r
  std::string_view before;   // what comes before any message of the single-file form (cmdprint's banner)
};

// The folder mode's usage line.
std::string folderusage(std::string_view name);

// --csv is among the options, wherever it stands, even after a problem
// that stopped the reading.
bool askscsv(int argc, char** argv);

// The command line's problem, named with the usage of the form asked for
// (on standard error where --csv is asked for): exit status 1.
int refuse(const usage& u, const options& o, const std::string& problem);

// A whole run of a program from its command line: the help or the version,
// the folder mode, or `single` with the options read; the exit status,
// which a failed write to standard output makes 1.
int runline(int argc, char** argv, const usage& u, const folderprogram& p, int (*single)(const options&));
