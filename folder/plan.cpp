#include "plan.h"

#include <algorithm>
#include <new>

std::string joined(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  if (isseparator(dir.back())) return dir + rel;
  return dir + pathsep + rel;
}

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

std::string cmdpath(const plan& pl, const item& it) {
  if (!it.given.empty()) return it.given;
  return joined(pl.folders[it.in].path, it.name);
}

std::string outrel(const plan& pl, const item& it) {
  return (it.besidegiven && !it.listed) || it.in == nofolder ? std::string() : pl.folders[it.in].rel;
}

std::string outpath(const plan& pl, const item& it, const folderoptions& o, const folderprogram& p) {
  if (it.in == nofolder) return "";
  std::string base = o.outdir.empty() ? cmdpath(pl, it) : joined(o.outdir, joined(outrel(pl, it), it.name));
  return outputname(base, p.ext);
}

void addcmds(plan& pl, const std::vector<fileid>& files) {
  std::lock_guard<std::mutex> hold(pl.cmdlock);
  for (const fileid& f : files) pl.cmds.insert(f);
}

bool iscmdfile(const plan& pl, std::uint64_t dev, std::uint64_t ino) {
  // A system that tells no file's number has none to compare.
  if (ino == 0) return false;
  std::lock_guard<std::mutex> hold(pl.cmdlock);
  return pl.cmds.count({dev, ino}) != 0;
}

std::size_t keyof(book& b, std::string key) {
  return b.keys.emplace(std::move(key), b.keys.size()).first->second;
}

void namedplace(book& b, place at) {
  b.namedfolders.insert(at.folder);
  b.named.emplace(std::move(at), nofolder);
}

namespace {

// The output of the item `i` at its place in its output folder.
place outplace(const plan& pl, std::size_t i, std::size_t outid, std::string_view ext) {
  return {outid, outputname(pl.items[i].name, ext)};
}

}  // namespace

void useout(plan& pl, book& b, std::size_t outid, bool shared, std::string_view ext) {
  if (outid >= b.outuses.size()) {
    b.outuses.resize(outid + 1, 0);
    b.writers.resize(outid + 1);
  }
  std::uint8_t& uses = b.outuses[outid];
  if (uses == 2) return;
  if (uses == 0 && !shared) {
    uses = 1;
    return;
  }
  // From now on every output written there is looked up: those written
  // there so far first.
  placemap& outs = b.taken[outid];
  for (std::size_t w : b.writers[outid]) outs.emplace(outplace(pl, w, outid, ext), w);
  std::vector<std::size_t>().swap(b.writers[outid]);
  uses = 2;
}

void decideplace(plan& pl, book& b, std::size_t i, const std::vector<place>& places, std::size_t outid,
                 const folderoptions& o, const folderprogram& p) {
  item& it = pl.items[i];
  // A NAME's place is looked up for every file that may stand there; the
  // first file met there runs, the others are that file met again.
  for (const place& at : places) {
    if (b.namedfolders.count(at.folder) == 0) continue;
    auto named = b.named.find(at);
    if (named == b.named.end()) continue;
    if (named->second != nofolder && named->second != i) {
      it.result = outcome::again;
      return;
    }
  }
  for (const place& at : places) {
    if (b.namedfolders.count(at.folder) == 0) continue;
    auto named = b.named.find(at);
    if (named != b.named.end()) named->second = i;
  }
  place out = outplace(pl, i, outid, p.ext);
  if (b.namedfolders.count(outid) != 0 && b.named.count(out) != 0)
    return decide(it, outcome::skipped, outpath(pl, it, o, p) + " is a command file of this run");
  if (outid >= b.outuses.size() || b.outuses[outid] != 2) {
    if (outid >= b.outuses.size() || b.outuses[outid] == 0) useout(pl, b, outid, false, p.ext);
    b.writers[outid].push_back(i);
    return;
  }
  auto [at, isnew] = b.taken[outid].emplace(std::move(out), i);
  if (!isnew)
    decide(it, outcome::failed, outpath(pl, it, o, p) + " is the output of " + cmdpath(pl, pl.items[at->second]) + " too");
}
