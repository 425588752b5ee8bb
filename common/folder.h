// The folder mode of both programs (`-r`): its options, the walk of the named
// files and folders, the name of each output, several files at a time, the
// log with one line per command file, the summary and the progress line.
#pragma once

#include <string>
#include <string_view>

#include "cmdfile.h"
#include "cmdline.h"
#include "sink.h"

// One command file of a folder run.
struct folderfile {
  std::string cmd;    // the command file, as found
  std::string out;    // its output
  std::string shown;  // its name as the log shows it, which a report's title shows too (set when it is run)
  bool fresh = false;  // no output, or an empty one, was there when it was looked for: it is not the
                       // command file, and a report needs no emptying
};

// What a program does with one command file, in the workspace of the thread
// that runs it, its messages said on `say` as the single-file run says
// them: 0 when the output is written (with `dry`, when it would be), 1 when
// the file failed; `notices` tells whether it said more than that.
using folderstep = int (*)(const folderfile& f, workspace& w, sink& say, bool dry, bool& notices);

// The program's part of the folder mode.
struct folderprogram {
  std::string_view name;        // the program's name, "cmdmigr"
  std::string_view ext;         // the outputs' extension, ".txt"
  std::string_view notfound;    // the message for a NAME that does not exist
  std::string_view cannotopen;  // the message when the output's folder cannot be made
  std::string_view binary;      // the message for an output that is a binary command file
  folderstep step;
};

// The folder mode over the options read from the command line; returns
// the exit status. A log that cannot be written ends the run early.
int foldermode(const options& o, const folderprogram& p);

// A name or a message as one line of the log: control characters and the
// backslash written as \t, \n, \r, \\ or \xHH.
std::string logtext(std::string_view s);

// The name of the output of `cmd`: its last extension replaced by `ext`,
// or `ext` added when it has none.
std::string outputname(std::string_view cmd, std::string_view ext);
