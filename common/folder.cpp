#include "folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"

namespace {

using clock = std::chrono::steady_clock;

struct options {
  std::string outdir;  // -o: the outputs go under it
  int jobs = 0;        // -j: files at a time; 0 for the number of processors
  bool dry = false;    // -n
  bool force = false;  // -f
  bool quiet = false;  // -q
  std::vector<std::string> names;
};

enum class outcome { pending, ok, failed, skipped };

// One line of the log, planned before the files are run.
struct item {
  folderfile file;
  outcome result = outcome::pending;  // decided already unless pending
  std::string said;                   // the messages, or the reason for a planned outcome
};

void usage(const folderprogram& p) {
  conwrite("Usage: " + std::string(p.name) + " -r [-o DIR] [-j N] [-n] [-f] [-q] NAME...\n");
}

int refuse(const folderprogram& p, const std::string& problem) {
  conwrite(std::string(p.name) + ": " + problem + "\n");
  usage(p);
  return 1;
}

// -j's value: a number from 1 to maxruns, or 0 when it is none.
int jobsof(std::string_view v) {
  if (v.empty() || v.size() > 3) return 0;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= maxruns ? n : 0;
}

// Reads the options after the program's name; 0, or 1 with the problem named.
int parse(int argc, char** argv, options& o, std::string& problem) {
  bool names = false;  // after "--"
  auto needvalue = [&](std::string_view opt, int& i, std::string_view rest, std::string& value) {
    if (!rest.empty())
      value = rest;
    else if (i + 1 < argc)
      value = argv[++i];
    else
      value.clear();
    if (value.empty()) problem = "option " + std::string(opt) + " needs a value";
    return !value.empty();
  };
  auto setjobs = [&](const std::string& v) {
    o.jobs = jobsof(v);
    if (o.jobs == 0) problem = "-j takes a number from 1 to " + std::to_string(maxruns) + ", not " + v;
    return o.jobs != 0;
  };
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (names || a.size() < 2 || a[0] != '-') {
      o.names.emplace_back(a);
      continue;
    }
    if (a == "--") {
      names = true;
      continue;
    }
    std::string value;
    if (a.starts_with("--")) {
      auto eq = a.find('=');
      std::string_view key = a.substr(0, eq);
      std::string_view rest = eq == std::string_view::npos ? std::string_view() : a.substr(eq + 1);
      bool valued = key == "--output" || key == "--jobs";
      if (!valued && eq != std::string_view::npos) {
        problem = "option " + std::string(key) + " takes no value";
        return 1;
      }
      if (key == "--recursive") continue;
      if (key == "--dry-run") o.dry = true;
      else if (key == "--force") o.force = true;
      else if (key == "--quiet") o.quiet = true;
      else if (key == "--output" || key == "--jobs") {
        std::string& to = key == "--output" ? o.outdir : value;
        // "--jobs=" has a value, which is empty.
        if (eq != std::string_view::npos) to = rest;
        bool given = eq != std::string_view::npos ? !to.empty() : needvalue(key, i, "", to);
        if (!given) problem = "option " + std::string(key) + " needs a value";
        if (!given || (key == "--jobs" && !setjobs(value))) return 1;
      } else {
        problem = "unknown option " + std::string(a);
        return 1;
      }
      continue;
    }
    for (std::size_t k = 1; k < a.size(); k++) {
      char c = a[k];
      if (c == 'r') continue;
      if (c == 'n') o.dry = true;
      else if (c == 'f') o.force = true;
      else if (c == 'q') o.quiet = true;
      else if (c == 'o' || c == 'j') {
        std::string opt = {'-', c};
        std::string& to = c == 'o' ? o.outdir : value;
        if (!needvalue(opt, i, a.substr(k + 1), to)) return 1;
        if (c == 'j' && !setjobs(value)) return 1;
        break;
      } else {
        problem = "unknown option -" + std::string(1, c);
        return 1;
      }
    }
  }
  if (o.names.empty()) {
    problem = "no NAME given";
    return 1;
  }
  return 0;
}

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

std::string parentof(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !isseparator(path[at - 1])) at--;
  while (at > 1 && isseparator(path[at - 1])) at--;
  return path.substr(0, at);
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

// The command files below the folder `top`, by their paths below it in
// byte order; a folder that cannot be read is a line of its own there.
void walk(const std::string& top, std::vector<std::pair<std::string, bool>>& found) {
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    std::vector<std::pair<std::string, filekind>> entries;
    if (listfolder(rel.empty() ? top : joined(top, rel), entries) != 0) {
      found.emplace_back(rel, false);
      continue;
    }
    for (auto& [name, kind] : entries) {
      std::string path = rel.empty() ? name : rel + pathsep + name;
      if (kind == filekind::folder)
        pending.push_back(std::move(path));
      else if (kind == filekind::file && endsincmd(name))
        found.emplace_back(std::move(path), true);
    }
  }
  std::sort(found.begin(), found.end());
}

void add(std::vector<item>& items, std::string cmd, std::string out) {
  item it;
  it.file.shown = logtext(cmd);
  it.file.cmd = std::move(cmd);
  it.file.out = std::move(out);
  items.push_back(std::move(it));
}

std::vector<item> plan(const options& o, const folderprogram& p) {
  std::vector<item> items;
  for (const std::string& name : o.names) {
    filekind kind = kindof(name, true);
    if (kind == filekind::none || kind == filekind::unknown) {
      add(items, name, "");
      items.back().result = outcome::failed;
      items.back().said = p.notfound;
      continue;
    }
    if (kind != filekind::folder) {
      std::string base = o.outdir.empty() ? name : joined(o.outdir, lastpart(name));
      add(items, name, outputname(base, p.ext));
      continue;
    }
    std::vector<std::pair<std::string, bool>> found;
    walk(name, found);
    for (auto& [rel, isfile] : found) {
      if (!isfile) {
        add(items, rel.empty() ? name : joined(name, rel), "");
        items.back().result = outcome::failed;
        items.back().said = "Folder cannot be read";
        continue;
      }
      std::string base = o.outdir.empty() ? joined(name, rel) : joined(o.outdir, rel);
      add(items, joined(name, rel), outputname(base, p.ext));
    }
  }
  // Two command files never write one output, and no output replaces a
  // command file of the run.
  std::map<std::string, std::string> known;
  std::set<std::string> cmds;
  for (const item& it : items) cmds.insert(pathkey(it.file.cmd, known));
  std::map<std::string, std::size_t> outs;
  for (std::size_t i = 0; i < items.size(); i++) {
    item& it = items[i];
    if (it.result != outcome::pending) continue;
    std::string key = pathkey(it.file.out, known);
    if (cmds.count(key) != 0) {
      it.result = outcome::skipped;
      it.said = it.file.out + " is a command file of this run";
    } else if (auto [at, fresh] = outs.emplace(key, i); !fresh) {
      it.result = outcome::skipped;
      it.said = it.file.out + " is the output of " + items[at->second].file.cmd + " too";
    }
  }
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

// Runs one planned file in the thread's workspace.
void runitem(item& it, workspace& w, bool haveroom, const options& o, const folderprogram& p) {
  if (it.result != outcome::pending) return;
  filekind kind = o.force ? filekind::none : kindof(it.file.out, false);
  // An output that cannot be examined might exist: it is neither replaced
  // nor taken for one the user keeps.
  if (kind == filekind::unknown) {
    it.result = outcome::failed;
    it.said = p.cannotopen;
    return;
  }
  if (!o.force && taken(it.file.out, kind)) {
    it.result = outcome::skipped;
    it.said = it.file.out + " exists; -f replaces it";
    return;
  }
  if (!haveroom) {
    it.result = outcome::failed;
    it.said = "Data memory allocation failed";
    return;
  }
  std::string said;
  sink say = memsink(said);
  if (!o.dry && makefolders(parentof(it.file.out)) != 0) {
    it.result = outcome::failed;
    it.said = p.cannotopen;
    return;
  }
  int failed = p.step(it.file, w, say, o.dry);
  it.result = failed != 0 ? outcome::failed : outcome::ok;
  it.said = oneline(said);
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
  line += it.file.shown;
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
  }
};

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

int foldermode(int argc, char** argv, const folderprogram& p) {
  options o;
  std::string problem;
  if (parse(argc, argv, o, problem) != 0) return refuse(p, problem);
  // From here a stop signal lets the files in flight end whole.
  stopgently();
  std::vector<item> items = plan(o, p);
  std::size_t total = items.size();
  int jobs = o.jobs != 0 ? o.jobs : std::min(processors(), maxruns);
  jobs = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(jobs), total)));

  progress pr;
  pr.done.assign(total, 0);
  pr.working = jobs;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < jobs; t++) {
    pool.emplace_back([&] {
      workspace w;
      bool haveroom = makeworkspace(w) == 0;
      for (;;) {
        if (stopasked() != 0) break;
        std::size_t i = next.fetch_add(1);
        if (i >= total) break;
        runitem(items[i], w, haveroom, o, p);
        std::lock_guard<std::mutex> hold(pr.lock);
        pr.done[i] = 1;
        pr.changed.notify_all();
      }
      std::lock_guard<std::mutex> hold(pr.lock);
      pr.working--;
      pr.changed.notify_all();
    });
  }

  // The log comes in the order of the files, whatever order they end in.
  meter m;
  m.on = !o.quiet && errterminal();
  std::size_t printed = 0, written = 0, failed = 0, skipped = 0;
  std::string pending;
  auto flushed = clock::now();
  for (std::size_t i = 0; i < total; i++) {
    {
      std::unique_lock<std::mutex> hold(pr.lock);
      while (pr.done[i] == 0 && pr.working > 0) {
        if (!pending.empty()) {
          hold.unlock();
          conwrite(pending);
          pending.clear();
          flushed = clock::now();
          hold.lock();
          continue;
        }
        pr.changed.wait_for(hold, std::chrono::milliseconds(100));
        hold.unlock();
        m.show(printed, total, failed);
        hold.lock();
      }
      if (pr.done[i] == 0) break;  // never started: the run was stopped
    }
    item& it = items[i];
    pending += logline(it);
    printed++;
    if (it.result == outcome::ok) written++;
    if (it.result == outcome::failed) failed++;
    if (it.result == outcome::skipped) skipped++;
    it = item{};  // the line is out: its texts are no longer needed
    if (pending.size() >= 16384 || clock::now() - flushed >= std::chrono::milliseconds(100)) {
      conwrite(pending);
      pending.clear();
      flushed = clock::now();
    }
    m.show(printed, total, failed);
  }
  for (auto& t : pool) t.join();
  m.clear();
  if (printed < total || stopasked() != 0) {
    pending += "interrupted: " + std::to_string(printed) + " of " + std::to_string(total) + " files done\n";
    conwrite(pending);
    return 1;
  }
  pending += std::to_string(total) + " files: " + std::to_string(written) +
             (o.dry ? " would be written, " : " written, ") + std::to_string(failed) +
             (o.dry ? " would fail, " : " failed, ") + std::to_string(skipped) + " skipped\n";
  conwrite(pending);
  return failed == 0 ? 0 : 1;
}
