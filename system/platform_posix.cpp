// The service layer on POSIX systems. What one kind of POSIX system does
// its own way comes from platform_posix.h: platform_linux.cpp on Linux,
// platform_unix.cpp on the others.
#ifdef _WIN32
#error "platform_posix.cpp is for POSIX systems: Windows builds platform_win.cpp"
#endif
#include <pthread.h>
#include <semaphore.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
// Any header of the C library tells whether it is glibc.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <functional>

#include "platform.h"
#include "platform_posix.h"

namespace {

std::atomic<bool> dying{false};  // a signal ends the program: no run makes or writes a file any more

// Writes all of `bytes`, retrying short writes and interruptions: a stop
// asked for waits for the slowest reader, and only a signal that ends the
// program ends the wait.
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

// A folder's descriptor for the calls that take one: -1 is the current folder.
int at(int dirfd) { return dirfd < 0 ? AT_FDCWD : dirfd; }

// What a signal that ends the program undoes for each run in flight: a
// temporary file to remove, or a file written in place to empty. The
// handler reads only these lock-free slots; each run takes one of its own.
// A run is `busy` while it makes or writes its file: the handler waits for
// the runs of other threads to leave such a call, so that no temporary file
// is made, and no byte written, after it has undone them.
struct cleanup {
  std::atomic<bool> taken{false};
  std::atomic<bool> busy{false};
  std::atomic<int> dir{AT_FDCWD};          // the folder the temporary file's name is in
  std::atomic<const char*> temp{nullptr};  // the name as the textfile holds it
  std::atomic<int> fd{-1};
};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "read by a signal handler");
std::array<cleanup, cleanupslots> cleanups;
std::atomic<bool> handling{false};
std::atomic<bool> graceful{false};  // the three stop signals only ask the program to stop
std::atomic<int> stopsig{0};
thread_local int busyslot = -1;     // the slot this thread is busy in
sem_t logsem;                       // the log's wake-up, posted by a stop's handler too
std::atomic<bool> logsemready{false};

void cleanupall() {
  dying.store(true);
  for (std::size_t i = 0; i < cleanups.size(); i++) {
    cleanup& h = cleanups[i];
    if (!h.taken.load()) continue;
    // A call of another thread ends soon (none of them waits for a reader):
    // the wait is bounded all the same.
    for (long spins = 0; h.busy.load() && static_cast<int>(i) != busyslot && spins < 400000000L; spins++) {
    }
    if (const char* name = h.temp.load(); name != nullptr) ::unlinkat(h.dir.load(), name, 0);
    if (int fd = h.fd.load(); fd >= 0) [[maybe_unused]] int emptied = ::ftruncate(fd, 0);
  }
}

bool isstop(int sig) { return sig == SIGHUP || sig == SIGINT || sig == SIGTERM; }

// The first stop signal only asks the run to stop; a second ending signal,
// whichever it is, ends it at once, as a signal that is no stop does.
void ending(int sig) {
  int none = 0;
  if (graceful.load() && isstop(sig) && stopsig.compare_exchange_strong(none, sig)) {
    if (logsemready.load()) ::sem_post(&logsem);
    return;
  }
  cleanupall();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The signals whose default action ends the program and that another
// program (a user, a shell, a job system) sends. SIGPIPE and SIGXFSZ stay
// blocked (see startprogram); the faults of a program's own (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and the real-time signals,
// which no one sends to a program of this kind, keep their default: each
// handler costs a system call at every start.
// SIGPOLL and SIGPWR come from System V and SIGSTKFLT is Linux's alone:
// each is handled where the system has it.
constexpr int endings[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
                           SIGPOLL,
#endif
#ifdef SIGPWR
                           SIGPWR,
#endif
#ifdef SIGSTKFLT
                           SIGSTKFLT,
#endif
                           SIGABRT};

// Installed once, when the first run holds something; a signal that was
// ignored when the program started stays ignored. No call is restarted
// after a handler, so that a stop asked for ends a call that waits.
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

// A slot of its own for a run that holds the temporary file `temp` in the
// folder `dir`, or the file `fd` written in place; -1 when every slot is
// taken (never, with no more runs at once than slots).
int takecleanup(int dir, const char* temp, int fd) {
  handleendings();
  for (std::size_t i = 0; i < cleanups.size(); i++) {
    if (cleanups[i].taken.exchange(true)) continue;
    cleanups[i].dir = dir;
    cleanups[i].temp = temp;
    cleanups[i].fd = fd;
    return static_cast<int>(i);
  }
  return -1;
}

// The slot's file written in place: `fd` from now on, -1 for none.
void cleanupfd(int slot, int fd) {
  if (slot >= 0) cleanups[static_cast<std::size_t>(slot)].fd = fd;
}

void freecleanup(int& slot) {
  if (slot < 0) return;
  cleanup& h = cleanups[static_cast<std::size_t>(slot)];
  h.temp = nullptr;
  h.fd = -1;
  h.dir = AT_FDCWD;
  h.taken = false;
  slot = -1;
}

// The calls that make or write a held file run between startcall and endcall. A
// thread that would start such a call once the program is ending waits for its end.
void startcall(int slot) {
  if (slot < 0) return;
  cleanups[static_cast<std::size_t>(slot)].busy.store(true);
  busyslot = slot;
  if (!dying.load()) return;
  cleanups[static_cast<std::size_t>(slot)].busy.store(false);
  for (;;) ::pause();
}

void endcall(int slot) {
  if (slot < 0) return;
  busyslot = -1;
  cleanups[static_cast<std::size_t>(slot)].busy.store(false);
}

// Writes all of `bytes` to the file of the cleanup slot `slot`.
int writeguarded(int slot, int fd, std::string_view bytes) {
  startcall(slot);
  int failed = writeall(fd, bytes);
  endcall(slot);
  return failed;
}

// Locks the file `fd` just made: 0 when, locked, it is still there. Made
// and locked are two steps, and a second run's clean-up may take the file
// between them: that run holds the lock while it removes the file (a lock
// this run cannot have means just that), and once this one has it, the
// file's count of names tells whether it was removed meanwhile. A file
// system that takes no lock makes the file no less this run's own.
int lockmade(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return 1;
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return 0;
  return mine.st_nlink > 0 ? 0 : 1;
}

// Creates a new file in the folder `dir` (a descriptor, or AT_FDCWD with
// `dirpath` in front of the name) named `stem` and a serial, with the
// permissions the umask gives a new file, held by the slot `tf.slot`
// before it is made, and locked until it has its final name, which tells a
// run's own from one that a run ended without a word left behind. Its
// descriptor, or -1 with errno set. A name that is taken, or a file taken
// from this run before it was locked, is tried again with the next name.
int maketemp(textfile& tf, std::string_view stem) {
  // Runs at once each take their own names from the one serial.
  static std::atomic<unsigned long> serial{static_cast<unsigned long>(::getpid())};
  tf.slot = takecleanup(at(tf.dirfd), nullptr, -1);
  for (int tries = 0; tries < 100; tries++) {
    std::array<char, serialsize> name;
    for (auto v = serial.fetch_add(1); char& c : name) {
      c = serialletters[v % serialletters.size()];
      v /= serialletters.size();
    }
    if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = nullptr;
    tf.temp = tf.dirpath;
    tf.temp += stem;
    tf.temp.append(name.data(), name.size());
    if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = tf.temp.c_str();
    startcall(tf.slot);
    int fd = ::openat(at(tf.dirfd), tf.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    endcall(tf.slot);
    if (fd >= 0 && lockmade(fd) == 0) return fd;
    if (fd >= 0) {
      // The name is no longer this run's: another file may have it now.
      if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = nullptr;
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) break;
  }
  int err = errno;
  if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = nullptr;
  freecleanup(tf.slot);
  tf.temp.clear();
  errno = err;
  return -1;
}

// Opens the target to be written in place from its start; a signal that
// ends the program empties it. Never a link in the folder mode.
int inplace(textfile& tf) {
  int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | (tf.dirfd >= 0 ? O_NOFOLLOW | O_NONBLOCK : 0);
  tf.slot = takecleanup(AT_FDCWD, nullptr, -1);
  startcall(tf.slot);
  tf.fd = ::openat(at(tf.dirfd), tf.target.c_str(), flags);
  cleanupfd(tf.slot, tf.fd);
  endcall(tf.slot);
  if (tf.fd < 0) {
    freecleanup(tf.slot);
    return 1;
  }
  return 0;
}

// Tells in `same` whether the open file `fd` is the regular file that `st`
// describes (not when `fd` is not open): 0, or 1 when `fd` cannot be
// examined.
int isfile(int fd, const struct stat& st, bool& same) {
  struct stat fst;
  same = false;
  if (!S_ISREG(st.st_mode)) return 0;
  if (::fstat(fd, &fst) != 0) return errno == EBADF ? 0 : 1;
  same = fst.st_dev == st.st_dev && fst.st_ino == st.st_ino;
  return 0;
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

// Renames `from` to `to` in `dir` unless something is there already (EEXIST).
int renamenew(int dir, const char* from, const char* to) {
  if (sys::renamenoreplace(dir, from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without such a rename: the look just before it.
  struct stat st;
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(dir, from, dir, to);
}

// The slot's temporary file name is let go while the name may hold another
// file (one displaced by an exchange), and taken again after.
void hidetemp(textfile& tf, bool hide) {
  if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = hide ? nullptr : tf.temp.c_str();
}

// Locks the regular file `name` in `dir` for the moment it is exchanged
// with the output: displaced, it has a temporary file's name, and a second
// run's clean-up must not take it for a leftover. Its descriptor, or -1
// (nothing there to guard, or no lock to be had: it goes on all the same).
int lockthere(int dir, const char* name) {
  struct stat st, fst;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return -1;
}

// Lets go of what lockthere locked; errno stays as it was.
void closeguard(int fd) {
  int err = errno;
  if (fd >= 0) ::close(fd);
  errno = err;
}

// The file `name` in `dir` is the open file `fd`.
bool ours(int fd, int dir, const char* name) {
  struct stat mine, there;
  return ::fstat(fd, &mine) == 0 && ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// Puts the whole temporary file in the target's place as the rules allow
// what stands there at that moment: exchanged with it, the file displaced
// is removed when it may be replaced and put back otherwise; where there
// is nothing, the rename makes sure that nothing is replaced. `hold` is the
// temporary file, open. 0, or -1 with errno (EEXIST, `tf.kept` the reason,
// when what is there is kept).
int placeruled(textfile& tf, int hold) {
  const placerules& rules = *tf.rules;
  int dir = at(tf.dirfd);
  const char* from = tf.temp.c_str();
  const char* to = tf.target.c_str();
  bool exchange = tf.replace;
  for (int tries = 0; tries < 16; tries++) {
    fileinfo info;
    if (!exchange) {
      if (renamenew(dir, from, to) == 0) return 0;
      if (errno != EEXIST) return -1;
      if (examineat(tf.dirfd, tf.target, info) == 0 && info.kind == filekind::none) continue;
      tf.kept = rules.judge(rules.ctx, tf.dirfd, tf.target, info);
      if (tf.kept != 0) {
        errno = EEXIST;
        return -1;
      }
      exchange = true;
      continue;
    }
    int guard = lockthere(dir, to);
    if (sys::renameexchange(dir, from, to) != 0) {
      closeguard(guard);
      if (errno == ENOENT) {
        exchange = false;
        continue;
      }
      if (errno != EINVAL && errno != ENOSYS) return -1;
      // A file system without exchanges: the look just before the rename.
      if (examineat(tf.dirfd, tf.target, info) == 0 && info.kind != filekind::none) {
        tf.kept = rules.judge(rules.ctx, tf.dirfd, tf.target, info);
        if (tf.kept != 0) {
          errno = EEXIST;
          return -1;
        }
      }
      return ::renameat(dir, from, dir, to);
    }
    // The output is in place; what was there has the temporary file's name.
    hidetemp(tf, true);
    examineat(tf.dirfd, tf.temp, info);
    tf.kept = info.kind == filekind::none ? 0 : rules.judge(rules.ctx, tf.dirfd, tf.temp, info);
    if (tf.kept == 0) {
      ::unlinkat(dir, from, 0);
      closeguard(guard);
      return 0;
    }
    // Put back; the output goes. Only while the output is still there: one
    // that another run has put in its place meanwhile stays, and the file
    // displaced keeps the temporary file's name.
    bool still = ours(hold, dir, to);
    int back = still ? sys::renameexchange(dir, from, to) : -1;
    closeguard(guard);
    if (back != 0) {
      // The displaced file keeps the temporary file's name: it is not
      // removed as one.
      int err = still ? errno : EEXIST;
      tf.temp.clear();
      errno = err;
      return -1;
    }
    hidetemp(tf, false);
    errno = EEXIST;
    return -1;
  }
  errno = EEXIST;
  tf.kept = 1;
  return -1;
}

// A file that the rename may not replace is written in place instead: the
// rules, where there are some, judge it first by a look.
bool keptbylook(textfile& tf) {
  if (tf.rules == nullptr || tf.rules->judge == nullptr) return false;
  fileinfo info;
  if (examineat(tf.dirfd, tf.target, info) != 0 || info.kind == filekind::none) return false;
  tf.kept = tf.rules->judge(tf.rules->ctx, tf.dirfd, tf.target, info);
  return tf.kept != 0;
}

// Renames the whole temporary file into the target's place: by the rules
// where there are some; otherwise replacing what is there, or (without
// `replace`) keeping an output that appeared meanwhile. 0, or -1 with errno.
int place(textfile& tf, int hold) {
  int dir = at(tf.dirfd);
  if (tf.rules != nullptr && tf.rules->judge != nullptr) return placeruled(tf, hold);
  if (tf.replace) return ::renameat(dir, tf.temp.c_str(), dir, tf.target.c_str());
  if (renamenew(dir, tf.temp.c_str(), tf.target.c_str()) == 0) return 0;
  if (errno == EEXIST) tf.kept = 1;
  return -1;
}

// Copies the complete temporary file over the target, which is emptied and
// written in place; until it is whole, a signal that ends the program
// empties it as it removes the temporary file (the run's slot `tf.slot`).
int copyinto(textfile& tf) {
  int nofollow = tf.dirfd >= 0 ? O_NOFOLLOW | O_NONBLOCK : 0;
  int from = ::openat(at(tf.dirfd), tf.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (from < 0) return 1;
  startcall(tf.slot);
  int to = ::openat(at(tf.dirfd), tf.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | nofollow);
  cleanupfd(tf.slot, to);
  endcall(tf.slot);
  int failed = to < 0 ? 1 : 0;
  std::array<std::uint8_t, 16384> buf;
  for (bool more = failed == 0; more;) {
    long n = readin(from, buf);
    failed = n < 0 ? 1 : writeguarded(tf.slot, to, {reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)});
    more = failed == 0 && n == static_cast<long>(buf.size());
  }
  ::close(from);
  cleanupfd(tf.slot, -1);
  if (to >= 0 && ::close(to) != 0) failed = 1;
  return failed;
}

// The temporary file gets the replaced file's owner, where this process may
// give it away, and its access bits but not set-id bits.
int keepmode(textfile& tf, const struct stat& st) {
  [[maybe_unused]] int owned = ::fchown(tf.fd, st.st_uid, st.st_gid);
  if (::fchmod(tf.fd, st.st_mode & 0777) == 0) return 0;
  int err = errno;
  droptext(tf);
  errno = err;
  return 1;
}

// Makes the temporary file beside the target; where no new file may be
// made there, a writable old file is rewritten in place; any other failure
// (a full disk, a failing one) keeps the old file.
int maketext(textfile& tf, std::string_view stem, const struct stat* old) {
  tf.fd = maketemp(tf, stem);
  if (tf.fd < 0) return old != nullptr && (errno == EACCES || errno == EPERM || errno == EROFS) ? inplace(tf) : 1;
  return old != nullptr ? keepmode(tf, *old) : 0;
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
  bool same = false;
  return isfile(fd, st, same) != 0 || same;
}

long readsome(int fd, std::uint8_t* to, std::size_t n) { return static_cast<long>(::read(fd, to, n)); }

void closein(int fd) { ::close(fd); }

// Once a signal ends the program, no console write starts: the thread
// waits for the end.
int conwrite(std::string_view text) {
  if (dying.load())
    for (;;) ::pause();
  return noteconsole(writeall(STDOUT_FILENO, text));
}

int conwritelines(std::string_view text) {
  // Standard output's kind is asked once: it stays what it is for the run.
  static const bool pipe = [] {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode);
  }();
  if (!pipe) return conwrite(text);
  // A pipe takes a write of up to PIPE_BUF bytes whole or not at all, even
  // when a signal ends the program during it: each write is whole lines up
  // to that size, or one line where a line alone is longer.
  while (!text.empty()) {
    std::size_t cut = text.size();
    if (cut > PIPE_BUF) {
      std::size_t end = text.rfind('\n', PIPE_BUF - 1);
      if (end == std::string_view::npos) end = text.find('\n');
      cut = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (conwrite(text.substr(0, cut)) != 0) return 1;
    text.remove_prefix(cut);
  }
  return 0;
}

int errwrite(std::string_view text) { return writeall(STDERR_FILENO, text); }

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

void guarddev(device& dev) {
  if (dev.regular && dev.slot < 0) dev.slot = takecleanup(AT_FDCWD, nullptr, dev.fd);
}

int writedev(device& dev, std::string_view bytes) {
  int failed = writeguarded(dev.slot, dev.fd, bytes);
  return dev.console ? noteconsole(failed) : failed;
}

int closedev(device& dev) {
  int fd = dev.fd;
  dev.fd = -1;
  freecleanup(dev.slot);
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

void stopgently() {
  if (!logsemready.load() && ::sem_init(&logsem, 0, 0) == 0) logsemready = true;
  graceful = true;
  handleendings();
}

void wakelog() {
  if (logsemready.load()) ::sem_post(&logsem);
}

void waitlog(int ms) {
  if (!logsemready.load()) return;
  if (ms < 0) {
    ::sem_wait(&logsem);
    return;
  }
  struct timespec until;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 30)
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000;
  until.tv_nsec %= 1000000000;
  ::sem_clockwait(&logsem, CLOCK_MONOTONIC, &until);
#else
  ::clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000;
  until.tv_nsec %= 1000000000;
  ::sem_timedwait(&logsem, &until);
#endif
}

int stopasked() { return stopsig.load(); }

void quietthread() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&stops, sig);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

int opentext(textfile& tf, const std::string& name, stemfor stem) {
  tf.temp.clear();
  tf.rules = nullptr;
  tf.kept = 0;
  tf.borrowed = false;
  tf.dirfd = -1;
  if (name.empty()) return 1;
  // Most names are no link: lstat tells about the file itself, and only a
  // link needs the stat of the file it names.
  struct stat st;
  bool exists = ::lstat(name.c_str(), &st) == 0;
  bool link = exists && S_ISLNK(st.st_mode);
  if (link) exists = ::stat(name.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return 1;  // a name that could never be created
  // A device or a pipe cannot be replaced: it is written in place.
  if (exists && !S_ISREG(st.st_mode)) {
    tf.target = name;
    return inplace(tf);
  }
  // Replacing the file standard output writes to would leave standard output
  // writing to the old, unlinked one: the text goes through standard output.
  // Standard output that cannot be examined might be that file.
  bool isout = false;
  if (exists && isfile(STDOUT_FILENO, st, isout) != 0) return 1;
  if (isout) {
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
  std::string dir = dirof(tf.target);
  tf.dirpath = dir + "/";
  std::string base = tf.target.substr(tf.target.rfind('/') == std::string::npos ? 0 : tf.target.rfind('/') + 1);
  return maketext(tf, stem(base), exists ? &st : nullptr);
}

int opentextat(textfile& tf, const outspot& spot) {
  tf.temp.clear();
  tf.borrowed = false;
  tf.dirfd = spot.dirfd;
  tf.dirpath.clear();
  tf.target = spot.name;
  tf.replace = spot.replace;
  tf.appeared = false;
  tf.kept = 0;
  tf.rules = spot.rules;
  for (const std::string& left : spot.leftovers) removeleftover(spot.dirfd, left, spot.rules);
  struct stat st = {};
  st.st_mode = spot.mode;
  st.st_uid = spot.uid;
  st.st_gid = spot.gid;
  return maketext(tf, spot.stem, spot.keepmode ? &st : nullptr);
}

int writetext(textfile& tf, std::string_view text) { return tf.borrowed ? writeall(tf.fd, text) : writeguarded(tf.slot, tf.fd, text); }

int closetext(textfile& tf) {
  int fd = tf.fd;
  tf.fd = -1;
  if (tf.borrowed) return 0;
  // Written in place, the file is whole; its descriptor is let go before it
  // is closed, so that no signal empties a file that takes its number.
  if (tf.temp.empty()) {
    freecleanup(tf.slot);
    if (::close(fd) == 0) return 0;
    droptext(tf);
    return 1;
  }
  // The lock stays on until the temporary file has its final name. A run
  // of one file closes a copy of its descriptor first, so that the close
  // still tells a write that failed before anything is replaced, and the
  // copy holds the lock meanwhile. The folder mode, whose threads all wait
  // on the process's table of descriptors for each copy and close, renames
  // the file while it is open and closes it after; a close that fails then
  // takes a new output away again.
  int hold = tf.dirfd >= 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (hold < 0) hold = fd;
  if (hold != fd && ::close(fd) != 0) {
    ::close(hold);
    droptext(tf);
    return 1;
  }
  int dir = at(tf.dirfd);
  int renamed = place(tf, hold);
  int stored = renamed == 0 ? 0 : 1;
  if (stored != 0 && errno == EEXIST && tf.kept != 0) {
    tf.appeared = true;
  } else if (stored != 0 && (errno == EPERM || errno == EBUSY || errno == EXDEV) && keptbylook(tf)) {
    tf.appeared = true;
  } else if (stored != 0 && (errno == EPERM || errno == EBUSY || errno == EXDEV)) {
    // A file that may be written but not replaced (another user's file in
    // a sticky folder, a file mounted on its own) takes the text in place.
    stored = copyinto(tf);
  }
  // A temporary file left behind is a failure too.
  if (stored != 0 && ::unlinkat(dir, tf.temp.c_str(), 0) != 0 && errno != ENOENT) stored = 1;
  if (stored == 0 && renamed != 0 && ::unlinkat(dir, tf.temp.c_str(), 0) != 0) stored = 1;
  if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = nullptr;
  freecleanup(tf.slot);
  if (::close(hold) != 0 && hold == fd) {
    if (stored == 0 && !tf.replace) ::unlinkat(dir, tf.target.c_str(), 0);
    stored = 1;
  }
  return stored;
}

void droptext(textfile& tf) {
  if (tf.temp.empty()) freecleanup(tf.slot);
  if (tf.fd >= 0 && !tf.borrowed) ::close(tf.fd);
  tf.fd = -1;
  if (!tf.temp.empty()) ::unlinkat(at(tf.dirfd), tf.temp.c_str(), 0);
  if (tf.slot >= 0) cleanups[static_cast<std::size_t>(tf.slot)].temp = nullptr;
  freecleanup(tf.slot);
}

int openfolder(int dirfd, const std::string& name, bool follow) {
  return ::openat(at(dirfd), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

void closefolder(int fd) {
  if (fd >= 0) ::close(fd);
}

int openparent(int fd) { return ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }

int makefolderat(int dirfd, const std::string& name) {
  if (::mkdirat(at(dirfd), name.c_str(), 0777) == 0) return 0;
  if (errno != EEXIST) return 1;
  struct stat st;
  return ::fstatat(at(dirfd), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

int listfolderat(int fd, std::vector<direntry>& entries) {
  std::size_t first = entries.size();
  if (sys::readfolder(fd, entries) != 0) return 1;
  // An entry whose kind the listing does not tell is examined.
  for (std::size_t i = first; i < entries.size(); i++) {
    if (entries[i].kind != filekind::unknown) continue;
    fileinfo info;
    examineat(fd, entries[i].name, info);
    entries[i].kind = info.kind;
  }
  return 0;
}

namespace {

void describe(const struct stat& st, fileinfo& info) {
  info.kind = S_ISREG(st.st_mode)   ? filekind::file
              : S_ISDIR(st.st_mode) ? filekind::folder
              : S_ISLNK(st.st_mode) ? filekind::link
                                    : filekind::other;
  info.size = static_cast<long long>(st.st_size);
  info.mtime = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  info.dev = static_cast<std::uint64_t>(st.st_dev);
  info.ino = static_cast<std::uint64_t>(st.st_ino);
  info.mode = static_cast<unsigned>(st.st_mode);
  info.uid = static_cast<unsigned>(st.st_uid);
  info.gid = static_cast<unsigned>(st.st_gid);
}

}  // namespace

void removeleftover(int dirfd, const std::string& name, const placerules* rules) {
  int fd = ::openat(at(dirfd), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // A live run holds the lock on its own temporary file; this one holds it
  // while it removes the file, so that a run that has just made a file of
  // that name finds it gone once it has the lock, and makes another.
  struct stat st, now;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fileinfo info;
    describe(st, info);
    bool may = rules == nullptr || rules->removable == nullptr || rules->removable(rules->ctx, fd, info);
    // The name may name another file by now (a link put in its place).
    if (may && ::fstatat(at(dirfd), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(at(dirfd), name.c_str(), 0);
  }
  ::close(fd);
}

int examineat(int dirfd, const std::string& name, fileinfo& info, bool follow) {
  struct stat st;
  int r = name.empty() ? ::fstat(dirfd, &st)
                       : ::fstatat(at(dirfd), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (r != 0) {
    info = {};
    info.kind = nofile(errno) ? filekind::none : filekind::unknown;
    return info.kind == filekind::none ? 0 : 1;
  }
  describe(st, info);
  return 0;
}

int openinat(int dirfd, const std::string& name, fileinfo& info, bool follow) {
  int fd = ::openat(at(dirfd), name.c_str(), O_RDONLY | (follow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  info = {};
  if (fd < 0) {
    int err = errno;
    info.kind = err == ENOENT ? filekind::none : err == ELOOP ? filekind::link : filekind::unknown;
    errno = err;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    info.kind = filekind::unknown;
    ::close(fd);
    return -1;
  }
  describe(st, info);
  if (S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  errno = 0;
  return -1;
}

std::string folderkey(std::uint64_t dev, std::uint64_t ino, const std::string&) {
  return std::to_string(dev) + ":" + std::to_string(ino);
}

int comparenames(std::string_view a, std::string_view b) { return a.compare(b); }

std::size_t namehash(std::string_view name) { return std::hash<std::string_view>()(name); }

bool outoffds() { return errno == EMFILE || errno == ENFILE; }

bool nametoolong(int dirfd, const std::string& name) {
  // No file system in use takes fewer than 143 bytes: a shorter name costs
  // no call.
  if (name.size() <= 143) return false;
  long most = dirfd >= 0 ? ::fpathconf(dirfd, _PC_NAME_MAX) : -1;
  if (most <= 0) most = NAME_MAX;
  return name.size() > static_cast<std::size_t>(most);
}

std::string resolvedpath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string r = real;
  std::free(real);
  return r;
}

void pausebriefly() {
  struct timespec t = {0, 2000000};
  ::nanosleep(&t, nullptr);
}

void heapstep(std::size_t bytes) {
#ifdef __GLIBC__
  ::mallopt(M_TOP_PAD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

void descriptorroom(long n) {
  // A copy at `n - 1` or above grows the table; F_DUPFD takes the first
  // free descriptor there, so that no descriptor the program was given is
  // replaced. A program given no standard descriptor grows it as it goes.
  for (int fd = 0; fd < 3 && n > 1; fd++) {
    int high = ::fcntl(fd, F_DUPFD, static_cast<int>(std::min<long>(n - 1, INT_MAX)));
    if (high >= 0) {
      ::close(high);
      return;
    }
    if (errno != EBADF) return;
  }
}

long fdlimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<long>(rl.rlim_cur);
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

bool makefolder(const std::string& dir) { return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST; }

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
