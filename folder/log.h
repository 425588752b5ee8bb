// The log of a folder run: one line per command file (its status, its
// command file, its output and its messages), the summary at the end, the
// line of a run stopped early and the progress line beside it. The log is
// made without memory of its own once its rooms are made, so that a run
// short of memory still writes every line whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "plan.h"

// Room for the paths of a line, used again from one line to the next.
struct linerooms {
  std::string path;  // the command file as the log shows it
  std::string out;   // its output as the log shows it
  std::string field; // with --csv, a field escaped that needs quotes, before it is quoted
};

// What the lines of one run are made from.
struct logform {
  const plan& pl;            // the folders and files
  const folderoptions& o;    // -o DIR and -n
  const folderprogram& p;    // the outputs' extension
};

// What a row of the table takes besides a line's fields: their quotes, the
// notices and the 20 facts (a number of 11 bytes at most each).
constexpr std::size_t csvextra = 6 + 2 + 24 + 20 * 12;

// The most a line of `it` can take: every byte of its paths and message
// escaped in four, the separators and the extension besides; with --csv,
// a row's quotes, notices and facts too (a double quote doubled is two
// bytes, no more than an escaped byte).
std::size_t linebound(const logform& f, const item& it);

// Puts the line of `it` at the end of `to`, its paths made in `rooms`: no
// memory is asked for where `to` and `rooms` have the room already.
void putline(std::string& to, const logform& f, const item& it, linerooms& rooms);

// The line of `it`, made by the thread that ran it into `it.line`, so that
// the log's own thread only puts lines together. Nothing for a file that
// failed for want of memory: the log makes that line in its rooms.
void makeline(const logform& f, item& it, linerooms& rooms);

// The counts the summary shows.
struct tally {
  std::size_t printed = 0;  // lines written
  std::size_t written = 0;  // files ok
  std::size_t failed = 0;   // files failed
  std::size_t skipped = 0;  // files skipped
  std::size_t notices = 0;  // files ok with more said than that
};

// Counts the line of `it` in `t`.
void count(tally& t, const item& it);

// The count at the end of the log, put at the end of `to`.
void summary(std::string& to, const tally& t, std::size_t total, bool dry);

// A line of the run that is not one of the log's: on standard output, or
// on standard error where standard output holds only the table (--csv).
// 0, or 1 when it could not be written, which the program's end names.
int sayapart(const folderoptions& o, std::string_view text);

// "interrupted: D of N files done", put at the end of `to`.
void interrupted(std::string& to, std::size_t done, std::size_t total);

// Lines gathered go out at this size at the latest; see doc/benchmarks.md.
constexpr std::size_t logwrite = 16384;
// ... and at this age at the latest.
constexpr std::chrono::milliseconds logage{100};

// What the log's thread writes with: the lines gathered for one write, a
// line made, and the paths of a line. Each is given its room before the
// first file is run.
struct logrooms {
  std::string pending;  // lines gathered, not written yet
  std::string line;     // the line being made
  linerooms rooms;      // its paths
};

// The rooms of a log before the files are known: enough for the lines of
// an ordinary tree. Nothing when the memory is not there.
void baserooms(logrooms& lr);

// Room in `lr` for a line of `longest` bytes at most.
void roomfor(logrooms& lr, std::size_t longest);

// The progress line, rewritten in place on a terminal, ten times a second
// at most.
struct meter {
  using clock = std::chrono::steady_clock;
  bool on = false;                          // standard error is a terminal and -q is not given
  clock::time_point start = clock::now();  // when the run began
  clock::time_point shown = {};             // when the line was last shown
  std::size_t width = 0;                    // the width of the line shown, 0 when none is
};

// Shows `done of total` on `m`, unless it was shown less than a tenth of
// a second ago and `force` is not given.
void showmeter(meter& m, std::size_t done, std::size_t total, std::size_t failed, bool force = false);

// Takes the progress line off the screen; asks for no memory.
void clearmeter(meter& m);

// The writes of a log: lines gathered into one write, which goes out at
// `logwrite` bytes or `logage` at the latest, the progress line taken off
// before and put back after where standard output shows on the same
// terminal. A write that fails breaks the log: nothing more is written.
struct logwriter {
  logrooms& lr;                              // the rooms it writes from
  meter& m;                                  // the progress line beside it
  const tally& t;                            // what the progress line counts
  std::size_t total = 0;                     // the files of the run
  bool cleared = false;                      // the progress line is taken off for each write
  bool broken = false;                       // a write failed
  meter::clock::time_point flushed = meter::clock::now();  // the last write
};

// Writes `lines` at once.
void writelines(logwriter& w, std::string_view lines);
// Writes the lines gathered.
void flushlog(logwriter& w);
// Adds `line` to the lines gathered: with them where there is room, else
// alone.
void addline(logwriter& w, std::string_view line);
// Writes the lines gathered when they are big or old enough.
void flushdue(logwriter& w);
