/*
 * Builds the folder trees that tests start from, runs a program on them with -r, and reads back
 * trees and expected log text. Expected lines are written once with tokens and slashes, then
 * fitted to a program and platform by subst() and forprogram(). Names read back from a tree are
 * relative to its root and use '/', so they compare alike on each platform.
 */
#include "folderfixture.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace fx {

std::string packout(const program& p, const std::string& shown) {
  return p.ext == ".txt" ? packtext : packreport(shown);
}

std::string okline(const program& p, const std::string& n) {
  return "ok\t" + n + ".cmd\t" + n + p.ext + "\t" + p.done + "\n";
}

fs::path at(const fs::path& dir, const std::string& rel) {
  // Going through u8string makes the bytes count as UTF-8 whatever the platform's narrow encoding
  // is.
  return dir / fs::path(std::u8string(rel.begin(), rel.end())).make_preferred();
}

void put(const fs::path& dir, const std::string& rel, const std::string& bytes) {
  fs::create_directories(at(dir, rel).parent_path());
  writefile(at(dir, rel), bytes);
}

std::string utf8(const fs::path& p) {
  auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = utf8(e.path().lexically_relative(dir));
    // The test is on the relative path, so only names at the top count: "sub/.stdin-1" is kept.
    if (rel.starts_with(".stdin-") || rel.starts_with(".stdout-")) continue;
    if (e.is_directory())
      t[rel + "/"] = "";
    else
      t[rel] = readfile(e.path());
  }
  return t;
}

std::set<std::string> files(const fs::path& dir) {
  std::set<std::string> s;
  for (const auto& [name, bytes] : contents(dir))
    if (!name.ends_with("/")) s.insert(name);
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  for (std::size_t from = 0; from < text.size();) {
    auto end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    v.push_back(text.substr(from, end - from));
    // Steps over the '\n', so "a\n\nb" gives "a", "", "b", while "a\n" gives just "a".
    from = end + 1;
  }
  return v;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// The search resumes after the inserted value, so a value that holds its own token cannot loop
// forever.
std::string subst(std::string s, const program& p) {
  for (const auto& [token, value] :
       {std::pair<std::string, std::string>{".OUT", p.ext}, {"DONE", p.done}, {"DRY", p.dry},
        {"NOTFOUND", p.notfound}, {"BINARY", p.binary}, {"CANNOTOPEN", p.cannotopen}})
    for (auto at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
      s.replace(at, token.size(), value);
  return s;
}

std::string native(std::string s) {
#ifdef _WIN32
  std::replace(s.begin(), s.end(), '/', '\\');
#endif
  return s;
}

std::string forprogram(const std::string& s, const program& p) {
  std::string t = subst(s, p);
  // Byte 1 holds the place of a message's slash while logged() runs, and becomes '/' afterwards;
  // the text must not contain that byte itself.
  for (auto at = t.find("{/}"); at != std::string::npos; at = t.find("{/}", at)) t.replace(at, 3, "\x01");
  t = logged(t);
  std::replace(t.begin(), t.end(), '\x01', '/');
  return t;
}

std::vector<std::string> forprogram(std::vector<std::string> v, const program& p) {
  for (auto& s : v) s = forprogram(s, p);
  return v;
}

result folder(const program& p, std::vector<std::string> args, const fs::path& dir) {
  for (auto& a : args) a = native(a);
  args.insert(args.begin(), "-r");
  return run(p.path, args, dir, "", unchained);
}

bool temporary(const fs::path& p) {
  auto n = p.filename().string();
  return n.find(".cmdmigr-") != std::string::npos || n.find(".cmdprint-") != std::string::npos;
}

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  // The error_code forms keep a folder that vanishes mid-walk from throwing; the walk ends there
  // and the names found so far are returned.
  for (fs::recursive_directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec))
    if (temporary(e->path())) v.push_back(utf8(e->path().lexically_relative(dir)));
  return v;
}

}  // namespace fx
