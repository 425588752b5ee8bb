// The service layer on POSIX systems.
#include <dirent.h>
#include <pthread.h>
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
    if (n == 0) errno = EIO;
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
  // Runs at once each take their own names from the one serial.
  static std::atomic<unsigned long> serial{static_cast<unsigned long>(::getpid())};
  constexpr std::string_view letters = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int tries = 0; tries < 100; tries++) {
    std::array<char, 6> name;
    for (auto v = serial.fetch_add(1); char& c : name) {
      c = letters[v % letters.size()];
      v /= letters.size();
    }
    temp = dir + "/.cmdmigr-" + std::string(name.data(), name.size());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// What a signal that ends the program undoes for each run in flight: a
// temporary file to remove, or a file written in place to empty. The
// handler reads only these lock-free slots; each run takes one of its own.
struct hold {
  std::atomic<bool> busy{false};
  std::atomic<const char*> temp{nullptr};  // the name as the textfile holds it
  std::atomic<int> fd{-1};
};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read by a signal handler");
std::array<hold, maxruns> holds;
std::atomic<bool> handling{false};
std::atomic<bool> graceful{false};  // the three stop signals only ask the program to stop
std::atomic<int> stopsig{0};

void undoheld() {
  for (hold& h : holds) {
    if (const char* name = h.temp.load(); name != nullptr) ::unlink(name);
    if (int fd = h.fd.load(); fd >= 0) [[maybe_unused]] int emptied = ::ftruncate(fd, 0);
  }
}

bool isstop(int sig) { return sig == SIGHUP || sig == SIGINT || sig == SIGTERM; }

void ending(int sig) {
  if (graceful.load() && isstop(sig)) {
    stopsig.store(sig);
    return;
  }
  undoheld();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The signals whose default action ends the program and that another
// program (a user, a shell, a job system) sends. SIGPIPE and SIGXFSZ stay
// blocked (see startprogram); the faults of a program's own (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and the real-time signals,
// which no one sends to a program of this kind, keep their default: each
// handler costs a system call at every start.
constexpr int endings[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGABRT};

// Installed once, when the first run holds something; a signal that was
// ignored when the program started stays ignored.
void handleendings() {
  if (handling.exchange(true)) return;
  struct sigaction sa = {};
  sa.sa_handler = ending;
  sigemptyset(&sa.sa_mask);
  auto install = [&](int sig) {
    struct sigaction old;
    if (::sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) ::sigaction(sig, &old, nullptr);
  };
  for (int sig : endings) install(sig);
}

// A slot of its own for a run that holds the temporary file `temp` or the
// file `fd` written in place; -1 when every slot is taken (never, with no
// more runs at once than slots).
int takehold(const char* temp, int fd) {
  handleendings();
  for (std::size_t i = 0; i < holds.size(); i++) {
    if (holds[i].busy.exchange(true)) continue;
    holds[i].temp = temp;
    holds[i].fd = fd;
    return static_cast<int>(i);
  }
  return -1;
}

// The slot's file written in place: `fd` from now on, -1 for none.
void holdfd(int slot, int fd) {
  if (slot >= 0) holds[static_cast<std::size_t>(slot)].fd = fd;
}

void letgo(int& slot) {
  if (slot < 0) return;
  hold& h = holds[static_cast<std::size_t>(slot)];
  h.temp = nullptr;
  h.fd = -1;
  h.busy = false;
  slot = -1;
}

// Opens `path` to be written in place from its start; a signal that ends
// the program empties it.
int inplace(textfile& tf, const std::string& path) {
  tf.target = path;
  tf.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (tf.fd < 0) return 1;
  tf.held = takehold(nullptr, tf.fd);
  return 0;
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
// written in place; until it is whole, a signal that ends the program
// empties it as it removes the temporary file (the run's slot `held`).
int copyinto(const std::string& temp, const std::string& target, int held) {
  int from = ::open(temp.c_str(), O_RDONLY);
  if (from < 0) return 1;
  int to = ::open(target.c_str(), O_WRONLY | O_TRUNC);
  int failed = to < 0 ? 1 : 0;
  holdfd(held, to);
  std::array<std::uint8_t, 16384> buf;
  for (bool more = failed == 0; more;) {
    long n = readin(from, buf);
    failed = n < 0 ? 1 : writeall(to, {reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)});
    more = failed == 0 && n == static_cast<long>(buf.size());
  }
  ::close(from);
  holdfd(held, -1);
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

int conwrite(std::string_view text) { return noteconsole(writeall(STDOUT_FILENO, text)); }

void errwrite(std::string_view text) { writeall(STDERR_FILENO, text); }

int opendev(device& dev, const std::string& name) {
  dev.console = isconsole(name);
  dev.regular = false;
  if (dev.console) {
    dev.fd = STDOUT_FILENO;
    return 0;
  }
  dev.path = isdevice(name, "NUL") ? "/dev/null" : name;
  // Created here, the file is this run's own to remove when no report is begun.
  dev.fd = ::open(dev.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  dev.created = dev.fd >= 0;
  if (!dev.created && errno == EEXIST) dev.fd = ::open(dev.path.c_str(), O_WRONLY | O_CREAT, 0666);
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

void holddev(device& dev) {
  if (dev.regular && dev.held < 0) dev.held = takehold(nullptr, dev.fd);
}

int writedev(device& dev, std::string_view bytes) {
  int failed = writeall(dev.fd, bytes);
  return dev.console ? noteconsole(failed) : failed;
}

int closedev(device& dev) {
  int fd = dev.fd;
  dev.fd = -1;
  letgo(dev.held);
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

void undodev(device& dev) {
  closedev(dev);
  if (dev.created) ::unlink(dev.path.c_str());
  dev.created = false;
}

// A disk file, known as one since it was opened, is never a terminal.
bool isterminal(const device& dev) { return !dev.regular && ::isatty(dev.fd) == 1; }

void stopgently() { graceful = true; handleendings(); }

int stopasked() { return stopsig.load(); }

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
  tf.held = takehold(tf.temp.c_str(), -1);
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
  // Written in place, the file is whole; its descriptor is let go before it
  // is closed, so that no signal empties a file that takes its number.
  if (tf.temp.empty()) letgo(tf.held);
  if (::close(fd) != 0) {
    droptext(tf);
    return 1;
  }
  if (tf.temp.empty()) return 0;
  int stored = ::rename(tf.temp.c_str(), tf.target.c_str()) == 0 ? 0 : 1;
  if (stored != 0) {
    // A file that may be written but not replaced (another user's file in
    // a sticky folder, a file mounted on its own) takes the text in place.
    if (errno == EPERM || errno == EBUSY || errno == EXDEV) stored = copyinto(tf.temp, tf.target, tf.held);
    // A temporary file left behind after the copy is a failure too.
    if (::unlink(tf.temp.c_str()) != 0) stored = 1;
  }
  letgo(tf.held);
  return stored;
}

void droptext(textfile& tf) {
  if (tf.temp.empty()) letgo(tf.held);
  if (tf.fd >= 0 && !tf.borrowed) ::close(tf.fd);
  tf.fd = -1;
  if (!tf.temp.empty()) ::unlink(tf.temp.c_str());
  letgo(tf.held);
}

filekind kindof(const std::string& name, bool follow) {
  struct stat st;
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0)
    return nofile(errno) ? filekind::none : filekind::unknown;
  if (S_ISREG(st.st_mode)) return filekind::file;
  if (S_ISDIR(st.st_mode)) return filekind::folder;
  if (S_ISLNK(st.st_mode)) return filekind::link;
  return filekind::other;
}

long readstart(const std::string& name, bool follow, std::span<std::uint8_t> buf) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st;
  long got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? readin(fd, buf) : -1;
  ::close(fd);
  return got;
}

std::optional<std::int64_t> mtimeof(const std::string& name, bool follow) {
  struct stat st;
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) return std::nullopt;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

long long filesize(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

int listfolder(const std::string& dir, std::vector<std::pair<std::string, filekind>>& entries) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 1;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    filekind k = filekind::other;
    switch (e->d_type) {
      case DT_REG: k = filekind::file; break;
      case DT_DIR: k = filekind::folder; break;
      case DT_LNK: k = filekind::link; break;
      case DT_UNKNOWN: k = kindof(dir + "/" + name, false); break;
      default: break;
    }
    entries.emplace_back(std::move(name), k);
    errno = 0;
  }
  bool failed = errno != 0;
  ::closedir(d);
  return failed ? 1 : 0;
}

bool makefolder(const std::string& dir) { return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST; }

std::string realfolder(const std::string& dir) {
  char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string path = real;
  std::free(real);
  return kindof(path, false) == filekind::folder ? path : "";
}

bool errterminal() { return ::isatty(STDERR_FILENO) == 1; }

bool outterminal() { return ::isatty(STDOUT_FILENO) == 1; }

void endbysignal() {
  int sig = stopsig.load();
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
}

void threadstacks(std::size_t bytes) {
#ifdef __GLIBC__
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, bytes) == 0) ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
#else
  (void)bytes;
#endif
}
