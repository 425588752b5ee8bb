#include "walk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>
#include <mutex>
#include <deque>
#include <condition_variable>
#include <atomic>
#include <unordered_set>
#include <utility>

namespace {

bool endsincmd(std::string_view name) {
  if (name.size() < 4) return false;
  auto ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'c' && (ext[2] | 0x20) == 'm' && (ext[3] | 0x20) == 'd';
}

std::string lastpart(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !isseparator(path[at - 1])) at--;
  return path.substr(at);
}

// Byte order of paths below a folder: a folder's name is followed by the
// separator that its files' paths have there.
bool before(std::string_view a, bool afolder, std::string_view b, bool bfolder) {
  std::size_t n = std::min(a.size(), b.size());
  int c = a.compare(0, n, b, 0, n);
  if (c != 0) return c < 0;
  auto at = [](std::string_view name, bool folder, std::size_t i) -> int {
    if (i < name.size()) return static_cast<unsigned char>(name[i]);
    return i == name.size() && folder ? '/' : -1;
  };
  for (std::size_t i = n;; i++) {
    int x = at(a, afolder, i), y = at(b, bfolder, i);
    if (x != y || x < 0) return x < y;
  }
}

bool before(const direntry& a, const direntry& b) {
  return before(a.name, a.kind == filekind::folder, b.name, b.kind == filekind::folder);
}

// The entries in the order `before` gives, sorted by a key of the first 16
// bytes that order compares (the name, the separator after a folder's,
// zeros after the end, which no name holds), as two numbers, and by the
// whole order only where those are the same: sorting the entries
// themselves moves and compares 48 bytes where 24 do.
void sortentries(std::vector<direntry>& entries) {
  struct key {
    std::uint64_t hi, lo;
    std::size_t at;
  };
  std::vector<key> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); i++) {
    std::array<unsigned char, 16> b{};
    const std::string& name = entries[i].name;
    std::size_t k = std::min<std::size_t>(name.size(), b.size());
    std::memcpy(b.data(), name.data(), k);
    if (k < b.size() && entries[i].kind == filekind::folder) b[k] = '/';
    std::uint64_t hi = 0, lo = 0;
    for (std::size_t j = 0; j < 8; j++) {
      hi = hi << 8 | b[j];
      lo = lo << 8 | b[8 + j];
    }
    keys[i] = {hi, lo, i};
  }
  std::sort(keys.begin(), keys.end(), [&](const key& x, const key& y) {
    if (x.hi != y.hi) return x.hi < y.hi;
    if (x.lo != y.lo) return x.lo < y.lo;
    return before(entries[x.at], entries[y.at]);
  });
  std::vector<direntry> sorted;
  sorted.reserve(entries.size());
  for (const key& k : keys) sorted.push_back(std::move(entries[k.at]));
  entries = std::move(sorted);
}

// The walk of one folder NAME.
// Examines and lists the open folder `fd`, its entries sorted so that a
// walk in their order meets the files in byte order of their paths. 0, or
// 1 when it cannot be read.
int readfolder(int fd, fileinfo& info, std::vector<direntry>& entries) {
  if (fd < 0 || examineat(fd, "", info) != 0 || listfolderat(fd, entries) != 0) return 1;
  sortentries(entries);
  return 0;
}

// Which command files of the sorted `entries` have their output's name
// there, as an entry of any kind. The output's name is looked for from the
// command file's place outwards (it lies beside it, in most folders), in
// the entries' own order: a folder of that name stands where the name and
// a separator would, after the names that continue it with a lesser byte.
std::vector<std::uint8_t> outputsthere(const std::vector<direntry>& entries, std::string_view ext) {
  auto less = [](const direntry& e, std::string_view name) {
    return before(e.name, e.kind == filekind::folder, name, false);
  };
  // The first entry not before `name` (as a file), galloping up from the
  // entry `from` where it lies after it: the bounds double until an entry
  // not before it.
  auto first = [&](std::size_t from, std::string_view name) {
    std::size_t lo = 0, hi = from;
    if (less(entries[from], name)) {
      lo = from + 1;
      hi = entries.size();
      std::size_t step = 1;
      while (lo + step <= hi && less(entries[lo + step - 1], name)) {
        lo += step;
        step *= 2;
      }
      hi = std::min(hi, lo + step);
    }
    auto at = std::lower_bound(entries.begin() + static_cast<std::ptrdiff_t>(lo),
                               entries.begin() + static_cast<std::ptrdiff_t>(hi), name, less);
    return static_cast<std::size_t>(at - entries.begin());
  };
  // From there on, the entries that begin with the name and go on with a
  // byte below the separator, then the folder of that name, if any.
  auto has = [&](std::size_t from, std::string_view name) {
    for (std::size_t at = first(from, name); at < entries.size(); at++) {
      std::string_view e = entries[at].name;
      if (e.substr(0, name.size()) != name) return false;
      if (e.size() == name.size()) return true;
      if (static_cast<unsigned char>(e[name.size()]) > '/') return false;
    }
    return false;
  };
  std::vector<std::uint8_t> there(entries.size());
  std::string out;
  for (std::size_t i = 0; i < entries.size(); i++)
    if (entries[i].kind == filekind::file && endsincmd(entries[i].name)) {
      outputname(entries[i].name, ext, out);
      there[i] = has(i, out);
    }
  return there;
}

// The folders among `entries`.
std::size_t folderentries(const std::vector<direntry>& entries) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const direntry& e) { return e.kind == filekind::folder; }));
}

// A folder listed: its entries sorted, and which of them have their
// output beside them.
struct listing {
  int fd = -1;
  fileinfo info;
  std::vector<direntry> entries;
  std::vector<std::uint8_t> outthere;
};

// The folders below the open folder `top`, listed on the pool's workers
// (before they run files) as far as `budget` descriptors reach, by their
// paths below it, while the walk goes on: the walk takes each listing as it meets the folder, waiting
// for it where it is still being made. Listing a folder is the walk's slow
// call on some file systems.
// Every listing is made, with the folders found in it, before the lock is
// taken, and moved in with one holding of it: with a thousand folders and
// more, a lock held longer, or taken more often, is where every thread
// waits. A thread is woken only when there is something for it.
struct lister {
  std::size_t jobs;
  long budget;
  std::string_view ext;
  const std::vector<exclusion>& excludes;  // folders the walk leaves out, not listed
  std::mutex lock = {};
  std::condition_variable forwork = {};  // threads waiting for a folder to list
  std::condition_variable forwalk = {};  // the walk waiting for a listing
  struct task {
    std::string rel, name;
    int parent;
  };
  // A listing made, and the folders found in it that are to be listed.
  struct made {
    std::unordered_map<std::string, listing> one;  // the folder's own listing, by its path
    std::vector<task> subs = {};
    std::unordered_set<std::string> subrels = {};
  };
  std::deque<task> tasks = {};  // in the order found, so that the walk meets the first ones first
  std::size_t busy = 0;
  std::size_t idle = 0;        // threads waiting in forwork
  const std::string* awaited = nullptr;  // the folder the walk waits for in forwalk
  std::atomic<long> opened{0};  // descriptors claimed for listings ahead
  std::unordered_map<std::string, listing> found = {};
  std::unordered_set<std::string> coming = {};  // folders to be listed or being listed

  made one(const task& t) {
    int fd = t.rel.empty() ? t.parent : openfolder(t.parent, t.name, false);
    try {
      return list(t, fd);
    } catch (const std::bad_alloc&) {
      if (!t.rel.empty()) closefolder(fd);
      throw;
    }
  }

  made list(const task& t, int fd) {
    made m;
    listing l;
    l.fd = fd;
    if (readfolder(fd, l.info, l.entries) != 0) {
      // The walk meets it and tries again.
      if (!t.rel.empty()) closefolder(fd);
      return m;
    }
    l.outthere = outputsthere(l.entries, ext);
    auto folders = static_cast<long>(folderentries(l.entries));
    // The descriptors for the first of them, as far as the budget goes.
    long had = folders > 0 ? opened.fetch_add(folders) : 0;
    long room = std::clamp(budget - had, 0L, folders);
    if (room < folders) opened -= folders - room;
    m.subs.reserve(static_cast<std::size_t>(room));
    for (const direntry& e : l.entries) {
      if (e.kind != filekind::folder || static_cast<long>(m.subs.size()) == room) continue;
      std::string rel = t.rel.empty() ? e.name : t.rel + pathsep + e.name;
      if (!excludes.empty() && excluded(excludes, e.name, rel, true)) continue;
      m.subrels.insert(rel);
      m.subs.push_back({std::move(rel), e.name, fd});
    }
    m.one.emplace(t.rel, std::move(l));
    return m;
  }

  // Moves in what a thread made for the folder `rel` (nothing, when it
  // could not be listed): under the lock. The listing goes first, so that
  // the descriptor the folders found in it are opened through is held for
  // the run once they are to be listed; the walk is told only of folders
  // that are to be listed. Short of memory on the way, what is not moved
  // in is left to the walk, which lists it on its own thread.
  void moveinto(const std::string& rel, made& m) {
    try {
      found.merge(m.one);
    } catch (const std::bad_alloc&) {
    }
    if (!m.one.empty()) {
      // The top folder's descriptor is the walk's own.
      if (!rel.empty()) closefolder(m.one.begin()->second.fd);
      m.one.clear();
    } else {
      std::size_t pushed = 0;
      try {
        for (; pushed < m.subs.size(); pushed++) tasks.push_back(std::move(m.subs[pushed]));
      } catch (const std::bad_alloc&) {
        for (std::size_t i = pushed; i < m.subs.size(); i++) m.subrels.erase(m.subs[i].rel);
      }
      try {
        coming.merge(m.subrels);
      } catch (const std::bad_alloc&) {
      }
    }
    coming.erase(rel);
    if (awaited != nullptr && *awaited == rel) forwalk.notify_one();
  }

  // Where there are many folders to list, a thread takes a few at once (in
  // the walk's order still), so that the lock is taken twice for them all.
  static constexpr std::size_t most = 16;

  void work() {
    std::array<task, most> mine;
    std::array<made, most> done;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      while (tasks.empty() && busy > 0) {
        idle++;
        forwork.wait(hold);
        idle--;
      }
      if (tasks.empty()) return;
      std::size_t n = std::clamp<std::size_t>(tasks.size() / (4 * jobs), 1, most);
      for (std::size_t i = 0; i < n; i++) {
        mine[i] = std::move(tasks.front());
        tasks.pop_front();
      }
      busy++;
      hold.unlock();
      // Short of memory, the folder is left to the walk, which lists it
      // again on its own thread.
      for (std::size_t i = 0; i < n; i++) {
        try {
          done[i] = one(mine[i]);
        } catch (const std::bad_alloc&) {
          done[i] = made{};
        }
      }
      hold.lock();
      for (std::size_t i = 0; i < n; i++) moveinto(mine[i].rel, done[i]);
      busy--;
      // The others are woken for the folders found, or to end with the last.
      if (idle > 0 && (!tasks.empty() || busy == 0)) forwork.notify_all();
    }
  }

  // The listing of the folder `rel`, once it is made; false when none is
  // coming.
  bool take(const std::string& rel, listing& l) {
    std::unique_lock<std::mutex> hold(lock);
    awaited = &rel;
    forwalk.wait(hold, [&] { return found.count(rel) != 0 || coming.count(rel) == 0; });
    awaited = nullptr;
    auto at = found.find(rel);
    if (at == found.end()) return false;
    l = std::move(at->second);
    found.erase(at);
    return true;
  }

  // Lists `top` on this thread and gives its folders to the helpers; where
  // none takes them, lists them all first.
  void start(int top, const listhelpers& h, const std::function<void()>& task) {
    made m;
    try {
      m = one({"", "", top});
    } catch (const std::bad_alloc&) {
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      moveinto("", m);
    }
    std::size_t helpers = tasks.empty() || !h.post ? 0 : h.post(std::min(jobs, tasks.size()), task);
    if (helpers == 0) return work();
  }
};


// The key of an output folder still to be made below -o DIR: its path
// below DIR, its parts compared as the file system compares names.
std::string missingkey(const std::string& rel) {
  std::string key = "-o/";
  bool folds = samename("a", "A");
  for (char c : rel) {
    if (isseparator(c)) c = '/';
    else if (folds && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    key += c;
  }
  return key;
}


// The walk of the NAMEs, and what it keeps on the way.
struct walker {
  plan& pl;
  const folderoptions& o;
  const folderprogram& p;
  const foundfiles& found;
  const listhelpers& helpers;
  book b = {};
  lister* early = nullptr;  // the folders listed ahead on the helpers' threads
  handle outdir = {};        // -o DIR, where it is there: the keys of the output folders are found below it
  long opened = 0;           // folders held open
  foldercursor here = {};    // the folder the walk stands in
  std::unordered_set<std::size_t> walked = {};  // the folders walked, by their keys
  std::size_t handed = 0;    // the items handed on
  std::size_t ahead = 0;     // folders listed in the levels walked but not reached yet
  std::size_t cut = 0;       // the bytes of a path below -o DIR before the NAME's own (a listed NAME's path)
  std::vector<fileid> cmds = {};  // command files found since the last hand-on
  std::vector<std::vector<place>> nameplaces = {};  // by NAME, given then listed: its places, found before the walk

  ~walker() { leave(here); }

  // Hands on the items made since the last time, the command files found
  // with them known to the run first: 1 when the walk is to end.
  int handon() {
    if (!cmds.empty()) {
      addcmds(pl, cmds);
      cmds.clear();
    }
    if (handed == pl.items.size()) return 0;
    std::size_t first = std::exchange(handed, pl.items.size());
    return found(first, handed, pl.folders.size() + ahead);
  }

  // The key of the output folder `rel` below -o DIR: the folder's own key
  // where it is there, its path's while it is to be made.
  std::size_t outkey(const std::string& rel) {
    below at = outdir ? openbelow(outdir.fd, rel, false) : below{};
    fileinfo sub;
    bool there = at.fd && examineat(at.fd.fd, "", sub) == 0;
    return keyof(b, there ? folderkey(sub.dev, sub.ino, joined(o.outdir, rel)) : missingkey(rel));
  }

  // Gives the folder `f`, examined as `info`, its keys: one number for
  // every folder of the run that is one and the same, however it was
  // named, and for every output folder that will be one. DIR itself is the
  // output folder of every NAME's top, so that a collision is found alike
  // whether DIR is there or still to be made.
  void keyfolder(std::size_t f, const fileinfo& info) {
    infolder& in = pl.folders[f];
    in.dev = info.dev;
    in.ino = info.ino;
    in.id = keyof(b, folderkey(info.dev, info.ino, in.path));
    in.outid = o.outdir.empty() ? in.id : outkey(in.rel);
  }

  std::size_t addfolder(std::size_t up, std::string name, std::string path, std::string rel) {
    infolder f;
    f.up = up;
    f.name = std::move(name);
    f.path = std::move(path);
    f.rel = std::move(rel);
    f.depth = up == nofolder ? 0 : pl.folders[up].depth + 1;
    pl.folders.push_back(std::move(f));
    return pl.folders.size() - 1;
  }

  // A line decided already, for an entry that is not run.
  void addline(std::string given, outcome result, std::string message) {
    item it;
    it.given = std::move(given);
    decide(it, result, std::move(message));
    pl.items.push_back(std::move(it));
  }

  // A line of its own for a folder that cannot be read, or not opened for
  // want of descriptors (`nofds`).
  void unreadable(std::size_t f, bool nofds = false) {
    addline(pl.folders[f].path, outcome::failed, nofds ? std::string(nofdstext) : "Folder cannot be read");
  }

  // Lists the folder `f`, open as `fd` (which it takes), and holds it for
  // the run where there are descriptors for it; the walk stands in it
  // from then on. 1 when it cannot be read.
  int list(std::size_t f, int fd, std::vector<direntry>& entries, std::vector<std::uint8_t>& outthere) {
    fileinfo info;
    if (readfolder(fd, info, entries) != 0) {
      closefolder(fd);
      return 1;
    }
    outthere = outputsthere(entries, p.ext);
    keyfolder(f, info);
    infolder& in = pl.folders[f];
    leave(here);
    here.f = f;
    here.fd = fd;
    // Held open for the run, while there are descriptors for it.
    if (opened < pl.keepfds) {
      in.fd.reset(fd);
      opened++;
    } else {
      here.owned.reset(fd);
    }
    return 0;
  }

  // The folder `f`'s listing made ahead, if it was: its descriptor held,
  // the walk standing where it stood.
  bool listed(std::size_t f, std::vector<direntry>& entries, std::vector<std::uint8_t>& outthere) {
    listing l;
    const std::string& rel = pl.folders[f].rel;
    if (early == nullptr || !early->take(rel.substr(std::min(cut, rel.size())), l)) return false;
    keyfolder(f, l.info);
    pl.folders[f].fd.reset(l.fd);
    opened++;
    entries = std::move(l.entries);
    outthere = std::move(l.outthere);
    return true;
  }

  // The folder `f`, just listed, was walked before in the run (named
  // twice, or below another NAME): its entries have their lines already.
  bool again(std::size_t f) { return !walked.insert(pl.folders[f].id).second; }

  // The folder `f`'s outputs: where the names of its listing may give one
  // output twice (a name told apart from another only by its extension's
  // case, or a file system that takes such names for one), every output
  // written there is looked up.
  void useoutputs(std::size_t f, const std::vector<direntry>& entries) {
    bool plain = !samename("a", "A");
    for (std::size_t i = 0; i < entries.size() && plain; i++)
      plain = entries[i].kind != filekind::file || !endsincmd(entries[i].name) || entries[i].name.ends_with(".cmd");
    useout(pl, b, pl.folders[f].outid, !plain, p.ext);
  }

  // One level of the walk: a folder listed, and the next of its entries.
  struct level {
    std::size_t folder;
    std::vector<direntry> entries;
    std::vector<std::uint8_t> outthere;  // by entry: its output is in the listing
    std::size_t next = 0;
  };

  // The command file `e`, the `at`th entry of the listing `l`.
  void addfile(level& l, std::size_t at) {
    std::size_t f = l.folder;
    direntry& e = l.entries[at];
    const infolder& in = pl.folders[f];
    cmds.push_back({in.dev, e.ino});
    item it;
    it.in = f;
    it.name = std::move(e.name);
    it.outlisted = l.outthere[at] != 0 || !o.outdir.empty();
    // A folder that changes while it is listed may give a name twice:
    // next to each other, the listing being sorted.
    bool twice = at > 0 && l.entries[at - 1].name == it.name;
    if (twice) it.result = outcome::again;
    pl.items.push_back(std::move(it));
    if (twice) return;
    std::size_t i = pl.items.size() - 1;
    std::vector<place> places;
    if (b.namedfolders.count(in.id) != 0) places.push_back({in.id, pl.items[i].name});
    decideplace(pl, b, i, places, in.outid, o, p);
  }

  // The entry `e` of the folder `in` is left out by a pattern, matched
  // against its name and its path below the NAME it was reached from.
  bool leftout(const infolder& in, const direntry& e) const {
    std::string path = in.rel.empty() ? e.name : in.rel + pathsep + e.name;
    return excluded(o.excludes, e.name, std::string_view(path).substr(std::min(cut, path.size())),
                    e.kind == filekind::folder);
  }

  // Walks the folders below the listed folder on the stack's top, depth
  // first, in the listing's order. 1 when the walk is to end.
  int walkfrom(std::vector<level>& stack) {
    while (!stack.empty()) {
      level& l = stack.back();
      if (l.next == l.entries.size()) {
        stack.pop_back();
        continue;
      }
      std::size_t f = l.folder;
      std::size_t at = l.next++;
      direntry& e = l.entries[at];
      const infolder& in = pl.folders[f];
      if (e.kind == filekind::folder || endsincmd(e.name)) {
        if (e.kind == filekind::folder) ahead--;
        // An entry left out gets no line, and a folder left out is not
        // entered.
        if (!o.excludes.empty() && leftout(in, e)) continue;
      }
      if (e.kind == filekind::folder) {
        // What was found so far runs while the folder is listed.
        if (handon() != 0) return 1;
        std::string rel = in.rel.empty() ? e.name : in.rel + pathsep + e.name;
        std::size_t sub = addfolder(f, e.name, joined(in.path, e.name), std::move(rel));
        level next;
        next.folder = sub;
        if (!listed(sub, next.entries, next.outthere)) {
          bool reached = reach(pl, here, f) == 0;
          int subfd = reached ? openfolder(here.fd, e.name, false) : -1;
          bool nofds = !reached ? here.nofds : subfd < 0 && outoffds();
          if (list(sub, subfd, next.entries, next.outthere) != 0) {
            unreadable(sub, nofds);
            continue;
          }
        }
        if (again(sub)) continue;
        useoutputs(sub, next.entries);
        ahead += folderentries(next.entries);
        stack.push_back(std::move(next));
      } else if (endsincmd(e.name)) {
        // Not run, so without an output: a link is not followed, and
        // nothing but a regular file is opened.
        if (e.kind == filekind::file) addfile(l, at);
        else if (e.kind == filekind::link) addline(joined(in.path, e.name), outcome::skipped, "a symbolic link, not followed");
        else addline(joined(in.path, e.name), outcome::failed, std::string(p.notfound));
      } else if (e.kind == filekind::file && e.name.size() > 1 && e.name[0] == '.') {
        pl.folders[f].leftovers.push_back(e.name);
      }
    }
    return 0;
  }

  // The folder NAME `top`, open as `fd` (which it takes), or not opened
  // (`nofds`: for want of descriptors). 1 when the walk is to end.
  int walk(std::size_t top, int fd, bool nofds) {
    // A folder named again is not listed again.
    fileinfo info;
    if (fd >= 0 && examineat(fd, "", info) == 0 &&
        walked.count(keyof(b, folderkey(info.dev, info.ino, pl.folders[top].path))) != 0) {
      keyfolder(top, info);
      closefolder(fd);
      return 0;
    }
    std::vector<level> stack(1);
    stack[0].folder = top;
    auto fromtop = [&] {
      if (!listed(top, stack[0].entries, stack[0].outthere) && list(top, fd, stack[0].entries, stack[0].outthere) != 0) {
        unreadable(top, nofds);
        return 0;
      }
      if (again(top)) {
        leave(here);
        return 0;
      }
      useoutputs(top, stack[0].entries);
      ahead = folderentries(stack[0].entries);
      int ended = walkfrom(stack);
      ahead = 0;
      leave(here);
      return ended;
    };
    if (fd < 0 || opened >= pl.keepfds) return fromtop();
    // The folders below are listed ahead on the helpers' threads, which
    // list what is left before the walk leaves the NAME; a listing the walk
    // did not meet (a folder that went away meanwhile, or a walk cut short)
    // gives its descriptor back.
    lister ls{o.jobs, pl.keepfds - opened - 1, p.ext, o.excludes};
    const std::function<void()> task = [&ls] { ls.work(); };
    ls.start(fd, helpers, task);
    early = &ls;
    auto end = [&] {
      if (helpers.finish) helpers.finish();
      early = nullptr;
      for (auto& [rel, l] : ls.found) closefolder(l.fd);
    };
    int ended = 0;
    try {
      ended = fromtop();
    } catch (const std::bad_alloc&) {
      leave(here);
      end();
      throw;
    }
    end();
    return ended;
  }

  // The places of the file NAME `given`: its own, beside the name as
  // given, and, for a link, its target's. Nothing when they cannot be told.
  std::vector<place> placesof(const std::string& given) {
    std::vector<place> places;
    std::string up = parentof(given);
    fileinfo info;
    if (examineat(-1, up.empty() ? "." : up, info, true) != 0) return places;
    places.push_back({keyof(b, folderkey(info.dev, info.ino, up)), lastpart(given)});
    if (kindof(given, false) != filekind::link) return places;
    std::string target = resolvedpath(given);
    if (target.empty() || examineat(-1, parentof(target), info, true) != 0 || info.kind != filekind::folder)
      return places;
    places.push_back({keyof(b, folderkey(info.dev, info.ino, parentof(target))), lastpart(target)});
    return places;
  }

  // A listed name that leads out of the current folder: absolute, or
  // with a ".." part.
  static bool outside(std::string_view name) {
    if (isabsolute(name)) return true;
    for (std::size_t i = 0; i < name.size();) {
      std::size_t end = i;
      while (end < name.size() && !isseparator(name[end])) end++;
      if (name.substr(i, end - i) == "..") return true;
      i = end + 1;
    }
    return false;
  }

  // Before the walk: every NAME that is a file is a command file of the
  // run from the start, and so is each of its places, kept for the NAME's
  // own turn.
  void names() {
    for (const std::string& given : o.names) nameplaces.push_back(named(given));
    for (const std::string& given : o.listed) nameplaces.push_back(named(given));
    addcmds(pl, cmds);
    cmds.clear();
  }

  std::vector<place> named(const std::string& given) {
    fileinfo self;
    if (kindof(given, true) != filekind::file || examineat(-1, given, self, true) != 0) return {};
    cmds.push_back({self.dev, self.ino});
    std::vector<place> places = placesof(given);
    for (const place& at : places) namedplace(b, at);
    return places;
  }

  // A NAME as given: a folder is walked, a regular file taken whatever its
  // name; anything else is a failed line. 1 when the walk is to end.
  int name(const std::string& given, bool listed, const std::vector<place>& places) {
    // A listed NAME keeps its folders below -o DIR, which it may not leave.
    bool keeps = listed && !o.outdir.empty();
    if (keeps && outside(given)) {
      addline(given, outcome::failed, given + " is outside the current folder: give it as a NAME");
      return 0;
    }
    filekind kind = kindof(given, true);
    if (kind == filekind::folder) {
      std::string rel = keeps && given != "." ? given : "";
      cut = rel.empty() ? 0 : rel.size() + 1;
      std::size_t top = addfolder(nofolder, given, given, std::move(rel));
      int fd = openfolder(-1, given, true);
      return walk(top, fd, fd < 0 && outoffds());
    }
    if (kind != filekind::file) {
      addline(given, outcome::failed, std::string(p.notfound));
      return 0;
    }
    // Its output lies beside the name as given, in its folder (links in
    // it followed); the file itself is opened by the name as given.
    std::string up = parentof(given);
    std::size_t f = addfolder(nofolder, up.empty() ? "." : up, up, keeps ? up : "");
    int fd = openfolder(-1, pl.folders[f].name, true);
    fileinfo info, self;
    if (fd < 0 || examineat(fd, "", info) != 0 || examineat(-1, given, self, true) != 0) {
      closefolder(fd);
      addline(given, outcome::failed, std::string(p.notfound));
      return 0;
    }
    keyfolder(f, info);
    if (opened < pl.keepfds) {
      pl.folders[f].fd.reset(fd);
      opened++;
    } else {
      closefolder(fd);
    }
    item it;
    it.given = given;
    it.in = f;
    it.name = lastpart(given);
    it.besidegiven = true;
    it.listed = keeps;
    it.outlisted = true;
    pl.items.push_back(std::move(it));
    std::size_t outid = o.outdir.empty() || keeps ? pl.folders[f].outid : pl.dirid;
    useout(pl, b, outid, true, p.ext);
    decideplace(pl, b, pl.items.size() - 1, places, outid, o, p);
    return 0;
  }
};

}  // namespace

int walknames(plan& pl, const folderoptions& o, const folderprogram& p, const foundfiles& found,
              const listhelpers& helpers) {
  walker w{pl, o, p, found, helpers};
  if (!o.outdir.empty()) w.outdir.reset(openfolder(-1, o.outdir, true));
  pl.dirid = w.outkey("");
  w.names();
  for (std::size_t k = 0; k < o.names.size() + o.listed.size(); k++) {
    bool listed = k >= o.names.size();
    const std::string& name = listed ? o.listed[k - o.names.size()] : o.names[k];
    if (w.name(name, listed, w.nameplaces[k]) != 0 || w.handon() != 0) return 1;
  }
  return 0;
}

below openbelow(int top, const std::string& rel, bool make) {
  below b;
  b.fd.reset(openfolder(top, ".", false));
  b.nofds = !b.fd && outoffds();
  for (std::size_t i = 0; i < rel.size() && b.fd;) {
    std::size_t end = i;
    while (end < rel.size() && !isseparator(rel[end])) end++;
    std::string part = rel.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    int next = openfolder(b.fd.fd, part, false);
    b.nofds = next < 0 && outoffds();
    if (next < 0 && errno == ENOENT) {
      if (!make) {
        b.missing = true;
      } else if (makefolderat(b.fd.fd, part) == 0) {
        next = openfolder(b.fd.fd, part, false);
        b.nofds = next < 0 && outoffds();
        b.made = true;
      }
    }
    b.fd.reset(next);
  }
  return b;
}

void leave(foldercursor& c) {
  c.owned.reset();
  c.f = nofolder;
  c.fd = -1;
}

namespace {

// The open folder `fd` is the folder `in` that the walk found: a folder put
// in its place since is not the one the run reads. One not examined yet is
// taken as it is.
bool isfound(const infolder& in, int fd) {
  fileinfo info;
  return in.ino == 0 || (examineat(fd, "", info) == 0 && info.dev == in.dev && info.ino == in.ino);
}

// The folder that both `a` and `b` lie in (or are), nofolder when they lie
// in different named folders.
std::size_t meeting(const plan& pl, std::size_t a, std::size_t b) {
  const stable<infolder>& fs = pl.folders;
  while (a != nofolder && b != nofolder && fs[a].depth > fs[b].depth) a = fs[a].up;
  while (a != nofolder && b != nofolder && fs[b].depth > fs[a].depth) b = fs[b].up;
  while (a != nofolder && b != nofolder && a != b) {
    a = fs[a].up;
    b = fs[b].up;
  }
  return a == b ? a : nofolder;
}

// Where a way through the folders stands: a descriptor, and its owner
// where it is the way's own rather than the plan's.
struct way {
  int fd = -1;   // the folder reached, -1 when the way is lost
  handle owned;  // its descriptor when it is the way's own
};

// One step of a way: `next`, just opened as the folder `f`, replaces where
// the way stood; the way is lost when it could not be opened or is not `f`.
void step(const plan& pl, way& w, int next, std::size_t f, bool& nofds) {
  if (next < 0) nofds = outoffds();
  w.owned.reset(next);
  w.fd = next;
  if (next >= 0 && !isfound(pl.folders[f], next)) {
    w.owned.reset();
    w.fd = -1;
  }
}

}  // namespace

int reach(const plan& pl, foldercursor& c, std::size_t f) {
  c.nofds = false;
  if (c.f == f && c.fd >= 0) return 0;
  const stable<infolder>& fs = pl.folders;
  if (fs[f].fd) {
    leave(c);
    c.f = f;
    c.fd = fs[f].fd.fd;
    return 0;
  }
  // From `f` up to where the way begins: the folder where it meets the
  // cursor's, one the plan holds, or the named folder.
  std::size_t meet = c.f == nofolder ? nofolder : meeting(pl, c.f, f);
  std::vector<std::size_t> down;
  std::size_t from = f;
  while (from != meet && !fs[from].fd && fs[from].up != nofolder) {
    down.push_back(from);
    from = fs[from].up;
  }
  way w;
  bool nofds = false;
  if (fs[from].fd) {
    leave(c);
    w.fd = fs[from].fd.fd;
  } else if (from == meet) {
    // Up from the cursor's folder, which is the way's now.
    w.fd = c.fd;
    w.owned = std::move(c.owned);
    std::size_t x = c.f;
    leave(c);
    while (x != meet && w.fd >= 0) {
      x = fs[x].up;
      step(pl, w, openparent(w.fd), x, nofds);
    }
    if (w.fd < 0) {
      // The way up is not the walk's any more: down from the top instead.
      if (nofds) {
        c.nofds = true;
        return 1;
      }
      return reach(pl, c, f);
    }
  } else {
    leave(c);
    step(pl, w, openfolder(-1, fs[from].name, true), from, nofds);
  }
  for (auto i = down.rbegin(); i != down.rend() && w.fd >= 0; ++i)
    step(pl, w, openfolder(w.fd, fs[*i].name, false), *i, nofds);
  if (w.fd < 0) {
    c.nofds = nofds;
    return 1;
  }
  c.f = f;
  c.fd = w.fd;
  c.owned = std::move(w.owned);
  return 0;
}

