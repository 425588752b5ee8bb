// The run of a folder mode's plan: the pool's workers take the files in
// batches, each in its own folder where the tree has them, and its writer
// puts each file's line in the log in the plan's order as soon as it is
// there.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cmdfile.h"
#include "csv.h"
#include "folder.h"
#include "log.h"
#include "plan.h"
#include "pool.h"
#include "temps.h"
#include "walk.h"

namespace {

// Files a worker takes at once, all of one folder, so that no file costs a
// lock or a wake-up (see doc/benchmarks.md).
constexpr std::size_t batchfiles = 32;

// Workers in one folder at once at most: creating and renaming a file
// takes the folder's lock, and more of them only wait for each other (on
// a journaled disk, more than four; on a file system in memory, where the
// lock is held only while the processor works, more than eight). See
// doc/benchmarks.md.
constexpr std::size_t perfolderdisk = 4;
constexpr std::size_t perfoldermemory = 8;
// A dry run makes and renames nothing, so its workers share no folder's
// lock: as many as there are may work in one folder.
constexpr std::size_t perfolderdry = 4096;

std::size_t perfolder(const plan& pl, bool dry) {
  if (dry) return perfolderdry;
  for (std::size_t i = 0; i < pl.folders.size(); i++)
    if (pl.folders[i].fd) return inmemory(pl.folders[i].fd.fd) ? perfoldermemory : perfolderdisk;
  return perfolderdisk;
}

// The files in flight, so that one short of a descriptor waits for
// another to give one back rather than fail while one will.
struct inflight {
  std::atomic<int> files{0};    // files being run
  std::atomic<int> ended{0};    // files that have ended, counted on
  std::atomic<int> waiters{0};  // threads waiting for a file to end
  std::mutex lock = {};         // guards the wait on `end`
  std::condition_variable end = {};  // a file ended
};

// One folder run: its plan, its workers and its log.
struct folderrun {
  const folderoptions& o;
  const folderprogram& p;
  plan pl = {};
  std::size_t fed = 0;               // the items handed to the pool
  std::size_t total = 0;             // the files of those that get a line
  bool walking = true;               // the walk goes on: the count of files is not whole
  inflight flight = {};              // the files being run
  std::atomic<bool> broken{false};   // the log could not be written
  handle outtop = {};                // the nearest folder of -o DIR that is there (DIR itself, mostly), open
  std::string outmissing = {};       // the parts of DIR below it that are not there yet, made with the first output
};

// The run is to start no new file.
bool stopped(const folderrun& r) { return stopasked() != 0 || r.broken.load(); }

// The output folder below -o DIR that a worker holds.
struct outfolder {
  bool have = false;      // it holds one
  std::string rel;        // its path below DIR
  handle fd;              // its descriptor, when it is there and open
  bool missing = false;   // it is not there yet: made with the first output written into it
  bool nofds = false;     // it could not be had for want of descriptors
  handle from;            // while missing, the folder held before, which it is made below
  tomake make;            // while missing, where and how it is made
  std::vector<std::string> leftovers;  // temporary files found in it
  std::vector<std::string> names;      // what it held when it was opened, sorted
};

// What a thread keeps from one file to the next: its workspace and the
// folders of the block it runs.
struct threadstate {
  workspace w;                // the renderer's room
  bool made = false;          // the workspace was asked for
  bool haveroom = false;      // it was given
  bool refused = false;       // without room, the worker gave its batch back once
  foldercursor in;            // the input folder it stands in
  outfolder out;              // with -o, the output folder it holds
  linerooms rooms;            // for the lines of its files
  std::unique_ptr<cmdfacts> spare;  // with --csv, the room for a file's facts, taken again once its row is made

  ~threadstate() { leave(in); }
};

// The path below the nearest folder of -o DIR there of the output folder
// at `rel` below DIR.
std::string belowtop(const folderrun& r, const std::string& rel) {
  if (r.outmissing.empty()) return rel;
  return rel.empty() ? r.outmissing : r.outmissing + pathsep + rel;
}

// Moves the worker's output folder to the one at `rel` below -o DIR, no
// link followed: open where it is there, missing where it is still to be
// made (with the first output written into it), neither where it cannot
// be had.
const outfolder& outfolderat(const folderrun& r, threadstate& ts, const std::string& rel) {
  outfolder& out = ts.out;
  // The folder made by the last output is the worker's from then on.
  if (out.missing && out.fd) {
    out.missing = false;
    out.from.reset();
  }
  if (out.have && out.rel == rel) return out;
  // A folder below the one the thread has open is opened from there: the
  // folders of a deep tree, each below the last, cost a part each.
  bool down = out.have && out.fd && rel.size() > out.rel.size() && rel.starts_with(out.rel) &&
              (out.rel.empty() || isseparator(rel[out.rel.size()]));
  std::string path = down ? rel.substr(out.rel.size()) : belowtop(r, rel);
  below at = !r.outtop ? below{} : openbelow(down ? out.fd.fd : r.outtop.fd, path, false);
  // A folder still to be made is made from the one the thread had open.
  handle from = at.missing && down ? std::move(out.fd) : handle();
  out = outfolder();
  out.have = true;
  out.rel = rel;
  out.nofds = at.nofds;
  out.missing = at.missing;
  out.fd = std::move(at.fd);
  if (out.missing) {
    out.from = std::move(from);
    out.make.below = out.from ? out.from.fd : r.outtop.fd;
    out.make.rel = std::move(path);
    out.make.made = &out.fd;
  }
  // A folder that was there may hold temporary files a run left behind.
  std::vector<direntry> entries;
  if (out.fd && !at.made && listfolderat(out.fd.fd, entries) == 0) {
    for (direntry& e : entries) {
      if (e.kind == filekind::file && e.name.size() > 1 && e.name[0] == '.') out.leftovers.push_back(e.name);
      out.names.push_back(std::move(e.name));
    }
    std::sort(out.names.begin(), out.names.end());
  }
  return out;
}

// The names among `found` that the program makes for temporary files of
// `out`: a run may have left them behind.
std::vector<std::string> leftoversof(const std::vector<std::string>& found, const std::string& out,
                                     std::string_view program) {
  std::vector<std::string> mine;
  for (const std::string& name : found)
    if (istempof(name, out, program)) mine.push_back(name);
  return mine;
}

// What one file's run knows when its output is put in place.
struct placing {
  const plan* pl = nullptr;
  bool force = false;
  fileinfo there;  // what was in the output's place before the file was rendered
  bool empty = false;  // that was an empty file, which counts as missing
  fileinfo cmd;    // its command file
};

// The first bytes of the open file `fd` are a binary command file's header.
bool startscmd(int fd) {
  std::array<std::uint8_t, hdrsize> head;
  long size;
  return readin(fd, head) == hdrsize && cmdsize(head, size) == 0;
}

// What stands in the output's place at the rename, judged as the plan
// judges it: why it is kept, 0 when the output replaces it.
int judgeplace(const void* ctx, int dirfd, const std::string& name, const fileinfo& info) {
  const placing& pc = *static_cast<const placing*>(ctx);
  bool file = info.kind == filekind::file;
  renamefacts f;
  f.now.kind = info.kind;
  f.now.empty = file && info.size == 0;
  f.now.cmdfile = file && iscmdfile(*pc.pl, info.dev, info.ino);
  f.now.binary = file && !f.now.cmdfile && holdscmd(dirfd, name, false);
  f.now.older = info.mtime < pc.cmd.mtime;
  f.before = pc.there.kind != filekind::none;
  f.wasempty = pc.empty;
  f.same = file && info.dev == pc.there.dev && info.ino == pc.there.ino;
  switch (renameverdict(f, pc.force)) {
    case verdict::run: return 0;
    case verdict::folder: return keptfolder;
    case verdict::ofrun: return keptcmdfile;
    case verdict::binary: return keptbinary;
    default: return keptoutput;
  }
}

// Gives `it` the outcome and message of the verdict `v` (not run), `out`
// being its output as the log shows it.
void judged(item& it, verdict v, const folderprogram& p, const std::string& out) {
  switch (v) {
    case verdict::ofrun: return decide(it, outcome::skipped, out + " is a command file of this run");
    case verdict::binary: return decide(it, outcome::failed, std::string(p.binary));
    case verdict::uptodate: return decide(it, outcome::skipped, out + " is up to date; -f replaces it");
    case verdict::folder: return decide(it, outcome::failed, std::string(p.cannotopen));
    default: return decide(it, outcome::skipped, out + " exists; -f replaces it");
  }
}

// A leftover goes unless it is a command file of the run (a NAME given
// included) or a binary command file.
bool removable(const void* ctx, int fd, const fileinfo& info) {
  const placing& pc = *static_cast<const placing*>(ctx);
  return !iscmdfile(*pc.pl, info.dev, info.ino) && !startscmd(fd);
}

// A file has ended: one that waits for a descriptor may find one now.
void ended(inflight& f) {
  f.files--;
  f.ended++;
  if (f.waiters.load() > 0) {
    std::lock_guard<std::mutex> hold(f.lock);
    f.end.notify_all();
  }
}

// Opens the command file of `it`. Short of descriptors it waits for
// another file in flight to end and give one back, and tries again; it
// fails at once when no other is in flight. `nofds` tells that it failed
// for want of them.
int opencmd(folderrun& r, const item& it, int in, fileinfo& info, bool& nofds) {
  inflight& f = r.flight;
  for (int tries = 0;; tries++) {
    int seen = f.ended.load();
    int fd = it.besidegiven ? openinat(-1, it.given, info, true) : openinat(in, it.name, info);
    nofds = fd < 0 && outoffds();
    if (fd >= 0 || !nofds || f.files.load() <= 1 || tries >= 2500) return fd;
    f.waiters++;
    {
      std::unique_lock<std::mutex> hold(f.lock);
      f.end.wait(hold, [&] { return f.ended.load() != seen || f.files.load() <= 1; });
    }
    f.waiters--;
  }
}

// Runs one planned file in the thread's workspace. What is in the output's
// place decides first: a command file of the run is never written, nor a
// binary command file; anything else there is kept unless -f, or -u finds
// it older than its command file.
void runitem(folderrun& r, item& it, threadstate& ts) {
  if (it.result != outcome::pending) return;
  const folderoptions& o = r.o;
  const folderprogram& p = r.p;
  int in = reach(r.pl, ts.in, it.in) == 0 ? ts.in.fd : -1;
  const outfolder* od = o.outdir.empty() ? nullptr : &outfolderat(r, ts, outrel(r.pl, it));
  // The output's folder, open; -1 while it is still to be made.
  int outdir = od == nullptr ? in : od->fd.fd;
  std::string outname = outputname(it.name, p.ext);
  auto out = [&] { return outpath(r.pl, it, o, p); };
  if (in < 0 || (od != nullptr && !od->fd && !od->missing)) {
    bool nofds = in < 0 ? ts.in.nofds : od->nofds;
    return decide(it, outcome::failed, std::string(nofds ? nofdstext : in < 0 ? p.notfound : p.cannotopen));
  }
  // A name longer than its folder takes is made nowhere, nor said to be
  // in a dry run.
  if (nametoolong(outdir, outname)) return decide(it, outcome::failed, std::string(p.cannotopen));
  // What the listing did not show is not looked up: a new output is put in
  // place only where nothing is, so one that appears meanwhile is kept.
  bool listed = o.outdir.empty() ? it.outlisted : std::binary_search(od->names.begin(), od->names.end(), outname);
  fileinfo there;
  if (listed && outdir >= 0 && examineat(outdir, outname, there) != 0)
    return decide(it, outcome::failed, std::string(p.cannotopen));
  bool file = there.kind == filekind::file;
  placefacts facts;
  facts.kind = there.kind;
  facts.empty = file && there.size == 0;
  facts.cmdfile = file && iscmdfile(r.pl, there.dev, there.ino);
  facts.binary = file && !facts.empty && !facts.cmdfile && holdscmd(outdir, outname, false);
  verdict v = startverdict(facts, o.force, o.update);
  if (v != verdict::run && v != verdict::needage) return judged(it, v, p, out());
  bool occupied = there.kind != filekind::none && !facts.empty;
  if (!ts.haveroom) {
    it.result = outcome::failed;
    it.nomemory = true;
    return;
  }
  // Once the run is stopped, no command file is opened.
  if (stopped(r)) return;
  folderfile f;
  fileinfo cmd;
  bool nofds = false;
  f.cmdfd = opencmd(r, it, in, cmd, nofds);
  if (f.cmdfd < 0) return decide(it, outcome::failed, std::string(nofds ? nofdstext : p.notfound));
  if (v == verdict::needage) {
    facts.older = there.mtime < cmd.mtime;
    v = startverdict(facts, o.force, o.update);
    if (v != verdict::run) {
      closein(f.cmdfd);
      return judged(it, v, p, out());
    }
  }
  f.size = cmd.size;
  f.path = cmdpath(r.pl, it);
  f.shown = logtext(f.path);
  f.spot.dirfd = outdir;
  if (od != nullptr && od->missing) f.make = &od->make;
  f.spot.name = outname;
  f.spot.stem = tempstem(outname, p.name);
  f.spot.replace = there.kind != filekind::none;
  f.spot.keepmode = there.kind == filekind::file;
  f.spot.mode = there.mode;
  f.spot.uid = there.uid;
  f.spot.gid = there.gid;
  f.spot.leftovers = leftoversof(od == nullptr ? r.pl.folders[it.in].leftovers : od->leftovers, outname, p.name);
  placing pc;
  pc.pl = &r.pl;
  pc.force = o.force;
  pc.there = there;
  pc.empty = !occupied;
  pc.cmd = cmd;
  const placerules rules = {&pc, judgeplace, removable};
  f.spot.rules = &rules;
  std::string message;
  sink say = memorysink(message);
  stepresult sr;
  // The table's facts are asked for before the file is loaded, so that a
  // file that is written keeps them.
  if (o.csv) it.facts = ts.spare ? std::move(ts.spare) : std::make_unique<cmdfacts>();
  sr.facts = it.facts.get();
  int failed = 1;
  try {
    failed = p.step(f, ts.w, say, o.dry, sr);
  } catch (const std::bad_alloc&) {
    if (!sr.loaded) it.facts.reset();
    if (!sr.placed) throw;
    // The output is whole in its place; only its messages could not be
    // made: the file is written, and the log says what was lost.
    it.result = outcome::ok;
    it.nomemory = true;
    return;
  }
  if (!sr.loaded) ts.spare = std::move(it.facts);
  // The folder made is the thread's: the one it was made from is let go.
  if (ts.out.missing && ts.out.fd) {
    ts.out.missing = false;
    ts.out.from.reset();
  }
  switch (sr.kept) {
    case keptoutput: return judged(it, verdict::exists, p, out());
    case keptcmdfile: return judged(it, verdict::ofrun, p, out());
    case keptbinary: return judged(it, verdict::binary, p, out());
    case keptfolder: return judged(it, verdict::folder, p, out());
    default: break;
  }
  decide(it, failed != 0 ? outcome::failed : outcome::ok, std::move(message));
  it.notices = failed == 0 ? sr.notices : 0;
}


// Runs items [first, end) on the worker `ts`: the files the plan did not
// decide, each with its line made. Returns the end of the items run; short
// of memory, the file it was in fails so and the rest is given back, and a
// worker without a workspace gives its first batch back whole. Once the
// run is stopped no file starts: the files not started keep no line.
std::size_t runbatch(folderrun& r, threadstate& ts, std::size_t first, std::size_t end) {
  if (!ts.made) {
    ts.made = true;
    // A room that holds most texts whole, where the memory is there; the
    // work room otherwise.
    ts.haveroom = makeworkspace(ts.w, folderroomsize) == 0 || makeworkspace(ts.w) == 0;
  }
  // A worker without room leaves the files to the others; given them
  // again, it is the last, and each file it runs says that memory ran out.
  if (!ts.haveroom && !ts.refused) {
    ts.refused = true;
    return first;
  }
  const logform form{r.pl, r.o, r.p};
  for (std::size_t i = first; i < end; i++) {
    if (stopped(r)) return end;
    item& it = r.pl.items[i];
    // A file decided by the plan is the log's already.
    if (it.result != outcome::pending) continue;
    r.flight.files++;
    bool nomemory = false;
    try {
      runitem(r, it, ts);
    } catch (const std::bad_alloc&) {
      it.result = outcome::failed;
      it.nomemory = true;
      nomemory = true;
    }
    ended(r.flight);
    if (it.result != outcome::pending && it.result != outcome::again) {
      try {
        makeline(form, it, ts.rooms);
        // The line holds the messages and the row the facts now: the
        // messages go back to this thread's heap, the facts' room to the
        // next file, not held until the line is written.
        if (!it.line.empty()) {
          if (it.facts) ts.spare = std::move(it.facts);
          std::string().swap(it.message);
        }
      } catch (const std::bad_alloc&) {
        // The log's thread makes it.
      }
    }
    if (nomemory) return i + 1;
  }
  return end;
}

// The log's part of a run: its rooms, its writes and its counts.
struct runlog {
  logrooms& lr;
  meter m = {};
  tally t = {};
  logwriter w;
};

// Writes the lines of items [first, end), in order. A file never started
// (the run was stopped) has no line. It asks for no memory of its own: its
// rooms are made.
int writeitems(folderrun& r, runlog& l, std::size_t first, std::size_t end) {
  const logform form{r.pl, r.o, r.p};
  logrooms& lr = l.lr;
  for (std::size_t i = first; i < end; i++) {
    item& it = r.pl.items[i];
    if (it.result != outcome::again && it.result != outcome::pending) {
      if (!it.line.empty()) {
        addline(l.w, it.line);
      } else {
        lr.line.clear();
        try {
          putline(lr.line, form, it, lr.rooms);
        } catch (const std::bad_alloc&) {
          // Messages that came after the rooms were made may not fit: they
          // are lost, and the line says so in the room there is.
          it.nomemory = true;
          it.notices = 0;
          lr.line.clear();
          putline(lr.line, form, it, lr.rooms);
        }
        addline(l.w, lr.line);
      }
      count(l.t, it);
    }
    // The line is out: its texts are freed. Assigning an empty string would
    // keep its buffer, so a run would hold all its messages to the end.
    std::string().swap(it.message);
    std::string().swap(it.line);
    it.facts.reset();
    flushdue(l.w);
  }
  if (!r.walking) showmeter(l.m, l.t.printed, r.total, l.t.failed);
  if (l.w.broken) r.broken = true;
  return l.w.broken ? 1 : 0;
}

// Makes a worker's thread; where the system refuses the small stacks the
// program asks for (a sanitizer's runtime needs more for each thread), the
// usual size is tried once, when not even the first could be made.
int spawn(std::thread& t, std::function<void()> body, const pool& p) {
  try {
    t = std::thread(body);
    return 0;
  } catch (const std::exception&) {
  }
  if (!p.threads.empty()) return 1;
  threadstacks(std::size_t{8} << 20);
  try {
    t = std::thread(std::move(body));
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// The first thing a worker's thread does: it takes no stop signal, and its
// own memory arena is made now, while the others wait, rather than at its
// first file, when making it stops every thread.
void onstart() {
  quietthread();
  std::free(std::malloc(1));
}

// The nearest folder of -o DIR that is there, DIR itself where it is
// (links in it followed, as given), opened once for the whole run; the
// parts below it that are missing are kept in `missing`, to be made with
// the first output. -1 when it cannot be opened.
int opentop(const folderoptions& o, std::string& missing) {
  missing.clear();
  if (o.outdir.empty()) return -1;
  std::string at = o.outdir;
  std::vector<std::string> parts;
  while (kindof(at, true) == filekind::none) {
    std::string up = parentof(at);
    std::size_t from = up.size();
    while (from < at.size() && isseparator(at[from])) from++;
    parts.push_back(at.substr(from));
    if (up.empty() || up == at) {
      at = up.empty() ? "." : up;
      break;
    }
    at = up;
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    if (!missing.empty()) missing += pathsep;
    missing += *part;
  }
  return openfolder(-1, at, true);
}

// The runs of files of one folder among the items fed.
std::size_t runfolders(const folderrun& r) {
  std::size_t folders = 0;
  for (std::size_t i = 0; i < r.fed; i++)
    if (i == 0 || r.pl.items[i].in != r.pl.items[i - 1].in) folders++;
  return folders;
}

// The threads for `jobs` files at a time: no more than the descriptors
// allow.
std::size_t threadsfor(std::size_t jobs, long fds) {
  std::size_t byfds = static_cast<std::size_t>(std::max(1L, (fds - 16) / 6));
  return std::max<std::size_t>(1, std::min(jobs, byfds));
}

// The same, for a tree whose shape the walk has found: no more than its
// `folders` folders can take, nor than its files.
std::size_t threadsfor(const folderrun& r, std::size_t jobs, std::size_t folders, long fds) {
  std::size_t most = perfolder(r.pl, r.o.dry) * std::max<std::size_t>(folders, 1);
  return std::max<std::size_t>(1, std::min({threadsfor(jobs, fds), most, r.total}));
}

// A run whose files cannot be started for want of memory: each file not
// decided yet fails so, and the log says it (`cut`: the walk was cut short
// too, which the log says before the count).
int nomemoryrun(folderrun& r, logrooms& lr, bool cut) {
  tally t;
  std::size_t total = 0;
  if (r.o.csv && conwritelines(csvheaderline) != 0) return 1;
  for (std::size_t i = 0; i < r.fed; i++) {
    item& it = r.pl.items[i];
    if (it.result == outcome::again) continue;
    if (it.result == outcome::pending) {
      it.result = outcome::failed;
      it.nomemory = true;
    }
    total++;
    lr.line.clear();
    try {
      putline(lr.line, logform{r.pl, r.o, r.p}, it, lr.rooms);
    } catch (const std::bad_alloc&) {
      continue;
    }
    if (conwritelines(lr.line) != 0) return 1;
    count(t, it);
  }
  if (cut && sayapart(r.o, nomemoryline) != 0) return 1;
  lr.line.clear();
  summary(lr.line, t, total, r.o.dry);
  sayapart(r.o, lr.line);
  return 1;
}

// How far past the log's place the workers may start, in files: twice a
// window of at least `aheadleast` files and `aheadbatches` batches for each
// worker, far enough that every worker finds a batch in a folder of its
// own where the tree has them, near enough that few lines wait (a window
// eight times smaller crowds the workers into two folders of 40 x 500; see
// doc/benchmarks.md).
constexpr std::size_t aheadleast = 1024;
constexpr std::size_t aheadbatches = 16;

std::size_t aheadfor(std::size_t workers) {
  return 2 * std::max<std::size_t>(aheadleast, aheadbatches * batchfiles * workers);
}

// The pool's part of a run: the workers, their states and the log they
// write.
struct runpool {
  folderrun& r;
  logrooms& lr;
  runlog l{lr, {}, {}, {lr, l.m, l.t}};
  std::unique_ptr<pool> workers = {};
  std::unique_ptr<threadstate[]> states = {};
  std::size_t jobs = 0;       // the workers asked for
  std::size_t room = 0;       // the longest line the log's rooms hold
  bool started = false;       // the workers are made
  bool spread = false;        // they take files, spread over the folders
  bool nomemory = false;      // the walk or the feed found no memory: the files not fed are not run
  bool cannotstart = false;   // the workers could not be given what they need
};

// Makes `threads` workers, held from the files until the walk has found
// the tree's shape (they may list its folders first). 1 when memory ran
// short.
int startrun(runpool& rp, std::size_t threads) {
  folderrun& r = rp.r;
  logrooms& lr = rp.lr;
  runlog& l = rp.l;
  poolwork work;
  try {
    rp.jobs = threads;
    r.outtop.reset(opentop(r.o, r.outmissing));
    // A state for each worker and one for the writer's thread, which runs
    // the files itself when no worker could be made.
    rp.states.reset(new threadstate[rp.jobs + 1]);
    work.run = [&r, &rp](std::size_t first, std::size_t end, std::size_t worker) {
      return runbatch(r, rp.states[std::min(worker, rp.jobs)], first, end);
    };
    work.alone = [&r, &rp](std::size_t first, std::size_t end, std::size_t worker) {
      runbatch(r, rp.states[std::min(worker, rp.jobs)], first, end);
    };
    work.write = [&r, &l](std::size_t first, std::size_t end) { return writeitems(r, l, first, end); };
    work.stopping = [] { return stopasked() != 0; };
    l.m.on = !r.o.quiet && errterminal();
    if (l.m.on)
      work.tick = [&r, &l] {
        if (!r.walking) showmeter(l.m, l.t.printed, r.total, l.t.failed);
      };
    work.waiting = [&r, &l, &lr] {
      if (!lr.pending.empty()) flushlog(l.w);
      if (l.w.broken) r.broken = true;
    };
    work.onstart = onstart;
    pool& workers = *rp.workers;
    work.spawn = [&workers](std::thread& t, std::function<void()> body) { return spawn(t, std::move(body), workers); };
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // A terminal that shows both streams shows no progress text in a log line.
  l.w.cleared = l.m.on && outterminal();
  poolsize size;
  size.workers = rp.jobs;
  size.held = true;
  size.batch = batchfiles;
  size.ahead = aheadfor(rp.jobs);
  startpool(*rp.workers, size, std::move(work));
  rp.started = true;
  return 0;
}

// The workers take files once the walk has found a batch for each of
// them, so that their spread is chosen from what the tree is, not from its
// first folder; a tree smaller than that is walked whole first.
bool spreaddue(const runpool& rp) {
  return rp.r.fed >= (rp.started ? rp.jobs : rp.r.o.jobs) * batchfiles;
}

// Workers in one folder at once while another folder has a batch: as few
// as spread the workers over the `folders` folders where the tree has
// enough of them (one each on a tree of more folders than workers), up to
// what one folder takes. The last folders of a run take up to that figure
// each, so that no worker waits while they are run one worker each.
void spreadrun(runpool& rp, std::size_t folders) {
  std::size_t most = perfolder(rp.r.pl, rp.r.o.dry);
  spreadout(*rp.workers, spread(rp.jobs, folders, most), most);
  rp.spread = true;
}

// Hands the items [first, end) that the walk found to the pool, each
// folder's files in one run, the items the walk decided apart, to be
// written only; starts the pool once it is due and writes what is done.
// 1 when the walk is to end: the run stops, the log is broken, or memory
// ran short.
int handon(runpool& rp, std::size_t first, std::size_t end, std::size_t folders) {
  folderrun& r = rp.r;
  // Room for the longest line first, so that no line needs memory later.
  const logform form{r.pl, r.o, r.p};
  std::size_t longest = rp.room;
  for (std::size_t i = first; i < end; i++) longest = std::max(longest, linebound(form, r.pl.items[i]));
  if (longest > rp.room) {
    try {
      roomfor(rp.lr, longest);
    } catch (const std::bad_alloc&) {
      rp.nomemory = true;
      return 1;
    }
    rp.room = longest;
  }
  for (std::size_t i = first; i < end;) {
    const item& at = r.pl.items[i];
    bool work = at.result == outcome::pending;
    std::size_t e = i + 1;
    while (e < end && r.pl.items[e].in == at.in && (r.pl.items[e].result == outcome::pending) == work) e++;
    // Counted before they are fed: from then on the workers write them.
    std::size_t lines = 0;
    for (std::size_t k = i; k < e; k++) lines += r.pl.items[k].result != outcome::again;
    if (feed(*rp.workers, at.in == nofolder ? 0 : at.in, e - i, work) != 0) {
      rp.nomemory = true;
      return 1;
    }
    r.total += lines;
    r.fed = e;
    i = e;
  }
  rp.l.w.total = r.total;
  if (!rp.spread && spreaddue(rp)) {
    if (!rp.started && startrun(rp, threadsfor(r, r.o.jobs, folders, fdlimit())) != 0) {
      rp.cannotstart = true;
      return 1;
    }
    spreadrun(rp, folders);
  }
  if (rp.started && writeready(*rp.workers) != 0) return 1;
  return stopped(r) ? 1 : 0;
}

// The end of the log: after the last line, the summary, or the line of a
// run stopped early.
int endrun(runpool& rp) {
  folderrun& r = rp.r;
  logrooms& lr = rp.lr;
  const tally& t = rp.l.t;
  lr.line.clear();
  if (t.printed < r.total || stopasked() != 0) {
    if (!r.broken.load()) {
      interrupted(lr.line, t.printed, r.total);
      sayapart(r.o, lr.line);
    }
    endbysignal();
    return 1;
  }
  // A log that cannot be written is named once the program ends.
  if (r.broken.load()) return 1;
  // A walk cut short by memory says so before the count of what it found.
  if (rp.nomemory && sayapart(r.o, nomemoryline) != 0) return 1;
  summary(lr.line, t, r.total, r.o.dry);
  sayapart(r.o, lr.line);
  return t.failed == 0 && !rp.nomemory ? 0 : 1;
}

// Walks the NAMEs, the pool running the files as they are found, and
// writes the log.
int runwalk(runpool& rp) {
  folderrun& r = rp.r;
  foundfiles found = [&rp](std::size_t first, std::size_t end, std::size_t folders) {
    return handon(rp, first, end, folders);
  };
  // The workers are made when the walk first has folders to list ahead,
  // or has found the tree's shape.
  listhelpers helpers;
  try {
    helpers.post = [&rp](std::size_t n, const std::function<void()>& task) -> std::size_t {
      if (!rp.started && startrun(rp, threadsfor(rp.r.o.jobs, fdlimit())) != 0) return 0;
      return aside(*rp.workers, n, task);
    };
    helpers.finish = [&rp] {
      if (rp.started) finishaside(*rp.workers);
    };
  } catch (const std::bad_alloc&) {
    helpers = {};
  }
  // The walk's boundary: memory that runs short in it ends the walk, and
  // the files found before run.
  try {
    walknames(r.pl, r.o, r.p, found, helpers);
  } catch (const std::bad_alloc&) {
    rp.nomemory = true;
  }
  if (rp.cannotstart || (!rp.started && startrun(rp, threadsfor(r, r.o.jobs, runfolders(r), fdlimit())) != 0))
    return nomemoryrun(r, rp.lr, rp.nomemory);
  if (!rp.spread) spreadrun(rp, runfolders(r));
  r.walking = false;
  std::size_t written = 0;
  finishpool(*rp.workers, written);
  runlog& l = rp.l;
  if (!rp.lr.pending.empty()) flushlog(l.w);
  if (l.w.broken) r.broken = true;
  clearmeter(l.m);
  rp.states.reset();
  r.outtop.reset();
  return endrun(rp);
}

}  // namespace

int openoutput(textfile& tf, const folderfile& f) {
  if (f.make == nullptr) return opentextat(tf, f.spot);
  below b = openbelow(f.make->below, f.make->rel, true);
  if (!b.fd) return 1;
  outspot spot = f.spot;
  spot.dirfd = b.fd.fd;
  // The worker's output folder from now on, closed with it.
  *f.make->made = std::move(b.fd);
  return opentextat(tf, spot);
}

int foldermode(const folderoptions& o, const folderprogram& p) {
  // From here a stop signal lets the files in flight end whole.
  stopgently();
  logrooms lr;
  baserooms(lr);
  std::unique_ptr<folderrun> r;
  std::unique_ptr<runpool> rp;
  try {
    r.reset(new folderrun{o, p});
    r->pl.keepfds = std::max(0L, fdlimit() - 16 - 6 * static_cast<long>(o.jobs));
    rp.reset(new runpool{*r, lr});
    rp->workers = std::make_unique<pool>();
  } catch (const std::bad_alloc&) {
    // No file is known: none is counted. The summary of no file is written
    // out whole, so that it needs no memory.
    if (o.csv) conwritelines(csvheaderline);
    sayapart(o, nomemoryline);
    sayapart(o, o.dry ? "0 files: 0 would be written, 0 would fail, 0 skipped\n" : "0 files: 0 written, 0 failed, 0 skipped\n");
    return 1;
  }
  // The table's header row goes first, with the lines.
  if (o.csv) addline(rp->l.w, csvheaderline);
  int status = 1;
  try {
    status = runwalk(*rp);
  } catch (const std::bad_alloc&) {
    sayapart(o, nomemoryline);
  }
  return status;
}
