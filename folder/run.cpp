// The run of a folder mode's plan: threads that take the files in blocks,
// each in its own folder where the tree has them, and the log that writes
// each file's line in the plan's order as soon as it is there.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "cmdfile.h"
#include "folder.h"
#include "log.h"
#include "plan.h"
#include "temps.h"

namespace {

using clock = std::chrono::steady_clock;


// Files a thread takes at once, all of one folder: a block, so that no
// file costs a lock or a wake-up.
constexpr std::size_t blockfiles = 32;

// Threads that work in one folder at once at most: creating and renaming a
// file takes the folder's lock, and more of them only wait for each other
// (on a journaled disk, more than four; on a file system in memory, where
// the lock is held only while the processor works, more than eight).
std::size_t perfolder(const plan& pl) {
  for (const infolder& f : pl.folders)
    if (f.fd >= 0) return inmemory(f.fd) ? 8 : 4;
  return 4;
}

// One folder run: its plan, its threads and its log.
struct folderrun {
  const folderoptions& o;
  const folderprogram& p;
  plan pl = {};
  std::size_t total = 0;                                  // the files that get a line
  std::vector<std::pair<std::size_t, std::size_t>> blocks = {};  // items [first, end) of one folder
  std::vector<std::size_t> order = {};                    // the order the threads take the blocks in
  std::unique_ptr<std::atomic<std::uint8_t>[]> done = {};  // by item: its line is there
  std::atomic<std::size_t> next{0};                       // the first place in `order` no thread has taken
  std::atomic<std::size_t> logged{0};                     // the items the log has passed
  std::size_t ahead = 0;                                  // how far past the log the threads may run, in items
  std::atomic<std::size_t> awaited{~std::size_t{0}};      // the item the log waits for: only its end wakes it
  std::atomic<int> working{0};                            // threads that have not ended their last file
  std::atomic<int> roomwaiters{0};                        // threads waiting for the log to catch up
  std::atomic<int> inflight{0};                           // files being run
  std::atomic<bool> broken{false};                        // the log could not be written
  std::mutex sparelock = {};
  std::vector<std::pair<std::size_t, std::size_t>> returned = {};  // blocks a thread gave back
  std::atomic<int> spares{0};
  int staying = 0;  // threads that still take blocks; under sparelock
  std::mutex lock = {};
  std::condition_variable roomwake = {};
  int outtop = -1;         // the nearest folder of -o DIR that is there (DIR itself, mostly), open
  std::string outmissing = {};  // the parts of DIR below it that are not there yet, made with the first output
};

// The run is to start no new file.
bool stopped(const folderrun& r) { return stopasked() != 0 || r.broken.load(); }

// The blocks of the plan, and the order the threads take them in: the plan
// in windows of `window` items, each window's folders in turn (the first
// block of each, then the second of each, ...), so that the blocks in
// flight lie in different folders where the tree has them.
void makeblocks(folderrun& r, std::size_t window) {
  const std::vector<item>& items = r.pl.items;
  for (std::size_t i = 0; i < items.size();) {
    std::size_t end = i + 1;
    while (end < items.size() && end - i < blockfiles && items[end].in == items[i].in) end++;
    r.blocks.push_back({i, end});
    i = end;
  }
  r.order.reserve(r.blocks.size());
  for (std::size_t start = 0; start < r.blocks.size();) {
    std::size_t end = start;
    while (end < r.blocks.size() && r.blocks[end].first - r.blocks[start].first < window) end++;
    // Where each folder's run of blocks in the window begins.
    std::vector<std::size_t> runs;
    for (std::size_t b = start; b < end; b++)
      if (b == start || items[r.blocks[b].first].in != items[r.blocks[b - 1].first].in) runs.push_back(b);
    runs.push_back(end);
    for (std::size_t depth = 0; r.order.size() < end; depth++)
      for (std::size_t k = 0; k + 1 < runs.size(); k++)
        if (runs[k] + depth < runs[k + 1]) r.order.push_back(runs[k] + depth);
    start = end;
  }
}

// What a thread keeps from one file to the next: its workspace and the
// folders of the block it runs.
struct threadstate {
  workspace w;
  bool haveroom = false;
  foldercursor in;            // the input folder it stands in
  std::string outrel;         // with -o, the output folder whose descriptor `outfd` is
  bool haveout = false;
  int outfd = -1;             // -2 in a dry run: still to be made
  bool outnofds = false;      // it could not be had for want of descriptors
  int makefd = -1;            // with `outfd` -2: the open folder it is to be made below, or -1 for DIR's
  std::string makerel;        // and its path there
  std::vector<std::string> outleft;  // temporary files found in it
  std::vector<std::string> outnames;  // what it held when it was opened, sorted
  linerooms rooms;            // for the lines of its files

  void closein() { leave(in); }
  void closeout() {
    if (outfd >= 0) closefolder(outfd);
    closefolder(makefd);
    makefd = -1;
    makerel.clear();
    haveout = false;
    outfd = -1;
    outnofds = false;
    outleft.clear();
    outnames.clear();
  }
  ~threadstate() {
    closein();
    closeout();
  }
};

// The descriptor of the input folder `f`, or -1 when it is gone.
int infolderfd(const folderrun& r, threadstate& ts, std::size_t f) { return reach(r.pl, ts.in, f); }

// The path below the nearest folder of -o DIR there of the output folder
// at `rel` below DIR.
std::string belowtop(const folderrun& r, const std::string& rel) {
  if (r.outmissing.empty()) return rel;
  return rel.empty() ? r.outmissing : r.outmissing + pathsep + rel;
}

// The output folder at `rel` below -o DIR, no link followed: its
// descriptor, -2 when it is still to be made (with the first output
// written into it), -1 when it cannot be had.
int outfolderfd(const folderrun& r, threadstate& ts, const std::string& rel) {
  if (ts.haveout && ts.outrel == rel) return ts.outfd;
  // A folder below the one the thread has open is opened from there: the
  // folders of a deep tree, each below the last, cost a part each.
  bool below = ts.haveout && ts.outfd >= 0 && rel.size() > ts.outrel.size() && rel.starts_with(ts.outrel) &&
               (ts.outrel.empty() || isseparator(rel[ts.outrel.size()]));
  bool made = false, nofds = false;
  std::string path = below ? rel.substr(ts.outrel.size()) : belowtop(r, rel);
  int at = r.outtop < 0 ? -1 : openbelow(below ? ts.outfd : r.outtop, path, false, made, nofds);
  // A folder still to be made is made from the one the thread had open.
  int keep = -1;
  if (at == -2 && below) {
    keep = ts.outfd;
    ts.outfd = -1;
  }
  ts.closeout();
  ts.haveout = true;
  ts.outrel = rel;
  ts.outnofds = nofds;
  ts.outfd = at;
  if (at == -2) {
    ts.makefd = keep;
    ts.makerel = std::move(path);
  }
  // A folder that was there may hold temporary files a run left behind.
  std::vector<direntry> entries;
  if (at >= 0 && !made && listfolderat(at, entries) == 0) {
    for (direntry& e : entries) {
      if (e.kind == filekind::file && e.name.size() > 1 && e.name[0] == '.') ts.outleft.push_back(e.name);
      ts.outnames.push_back(std::move(e.name));
    }
    std::sort(ts.outnames.begin(), ts.outnames.end());
  }
  return at;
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

// Opens the command file of `it`: waits for a descriptor while other files
// are in flight to give one back; `nofds` tells that it failed for want
// of them.
int opencmd(folderrun& r, const item& it, int in, fileinfo& info, bool& nofds) {
  for (int tries = 0;; tries++) {
    int fd = it.besidegiven ? openinat(-1, it.given, info, true) : openinat(in, it.name, info);
    nofds = fd < 0 && outoffds();
    if (fd >= 0 || !nofds || r.inflight.load() <= 1 || tries >= 2500) return fd;
    pausebriefly();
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
  int in = infolderfd(r, ts, it.in);
  int outdir = o.outdir.empty() ? in : outfolderfd(r, ts, outrel(r.pl, it));
  std::string outname = outputname(it.name, p.ext);
  auto out = [&] { return outpath(r.pl, it, o, p); };
  if (in < 0 || outdir == -1) {
    bool nofds = in < 0 ? ts.in.nofds : ts.outnofds;
    return decide(it, outcome::failed, std::string(nofds ? nofdstext : in < 0 ? p.notfound : p.cannotopen));
  }
  // A name longer than its folder takes is made nowhere, nor said to be
  // in a dry run.
  if (nametoolong(outdir, outname)) return decide(it, outcome::failed, std::string(p.cannotopen));
  // What the listing did not show is not looked up: a new output is put in
  // place only where nothing is, so one that appears meanwhile is kept.
  bool listed = o.outdir.empty() ? it.outlisted : std::binary_search(ts.outnames.begin(), ts.outnames.end(), outname);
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
  f.shown = logtext(cmdpath(r.pl, it));
  f.spot.dirfd = outdir;
  if (outdir == -2) {
    f.maketop = ts.makefd >= 0 ? ts.makefd : r.outtop;
    f.makerel = ts.makerel;
    f.madefd = &ts.outfd;
  }
  f.spot.name = outname;
  f.spot.stem = tempstem(outname, p.name);
  f.spot.replace = there.kind != filekind::none;
  f.spot.keepmode = there.kind == filekind::file;
  f.spot.mode = there.mode;
  f.spot.uid = there.uid;
  f.spot.gid = there.gid;
  f.spot.leftovers = leftoversof(o.outdir.empty() ? r.pl.folders[it.in].leftovers : ts.outleft, outname, p.name);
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
  int failed = 1;
  try {
    failed = p.step(f, ts.w, say, o.dry, sr);
  } catch (const std::bad_alloc&) {
    if (!sr.placed) throw;
    // The output is whole in its place; only its messages could not be
    // made: the file is written, and the log says what was lost.
    it.result = outcome::ok;
    it.nomemory = true;
    return;
  }
  // The folder made is the thread's: the one it was made from is let go.
  if (ts.outfd >= 0 && ts.makefd >= 0) {
    closefolder(ts.makefd);
    ts.makefd = -1;
  }
  switch (sr.kept) {
    case keptoutput: return judged(it, verdict::exists, p, out());
    case keptcmdfile: return judged(it, verdict::ofrun, p, out());
    case keptbinary: return judged(it, verdict::binary, p, out());
    case keptfolder: return judged(it, verdict::folder, p, out());
    default: break;
  }
  decide(it, failed != 0 ? outcome::failed : outcome::ok, std::move(message));
  it.notices = failed == 0 && sr.notices;
}


// Waits until the block that begins at `first` lies within reach of the
// log, or the run is stopped: the log wakes the waiters as it moves on,
// before it waits itself, and once it learns of a stop.
void waitforroom(folderrun& r, std::size_t first) {
  if (first < r.logged.load() + r.ahead) return;
  r.roomwaiters++;
  std::unique_lock<std::mutex> hold(r.lock);
  r.roomwake.wait(hold, [&] { return first < r.logged.load() + r.ahead || stopped(r); });
  r.roomwaiters--;
}

// Wakes the threads that wait for the log to move on.
void wakeroom(folderrun& r) {
  std::lock_guard<std::mutex> hold(r.lock);
  r.roomwake.notify_all();
}

// The file `i` is done: the log is woken only when it waits for this one.
void finished(folderrun& r, std::size_t i) {
  r.done[i].store(1);
  if (r.awaited.load() == i) wakelog();
}

// The next block a thread runs: one given back, then the next in the
// order; empty when none is left, and the thread then takes no more. The
// last look is made under the lock that a thread giving a block back
// takes: a block given back always finds a thread that stays to run it.
std::pair<std::size_t, std::size_t> takeblock(folderrun& r) {
  if (r.spares.load() == 0) {
    std::size_t k = r.next.fetch_add(1);
    if (k < r.order.size()) return r.blocks[r.order[k]];
  }
  std::lock_guard<std::mutex> hold(r.sparelock);
  if (!r.returned.empty()) {
    auto b = r.returned.back();
    r.returned.pop_back();
    r.spares--;
    return b;
  }
  std::size_t k = r.next.fetch_add(1);
  if (k < r.order.size()) return r.blocks[r.order[k]];
  r.staying--;
  return {0, 0};
}

// Where memory runs short, fewer files at a time: a thread gives the rest
// of its block, [first, end), to the threads that stay and takes no more,
// unless it is the last to stay. True when it leaves.
bool retire(folderrun& r, std::size_t first, std::size_t end) {
  std::lock_guard<std::mutex> hold(r.sparelock);
  if (r.staying <= 1) return false;
  r.staying--;
  if (first < end) {
    r.returned.push_back({first, end});
    r.spares++;
  }
  return true;
}

// A thread of the run: it takes the next block until none is left or the
// run is stopped, in a workspace of its own. It counts as working until
// the line of its last file is there, so that the log never takes the run
// for ended while a file it will run is still to come.
void worker(folderrun& r) {
  {
    threadstate ts;
    // A room that holds most texts whole, where the memory is there; the
    // work room otherwise.
    ts.haveroom = makeworkspace(ts.w, folderroomsize) == 0 || makeworkspace(ts.w) == 0;
    // A thread without room leaves the files to the others, unless it is
    // the last: then each file it takes says that memory ran out.
    bool retired = !ts.haveroom && retire(r, 0, 0);
    while (!stopped(r) && !retired) {
      auto [first, end] = takeblock(r);
      if (first == end) break;
      waitforroom(r, first);
      for (std::size_t i = first; i < end && !stopped(r); i++) {
        item& it = r.pl.items[i];
        // A file decided by the plan is the log's already: it is not
        // touched here, only its block's end told.
        if (it.result != outcome::pending) {
          finished(r, i);
          continue;
        }
        r.inflight++;
        try {
          runitem(r, it, ts);
        } catch (const std::bad_alloc&) {
          it.result = outcome::failed;
          it.nomemory = true;
          if (retire(r, i + 1, end)) {
            end = i + 1;
            retired = true;
          }
        }
        r.inflight--;
        if (it.result != outcome::pending && it.result != outcome::again) {
          try {
            makeline(logform{r.pl, r.o, r.p}, it, ts.rooms);
          } catch (const std::bad_alloc&) {
            // The log's thread makes it.
          }
        }
        if (it.result != outcome::pending) finished(r, i);
      }
    }
  }
  r.working--;
  wakelog();
}

// Starts `jobs` threads of the crew on the run. Where the system gives
// fewer (a small address space), the files are run by those it gives; by
// this thread, at once, when it gives none.
void startpool(folderrun& r, crew& c, std::size_t jobs, const std::function<void()>& task) {
  std::size_t n = std::min(grow(c, jobs), jobs);
  r.working = static_cast<int>(n);
  r.staying = static_cast<int>(n);
  if (n == 0) {
    // The log is written after the files are run: they may all end first.
    r.ahead = r.pl.items.size() + 1;
    r.working = 1;
    r.staying = 1;
    worker(r);
    return;
  }
  post(c, n, task, true);
}

// The log, in the order of the files whatever order they end in, written
// out at least every tenth of a second; the progress line beside it. A
// file that was never started, when the run was stopped, has no line. It
// asks for no memory of its own: its rooms are made.
tally printlog(folderrun& r, logrooms& lr) {
  meter m;
  m.on = !r.o.quiet && errterminal();
  tally t;
  // A terminal that shows both streams shows no progress text in a log line.
  logwriter w{lr, m, t, r.total, m.on && outterminal()};
  const logform form{r.pl, r.o, r.p};
  // A write that fails ends the run: the threads that wait for room learn it.
  auto checked = [&] {
    if (w.broken && !r.broken.load()) {
      r.broken = true;
      wakeroom(r);
    }
  };
  bool toldstop = false;  // the threads that wait for room know of the stop
  std::vector<item>& items = r.pl.items;
  for (std::size_t i = 0; i < items.size(); i++) {
    if (r.done[i].load() == 0) {
      if (!lr.pending.empty()) flushlog(w);
      checked();
      if (r.roomwaiters.load() > 0) wakeroom(r);
      // A thread runs a block's files in turn: the log waits for the end of
      // the block, woken once for all its lines, by the last thread to end,
      // or by a stop; only the progress line is shown on a timer.
      auto block = std::upper_bound(r.blocks.begin(), r.blocks.end(), std::pair{i, ~std::size_t{0}});
      r.awaited = std::prev(block)->second - 1;
      while (r.done[i].load() == 0 && r.working.load() > 0) {
        if (!toldstop && stopped(r)) {
          toldstop = true;
          wakeroom(r);
        }
        waitlog(m.on ? 100 : -1);
        showmeter(m, t.printed, r.total, t.failed);
      }
      r.awaited = ~std::size_t{0};
      if (r.done[i].load() == 0) continue;
    }
    item& it = items[i];
    if (it.result != outcome::again) {
      if (!it.line.empty()) {
        addline(w, it.line);
      } else {
        lr.line.clear();
        try {
          putline(lr.line, form, it, lr.rooms);
        } catch (const std::bad_alloc&) {
          // Messages that came after the rooms were made may not fit: they
          // are lost, and the line says so in the room there is.
          it.nomemory = true;
          it.notices = false;
          lr.line.clear();
          putline(lr.line, form, it, lr.rooms);
        }
        addline(w, lr.line);
      }
      count(t, it);
    }
    // The line is out: its texts are freed. Assigning an empty string would
    // keep its buffer, so a run would hold all its messages to the end.
    std::string().swap(it.message);
    std::string().swap(it.line);
    r.logged = i + 1;
    if (r.roomwaiters.load() > 0 && (i + 1) % blockfiles == 0) {
      std::lock_guard<std::mutex> hold(r.lock);
      r.roomwake.notify_all();
    }
    flushdue(w);
    checked();
    showmeter(m, t.printed, r.total, t.failed);
  }
  if (!lr.pending.empty()) flushlog(w);
  checked();
  clearmeter(m);
  return t;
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

// The threads for `jobs` files at a time: no more than the folders of the
// plan can take, nor than the descriptors allow.
std::size_t threadsfor(const folderrun& r, std::size_t jobs, long fds) {
  std::size_t folders = 0;
  for (std::size_t i = 0; i < r.pl.items.size(); i++)
    if (i == 0 || r.pl.items[i].in != r.pl.items[i - 1].in) folders++;
  std::size_t byfds = static_cast<std::size_t>(std::max(1L, (fds - 16) / 6));
  return std::max<std::size_t>(1, std::min({jobs, perfolder(r.pl) * std::max<std::size_t>(folders, 1), byfds, r.total}));
}

// A run whose files cannot be started for want of memory: each file not
// decided yet fails so, and the log says it.
int nomemoryrun(folderrun& r, logrooms& lr) {
  tally t;
  r.total = 0;
  for (item& it : r.pl.items) {
    if (it.result == outcome::again) continue;
    if (it.result == outcome::pending) {
      it.result = outcome::failed;
      it.nomemory = true;
    }
    r.total++;
    lr.line.clear();
    try {
      putline(lr.line, logform{r.pl, r.o, r.p}, it, lr.rooms);
    } catch (const std::bad_alloc&) {
      continue;
    }
    if (conwritelines(lr.line) != 0) return 1;
    count(t, it);
  }
  lr.line.clear();
  summary(lr.line, t, r.total, r.o.dry);
  conwrite(lr.line);
  return 1;
}

int runplan(folderrun& r, crew& c, logrooms& lr) {
  std::size_t jobs = 0;
  try {
    r.done.reset(new std::atomic<std::uint8_t>[r.pl.items.size()]);
    for (std::size_t i = 0; i < r.pl.items.size(); i++) {
      bool planned = r.pl.items[i].result != outcome::pending;
      r.done[i].store(planned ? 1 : 0);
      r.total += r.pl.items[i].result != outcome::again;
    }
    jobs = threadsfor(r, r.o.jobs, fdlimit());
    std::size_t window = std::max<std::size_t>(1024, 16 * blockfiles * jobs);
    r.ahead = 2 * window;
    makeblocks(r, window);
    std::size_t longest = 0;
    for (const item& it : r.pl.items) longest = std::max(longest, linebound(logform{r.pl, r.o, r.p}, it));
    roomfor(lr, longest);
    r.outtop = opentop(r.o, r.outmissing);
    // Each thread gives back at most one block, and then without memory to spare.
    r.returned.reserve(jobs);
  } catch (const std::bad_alloc&) {
    return nomemoryrun(r, lr);
  }
  const std::function<void()> task = [&r] { worker(r); };
  startpool(r, c, jobs, task);
  tally t = printlog(r, lr);
  finish(c);
  if (r.outtop >= 0) closefolder(r.outtop);
  lr.line.clear();
  if (t.printed < r.total || stopasked() != 0) {
    if (!r.broken.load()) {
      interrupted(lr.line, t.printed, r.total);
      conwrite(lr.line);
    }
    endbysignal();
    return 1;
  }
  // A log that cannot be written is named once the program ends.
  if (r.broken.load()) return 1;
  summary(lr.line, t, r.total, r.o.dry);
  conwrite(lr.line);
  return t.failed == 0 ? 0 : 1;
}

}  // namespace

int openoutput(textfile& tf, const folderfile& f) {
  if (f.spot.dirfd != -2 || f.madefd == nullptr) return opentextat(tf, f.spot);
  bool made = false, nofds = false;
  int dir = openbelow(f.maketop, f.makerel, true, made, nofds);
  if (dir < 0) return 1;
  // The thread's output folder from now on, closed with it.
  *f.madefd = dir;
  outspot spot = f.spot;
  spot.dirfd = dir;
  return opentextat(tf, spot);
}

int foldermode(const folderoptions& o, const folderprogram& p) {
  // From here a stop signal lets the files in flight end whole.
  stopgently();
  folderrun r{o, p};
  logrooms lr;
  baserooms(lr);
  crew c;
  try {
    r.pl.keepfds = std::max(0L, fdlimit() - 16 - 6 * static_cast<long>(o.jobs));
    makeplan(r.pl, o, p, c);
  } catch (const std::bad_alloc&) {
    // The files of a plan not made are not known: none is counted.
    conwrite(nomemoryline);
    conwrite(o.dry ? "0 files: 0 would be written, 0 would fail, 0 skipped\n" : "0 files: 0 written, 0 failed, 0 skipped\n");
    return 1;
  }
  int status = 1;
  try {
    status = runplan(r, c, lr);
  } catch (const std::bad_alloc&) {
    conwrite(nomemoryline);
  }
  for (infolder& f : r.pl.folders) closefolder(f.fd);
  return status;
}
