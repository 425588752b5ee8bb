#include "plan.h"

#include <algorithm>
#include <functional>
#include <map>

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


void settle(item& it, outcome result, std::string said) {
  it.result = result;
  it.said = std::move(said);
}

// The walk of one folder NAME.
struct walker {
  plan& pl;
  const folderprogram& p;
  long held = 0;  // folders held open

  std::size_t addfolder(std::size_t up, std::string name, std::string path, std::string rel) {
    infolder f;
    f.up = up;
    f.name = std::move(name);
    f.path = std::move(path);
    f.rel = std::move(rel);
    pl.folders.push_back(std::move(f));
    return pl.folders.size() - 1;
  }

  void additem(std::size_t in, std::string name, outcome result = outcome::pending, std::string said = {}) {
    item it;
    it.in = in;
    it.name = std::move(name);
    it.result = result;
    it.said = std::move(said);
    pl.items.push_back(std::move(it));
  }

  // A line of its own for a folder that cannot be read.
  void unreadable(std::size_t f) {
    item it;
    it.given = pl.folders[f].path;
    settle(it, outcome::failed, "Folder cannot be read");
    pl.items.push_back(std::move(it));
  }

  // Opens and lists the folder `f`, its entries sorted so that a walk in
  // their order meets the files in byte order of their paths (a folder's
  // name is followed by the separator its files' paths have there).
  int list(std::size_t f, int fd, std::vector<direntry>& entries) {
    fileinfo info;
    if (fd < 0 || examineat(fd, "", info) != 0 || listfolderat(fd, entries) != 0) {
      closefolder(fd);
      return 1;
    }
    infolder& in = pl.folders[f];
    in.dev = info.dev;
    in.ino = info.ino;
    // Held open for the run, while there are descriptors for it.
    if (held < pl.keepfds) {
      in.fd = fd;
      held++;
    } else {
      closefolder(fd);
    }
    auto key = [](const direntry& e) { return e.kind == filekind::folder ? e.name + '/' : e.name; };
    std::sort(entries.begin(), entries.end(), [&](const direntry& a, const direntry& b) { return key(a) < key(b); });
    return 0;
  }

  void walk(std::size_t top, int fd) {
    struct level {
      std::size_t folder;
      std::vector<direntry> entries;
      std::size_t next = 0;
    };
    std::vector<level> stack(1);
    stack[0].folder = top;
    if (list(top, fd, stack[0].entries) != 0) return unreadable(top);
    while (!stack.empty()) {
      level& l = stack.back();
      if (l.next == l.entries.size()) {
        stack.pop_back();
        continue;
      }
      std::size_t f = l.folder;
      direntry e = std::move(l.entries[l.next++]);
      const infolder& in = pl.folders[f];
      if (e.kind == filekind::folder) {
        std::string rel = in.rel.empty() ? e.name : in.rel + pathsep + e.name;
        std::size_t sub = addfolder(f, e.name, joined(in.path, e.name), std::move(rel));
        bool own = false;
        int parent = folderfd(pl, f, own);
        int subfd = parent < 0 ? -1 : openfolder(parent, e.name, false);
        if (own) closefolder(parent);
        level next;
        next.folder = sub;
        if (list(sub, subfd, next.entries) != 0) {
          unreadable(sub);
          continue;
        }
        stack.push_back(std::move(next));
      } else if (endsincmd(e.name)) {
        if (e.kind == filekind::file) {
          pl.cmds.push_back({in.dev, e.ino});
          additem(f, std::move(e.name));
        } else {
          // Not run, so without an output: a link is not followed, and
          // nothing but a regular file is opened.
          item it;
          it.given = joined(in.path, e.name);
          if (e.kind == filekind::link)
            settle(it, outcome::skipped, "a symbolic link, not followed");
          else
            settle(it, outcome::failed, std::string(p.notfound));
          pl.items.push_back(std::move(it));
        }
      } else if (e.kind == filekind::file && e.name.size() > 1 && e.name[0] == '.') {
        pl.folders[f].leftovers.push_back(std::move(e.name));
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
      return walk(top, openfolder(-1, given, true));
    }
    item it;
    it.given = given;
    if (kind != filekind::file) {
      settle(it, outcome::failed, std::string(p.notfound));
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
    int fd = openfolder(-1, pl.folders[f].name, true);
    fileinfo self;
    if (fd < 0 || examineat(fd, "", info) != 0 || examineat(-1, given, self, true) != 0) {
      closefolder(fd);
      it.in = nofolder;
      settle(it, outcome::failed, std::string(p.notfound));
      pl.items.push_back(std::move(it));
      return;
    }
    pl.folders[f].dev = info.dev;
    pl.folders[f].ino = info.ino;
    if (held < pl.keepfds) {
      pl.folders[f].fd = fd;
      held++;
    } else {
      closefolder(fd);
    }
    pl.cmds.push_back({self.dev, self.ino});
    pl.items.push_back(std::move(it));
  }
};

// Two command files never write one output, and no output replaces a
// command file of the run; a command file met twice is run at its first
// place only. Paths are told apart by the hashes of their keys, and by the
// keys themselves only where two hashes are equal, so that a run of many
// files holds no key for long.
void collisions(plan& pl, const options& o, const folderprogram& p) {
  std::vector<item>& items = pl.items;
  using hashed = std::pair<std::size_t, std::size_t>;  // a key's hash, its item
  std::map<std::string, std::string> known;  // the folders resolved so far
  auto key = [&](const std::string& path) { return pathkey(path, known); };
  auto hashof = [&](const std::string& path) { return std::hash<std::string>()(key(path)); };
  auto cmd = [&](std::size_t i) { return cmdpath(pl, items[i]); };
  auto out = [&](std::size_t i) { return outpath(pl, items[i], o, p); };
  std::vector<hashed> cmds;
  cmds.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); i++) cmds.push_back({hashof(cmd(i)), i});
  std::sort(cmds.begin(), cmds.end());
  for (std::size_t k = 0, end = 0; k < cmds.size(); k = end) {
    for (end = k + 1; end < cmds.size() && cmds[end].first == cmds[k].first;) end++;
    for (std::size_t a = k; a + 1 < end; a++) {
      item& first = items[cmds[a].second];
      if (first.result != outcome::pending) continue;
      std::string firstkey = key(cmd(cmds[a].second));
      for (std::size_t b = a + 1; b < end; b++) {
        item& other = items[cmds[b].second];
        if (other.result == outcome::pending && key(cmd(cmds[b].second)) == firstkey) other.result = outcome::again;
      }
    }
  }
  std::vector<hashed> outs;
  for (std::size_t i = 0; i < items.size(); i++) {
    item& it = items[i];
    if (it.result != outcome::pending) continue;
    std::string o1 = out(i);
    std::size_t h = hashof(o1);
    auto same = std::equal_range(cmds.begin(), cmds.end(), hashed{h, 0},
                                 [](const hashed& a, const hashed& b) { return a.first < b.first; });
    std::string outkey = same.first != same.second ? key(o1) : std::string();
    bool iscmd = std::any_of(same.first, same.second, [&](const hashed& c) { return key(cmd(c.second)) == outkey; });
    if (iscmd)
      settle(it, outcome::skipped, o1 + " is a command file of this run");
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
      std::string firstkey = key(out(outs[a].second));
      for (std::size_t b = a + 1; b < end; b++) {
        item& other = items[outs[b].second];
        if (other.result == outcome::pending && key(out(outs[b].second)) == firstkey)
          settle(other, outcome::failed, out(outs[b].second) + " is the output of " + cmd(outs[a].second) + " too");
      }
    }
  }
}

}  // namespace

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

std::string cmdpath(const plan& pl, const item& it) {
  if (!it.given.empty()) return it.given;
  return joined(pl.folders[it.in].path, it.name);
}

std::string outrel(const plan& pl, const item& it) {
  return it.besidegiven || it.in == nofolder ? std::string() : pl.folders[it.in].rel;
}

std::string outpath(const plan& pl, const item& it, const options& o, const folderprogram& p) {
  if (it.in == nofolder) return "";
  std::string base = o.outdir.empty() ? cmdpath(pl, it) : joined(o.outdir, joined(outrel(pl, it), it.name));
  return outputname(base, p.ext);
}

bool iscmdfile(const plan& pl, std::uint64_t dev, std::uint64_t ino) {
  // A system that tells no file's number has none to compare.
  if (ino == 0) return false;
  return std::binary_search(pl.cmds.begin(), pl.cmds.end(), std::pair{dev, ino});
}

int folderfd(const plan& pl, std::size_t f, bool& own) {
  own = false;
  const infolder& in = pl.folders[f];
  if (in.fd >= 0) return in.fd;
  int fd = -1;
  if (in.up == nofolder) {
    fd = openfolder(-1, in.name, true);
  } else {
    bool upown = false;
    int up = folderfd(pl, in.up, upown);
    fd = up < 0 ? -1 : openfolder(up, in.name, false);
    if (upown) closefolder(up);
  }
  // Checked once the walk has found it: a folder put in its place since is
  // not the one the run reads.
  fileinfo info;
  if (fd >= 0 && in.ino != 0 && (examineat(fd, "", info) != 0 || info.dev != in.dev || info.ino != in.ino)) {
    closefolder(fd);
    fd = -1;
  }
  own = fd >= 0;
  return fd;
}

void makeplan(plan& pl, const options& o, const folderprogram& p) {
  walker w{pl, p};
  for (const std::string& name : o.names) w.name(name);
  std::sort(pl.cmds.begin(), pl.cmds.end());
  collisions(pl, o, p);
}
