// The service layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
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

// Creates a new file in `dir` under a name of its own, with the
// permissions the umask gives a new file: its descriptor, or -1 with errno
// set. A name that is taken already is tried again with the next one.
int maketemp(const std::string& dir, std::string& temp) {
  static auto serial = static_cast<unsigned long>(::getpid());
  constexpr std::string_view letters = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int tries = 0; tries < 100; tries++) {
    std::array<char, 6> name;
    for (auto v = serial++; char& c : name) {
      c = letters[v % letters.size()];
      v /= letters.size();
    }
    temp = dir + "/.cmdmigr-" + std::string(name.data(), name.size());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The name of the temporary file being written, removed when a signal ends
// the program before it replaces the target: the name as the textfile
// holds it, which stays in place until the file is renamed or removed.
std::atomic<const char*> heldtemp = nullptr;
static_assert(std::atomic<const char*>::is_always_lock_free, "read by a signal handler");

void dropheld(int sig) {
  if (const char* name = heldtemp.load(); name != nullptr) ::unlink(name);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Signals that end the program; one that was ignored stays ignored.
constexpr int endings[] = {SIGHUP, SIGINT, SIGTERM};

// Once the temporary file is gone the handlers stay: with nothing held they
// end the program as the signal's default action would.
void holdtemp(const std::string& temp) {
  if (temp.empty()) {
    heldtemp = nullptr;
    return;
  }
  heldtemp = temp.c_str();
  for (int sig : endings)
    if (::signal(sig, dropheld) == SIG_IGN) ::signal(sig, SIG_IGN);
}

// Opens `path` to be written in place from its start.
int inplace(textfile& tf, const std::string& path) {
  tf.target = path;
  tf.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  return tf.fd < 0 ? 1 : 0;
}

// The open file `fd` is the regular file that `st` describes: 1 when it
// is, 0 when it is not or `fd` is not open, -1 when `fd` cannot be examined.
int isfile(int fd, const struct stat& st) {
  struct stat fst;
  if (!S_ISREG(st.st_mode)) return 0;
  if (::fstat(fd, &fst) != 0) return errno == EBADF ? 0 : -1;
  return fst.st_dev == st.st_dev && fst.st_ino == st.st_ino ? 1 : 0;
}

// A failed stat for which the name surely names no file that could be opened.
bool nofile(int err) {
  return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP || err == EACCES;
}

// A standard descriptor that is closed would be the first one a file of the
// program is opened on, and every message would land in that file: each
// closed one is opened on the null device. One poll tells all three; the
// lower ones are open by the time each is opened, so it gets its own number.
void openstandard() {
  pollfd fds[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(fds, 3, 0) < 0) return;
  for (const pollfd& p : fds) {
    if ((p.revents & POLLNVAL) == 0) continue;
    int fd = ::open("/dev/null", p.fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd != p.fd) {
      if (fd >= 0) ::close(fd);
      return;
    }
  }
}

// Copies the complete temporary file over `target`, which is emptied and
// written in place.
int copyinto(const std::string& temp, const std::string& target) {
  int from = ::open(temp.c_str(), O_RDONLY);
  if (from < 0) return 1;
  int to = ::open(target.c_str(), O_WRONLY | O_TRUNC);
  int failed = to < 0 ? 1 : 0;
  std::array<std::uint8_t, 16384> buf;
  for (bool more = failed == 0; more;) {
    long n = readin(from, buf);
    failed = n < 0 ? 1 : writeall(to, {reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)});
    more = failed == 0 && n == static_cast<long>(buf.size());
  }
  ::close(from);
  if (to >= 0 && ::close(to) != 0) failed = 1;
  return failed;
}

}  // namespace

// A write to a pipe whose reader has gone fails with EPIPE, and a write past
// the file size limit with EFBIG, once the signals such writes raise can no
// longer end the program. Blocked, both in one call, they stay pending
// until the program ends by itself; it starts no other program that could
// inherit the mask.
void startprogram(int&, char**&) {
  openstandard();
  sigset_t writes;
  sigemptyset(&writes);
  sigaddset(&writes, SIGPIPE);
  sigaddset(&writes, SIGXFSZ);
  ::sigprocmask(SIG_BLOCK, &writes, nullptr);
}

int openin(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A file that exists but cannot be examined might be the other one: it
// counts as the same, so that nothing is overwritten.
bool samefile(int fd, const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return !nofile(errno);
  return isfile(fd, st) != 0;
}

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

int conwrite(std::string_view text) { return writeall(STDOUT_FILENO, text); }

void errwrite(std::string_view text) { writeall(STDERR_FILENO, text); }

int opendev(device& dev, const std::string& name) {
  dev.console = isconsole(name);
  dev.regular = false;
  if (dev.console) {
    dev.fd = STDOUT_FILENO;
    return 0;
  }
  dev.path = isdevice(name, "NUL") ? "/dev/null" : name;
  dev.fd = ::open(dev.path.c_str(), O_WRONLY | O_CREAT, 0666);
  if (dev.fd < 0) return 1;
  struct stat st;
  if (::fstat(dev.fd, &st) != 0) {
    ::close(dev.fd);
    dev.fd = -1;
    return 1;
  }
  dev.regular = S_ISREG(st.st_mode);
  return 0;
}

int emptydev(device& dev) {
  if (!dev.regular) return 0;
  return ::ftruncate(dev.fd, 0) == 0 ? 0 : 1;
}

int writedev(device& dev, std::string_view bytes) { return writeall(dev.fd, bytes); }

int closedev(device& dev) {
  int fd = dev.fd;
  dev.fd = -1;
  if (dev.console || fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : 1;
}

void dropdev(device& dev) {
  if (dev.fd >= 0) {
    emptydev(dev);
    closedev(dev);
  } else if (dev.regular) {
    // Closed already, by a close that failed: emptied by its name.
    [[maybe_unused]] int emptied = ::truncate(dev.path.c_str(), 0);
  }
}

bool isterminal(const device& dev) { return dev.console && ::isatty(dev.fd) == 1; }

int opentext(textfile& tf, const std::string& name) {
  tf.temp.clear();
  tf.borrowed = false;
  if (name.empty()) return 1;
  // Most names are no link: lstat tells about the file itself, and only a
  // link needs the stat of the file it names.
  struct stat st;
  bool exists = ::lstat(name.c_str(), &st) == 0;
  bool link = exists && S_ISLNK(st.st_mode);
  if (link) exists = ::stat(name.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return 1;  // a name that could never be created
  // A device or a pipe cannot be replaced: it is written in place.
  if (exists && !S_ISREG(st.st_mode)) return inplace(tf, name);
  // Replacing the file standard output writes to would leave standard output
  // writing to the old, unlinked one: the text goes through standard output.
  // Standard output that cannot be examined might be that file.
  int isout = exists ? isfile(STDOUT_FILENO, st) : 0;
  if (isout < 0) return 1;
  if (isout > 0) {
    tf.target = name;
    tf.fd = STDOUT_FILENO;
    tf.borrowed = true;
    return 0;
  }
  tf.target = link ? followlinks(name) : name;
  if (exists) {
    // The old file must be one that could be written in place.
    int probe = ::open(tf.target.c_str(), O_WRONLY);
    if (probe < 0) return 1;
    ::close(probe);
  }
  std::string temp;
  tf.fd = maketemp(dirof(tf.target), temp);
  // Where no new file may be made beside it, a writable file is rewritten;
  // any other failure (a full disk, a failing one) keeps the old file.
  if (tf.fd < 0)
    return exists && (errno == EACCES || errno == EPERM || errno == EROFS) ? inplace(tf, tf.target) : 1;
  tf.temp = temp;
  holdtemp(tf.temp);
  // A new file has its permissions from its creation. The replacement of an
  // old one belongs to whoever owned it, where this process may give it
  // away, and keeps its access bits but not set-id bits.
  if (!exists) return 0;
  [[maybe_unused]] int owned = ::fchown(tf.fd, st.st_uid, st.st_gid);
  if (::fchmod(tf.fd, st.st_mode & 0777) != 0) {
    droptext(tf);
    return 1;
  }
  return 0;
}

int writetext(textfile& tf, std::string_view text) { return writeall(tf.fd, text); }

int closetext(textfile& tf) {
  int fd = tf.fd;
  tf.fd = -1;
  if (tf.borrowed) return 0;
  if (::close(fd) != 0) {
    droptext(tf);
    return 1;
  }
  if (tf.temp.empty()) return 0;
  int stored = ::rename(tf.temp.c_str(), tf.target.c_str()) == 0 ? 0 : 1;
  if (stored != 0) {
    // A file that may be written but not replaced (another user's file in
    // a sticky folder, a file mounted on its own) takes the text in place.
    if (errno == EPERM || errno == EBUSY || errno == EXDEV) stored = copyinto(tf.temp, tf.target);
    // A temporary file left behind after the copy is a failure too.
    if (::unlink(tf.temp.c_str()) != 0) stored = 1;
  }
  holdtemp({});
  return stored;
}

void droptext(textfile& tf) {
  if (tf.fd >= 0 && !tf.borrowed) ::close(tf.fd);
  tf.fd = -1;
  if (tf.temp.empty()) return;
  ::unlink(tf.temp.c_str());
  holdtemp({});
}
