/*
 * Starts programs for tests, plain, under strace or on a pseudo-terminal, and watches them through
 * /proc and a pipe; on Windows it compiles to nothing. A traced run begins in starttraced, whose
 * traced record then passes through the waiting functions, which share its log, descriptor and
 * status. They poll in steps of a few milliseconds, emptying the pipe as they go so that a full
 * one can't block the program. A run is closed by finish, heldend or release, which reap the
 * tracer and close the pipe. The statuses kept are raw ones from waitpid, for statusof to decode.
 */
#include "processes.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "fixture.h"

namespace fx {

// False means end of file or a read error, so the caller should stop. A timeout or an interrupted
// call returns true with nothing appended.
bool drain(int fd, std::string& into, int ms) {
  pollfd pf{fd, POLLIN, 0};
  if (::poll(&pf, 1, ms) <= 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// A death by signal follows the shell's convention: SIGKILL, 9, gives 137.
int statusof(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// A process can vanish between being listed and being read, so a failed read counts as empty text.
std::string procfile(const std::filesystem::path& p) {
  try {
    return readfile(p);
  } catch (const std::exception&) {
    return "";
  }
}

std::vector<pid_t> childrenof(pid_t pid) {
  std::vector<pid_t> kids;
  std::string p = std::to_string(pid);
  std::string list = procfile("/proc/" + p + "/task/" + p + "/children");
  // The list is numbers split by single spaces. For "12 34 " the first pass uses 2 characters and
  // moves to 3, the second moves to 6, the size, and the loop ends.
  for (std::size_t at = 0; at < list.size();) {
    std::size_t used = 0;
    try {
      kids.push_back(static_cast<pid_t>(std::stol(list.substr(at), &used)));
    } catch (const std::exception&) {
      break;
    }
    at += used + 1;
  }
  return kids;
}

std::pair<int, int> stoppedthreads(pid_t pid) {
  int stopped = 0, all = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string stat = procfile(t.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so only
    // the last one marks its end. The state letter is two characters on.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    all++;
    // Linux shows 't' for a stop by a tracer and 'T' for a stop by a signal.
    stopped += stat[close + 2] == 't' || stat[close + 2] == 'T';
  }
  return {stopped, all};
}

bool allstopped(pid_t pid) {
  auto [stopped, all] = stoppedthreads(pid);
  // Without the check on all, a process that has gone would pass as stopped, 0 of 0.
  return all > 0 && stopped == all;
}

// A tracer also halts threads briefly at their calls, so the state alone proves little; the trace
// must also report a stop by a signal.
bool stoppedbysignal(pid_t pid, const std::filesystem::path& trace) {
  return allstopped(pid) && procfile(trace).find("--- stopped by SIG") != std::string::npos;
}

std::filesystem::path tracefile(const std::vector<std::string>& options) {
  auto o = std::find(options.begin(), options.end(), "-o");
  return o != options.end() && o + 1 != options.end() ? std::filesystem::path(*(o + 1)) : std::filesystem::path();
}

std::optional<std::string> cannottrace() {
  if (!strace()) return nostrace;
  if (dynamic(CMDMIGR) || dynamic(CMDPRINT))
    return "the programs are linked dynamically (a sanitizer build), whose runtimes make calls of their own";
  return std::nullopt;
}

// A zombie counts as ended, as does a process whose stat can't be read.
bool ended(pid_t pid) {
  std::string stat = procfile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Follows the first child at each level, so from a tracer it reaches the innermost program. With
// no children it returns pid itself.
pid_t lastchild(pid_t pid) {
  for (auto kids = childrenof(pid); !kids.empty(); kids = childrenof(pid)) pid = kids[0];
  return pid;
}

pid_t spawn(std::vector<std::string> words, const std::filesystem::path& dir, int out,
            const std::filesystem::path& err, bool group, const std::vector<int>& ignored) {
  std::vector<char*> argv;
  // The pointers lead into words, a copy owned by this call, which must not change before the
  // exec.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  auto in = err.parent_path() / ".stdin-spawn";
  writefile(in, "");
  // These strings are built before the fork, so the child needn't allocate memory.
  std::string where = dir.string(), errname = err.string(), inname = in.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (group) ::setpgid(0, 0);
    // Ignored signals and the signal mask survive an exec, so both are reset lest the program
    // inherit the test's own. The ignored list comes after and wins.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) ::signal(sig, SIG_DFL);
    for (int sig : ignored) ::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit nocore{0, 0};
    ::setrlimit(RLIMIT_CORE, &nocore);
    // Both files are opened before the chdir, so relative paths still refer to the caller's
    // directory.
    int e = ::open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int i = ::open(inname.c_str(), O_RDONLY);
    if (e < 0 || i < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
    ::dup2(i, 0);
    ::dup2(out, 1);
    ::dup2(e, 2);
    // The program has its three streams and nothing more of this process.
    for (int fd : {e, i, out})
      if (fd > 2) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first.
  if (group && pid > 0) ::setpgid(pid, pid);
  return pid;
}

namespace {

std::vector<std::string> injectat(const std::filesystem::path& trace, const std::string& calls,
                                  const std::string& name, const std::string& what, int when) {
  std::vector<std::string> o = {"-f", "-o", trace.string()};
  if (!name.empty()) o.insert(o.end(), {"-P", name});
  // For calls "write", what "signal=SIGSTOP" and when 2 this gives
  // "inject=write:signal=SIGSTOP:when=2".
  o.insert(o.end(), {"-e", "trace=" + calls, "-e", "inject=" + calls + ":" + what + ":when=" + std::to_string(when)});
  return o;
}

}  // namespace

std::vector<std::string> stopat(const std::filesystem::path& trace, const std::string& call, const std::string& name,
                                int when) {
  return injectat(trace, call, name, "signal=SIGSTOP", when);
}

std::vector<std::string> holdat(const std::filesystem::path& trace, const std::string& calls, const std::string& name,
                                int when) {
  // The delay is in microseconds, so the call is held for 120 seconds before it is entered.
  return injectat(trace, calls, name, "delay_enter=120000000", when);
}

traced starttraced(const std::vector<std::string>& options, const std::vector<std::string>& words,
                   const std::filesystem::path& dir, const std::filesystem::path& err,
                   const std::vector<int>& ignored) {
  // strace() must hold a value here, which cannottrace lets a caller check first.
  std::vector<std::string> line = {*strace()};
  line.insert(line.end(), options.begin(), options.end());
  line.insert(line.end(), words.begin(), words.end());
  int fds[2];
  // Close-on-exec keeps the pipe out of other programs; the copy dup2 makes as the child's stdout
  // doesn't carry the flag. The parent then closes its write end, or it would never see end of
  // file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  traced t;
  t.trace = tracefile(options);
  t.tracer = spawn(line, dir, fds[1], err, false, ignored);
  ::close(fds[1]);
  t.out = fds[0];
  if (t.tracer < 0) {
    ::close(t.out);
    t.out = -1;
    t.open = false;
    // Marked as ended, a failed start makes the waiting functions return at once, and no signal is
    // sent to pid -1, which would mean every process.
    t.ended = true;
  }
  return t;
}

namespace {

// Reads what the traced program wrote within a few milliseconds, or
// waits as long once its output has ended.
void look(traced& t) {
  if (t.open)
    t.open = drain(t.out, t.log, 5);
  else
    ::poll(nullptr, 0, 5);
}

// Whether the tracer has ended, its status kept.
bool reaped(traced& t) {
  if (!t.ended && ::waitpid(t.tracer, &t.status, WNOHANG) == t.tracer) t.ended = true;
  return t.ended;
}

// The rest of the traced program's output, once the tracer has ended.
void drainall(traced& t) {
  while (t.open) t.open = drain(t.out, t.log, 1000);
  if (t.out >= 0) ::close(t.out);
  // Lets release follow finish without closing the descriptor twice.
  t.out = -1;
}

}  // namespace

pid_t when(traced& t, const std::function<bool(pid_t)>& ready) {
  for (int seen = 0;;) {
    pid_t last = lastchild(t.tracer);
    if (last != t.tracer && ready(last)) {
      // The condition must hold in five looks running, since a stop seen once may be only a
      // passing one by the tracer. Any miss starts the count again.
      if (++seen == 5) return last;
    } else {
      seen = 0;
    }
    if (reaped(t)) return -1;
    look(t);
  }
}

pid_t whenstopped(traced& t) {
  return when(t, [&](pid_t pid) { return stoppedbysignal(pid, t.trace); });
}

pid_t whenheld(traced& t, const std::function<bool()>& ready, int threads) {
  return when(t, [&](pid_t pid) { return stoppedthreads(pid).first >= threads && ready(); });
}

int finish(traced& t, bool resume) {
  for (int seen = 0; !reaped(t);) {
    look(t);
    if (!resume) continue;
    pid_t last = lastchild(t.tracer);
    if (last != t.tracer && allstopped(last)) {
      // The same five looks keep SIGCONT for a program that stays stopped.
      if (++seen == 5) {
        ::kill(last, SIGCONT);
        seen = 0;
      }
    } else {
      seen = 0;
    }
  }
  drainall(t);
  return t.status;
}

int heldend(traced& t, pid_t pid) {
  for (;;) {
    std::string stat = procfile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    // The process has already gone, so the tracer's own status is returned instead.
    if (close == std::string::npos || close + 2 >= stat.size()) return finish(t);
    if (stat[close + 2] == 'Z') {
      std::vector<std::string> fields;
      for (std::size_t at = close + 2; at < stat.size();) {
        auto end = stat.find(' ', at);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
      }
      // The fields start at the state, the third in stat, so index 49 is the 52nd, the exit code
      // in waitpid's form. It is read while the zombie remains, before the tracer is killed.
      int code = fields.size() > 49 ? std::stoi(fields[49]) : -1;
      if (!t.ended) ::kill(t.tracer, SIGKILL);
      finish(t);
      return code;
    }
    look(t);
  }
}

std::string release(traced& t) {
  if (!t.ended) {
    ::kill(t.tracer, SIGKILL);
    ::waitpid(t.tracer, &t.status, 0);
    t.ended = true;
  }
  drainall(t);
  return t.log;
}

pid_t spawnonterminal(std::vector<std::string> words, const std::filesystem::path& dir, int& master,
                      const std::optional<std::filesystem::path>& out, bool raw) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string where = dir.string(), outname = out ? out->string() : "";
  // Raw settings turn off output processing, so a newline isn't shown as carriage return and
  // newline. Without raw the terminal keeps its defaults.
  termios settings{};
  ::cfmakeraw(&settings);
  master = -1;
  pid_t pid = ::forkpty(&master, nullptr, raw ? &settings : nullptr, nullptr);
  if (pid == 0) {
    // Only stdout goes to the file; stdin and stderr stay on the terminal.
    if (out) {
      int fd = ::open(outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 1);
    }
    if (::chdir(where.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid < 0 ? -1 : pid;
}

int endonterminal(pid_t pid, int master, std::string& shown) {
  int raw = 0;
  bool ended = false;
  for (;;) {
    std::size_t had = shown.size();
    if (!drain(master, shown, 200)) break;
    // Once the child is reaped, a read that brings nothing ends the loop, even if another process
    // still holds the terminal open. Testing this before waitpid leaves at least one more read for
    // the child's last output.
    if (ended && shown.size() == had) break;
    ended = ended || ::waitpid(pid, &raw, WNOHANG) == pid;
  }
  if (!ended) ::waitpid(pid, &raw, 0);
  ::close(master);
  return raw;
}

}  // namespace fx
#endif
