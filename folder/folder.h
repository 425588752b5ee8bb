// The folder mode of both programs (`-r`): the files and folders named, the
// name of each output, several files at a time, the log with one line per
// command file, the summary and the progress line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cmdfile.h"
#include "facts.h"
#include "handle.h"
#include "match.h"
#include "platform.h"
#include "sink.h"

// What the command line asks of the folder mode.
struct folderoptions {
  std::vector<std::string> names;  // the files and folders named
  std::string outdir;              // -o: the outputs go under it
  std::size_t jobs = 1;            // files at a time, 1 to the cap of -j
  bool dry = false;                // -n: nothing written
  bool force = false;              // -f: outputs that exist replaced
  bool update = false;             // -u: outputs older than their command files replaced
  bool quiet = false;              // -q: no progress line
  bool csv = false;                // --csv: the log as a table, a row per line
  std::vector<exclusion> excludes = {};  // --exclude, --exclude-from: entries the walk leaves out
  std::vector<std::string> listed = {};  // --files-from: NAMEs after `names`, whose outputs keep their folders under -o
};

// Why a file found in an output's place when the output is renamed into
// it is kept there.
enum keptwhy : int { keptoutput = 1, keptcmdfile, keptbinary, keptfolder };

// An output folder still to be made, with the first output written into
// it.
struct tomake {
  int below = -1;          // the open folder it is made below
  std::string rel;         // its path there
  handle* made = nullptr;  // where its descriptor is left, for the files after
};

// One command file of a folder run, as a program's step gets it.
struct folderfile {
  std::string shown;   // the command file's name as the log shows it, which a report's title shows too
  std::string path;    // the same unescaped, for a message, which the log escapes with its line
  int cmdfd = -1;      // the command file, open for reading; the step's loader closes it
  long long size = 0;  // its length when it was opened
  outspot spot;        // where its output is stored; its folder none while `make` tells how to make it
  const tomake* make = nullptr;  // the output's folder, while it is still to be made
};

// Opens the output of `f` as opentextat does, its folder made first where
// it is still to be made: 0, or 1 when it cannot be made or opened.
int openoutput(textfile& tf, const folderfile& f);

// What a step tells besides its status.
struct stepresult {
  int notices = 0;        // the notices it said besides that the file was written
  cmdfacts* facts = nullptr;  // with --csv, where the facts of the file go once it is loaded
  bool loaded = false;    // the file was loaded: `facts` holds them
  int kept = 0;           // what stood in its place at the rename was kept: why (a keptwhy), 0 when nothing was
  bool placed = false;    // the output is whole in its place: what fails after is only said
};

// The file is loaded: its facts are kept where the run asks for them.
inline void loadedfacts(stepresult& r, const loaded& f) {
  r.loaded = true;
  if (r.facts != nullptr) *r.facts = factsof(f);
}

// What a program does with one command file, in the workspace of the thread
// that runs it, its messages said on `say` as the single-file run says
// them: 0 when the output is written (with `dry`, when it would be), 1 when
// the file failed.
using folderstep = int (*)(const folderfile& f, workspace& w, sink& say, bool dry, stepresult& r);

// The program's part of the folder mode.
struct folderprogram {
  std::string_view name;        // the program's name, "cmdmigr"
  std::string_view ext;         // the outputs' extension, ".txt"
  std::string_view notfound;    // the message for a command file that cannot be opened
  std::string_view cannotopen;  // the message when the output's folder cannot be made
  std::string_view binary;      // the message for an output that is a binary command file
  folderstep step;
};

// The folder mode over the options the command line gave; returns the
// exit status. A log that cannot be written ends the run early. The
// process's settings for it (threads' stacks, the heap's step, the room of
// the descriptor table) are the program's to make before.
int foldermode(const folderoptions& o, const folderprogram& p);

// A name or a message as one line of the log that a terminal may show:
// control characters and the backslash written as \t, \n, \r, \\ or \xHH,
// and so each byte that is no part of well-formed UTF-8 text or is part of
// a C1 control (U+0080 to U+009F); other text stays as it is.
std::string logtext(std::string_view s);
void appendlog(std::string& to, std::string_view s);  // the same, put at the end of `to`

// A time as the progress line shows what is left: the minutes, a colon and
// the seconds in two digits ("1:05").
std::string clocktext(long seconds);

// The name of the output of `cmd`: its last extension replaced by `ext`,
// or `ext` added when it has none.
std::string outputname(std::string_view cmd, std::string_view ext);
void outputname(std::string_view cmd, std::string_view ext, std::string& to);  // the same, into `to`
