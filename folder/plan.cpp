#include "plan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <deque>
#include <map>
#include <new>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

bool endsincmd(std::string_view name) {
  if (name.size() < 4) return false;
  auto ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'c' && (ext[2] | 0x20) == 'm' && (ext[3] | 0x20) == 'd';
}

std::string joined(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  if (isseparator(dir.back())) return dir + rel;
  return dir + pathsep + rel;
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

// A folder listed: its entries sorted, and which of them have their
// output beside them.
struct listing {
  int fd = -1;
  fileinfo info;
  std::vector<direntry> entries;
  std::vector<std::uint8_t> outthere;
};

// The folders below the open folder `top`, listed on threads of the crew
// as far as `budget` descriptors reach, by their paths below it, while the
// walk goes on: the walk takes each listing as it meets the folder, waiting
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
    std::size_t lines = 0;  // its entries named *.cmd
  };
  std::deque<task> tasks = {};  // in the order found, so that the walk meets the first ones first
  std::size_t busy = 0;
  std::size_t idle = 0;        // threads waiting in forwork
  const std::string* awaited = nullptr;  // the folder the walk waits for in forwalk
  std::atomic<long> opened{0};  // descriptors claimed for listings ahead
  std::unordered_map<std::string, listing> found = {};
  std::unordered_set<std::string> coming = {};  // folders to be listed or being listed
  std::size_t cmdnames = 0;  // entries named *.cmd in the listings made so far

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
    m.lines = static_cast<std::size_t>(
        std::count_if(l.entries.begin(), l.entries.end(), [](const direntry& e) { return endsincmd(e.name); }));
    auto folders = static_cast<long>(
        std::count_if(l.entries.begin(), l.entries.end(), [](const direntry& e) { return e.kind == filekind::folder; }));
    // The descriptors for the first of them, as far as the budget goes.
    long had = folders > 0 ? opened.fetch_add(folders) : 0;
    long room = std::clamp(budget - had, 0L, folders);
    if (room < folders) opened -= folders - room;
    m.subs.reserve(static_cast<std::size_t>(room));
    for (const direntry& e : l.entries) {
      if (e.kind != filekind::folder || static_cast<long>(m.subs.size()) == room) continue;
      std::string rel = t.rel.empty() ? e.name : t.rel + pathsep + e.name;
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
      cmdnames += m.lines;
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
  // `lines` tells how many lines the listings made so far will give.
  bool take(const std::string& rel, listing& l, std::size_t& lines) {
    std::unique_lock<std::mutex> hold(lock);
    awaited = &rel;
    forwalk.wait(hold, [&] { return found.count(rel) != 0 || coming.count(rel) == 0; });
    awaited = nullptr;
    lines = cmdnames;
    auto at = found.find(rel);
    if (at == found.end()) return false;
    l = std::move(at->second);
    found.erase(at);
    return true;
  }

  // Lists `top` on this thread and starts the crew on its folders; where
  // the crew has no thread, lists them all first.
  void start(int top, crew& c, const std::function<void()>& task) {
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
    std::size_t helpers = tasks.empty() ? 0 : grow(c, std::min(jobs, tasks.size()));
    if (helpers == 0) return work();
    post(c, helpers, task);
  }
};

struct walker {
  plan& pl;
  const folderoptions& o;
  const folderprogram& p;
  crew& c;
  long opened = 0;  // folders held open
  foldercursor here = {};  // the folder the walk stands in
  std::unordered_set<std::string> walked = {};  // the folders walked, by their keys
  std::vector<std::size_t> linknames = {};  // the items of NAMEs that are links to files

  // The folder `f`, just listed, was walked before in the run (named twice,
  // or below another NAME): its entries have their lines already.
  bool again(std::size_t f) {
    const infolder& in = pl.folders[f];
    return !walked.insert(folderkey(in.dev, in.ino, in.path)).second;
  }
  lister* ahead = nullptr;  // the folders listed on the crew's threads

  // The folder `f`'s listing made ahead, if it was: its descriptor held.
  bool listed(std::size_t f, std::vector<direntry>& entries, std::vector<std::uint8_t>& outthere) {
    listing l;
    std::size_t lines = 0;
    if (ahead == nullptr || !ahead->take(pl.folders[f].rel, l, lines)) return false;
    // The plan is made room for as far as the listings ahead tell: growing
    // it a little at a time moves every line made so far.
    if (pl.items.capacity() < pl.items.size() + l.entries.size()) {
      std::size_t room = std::max({pl.items.size() + l.entries.size(), lines, 2 * pl.items.capacity()});
      pl.items.reserve(room);
      pl.cmds.reserve(room);
    }
    infolder& in = pl.folders[f];
    in.dev = l.info.dev;
    in.ino = l.info.ino;
    in.fd = l.fd;
    opened++;
    entries = std::move(l.entries);
    outthere = std::move(l.outthere);
    return true;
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

  void additem(std::size_t in, std::string name, outcome result = outcome::pending, std::string message = {}) {
    item it;
    it.in = in;
    it.name = std::move(name);
    it.result = result;
    it.message = std::move(message);
    pl.items.push_back(std::move(it));
  }

  // A line of its own for a folder that cannot be read, or not opened for
  // want of descriptors (`nofds`).
  void unreadable(std::size_t f, bool nofds = false) {
    item it;
    it.given = pl.folders[f].path;
    decide(it, outcome::failed, nofds ? std::string(nofdstext) : "Folder cannot be read");
    pl.items.push_back(std::move(it));
  }

  // Lists the folder `f`, open as `fd`, and holds it for the run where
  // there are descriptors for it; the walk stands in it from then on.
  int list(std::size_t f, int fd, std::vector<direntry>& entries, std::vector<std::uint8_t>& outthere) {
    fileinfo info;
    if (readfolder(fd, info, entries) != 0) {
      closefolder(fd);
      return 1;
    }
    outthere = outputsthere(entries, p.ext);
    infolder& in = pl.folders[f];
    in.dev = info.dev;
    in.ino = info.ino;
    leave(here);
    here.f = f;
    here.fd = fd;
    // Held open for the run, while there are descriptors for it.
    if (opened < pl.keepfds) {
      in.fd = fd;
      opened++;
    } else {
      here.owned.reset(fd);
    }
    return 0;
  }

  void walk(std::size_t top, int fd, bool nofds) {
    // A folder named again is not listed again.
    fileinfo info;
    infolder& named = pl.folders[top];
    if (fd >= 0 && examineat(fd, "", info) == 0 && walked.count(folderkey(info.dev, info.ino, named.path)) != 0) {
      named.dev = info.dev;
      named.ino = info.ino;
      closefolder(fd);
      return;
    }
    struct level {
      std::size_t folder;
      std::vector<direntry> entries;
      std::vector<std::uint8_t> outthere;  // by entry: its output is in the listing
      std::size_t next = 0;
    };
    std::vector<level> stack(1);
    stack[0].folder = top;
    auto fromtop = [&] {
      if (!listed(top, stack[0].entries, stack[0].outthere) && list(top, fd, stack[0].entries, stack[0].outthere) != 0)
        return unreadable(top, nofds);
      if (again(top)) return leave(here);
      walkfrom(stack);
      leave(here);
    };
    if (fd < 0 || opened >= pl.keepfds) return fromtop();
    lister ls{o.jobs, pl.keepfds - opened - 1, p.ext};
    const std::function<void()> task = [&ls] { ls.work(); };
    ls.start(fd, c, task);
    ahead = &ls;
    // The crew's threads list what is left before the listing goes; a
    // listing the walk did not meet (a folder that went away meanwhile, or
    // a walk cut short) gives its descriptor back.
    auto end = [&] {
      finish(c);
      ahead = nullptr;
      for (auto& [rel, l] : ls.found) closefolder(l.fd);
    };
    try {
      fromtop();
    } catch (const std::bad_alloc&) {
      leave(here);
      end();
      throw;
    }
    end();
  }

  template <typename levels>
  void walkfrom(levels& stack) {
    while (!stack.empty()) {
      auto& l = stack.back();
      if (l.next == l.entries.size()) {
        stack.pop_back();
        continue;
      }
      std::size_t f = l.folder;
      std::size_t at = l.next++;
      direntry& e = l.entries[at];
      const infolder& in = pl.folders[f];
      if (e.kind == filekind::folder) {
        std::string rel = in.rel.empty() ? e.name : in.rel + pathsep + e.name;
        std::size_t sub = addfolder(f, e.name, joined(in.path, e.name), std::move(rel));
        typename levels::value_type next;
        next.folder = sub;
        if (!listed(sub, next.entries, next.outthere)) {
          int parent = reach(pl, here, f);
          int subfd = parent < 0 ? -1 : openfolder(parent, e.name, false);
          bool nofds = parent < 0 ? here.nofds : subfd < 0 && outoffds();
          if (list(sub, subfd, next.entries, next.outthere) != 0) {
            unreadable(sub, nofds);
            continue;
          }
        }
        if (again(sub)) continue;
        stack.push_back(std::move(next));
      } else if (endsincmd(e.name)) {
        if (e.kind == filekind::file) {
          pl.cmds.push_back({in.dev, e.ino});
          additem(f, std::move(e.name));
          pl.items.back().outlisted = l.outthere[at] != 0 || !o.outdir.empty();
        } else {
          // Not run, so without an output: a link is not followed, and
          // nothing but a regular file is opened.
          item it;
          it.given = joined(in.path, e.name);
          if (e.kind == filekind::link)
            decide(it, outcome::skipped, "a symbolic link, not followed");
          else
            decide(it, outcome::failed, std::string(p.notfound));
          pl.items.push_back(std::move(it));
        }
      } else if (e.kind == filekind::file && e.name.size() > 1 && e.name[0] == '.') {
        pl.folders[f].leftovers.push_back(e.name);
      }
    }
  }

  // A NAME as given: a folder is walked, a regular file taken whatever its
  // name; anything else is a failed line.
  void name(const std::string& given) {
    fileinfo info;
    filekind kind = kindof(given, true);
    if (kind == filekind::folder) {
      std::size_t top = addfolder(nofolder, given, given, "");
      int fd = openfolder(-1, given, true);
      return walk(top, fd, fd < 0 && outoffds());
    }
    item it;
    it.given = given;
    if (kind != filekind::file) {
      decide(it, outcome::failed, std::string(p.notfound));
      pl.items.push_back(std::move(it));
      return;
    }
    // Its output lies beside the name as given, in its folder (links in
    // it followed); the file itself is opened by the name as given.
    std::string up = parentof(given);
    std::size_t f = addfolder(nofolder, up.empty() ? "." : up, up, "");
    it.in = f;
    it.name = lastpart(given);
    it.besidegiven = true;
    it.outlisted = true;
    int fd = openfolder(-1, pl.folders[f].name, true);
    fileinfo self;
    if (fd < 0 || examineat(fd, "", info) != 0 || examineat(-1, given, self, true) != 0) {
      closefolder(fd);
      it.in = nofolder;
      decide(it, outcome::failed, std::string(p.notfound));
      pl.items.push_back(std::move(it));
      return;
    }
    pl.folders[f].dev = info.dev;
    pl.folders[f].ino = info.ino;
    if (opened < pl.keepfds) {
      pl.folders[f].fd = fd;
      opened++;
    } else {
      closefolder(fd);
    }
    pl.cmds.push_back({self.dev, self.ino});
    if (kindof(given, false) == filekind::link) linknames.push_back(pl.items.size());
    pl.items.push_back(std::move(it));
  }

  // The folder and name that the item `i` stands for: a NAME that is a
  // link, its target's. False when that cannot be told.
  bool placeof(std::size_t i, std::uint64_t& dev, std::uint64_t& ino, std::string& name) {
    const item& it = pl.items[i];
    std::string path = it.besidegiven ? resolvedpath(it.given) : std::string();
    if (!it.besidegiven) {
      dev = pl.folders[it.in].dev;
      ino = pl.folders[it.in].ino;
      name = it.name;
      return true;
    }
    fileinfo info;
    if (path.empty() || examineat(-1, parentof(path), info, true) != 0 || info.kind != filekind::folder) return false;
    dev = info.dev;
    ino = info.ino;
    name = lastpart(path);
    return true;
  }

  // A NAME that is a link to a command file that the run meets elsewhere
  // too is one file: run at the first of its places in the log only.
  void linksresolved() {
    for (std::size_t l : linknames) {
      std::uint64_t dev = 0, ino = 0;
      std::string name;
      if (pl.items[l].result != outcome::pending || !placeof(l, dev, ino, name) || ino == 0) continue;
      bool first = true;
      for (std::size_t i = 0; i < pl.items.size(); i++) {
        item& it = pl.items[i];
        std::uint64_t d = 0, n = 0;
        std::string nm;
        if (it.in == nofolder || it.result != outcome::pending) continue;
        if (i != l && !(placeof(i, d, n, nm) && d == dev && n == ino && samename(nm, name))) continue;
        if (!first) it.result = outcome::again;
        first = false;
      }
    }
  }
};

// A place in a folder: the folder's key and a name in it, told apart by
// the name's hash first, so that most comparisons compare numbers.
struct place {
  std::size_t folder;
  std::size_t hash;
  std::string_view name;
  std::size_t item;
};

place placeof(std::size_t folder, std::string_view name, std::size_t item) {
  return {folder, namehash(name), name, item};
}

bool sameplace(const place& a, const place& b) {
  return a.folder == b.folder && a.hash == b.hash && samename(a.name, b.name);
}

bool placeorder(const place& a, const place& b) {
  if (a.folder != b.folder) return a.folder < b.folder;
  if (a.hash != b.hash) return a.hash < b.hash;
  if (int c = comparenames(a.name, b.name); c != 0) return c < 0;
  return a.item < b.item;
}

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

// The keys of the folders: one number for every folder of the run that is
// one and the same, however it was named, and for every output folder
// that will be one (under -o DIR, by its path below DIR when it is not
// there yet). DIR itself is the output folder of every NAME's top, and
// keyed as that, so that a collision is found alike whether DIR is there
// or still to be made.
void keyfolders(plan& pl, const folderoptions& o) {
  std::map<std::string, std::size_t> keys;
  auto intern = [&](std::string key) { return keys.emplace(std::move(key), keys.size()).first->second; };
  for (infolder& f : pl.folders) f.id = intern(folderkey(f.dev, f.ino, f.path));
  if (o.outdir.empty()) {
    for (infolder& f : pl.folders) f.outid = f.id;
    pl.dirid = 0;
    return;
  }
  int dir = openfolder(-1, o.outdir, true);
  // The output folder `rel` below DIR: the folder's own key where it is
  // there, its path's while it is to be made.
  auto outkey = [&](const std::string& rel) {
    below at = dir >= 0 ? openbelow(dir, rel, false) : below{};
    fileinfo sub;
    std::string key = at.fd && examineat(at.fd.fd, "", sub) == 0 ? folderkey(sub.dev, sub.ino, joined(o.outdir, rel))
                                                                 : missingkey(rel);
    return intern(std::move(key));
  };
  pl.dirid = outkey("");
  for (infolder& f : pl.folders) f.outid = outkey(f.rel);
  closefolder(dir);
}

// Files of the run can meet only within a folder when no two folders of
// the run are one, no two take their outputs in one and every command file
// was found by the walk. Where, besides, names are told apart byte for byte
// and every name is another and ends in ".cmd" itself, the outputs of a
// folder are all different, and no output (in the program's extension)
// has a command file's name: the files cannot meet, and the comparisons of
// every name with every other are not needed.
bool apart(const plan& pl) {
  if (samename("a", "A")) return false;
  std::vector<std::size_t> ids, outids;
  for (const infolder& f : pl.folders) {
    ids.push_back(f.id);
    outids.push_back(f.outid);
  }
  for (auto* keys : {&ids, &outids}) {
    std::sort(keys->begin(), keys->end());
    if (std::adjacent_find(keys->begin(), keys->end()) != keys->end()) return false;
  }
  // A folder that changes while it is listed may give a name twice: next
  // to each other, the listing being sorted.
  for (std::size_t i = 0; i < pl.items.size(); i++) {
    const item& it = pl.items[i];
    if (it.in == nofolder) continue;
    if (it.besidegiven || !it.name.ends_with(".cmd")) return false;
    if (i > 0 && pl.items[i - 1].in == it.in && pl.items[i - 1].name == it.name) return false;
  }
  return true;
}

// Two command files never write one output, and no output replaces a
// command file of the run; a command file met twice is run at its first
// place only.
void collisions(plan& pl, const folderoptions& o, const folderprogram& p) {
  std::vector<item>& items = pl.items;
  keyfolders(pl, o);
  if (apart(pl)) return;
  std::vector<place> cmds;
  cmds.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); i++)
    if (items[i].in != nofolder) cmds.push_back(placeof(pl.folders[items[i].in].id, items[i].name, i));
  std::sort(cmds.begin(), cmds.end(), placeorder);
  for (std::size_t k = 0, end = 0; k < cmds.size(); k = end) {
    for (end = k + 1; end < cmds.size() && sameplace(cmds[end], cmds[k]);) end++;
    bool kept = false;
    for (std::size_t a = k; a < end; a++) {
      item& it = items[cmds[a].item];
      if (it.result != outcome::pending) continue;
      if (kept) it.result = outcome::again;
      kept = true;
    }
  }
  std::vector<std::string> names(items.size());
  std::vector<place> outs;
  for (std::size_t i = 0; i < items.size(); i++) {
    item& it = items[i];
    if (it.result != outcome::pending) continue;
    names[i] = outputname(it.name, p.ext);
    std::size_t folder = it.besidegiven && !o.outdir.empty() ? pl.dirid : pl.folders[it.in].outid;
    place out = placeof(folder, names[i], 0);
    auto at = std::lower_bound(cmds.begin(), cmds.end(), out, placeorder);
    if (at != cmds.end() && sameplace(*at, out))
      decide(it, outcome::skipped, outpath(pl, it, o, p) + " is a command file of this run");
    else
      outs.push_back(placeof(out.folder, out.name, i));
  }
  // Of the files that write one output, the first in the log writes it.
  std::sort(outs.begin(), outs.end(), placeorder);
  for (std::size_t k = 0, end = 0; k < outs.size(); k = end) {
    for (end = k + 1; end < outs.size() && sameplace(outs[end], outs[k]);) end++;
    for (std::size_t b = k + 1; b < end; b++)
      decide(items[outs[b].item], outcome::failed,
             outpath(pl, items[outs[b].item], o, p) + " is the output of " + cmdpath(pl, items[outs[k].item]) + " too");
  }
}

}  // namespace

verdict startverdict(const placefacts& there, bool force, bool update) {
  bool file = there.kind == filekind::file;
  if (there.kind == filekind::none || (file && there.empty)) return verdict::run;
  if (file && there.cmdfile) return verdict::ofrun;
  if (file && there.binary) return verdict::binary;
  if (!force && (!update || !file)) return verdict::exists;
  if (there.kind == filekind::folder) return verdict::folder;
  if (force) return verdict::run;
  if (!there.older) return verdict::needage;
  return *there.older ? verdict::run : verdict::uptodate;
}

verdict renameverdict(const renamefacts& f, bool force) {
  const placefacts& now = f.now;
  bool file = now.kind == filekind::file;
  if (now.kind == filekind::folder) return verdict::folder;
  if (file && now.cmdfile) return verdict::ofrun;
  if (file && now.binary) return verdict::binary;
  if (!f.before) return verdict::exists;
  if (force) return verdict::run;
  bool unchanged = file && f.same && (f.wasempty ? now.empty : now.older.value_or(false));
  return unchanged ? verdict::run : verdict::exists;
}

std::size_t spread(std::size_t workers, std::size_t folders, std::size_t most) {
  folders = std::max<std::size_t>(folders, 1);
  return std::clamp<std::size_t>((workers + folders - 1) / folders, 1, std::max<std::size_t>(most, 1));
}

void decide(item& it, outcome result, std::string message) {
  it.result = result;
  it.message = std::move(message);
}

void outputname(std::string_view cmd, std::string_view ext, std::string& to) {
  std::size_t part = cmd.size();
  while (part > 0 && !isseparator(cmd[part - 1])) part--;
  std::size_t dot = cmd.rfind('.');
  // A name's leading dot begins no extension.
  if (dot == std::string_view::npos || dot <= part) dot = cmd.size();
  to.assign(cmd.substr(0, dot));
  to.append(ext);
}

std::string outputname(std::string_view cmd, std::string_view ext) {
  std::string to;
  outputname(cmd, ext, to);
  return to;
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

std::string cmdpath(const plan& pl, const item& it) {
  if (!it.given.empty()) return it.given;
  return joined(pl.folders[it.in].path, it.name);
}

std::string outrel(const plan& pl, const item& it) {
  return it.besidegiven || it.in == nofolder ? std::string() : pl.folders[it.in].rel;
}

std::string outpath(const plan& pl, const item& it, const folderoptions& o, const folderprogram& p) {
  if (it.in == nofolder) return "";
  std::string base = o.outdir.empty() ? cmdpath(pl, it) : joined(o.outdir, joined(outrel(pl, it), it.name));
  return outputname(base, p.ext);
}

bool iscmdfile(const plan& pl, std::uint64_t dev, std::uint64_t ino) {
  // A system that tells no file's number has none to compare.
  if (ino == 0) return false;
  return std::binary_search(pl.cmds.begin(), pl.cmds.end(), std::pair{dev, ino});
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
  const std::vector<infolder>& fs = pl.folders;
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
  if (c.f == f && c.fd >= 0) return c.fd;
  const std::vector<infolder>& fs = pl.folders;
  if (fs[f].fd >= 0) {
    leave(c);
    c.f = f;
    c.fd = fs[f].fd;
    return c.fd;
  }
  // From `f` up to where the way begins: the folder where it meets the
  // cursor's, one the plan holds, or the named folder.
  std::size_t meet = c.f == nofolder ? nofolder : meeting(pl, c.f, f);
  std::vector<std::size_t> down;
  std::size_t from = f;
  while (from != meet && fs[from].fd < 0 && fs[from].up != nofolder) {
    down.push_back(from);
    from = fs[from].up;
  }
  way w;
  bool nofds = false;
  if (fs[from].fd >= 0) {
    leave(c);
    w.fd = fs[from].fd;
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
        return -1;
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
    return -1;
  }
  c.f = f;
  c.fd = w.fd;
  c.owned = std::move(w.owned);
  return c.fd;
}

void makeplan(plan& pl, const folderoptions& o, const folderprogram& p, crew& c) {
  walker w{pl, o, p, c};
  for (const std::string& name : o.names) w.name(name);
  w.linksresolved();
  std::sort(pl.cmds.begin(), pl.cmds.end());
  collisions(pl, o, p);
}
