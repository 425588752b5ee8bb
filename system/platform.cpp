// The parts of the service layer that are the same on every system.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform.h"

namespace {

// Only `a` is folded, and only its ASCII letters, so `b` must be given in upper case: "con"
// matches "CON", but "CON" does not match "con".
bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    auto c = static_cast<unsigned char>(a[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// The system's error of the first failed write to standard output; 0 for none.
std::atomic<int> conerror{0};

}  // namespace

// A short read does not end the loop, since pipes may deliver in pieces; a count below the size of
// `buf` therefore means the end of the file. A failure discards the count of what had arrived.
long readin(int fd, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    long n = readsome(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

long readstartat(int dirfd, const std::string& name, std::span<std::uint8_t> buf, bool follow) {
  fileinfo info;
  int fd = openinat(dirfd, name, info, follow);
  if (fd < 0) return -1;
  long got = readin(fd, buf);
  closein(fd);
  return got;
}

int noteconsole(int failed) {
  if (failed == 0) return 0;
  int expected = 0;
  // The exchange succeeds only while conerror is 0, so the first error stays, whichever thread
  // meets it. EIO stands in for an errno of 0, which would read as no failure.
  conerror.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  return failed;
}

int endprogram(std::string_view name, int status) {
  int err = conerror.load();
  if (err == 0) return status;
  errwrite(std::string(name) + ": write error: " + std::strerror(err) + "\n");
  return 1;
}

bool isdevice(std::string_view name, std::string_view dev) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return sameletters(name, dev);
}

bool isconsole(const std::string& name) { return isdevice(name, "CON"); }

std::optional<std::string> inputline() {
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // A last line without a line feed is still returned; only an end of input with nothing before it
  // gives nullopt.
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Windows reads a console in its own layer, as UTF-16.
#ifndef _WIN32
std::optional<std::string> conread() { return inputline(); }
#endif

bool isseparator(char c) {
#ifdef _WIN32
  if (c == '\\') return true;
#endif
  return c == '/';
}

int processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// A trailing separator counts as an end of its own: "a/b/" gives "a/b", and "a//b" gives "a". The
// second loop stops at 1 to keep a leading separator, so "/a" gives "/" and "/" gives itself,
// which ends the recursion of the folder functions below.
std::string parentof(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !isseparator(path[at - 1])) at--;
  while (at > 1 && isseparator(path[at - 1])) at--;
  return path.substr(0, at);
}

bool isabsolute(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return true;
#endif
  return !path.empty() && isseparator(path[0]);
}

int readwhole(const std::string& name, std::string& to, int& err) {
  // Cleared so that an older error is not taken for the reason openin failed; if it is still 0
  // then, the name is reported as a folder.
  errno = 0;
  int fd = name == "-" ? 0 : openin(name);
  if (fd < 0) {
    err = errno != 0 ? errno : EISDIR;
    return 1;
  }
  std::array<std::uint8_t, 65536> buf;
  for (;;) {
    long n = readsome(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before closein, which may change errno. Bytes already appended to `to` stay there.
      err = errno;
      if (fd != 0) closein(fd);
      return 1;
    }
    to.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  }
  if (fd != 0) closein(fd);
  return 0;
}

int makefolders(const std::string& dir) {
  if (dir.empty() || kindof(dir, true) == filekind::folder) return 0;
  std::string up = parentof(dir);
  if (up != dir && makefolders(up) != 0) return 1;
  // makefolder is also true when something else has the name, so the kind is checked again.
  return makefolder(dir) && kindof(dir, true) == filekind::folder ? 0 : 1;
}

int canmakefolders(const std::string& dir) {
  if (dir.empty()) return 0;
  filekind kind = kindof(dir, true);
  if (kind == filekind::folder) return 0;
  // makefolder finds a name taken by anything, a link that leads nowhere
  // too, and then no folder there.
  if (kind != filekind::none || kindof(dir, false) != filekind::none) return 1;
  std::string up = parentof(dir);
  return up == dir ? 0 : canmakefolders(up);
}
