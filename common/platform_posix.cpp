// The service layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace {

// Writes all of `bytes`, retrying short writes and interruptions.
int writeall(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string dirof(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links to the file they finally name, which need not
// exist yet, so that the link itself stays in place when that file is
// replaced.
std::string followlinks(std::string path) {
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) break;
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : dirof(path) + "/" + link;
  }
  return path;
}

mode_t newfilemode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int openin(const std::string& name) { return ::open(name.c_str(), O_RDONLY); }

long readin(int fd, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

void closein(int fd) { ::close(fd); }

void conwrite(std::string_view text) { writeall(STDOUT_FILENO, text); }

int opendev(device& dev, const std::string& name) {
  dev.console = isconsole(name);
  if (dev.console) {
    dev.fd = STDOUT_FILENO;
    return 0;
  }
  const char* path = isdevice(name, "NUL") ? "/dev/null" : name.c_str();
  dev.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  return dev.fd < 0 ? 1 : 0;
}

int writedev(device& dev, std::string_view bytes) { return writeall(dev.fd, bytes); }

int closedev(device& dev) {
  int fd = dev.fd;
  dev.fd = -1;
  if (dev.console || fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : 1;
}

int opentext(textfile& tf, const std::string& name) {
  tf.target = followlinks(name);
  tf.temp.clear();
  struct stat st;
  bool exists = ::stat(tf.target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return 1;  // a name that could never be created
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe cannot be replaced: it is written in place.
    tf.fd = ::open(tf.target.c_str(), O_WRONLY | O_TRUNC);
    return tf.fd < 0 ? 1 : 0;
  }
  if (exists) {
    // The old file must be one that could be written in place.
    int probe = ::open(tf.target.c_str(), O_WRONLY);
    if (probe < 0) return 1;
    ::close(probe);
  }
  std::string temp = dirof(tf.target) + "/.cmdmigr-XXXXXX";
  tf.fd = ::mkstemp(temp.data());
  if (tf.fd < 0) return 1;
  tf.temp = temp;
  mode_t mode = exists ? (st.st_mode & 07777) : newfilemode();
  if (::fchmod(tf.fd, mode) != 0) {
    droptext(tf);
    return 1;
  }
  return 0;
}

int writetext(textfile& tf, std::string_view text) {
  std::string stored;
  stored.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') stored.push_back('\r');
    stored.push_back(c);
  }
  return writeall(tf.fd, stored);
}

int closetext(textfile& tf) {
  int fd = tf.fd;
  tf.fd = -1;
  if (::close(fd) != 0) {
    if (!tf.temp.empty()) ::unlink(tf.temp.c_str());
    return 1;
  }
  if (tf.temp.empty()) return 0;
  if (::rename(tf.temp.c_str(), tf.target.c_str()) != 0) {
    ::unlink(tf.temp.c_str());
    return 1;
  }
  return 0;
}

void droptext(textfile& tf) {
  if (tf.fd >= 0) ::close(tf.fd);
  tf.fd = -1;
  if (!tf.temp.empty()) ::unlink(tf.temp.c_str());
}
