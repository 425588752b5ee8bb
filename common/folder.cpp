#include "folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform.h"

namespace {

using clock = std::chrono::steady_clock;

// What became of a file; `again` is a command file met before in the run,
// which has no line.
enum class outcome { pending, ok, failed, skipped, again };

// One line of the log, planned before the files are run.
struct item {
  folderfile file;
  outcome result = outcome::pending;  // decided already unless pending
  bool notices = false;               // written, with more said than that
  std::string said;                   // the messages, or the reason for a planned outcome
};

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

// A path as a key that two spellings of one path share: "." parts and
// doubled separators dropped, then the nearest folder above it that exists
// resolved by the system (absolute, links followed), so that "t", "./t",
// the absolute path and a link to it are one; on Windows, letters in one
// case. `known` holds the folders resolved so far.
std::string pathkey(const std::string& path, std::map<std::string, std::string>& known) {
  std::string key;
  std::size_t i = 0;
  if (!path.empty() && isseparator(path[0])) key = "/";
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !isseparator(path[end])) end++;
    std::string part = path.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    i = end + 1;
  }
  // The parts below the nearest folder that resolves.
  std::string dir = key, below;
  for (;;) {
    std::size_t cut = dir.rfind('/');
    std::string part = cut == std::string::npos ? dir : dir.substr(cut + 1);
    below = below.empty() ? part : part + "/" + below;
    if (cut == std::string::npos) dir.clear();
    else dir.resize(cut == 0 ? 1 : cut);
    auto [at, fresh] = known.emplace(dir, "");
    if (fresh) at->second = realfolder(dir);
    if (!at->second.empty()) {
      key = at->second;
      if (!isseparator(key.back())) key += '/';
      key += below;
      break;
    }
    if (dir.empty() || dir == "/") break;
  }
#ifdef _WIN32
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
#endif
  return key;
}

// The command files below the folder `top` (their paths, `top` in front),
// in byte order of their paths below it; a folder that cannot be read is a
// line of its own there (`readable` false).
struct found {
  std::string rel;  // below `top`
  bool readable;
  bool link = false;  // a symbolic link, which is not followed
  bool operator<(const found& other) const { return rel < other.rel; }
};

std::vector<found> walk(const std::string& top) {
  std::vector<found> files;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    std::vector<std::pair<std::string, filekind>> entries;
    if (listfolder(rel.empty() ? top : joined(top, rel), entries) != 0) {
      files.push_back({rel, false});
      continue;
    }
    for (auto& [name, kind] : entries) {
      std::string path = rel.empty() ? name : rel + pathsep + name;
      if (kind == filekind::folder)
        pending.push_back(std::move(path));
      else if ((kind == filekind::file || kind == filekind::link) && endsincmd(name))
        files.push_back({std::move(path), true, kind == filekind::link});
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void add(std::vector<item>& items, std::string cmd, std::string out) {
  item it;
  it.file.cmd = std::move(cmd);
  it.file.out = std::move(out);
  items.push_back(std::move(it));
}

void settle(item& it, outcome result, std::string said) {
  it.result = result;
  it.said = std::move(said);
}

// Two command files never write one output, and no output replaces a
// command file of the run. Paths are told apart by the hashes of their
// keys, and by the keys themselves only where two hashes are equal, so that
// a run of many files holds no key for long.
void collisions(std::vector<item>& items) {
  using hashed = std::pair<std::size_t, std::size_t>;  // a key's hash, its item
  std::map<std::string, std::string> known;  // the folders resolved so far
  auto key = [&](const std::string& path) { return pathkey(path, known); };
  auto hashof = [&](const std::string& path) { return std::hash<std::string>()(key(path)); };
  std::vector<hashed> cmds;
  cmds.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); i++) cmds.push_back({hashof(items[i].file.cmd), i});
  std::sort(cmds.begin(), cmds.end());
  // A command file met twice is run at its first place only.
  for (std::size_t k = 0, end = 0; k < cmds.size(); k = end) {
    for (end = k + 1; end < cmds.size() && cmds[end].first == cmds[k].first;) end++;
    for (std::size_t a = k; a + 1 < end; a++) {
      item& first = items[cmds[a].second];
      if (first.result != outcome::pending) continue;
      std::string firstkey = key(first.file.cmd);
      for (std::size_t b = a + 1; b < end; b++) {
        item& other = items[cmds[b].second];
        if (other.result == outcome::pending && key(other.file.cmd) == firstkey) other.result = outcome::again;
      }
    }
  }
  std::vector<hashed> outs;
  for (std::size_t i = 0; i < items.size(); i++) {
    item& it = items[i];
    if (it.result != outcome::pending) continue;
    std::size_t h = hashof(it.file.out);
    auto same = std::equal_range(cmds.begin(), cmds.end(), hashed{h, 0},
                                 [](const hashed& a, const hashed& b) { return a.first < b.first; });
    std::string outkey = same.first != same.second ? key(it.file.out) : std::string();
    bool iscmd = std::any_of(same.first, same.second,
                             [&](const hashed& c) { return key(items[c.second].file.cmd) == outkey; });
    if (iscmd)
      settle(it, outcome::skipped, it.file.out + " is a command file of this run");
    else
      outs.push_back({h, i});
  }
  // Of the files that write one output, the first in the log writes it.
  std::sort(outs.begin(), outs.end());
  for (std::size_t k = 0, end = 0; k < outs.size(); k = end) {
    for (end = k + 1; end < outs.size() && outs[end].first == outs[k].first;) end++;
    for (std::size_t a = k; a < end; a++) {
      item& first = items[outs[a].second];
      if (first.result != outcome::pending || end - k == 1) continue;
      std::string firstkey = key(first.file.out);
      for (std::size_t b = a + 1; b < end; b++) {
        item& other = items[outs[b].second];
        if (other.result == outcome::pending && key(other.file.out) == firstkey)
          settle(other, outcome::failed, other.file.out + " is the output of " + first.file.cmd + " too");
      }
    }
  }
}

std::vector<item> plan(const options& o, const folderprogram& p) {
  std::vector<item> items;
  for (const std::string& name : o.names) {
    filekind kind = kindof(name, true);
    if (kind == filekind::none || kind == filekind::unknown) {
      add(items, name, "");
      settle(items.back(), outcome::failed, std::string(p.notfound));
      continue;
    }
    if (kind != filekind::folder) {
      std::string base = o.outdir.empty() ? name : joined(o.outdir, lastpart(name));
      add(items, name, outputname(base, p.ext));
      continue;
    }
    std::vector<found> files = walk(name);
    items.reserve(items.size() + files.size());
    for (found& f : files) {
      if (!f.readable) {
        add(items, f.rel.empty() ? name : joined(name, f.rel), "");
        settle(items.back(), outcome::failed, "Folder cannot be read");
        continue;
      }
      if (f.link) {
        add(items, joined(name, f.rel), "");
        settle(items.back(), outcome::skipped, "a symbolic link, not followed");
        continue;
      }
      std::string base = o.outdir.empty() ? joined(name, f.rel) : joined(o.outdir, f.rel);
      add(items, joined(name, f.rel), outputname(base, p.ext));
      std::string().swap(f.rel);  // freed as it goes: the whole list is never held twice
    }
  }
  collisions(items);
  return items;
}

// The messages of a run as one field: each line that is not empty, joined
// by "; ".
std::string oneline(const std::string& said) {
  std::string line;
  std::size_t at = 0;
  while (at < said.size()) {
    std::size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    if (end > at) {
      if (!line.empty()) line += "; ";
      line.append(said, at, end - at);
    }
    at = end + 1;
  }
  return line;
}

// Something that is not an empty regular file is in the output's place.
bool taken(const std::string& out, filekind kind) {
  if (kind == filekind::none) return false;
  return kind != filekind::file || filesize(out) != 0;
}

// What a thread of the run keeps from one file to the next.
struct threadstate {
  workspace w;
  bool haveroom = false;
  std::unordered_set<std::string> folders;  // the output folders known to be there
};

// The output `out` is older than its command file `cmd`; not when either
// cannot be examined.
bool older(const std::string& out, const std::string& cmd) {
  auto outtime = mtimeof(out, false);
  auto cmdtime = mtimeof(cmd, true);
  return outtime && cmdtime && *outtime < *cmdtime;
}

// Runs one planned file in the thread's workspace. What is in the output's
// place decides first: a binary command file is never replaced; anything
// else there is kept unless -f, or -u finds it older than its command file.
void runitem(item& it, threadstate& ts, const options& o, const folderprogram& p) {
  if (it.result != outcome::pending) return;
  const std::string& out = it.file.out;
  filekind kind = kindof(out, false);
  // An output that cannot be examined might exist: it is neither replaced
  // nor taken for one the user keeps.
  if (kind == filekind::unknown) return settle(it, outcome::failed, std::string(p.cannotopen));
  bool there = taken(out, kind);
  if (there && kind == filekind::file && holdscmd(out, false))
    return settle(it, outcome::failed, std::string(p.binary));
  if (there && !o.force) {
    if (!o.update || kind != filekind::file) return settle(it, outcome::skipped, out + " exists; -f replaces it");
    if (!older(out, it.file.cmd)) return settle(it, outcome::skipped, out + " is up to date; -f replaces it");
  }
  it.file.fresh = !there;
  if (!ts.haveroom) return settle(it, outcome::failed, "Data memory allocation failed");
  std::string said;
  sink say = memsink(said);
  it.file.shown = logtext(it.file.cmd);
  // Each output folder is made, or found, once by each thread; the dry run
  // only looks whether it could be made.
  if (std::string folder = parentof(out); ts.folders.count(folder) == 0) {
    if ((o.dry ? canmakefolders(folder) : makefolders(folder)) != 0)
      return settle(it, outcome::failed, std::string(p.cannotopen));
    ts.folders.insert(std::move(folder));
  }
  bool notices = false;
  int failed = p.step(it.file, ts.w, say, o.dry, notices);
  settle(it, failed != 0 ? outcome::failed : outcome::ok, oneline(said));
  it.notices = failed == 0 && notices;
}

std::string_view statusword(outcome r) {
  switch (r) {
    case outcome::ok: return "ok";
    case outcome::failed: return "failed";
    case outcome::skipped: return "skipped";
    default: return "";
  }
}

std::string logline(const item& it) {
  std::string line(statusword(it.result));
  line += '\t';
  line += logtext(it.file.cmd);
  line += '\t';
  line += logtext(it.file.out);
  line += '\t';
  line += logtext(it.said);
  line += '\n';
  return line;
}

// The files of the run and how far they have come, shared by the threads
// under one lock.
struct progress {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> done;  // by item
  int working = 0;         // threads that may still finish a file
  std::size_t awaited = ~std::size_t{0};  // the file the log waits for: only its end wakes it
};

std::string clocktext(long seconds) {
  std::string t = std::to_string(seconds / 60) + ":";
  if (seconds % 60 < 10) t += '0';
  return t + std::to_string(seconds % 60);
}

// The progress line, rewritten in place on a terminal.
struct meter {
  bool on = false;
  clock::time_point start = clock::now(), shown = {};
  std::size_t width = 0;

  void show(std::size_t done, std::size_t total, std::size_t failed, bool force = false) {
    auto now = clock::now();
    if (!on || (!force && now - shown < std::chrono::milliseconds(100))) return;
    shown = now;
    double secs = std::chrono::duration<double>(now - start).count();
    double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    std::string line = std::to_string(done) + " of " + std::to_string(total) + " files, " +
                       std::to_string(failed) + " failed, " + std::to_string(static_cast<long>(rate)) + " files/s";
    if (rate > 0) line += ", " + clocktext(static_cast<long>(static_cast<double>(total - done) / rate)) + " left";
    std::string out = "\r" + line;
    if (line.size() < width) out.append(width - line.size(), ' ');
    width = std::max(width, line.size());
    errwrite(out);
  }

  void clear() {
    if (on && width > 0) errwrite("\r" + std::string(width, ' ') + "\r");
    width = 0;
  }
};

// Starts `fn` on a thread of its own: 0, or 1 when the system gives none.
int startthread(std::thread& th, const std::function<void()>& fn) {
  try {
    th = std::thread(fn);
  } catch (const std::system_error&) {
    return 1;
  }
  return 0;
}

}  // namespace

bool isfoldermode(int argc, char** argv) {
  if (argc < 2) return false;
  std::string_view a = argv[1];
  if (a == "--recursive") return true;
  return a.size() >= 2 && a[0] == '-' && a[1] == 'r';
}

std::string logtext(std::string_view s) {
  std::string t;
  t.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\') t += "\\\\";
    else if (c == '\t') t += "\\t";
    else if (c == '\n') t += "\\n";
    else if (c == '\r') t += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      constexpr char hex[] = "0123456789ABCDEF";
      t += "\\x";
      t += hex[c >> 4];
      t += hex[c & 15];
    } else {
      t += ch;
    }
  }
  return t;
}

std::string outputname(std::string_view cmd, std::string_view ext) {
  std::size_t part = cmd.size();
  while (part > 0 && !isseparator(cmd[part - 1])) part--;
  std::size_t dot = cmd.rfind('.');
  // A name's leading dot begins no extension.
  if (dot == std::string_view::npos || dot <= part) dot = cmd.size();
  return std::string(cmd.substr(0, dot)) + std::string(ext);
}

namespace {

// The folder part of a path, without its last separator.
std::string_view folderof(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !isseparator(path[at - 1])) at--;
  return std::string_view(path).substr(0, at);
}

// The order in which the threads take the files. Creating or renaming a
// file takes its folder's lock, so threads that work in one folder wait for
// each other: the files are taken in blocks of `block` in the log's order,
// each block's folders in turn (the first file of each, then the second of
// each, ...), so that the files in flight lie in different folders where
// the tree has them. The log stays in its order; it waits at most for a
// block's files.
std::vector<std::size_t> takeorder(const std::vector<item>& items, std::size_t block) {
  std::vector<std::size_t> order;
  order.reserve(items.size());
  for (std::size_t start = 0; start < items.size(); start += block) {
    std::size_t end = std::min(items.size(), start + block);
    // The runs of files of one folder in the block: where each begins.
    std::vector<std::size_t> runs;
    for (std::size_t i = start; i < end; i++)
      if (i == start || folderof(items[i].file.cmd) != folderof(items[i - 1].file.cmd)) runs.push_back(i);
    runs.push_back(end);
    for (std::size_t depth = 0; order.size() < end; depth++)
      for (std::size_t r = 0; r + 1 < runs.size(); r++)
        if (runs[r] + depth < runs[r + 1]) order.push_back(runs[r] + depth);
  }
  return order;
}

// One folder run: its files, and how far they have come.
struct folderrun {
  const options& o;
  const folderprogram& p;
  std::vector<item> items = {};
  std::size_t total = 0;                // the files that get a line
  std::vector<std::size_t> order = {};  // the order the threads take them in
  std::size_t block = 1;                // a block of `order`: its files are those of a block of the log
  progress pr = {};
  std::atomic<std::size_t> next{0};  // the first place in `order` no thread has taken
  std::atomic<std::size_t> logblock{0};  // the block the log is printing, set under pr.lock
  std::atomic<bool> broken{false};       // the log could not be written: the run stops as when interrupted
};

// The run is to start no new file.
bool stopped(const folderrun& r) { return stopasked() != 0 || r.broken.load(); }

// The threads run at most this many blocks ahead of the log, so that a run
// whose files end faster than their lines are printed holds few of them.
constexpr std::size_t ahead = 2;

// A thread of the run: it takes the next file until none is left or the
// run is stopped, in a workspace of its own.
void worker(folderrun& r) {
  threadstate ts;
  // A room that holds most texts whole, where the memory is there; the
  // work room otherwise.
  ts.haveroom = makeworkspace(ts.w, folderroomsize) == 0 || makeworkspace(ts.w) == 0;
  while (!stopped(r)) {
    std::size_t k = r.next.fetch_add(1);
    if (k >= r.order.size()) break;
    if (k / r.block >= r.logblock.load() + ahead) {
      std::unique_lock<std::mutex> hold(r.pr.lock);
      while (k / r.block >= r.logblock.load() + ahead && !stopped(r))
        r.pr.changed.wait_for(hold, std::chrono::milliseconds(100));
    }
    std::size_t i = r.order[k];
    try {
      runitem(r.items[i], ts, r.o, r.p);
    } catch (const std::bad_alloc&) {
      r.items[i].result = outcome::failed;
      r.items[i].said = "Data memory allocation failed";
    }
    std::lock_guard<std::mutex> hold(r.pr.lock);
    r.pr.done[i] = 1;
    if (i == r.pr.awaited) r.pr.changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(r.pr.lock);
  r.pr.working--;
  r.pr.changed.notify_all();
}

// Starts `jobs` threads on the run. Where the system gives fewer (a small
// address space), the files are run by those it gives; by this thread, at
// once, when it gives none.
std::vector<std::thread> startpool(folderrun& r, int jobs) {
  std::vector<std::thread> pool;
  r.pr.working = jobs;
  for (int t = 0; t < jobs; t++) {
    std::thread th;
    int failed = startthread(th, [&r] { worker(r); });
    // Small stacks are refused where the C library or its tools need more
    // for each thread (a sanitizer's own data): the usual size then.
    if (failed != 0 && t == 0) {
      threadstacks(std::size_t{8} << 20);
      failed = startthread(th, [&r] { worker(r); });
    }
    if (failed != 0) break;
    pool.push_back(std::move(th));
  }
  if (pool.empty()) {
    // The log is printed after the files are run: they may all end first.
    r.block = r.order.size() + 1;
    r.pr.working = 1;
    worker(r);
  } else if (static_cast<int>(pool.size()) < jobs) {
    std::lock_guard<std::mutex> hold(r.pr.lock);
    r.pr.working -= jobs - static_cast<int>(pool.size());
  }
  return pool;
}

struct tally {
  std::size_t printed = 0, written = 0, failed = 0, skipped = 0, notices = 0;
};

// The log, in the order of the files whatever order they end in, written
// out at least every tenth of a second; the progress line beside it. A
// file that was never started, when the run was stopped, has no line.
tally printlog(folderrun& r, std::string& pending) {
  meter m;
  m.on = !r.o.quiet && errterminal();
  tally t;
  auto flushed = clock::now();
  // A terminal that shows both streams shows no progress text in a log line.
  bool cleared = m.on && outterminal();
  auto flush = [&] {
    if (cleared) m.clear();
    if (!r.broken.load() && conwrite(pending) != 0) r.broken = true;
    pending.clear();
    flushed = clock::now();
    if (cleared) m.show(t.printed, r.total, t.failed, true);
  };
  for (std::size_t i = 0; i < r.items.size(); i++) {
    {
      std::unique_lock<std::mutex> hold(r.pr.lock);
      if (i / r.block != r.logblock.load()) {
        r.logblock.store(i / r.block);
        r.pr.changed.notify_all();
      }
      while (r.pr.done[i] == 0 && r.pr.working > 0) {
        hold.unlock();
        if (!pending.empty())
          flush();
        else
          m.show(t.printed, r.total, t.failed);
        hold.lock();
        r.pr.awaited = i;
        if (r.pr.done[i] == 0) r.pr.changed.wait_for(hold, std::chrono::milliseconds(100));
      }
      if (r.pr.done[i] == 0) continue;
    }
    item& it = r.items[i];
    if (it.result == outcome::again) continue;
    pending += logline(it);
    t.printed++;
    t.written += it.result == outcome::ok;
    t.failed += it.result == outcome::failed;
    t.skipped += it.result == outcome::skipped;
    t.notices += it.notices;
    // The line is out: its texts are freed. Assigning an empty item would
    // keep every string's buffer (a string moved from a short one keeps
    // its own), so a run would hold all its messages to the end.
    item gone = std::move(it);
    if (pending.size() >= 16384 || clock::now() - flushed >= std::chrono::milliseconds(100)) flush();
    m.show(t.printed, r.total, t.failed);
  }
  m.clear();
  return t;
}

// The count at the end of the log.
std::string summary(const tally& t, std::size_t total, bool dry) {
  auto n = [](std::size_t v) { return std::to_string(v); };
  std::string line = n(total) + (total == 1 ? " file: " : " files: ") + n(t.written) +
                     (dry ? " would be written, " : " written, ") + n(t.failed) + (dry ? " would fail, " : " failed, ") +
                     n(t.skipped) + " skipped";
  if (t.notices > 0) line += "; " + n(t.notices) + " with notices";
  return line + "\n";
}

}  // namespace

int foldermode(const options& o, const folderprogram& p) {
  // From here a stop signal lets the files in flight end whole.
  stopgently();
  threadstacks(std::size_t{256} << 10);
  folderrun r{o, p};
  try {
    r.items = plan(o, p);
  } catch (const std::bad_alloc&) {
    conwrite("Data memory allocation failed\n");
    return 1;
  }
  r.pr.done.assign(r.items.size(), 0);
  for (std::size_t i = 0; i < r.items.size(); i++) {
    if (r.items[i].result == outcome::again) r.pr.done[i] = 1;
    else r.total++;
  }
  std::size_t jobs = o.jobs != 0 ? static_cast<std::size_t>(o.jobs) : static_cast<std::size_t>(std::min(processors(), maxruns));
  jobs = std::clamp<std::size_t>(r.total, 1, jobs);
  r.block = 128 * jobs;
  r.order = takeorder(r.items, r.block);
  auto pool = startpool(r, static_cast<int>(jobs));
  std::string pending;
  tally t = printlog(r, pending);
  for (auto& th : pool) th.join();
  // A log that cannot be written is named once the program ends.
  if (r.broken.load()) return 1;
  if (t.printed < r.total || stopasked() != 0) {
    conwrite(pending + "interrupted: " + std::to_string(t.printed) + " of " + std::to_string(r.total) + " files done\n");
    endbysignal();
    return 1;
  }
  conwrite(pending + summary(t, r.total, o.dry));
  return t.failed == 0 ? 0 : 1;
}
