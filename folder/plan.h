// The plan of a folder run, made as the walk goes: every folder it reads,
// held open where the descriptors allow, every command file with what is
// known of it already, and what each file is to do, decided from the facts
// the walk found as each file comes (plain code: no call of the system).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "folder.h"
#include "handle.h"

constexpr std::size_t nofolder = ~std::size_t{0};

// Storage whose elements never move: the workers read the elements given
// to them while the walk appends more. Elements are made in chunks, each
// twice the one before, and a chunk once made stays where it is.
template <typename T>
struct stable {
  static constexpr std::size_t first = 16;  // elements of the first chunk
  std::array<std::unique_ptr<T[]>, 40> chunks = {};  // room for 16 << 40 elements
  std::size_t count = 0;  // the elements appended

  // The chunk of element `i`, and the first element of chunk `k`.
  static std::size_t chunkof(std::size_t i) { return static_cast<std::size_t>(std::bit_width(i + first)) - 5; }
  static std::size_t startof(std::size_t k) { return (first << k) - first; }

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](std::size_t i) { return chunks[chunkof(i)][i - startof(chunkof(i))]; }
  const T& operator[](std::size_t i) const { return chunks[chunkof(i)][i - startof(chunkof(i))]; }
  T& back() { return (*this)[count - 1]; }
  // Appends `v`; std::bad_alloc when no memory is left.
  void push_back(T&& v) {
    std::size_t k = chunkof(count);
    if (k >= chunks.size()) throw std::bad_alloc();
    if (count == startof(k)) chunks[k] = std::make_unique<T[]>(first << k);
    chunks[k][count - startof(k)] = std::move(v);
    count++;
  }
};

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
  handle fd;                  // held open since the walk, where the descriptors allowed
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
  bool listed = false;        // ... or named in a list under -o: its output keeps the name's folders below DIR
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

// A device and inode.
using fileid = std::pair<std::uint64_t, std::uint64_t>;
struct fileidhash {
  std::size_t operator()(const fileid& f) const { return std::hash<std::uint64_t>()(f.first * 31 + f.second); }
};

struct plan {
  stable<infolder> folders;  // every folder of the run, in the order the walk met them
  stable<item> items;        // every line of the log, in its order
  mutable std::mutex cmdlock;                   // guards `cmds`: workers ask while the walk adds
  std::unordered_set<fileid, fileidhash> cmds;  // device and inode of every command file found so far
  long keepfds = 0;       // folders that may be held open
  std::size_t dirid = 0;  // the key of -o DIR
};

// Adds command files (device, inode) to those of the run.
void addcmds(plan& pl, const std::vector<fileid>& files);

// The file (device, inode) is a command file of the run, as far as the
// walk has found them.
bool iscmdfile(const plan& pl, std::uint64_t dev, std::uint64_t ino);

// A file's place: its folder's key and its name there.
struct place {
  std::size_t folder = 0;
  std::string name;
};
struct placehash {
  std::size_t operator()(const place& p) const { return p.folder * 0x9e3779b97f4a7c15u ^ namehash(p.name); }
};
struct placeeq {
  bool operator()(const place& a, const place& b) const { return a.folder == b.folder && samename(a.name, b.name); }
};

// What the plan keeps to decide each file as it comes: the places of the
// NAMEs, and the outputs taken in folders that more than one folder of the
// run writes into (where two files may meet; elsewhere the names of one
// listing cannot give one output twice).
using placemap = std::unordered_map<place, std::size_t, placehash, placeeq>;
struct book {
  std::unordered_map<std::string, std::size_t> keys;  // folder keys, numbered in the order met
  placemap named;                                     // each place of a NAME: the item run there, nofolder while none is
  std::unordered_set<std::size_t> namedfolders;       // the folders those lie in
  std::vector<std::uint8_t> outuses;                  // by output folder: unmet (0), met once (1), shared (2)
  std::vector<std::vector<std::size_t>> writers;      // by output folder met once: the items that write there
  std::unordered_map<std::size_t, placemap> taken;    // by shared output folder: each output and the item that writes it
};

// The number of the folder key `key`: the same for every folder of the run
// that is one and the same.
std::size_t keyof(book& b, std::string key);

// A NAME's place, found before the walk: the item it will be is not known
// yet.
void namedplace(book& b, place at);

// The output folder `outid` is met (again): a folder that writes into it,
// a NAME's file, or a listing whose names may give one output twice.
void useout(plan& pl, book& b, std::size_t outid, bool shared, std::string_view ext);

// Decides the item `i`, just made, from what came before it: a command
// file met before is not run again (`again`); an output that is a NAME's
// command file is skipped; an output that an earlier file writes fails.
// `places` are the item's own places (a NAME that is a link has its
// target's besides); `outid` the key of its output folder.
void decideplace(plan& pl, book& b, std::size_t i, const std::vector<place>& places, std::size_t outid,
                 const folderoptions& o, const folderprogram& p);


// `rel` below `dir`, with the system's separator between.
std::string joined(const std::string& dir, const std::string& rel);

// The command file of `it` and its output as the log shows them.
std::string cmdpath(const plan& pl, const item& it);
std::string outpath(const plan& pl, const item& it, const folderoptions& o, const folderprogram& p);

// The path of the output folder below -o DIR of `it`, "" for DIR itself.
std::string outrel(const plan& pl, const item& it);
