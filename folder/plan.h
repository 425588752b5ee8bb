// The plan of a folder run, made before its first file is run: every folder
// it reads, held open where the descriptors allow, and every command file
// with what is known of it already.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crew.h"
#include "folder.h"
#include "handle.h"

constexpr std::size_t nofolder = ~std::size_t{0};

// A folder the run reads.
struct infolder {
  std::size_t up = nofolder;  // the folder it lies in; none for one named on the command line
  std::string name;           // its name there; as given for one named
  std::string path;           // as the log shows it
  std::string rel;            // its path below the named folder, "" for that one
  std::size_t depth = 0;      // the folders between it and the named one, plus one; 0 for that one
  std::uint64_t dev = 0, ino = 0;
  std::size_t id = 0;         // the same for every folder of the run that is one and the same
  std::size_t outid = 0;      // the same for every folder that takes its outputs and is one
  int fd = -1;                // held open since the walk, or -1
  std::vector<std::string> leftovers;  // temporary files found in it
};

// What became of a file; `again` is a command file met before in the run,
// which has no line.
enum class outcome { pending, ok, failed, skipped, again };

// One line of the log.
struct item {
  std::size_t in = nofolder;  // the folder of the command file
  std::string name;           // its name there
  std::string given;          // the name a command file or NAME was given by, if it was
  bool besidegiven = false;   // a file named on the command line: its output goes straight into -o DIR
  bool outlisted = false;     // something of its output's name was there when the folder was listed
  outcome result = outcome::pending;  // decided already unless pending
  int notices = 0;            // written, with this many notices said besides
  bool nomemory = false;      // failed for want of memory: message without making the message
  std::string message;        // the messages, or the reason for a planned outcome
  std::string line;           // its line of the log, once the thread that ran it has made it
  std::unique_ptr<cmdfacts> facts;  // with --csv, the facts of the file, once it is loaded
};

// What the run does with a command file, from what stands in its output's
// place.
enum class verdict {
  run,       // the output is written (or replaces what is there)
  ofrun,     // skipped: what is there is a command file of this run
  binary,    // failed: what is there is a binary command file
  exists,    // skipped: what is there stays without -f
  uptodate,  // skipped: what is there is not older than its command file (-u)
  folder,    // failed: a folder stands there, which no output replaces
  needage,   // to be judged again once the command file's time is known
};

// What stands in an output's place. The facts a verdict does not need may
// be left unlooked for: `binary` matters only for a file that is not a
// command file of the run, `older` only for -u.
struct placefacts {
  filekind kind = filekind::none;  // none, a file, a folder or another kind
  bool empty = false;              // an empty file: a run cut off can leave one, so it counts as missing
  bool cmdfile = false;            // a command file of this run, by device and inode
  bool binary = false;             // a binary command file, by its first bytes
  std::optional<bool> older;       // older than the command file; unknown until that is open
};

// The verdict before the file runs. In order: nothing there (or an empty
// file) runs; a command file of the run, then a binary command file, stay;
// without -f anything else stays, unless -u finds a file older than its
// command file; with -f a folder stays and anything else is replaced.
// (Two command files with one output are told apart before, by the plan.)
verdict startverdict(const placefacts& there, bool force, bool update);

// What stands in an output's place when the output is renamed into it,
// beside what stood there when the file was judged to run.
struct renamefacts {
  placefacts now;         // what stands there at the rename
  bool before = false;    // something stood there when the file was judged to run
  bool wasempty = false;  // that was an empty file
  bool same = false;      // what stands there now is that file, by device and inode
};

// The verdict at the rename: a folder, a command file of the run and a
// binary command file stay; so does anything that came since the file was
// judged; with -f what was there is replaced; without, only the file
// judged, still empty, or (-u) still older than its command file.
verdict renameverdict(const renamefacts& f, bool force);

// Workers in one folder at once for `workers` workers over `folders`
// folders: as few as spread them over the folders (one each where there
// are as many folders as workers), at least one, at most `most`.
std::size_t spread(std::size_t workers, std::size_t folders, std::size_t most);

// Gives `it` its outcome and the messages its line shows.
void decide(item& it, outcome result, std::string message);

struct plan {
  std::vector<infolder> folders;
  std::vector<item> items;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cmds;  // device and inode of every command file, sorted
  long keepfds = 0;  // folders that may be held open
  std::size_t dirid = 0;  // the key of -o DIR
};

// Walks the NAMEs of `o` into `pl`, listing folders on threads of `c`.
void makeplan(plan& pl, const folderoptions& o, const folderprogram& p, crew& c);

// The command file of `it` and its output as the log shows them.
std::string cmdpath(const plan& pl, const item& it);
std::string outpath(const plan& pl, const item& it, const folderoptions& o, const folderprogram& p);

// The path of the output folder below -o DIR of `it`, "" for DIR itself.
std::string outrel(const plan& pl, const item& it);

// A folder opened below an open one.
struct below {
  handle fd;             // the folder, when it was had
  bool missing = false;  // a part of the way is not there, and was not to be made
  bool made = false;     // a part of the way was made
  bool nofds = false;    // a part could not be had for want of descriptors
};

// Opens the folder `rel` below the open folder `top` ("" for `top` itself,
// a descriptor of its own), a part at a time, no link followed; a missing
// part is made when `make`.
below openbelow(int top, const std::string& rel, bool make);

// The file (device, inode) is a command file of the run.
bool iscmdfile(const plan& pl, std::uint64_t dev, std::uint64_t ino);

// Where a thread stands in the plan's folders: the folder `f` and its
// descriptor, borrowed from the plan where the plan holds it, the cursor's
// own otherwise.
struct foldercursor {
  std::size_t f = nofolder;  // the folder it stands in; none at first
  int fd = -1;               // that folder's descriptor: the plan's, or `owned`'s
  handle owned;              // the descriptor when it is the cursor's own
  bool nofds = false;        // the last move failed for want of descriptors
};

// Moves `c` to the folder `f`: its descriptor, or -1 when it is gone, is
// not the folder the walk found, or cannot be opened (`nofds` then tells
// whether descriptors ran out). The way taken is the shorter of up from
// where `c` stands and down from the nearest folder the plan holds (or
// the named folder, opened again by its name), a part at a time, no link
// followed, each folder passed checked to be the one the walk found; no
// call nests deeper for a deeper tree.
int reach(const plan& pl, foldercursor& c, std::size_t f);

// Gives up the cursor's folder, its descriptor closed where it is its own.
void leave(foldercursor& c);
