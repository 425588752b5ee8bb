#include "match.h"

#include "platform.h"

namespace {

// The class at the start of `p` (just after its '['): whether `c` is in
// it, and its length up to and with the closing ']'; 0 when it does not
// close, and then the '[' is an ordinary byte.
std::size_t classat(std::string_view p, unsigned char c, bool& in) {
  std::size_t i = 0;
  bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negated) i++;
  bool found = false;
  // A ']' first is a member, not the end.
  for (bool first = true; i < p.size(); first = false) {
    if (p[i] == ']' && !first) {
      in = found != negated;
      return i + 1;
    }
    unsigned char lo = static_cast<unsigned char>(p[i]);
    if (lo == '\\' && i + 1 < p.size()) lo = static_cast<unsigned char>(p[++i]);
    unsigned char hi = lo;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = static_cast<unsigned char>(p[i + 2]);
      i += 2;
    }
    if (c >= lo && c <= hi) found = true;
    i++;
  }
  return 0;
}

// The byte at `p[i]` (not '*') matches `c`: `len` its length in the pattern.
bool onematch(std::string_view p, std::size_t i, unsigned char c, std::size_t& len) {
  len = 1;
  if (p[i] == '?') return true;
  if (p[i] == '[') {
    bool in = false;
    if (std::size_t n = classat(p.substr(i + 1), c, in); n != 0) {
      len = n + 1;
      return in;
    }
  }
  if (p[i] == '\\' && i + 1 < p.size()) {
    len = 2;
    return static_cast<unsigned char>(p[i + 1]) == c;
  }
  return static_cast<unsigned char>(p[i]) == c;
}

// The parts of `path` between separators, empty ones dropped.
std::vector<std::string_view> partsof(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t end = i;
    while (end < path.size() && !isseparator(path[end])) end++;
    if (end > i) parts.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// The parts of a path match the parts of a pattern, "**" standing for any
// number of parts: the pattern's places reachable after each part, so that
// no call nests deeper for a deeper path.
bool partsmatch(const std::vector<std::string>& pattern, const std::vector<std::string_view>& path) {
  std::size_t m = pattern.size();
  std::vector<char> at(m + 1, 0), next(m + 1, 0);
  auto close = [&](std::vector<char>& v) {
    for (std::size_t i = 0; i < m; i++)
      if (v[i] && pattern[i] == "**") v[i + 1] = 1;
  };
  at[0] = 1;
  close(at);
  for (std::string_view part : path) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t i = 0; i < m; i++) {
      if (!at[i]) continue;
      if (pattern[i] == "**") next[i] = 1;
      else if (globmatch(pattern[i], part)) next[i + 1] = 1;
    }
    close(next);
    at.swap(next);
  }
  return at[m] != 0;
}

}  // namespace

bool globmatch(std::string_view p, std::string_view s) {
  // The last '*' met and where the name stood then: on a mismatch the star
  // takes one byte more.
  std::size_t i = 0, j = 0, star = std::string_view::npos, from = 0;
  while (j < s.size()) {
    std::size_t len = 1;
    if (i < p.size() && p[i] == '*') {
      star = i++;
      from = j;
    } else if (i < p.size() && onematch(p, i, static_cast<unsigned char>(s[j]), len)) {
      i += len;
      j++;
    } else if (star != std::string_view::npos) {
      i = star + 1;
      j = ++from;
    } else {
      return false;
    }
  }
  while (i < p.size() && p[i] == '*') i++;
  return i == p.size();
}

exclusion exclusionof(std::string_view pattern) {
  exclusion e;
  if (pattern.size() > 1 && pattern.back() == '/') {
    e.folders = true;
    pattern.remove_suffix(1);
  }
  e.bypath = pattern.find('/') != std::string_view::npos;
  for (std::size_t i = 0; i <= pattern.size();) {
    std::size_t end = pattern.find('/', i);
    if (end == std::string_view::npos) end = pattern.size();
    if (end > i) e.parts.emplace_back(pattern.substr(i, end - i));
    i = end + 1;
  }
  return e;
}

bool excluded(const std::vector<exclusion>& ex, std::string_view name, std::string_view path, bool folder) {
  for (const exclusion& e : ex) {
    if (e.folders && !folder) continue;
    if (!e.bypath) {
      if (e.parts.size() == 1 && globmatch(e.parts[0], name)) return true;
      continue;
    }
    if (partsmatch(e.parts, partsof(path))) return true;
  }
  return false;
}
