// The ending signals: an interrupt with every file of a folder run in
// flight, signals ignored at start, SIGQUIT with temporary files of several
// runs or of a late one, old outputs kept by a run that dies, SIGTERM in the
// middle of a text written in place, and a failed write through standard
// output that leaves another run's temporary file to be removed. strace
// holds the programs where a case needs them held: it stops them whole
// (SIGSTOP) at a chosen call or keeps one thread at a call (delay_enter).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "processes.h"
#include "platform.h"
#include "temps.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

using fx::statusof, fx::stoppedthreads, fx::cannottrace, fx::starttraced, fx::stopat, fx::holdat, fx::when,
    fx::whenstopped, fx::finish, fx::heldend;

using fx::program, fx::migr, fx::print, fx::both, fx::pack, fx::put, fx::packout, fx::okline, fx::lines,
    fx::temporaries;

// A signal number's bit in a mask of /proc/PID/status (`field`: SigIgn ...).
bool inmask(pid_t pid, const std::string& field, int sig) {
  std::string status = fx::procfile("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find(field + ":");
  if (at == std::string::npos) return false;
  unsigned long long mask = std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
  return (mask >> (sig - 1) & 1) != 0;
}

// An interrupt that comes while every file left is in flight (the last one
// opened, the process stopped whole as it opens it) still ends the run as
// interrupted: the files end whole, their lines, then "interrupted: N of N
// files done", and the program ends by SIGINT.
TEST(FolderSignals, InterruptWithEveryFileInFlight) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct flightcase {
    const char* name;
    std::vector<std::string> files;  // without .cmd, in the log's order
    const char* jobs;
    std::string held;  // the command file opened when the process is stopped
  };
  const flightcase cases[] = {
      {"one file", {"t/a"}, "1", "a.cmd"},
      {"the second of two, the first done", {"t/a", "t/b"}, "2", "b.cmd"},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      for (const auto& n : c.files) put(dir, n + ".cmd", pack);
      auto t = starttraced(stopat(tracedir / "trace", "openat", c.held), {p.path, "-r", "-j", c.jobs, "t"}, dir,
                           tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      pid_t pid = whenstopped(t);
      ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
      ::kill(pid, SIGINT);
      ::kill(pid, SIGCONT);
      int raw = finish(t);
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << statusof(raw);
      std::string log;
      for (const auto& n : c.files) log += okline(p, n);
      auto count = std::to_string(c.files.size());
      EXPECT_EQ(t.log, log + "interrupted: " + count + " of " + count + " files done\n");
      EXPECT_EQ(fx::readfile(tracedir / "stderr"), "");
      for (const auto& n : c.files) EXPECT_EQ(fx::readfile(dir / (n + p.ext)), packout(p, n + ".cmd")) << n;
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// A signal ignored when the program starts (nohup, a shell's trap '') stays
// ignored: sent in the middle of the run, it changes nothing; the run ends
// with its summary and the status its files give.
TEST(FolderSignals, IgnoredAtStartStaysIgnored) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct ignoredcase {
    const char* name;
    int sig;
  };
  const ignoredcase cases[] = {{"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGQUIT", SIGQUIT}};
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      for (const char* n : {"t/a", "t/b", "t/c"}) put(dir, std::string(n) + ".cmd", pack);
      auto t = starttraced(stopat(tracedir / "trace", "openat", "b.cmd"), {p.path, "-r", "-j", "1", "t"}, dir,
                           tracedir / "stderr", {c.sig});
      ASSERT_GT(t.tracer, 0);
      pid_t pid = whenstopped(t);
      ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
      // By now the program has set up its handlers: the signal is still ignored.
      EXPECT_TRUE(inmask(pid, "SigIgn", c.sig));
      ::kill(pid, c.sig);
      ::kill(pid, SIGCONT);
      int raw = finish(t);
      EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << statusof(raw);
      EXPECT_EQ(t.log, okline(p, "t/a") + okline(p, "t/b") + okline(p, "t/c") + "3 files: 3 written, 0 failed, 0 skipped\n");
      EXPECT_EQ(fx::readfile(tracedir / "stderr"), "");
    }
  }
}

// SIGQUIT, which ends a run at once, while temporary files are there:
// those of two runs at once (each thread held as it would rename its
// temporary file into place), or that of the 280th of 300 files (each run
// before it has had its turn): every temporary file is removed, the
// outputs renamed into place before are whole, and the program ends by
// SIGQUIT.
TEST(FolderSignals, QuitLeavesNoTemporaryFile) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct quitcase {
    const char* name;
    std::vector<std::string> files;  // without .cmd, in the order one thread runs them
    std::vector<std::string> names;  // the NAMEs
    const char* jobs;
    int at;     // each thread is held at its at-th rename
    int held;   // the temporary files there while the threads are held
  };
  std::vector<std::string> many;
  for (int i = 0; i < 300; i++) many.push_back("t/f" + std::to_string(1000 + i));
  const quitcase cases[] = {
      {"the second of two files at -j 2", {"a/x", "b/y"}, {"a", "b"}, "2", 1, 2},
      {"the 280th of 300 files", many, {"t"}, "1", 280, 1},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      for (const auto& n : c.files) put(dir, n + ".cmd", pack);
      std::vector<std::string> words = {p.path, "-r", "-j", c.jobs};
      words.insert(words.end(), c.names.begin(), c.names.end());
      // New outputs are put in place by renameat2 (nothing may be there
      // yet); the hold outlasts any wait here.
      auto t = starttraced(holdat(tracedir / "trace", "renameat,renameat2", "", c.at), words, dir, tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      // Held means at the rename: a thread the tracer stops for a moment at
      // another call, with its temporary file there, is not; the outputs
      // before the held one are all in place by then.
      const int before = c.held == 1 ? c.at - 1 : 0;
      auto placedcount = [&] {
        int n = 0;
        for (const auto& f : c.files) n += fs::exists(dir / (f + p.ext));
        return n;
      };
      pid_t pid = when(t, [&](pid_t pid) {
        return stoppedthreads(pid).first >= c.held && static_cast<int>(temporaries(dir).size()) == c.held &&
               placedcount() == before;
      });
      ASSERT_GT(pid, 0) << "the run ended before it was held:\n" << t.log;
      ::kill(pid, SIGQUIT);
      int raw = heldend(t, pid);
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGQUIT) << statusof(raw);
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      // One thread runs the files in turn: those before the held one are
      // in place, whole; the held one and those after it are not.
      for (std::size_t i = 0; i < c.files.size(); i++) {
        auto out = dir / (c.files[i] + p.ext);
        bool placed = c.held == 1 && static_cast<int>(i) + 1 < c.at;
        EXPECT_EQ(fs::exists(out), placed) << c.files[i];
        if (placed) {
          EXPECT_EQ(fx::readfile(out), packout(p, c.files[i] + ".cmd")) << c.files[i];
        }
      }
      // No line is written after the signal: what came is whole lines.
      for (const auto& l : lines(t.log)) EXPECT_TRUE(l.starts_with("ok\t")) << l;
      EXPECT_TRUE(t.log.empty() || t.log.ends_with("\n"));
    }
  }
}

// With -f, SIGQUIT before the next file's output is replaced (as it is
// examined, as its first bytes are read to see whether it is a command file,
// or while its new output waits to be renamed over it) keeps that old
// output as it was, and leaves no temporary file; the output before it is
// the new one, whole.
TEST(FolderSignals, QuitKeepsTheNextOldOutput) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct momentcase {
    const char* name;
    std::vector<std::string> options;  // ".OUT" for the program's extension
    bool held;                         // held by the tracer: the signal is sent from here
  };
  const momentcase moments[] = {
      {"as it is examined", {"-P", "b.OUT", "-e", "trace=%%stat", "-e", "inject=%%stat:signal=SIGQUIT:when=1"}, false},
      {"as its first bytes are read", {"-P", "b.OUT", "-e", "trace=openat", "-e", "inject=openat:signal=SIGQUIT:when=1"},
       false},
      {"while its new output waits to be renamed over it",
       {"-e", "trace=renameat,renameat2", "-e", "inject=renameat,renameat2:delay_enter=120000000:when=2"}, true},
  };
  const std::string old = "old output, kept\r\n";
  for (const program& p : both) {
    for (const auto& m : moments) {
      SCOPED_TRACE(p.path + ": " + m.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      put(dir, "t/a.cmd", pack);
      put(dir, "t/b.cmd", pack);
      put(dir, "t/a" + p.ext, old);
      put(dir, "t/b" + p.ext, old);
      std::vector<std::string> options = {"-f", "-o", (tracedir / "trace").string()};
      for (auto o : m.options) {
        if (auto at = o.find(".OUT"); at != std::string::npos) o.replace(at, 4, p.ext);
        options.push_back(o);
      }
      auto t = starttraced(options, {p.path, "-r", "-f", "-j", "1", "t"}, dir, tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      int raw = 0;
      if (m.held) {
        pid_t pid = when(t, [&](pid_t pid) { return stoppedthreads(pid).first >= 1 && temporaries(dir).size() == 1; });
        ASSERT_GT(pid, 0) << "the run ended before it was held:\n" << t.log;
        ::kill(pid, SIGQUIT);
        raw = heldend(t, pid);
      } else {
        raw = finish(t);
      }
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGQUIT) << statusof(raw);
      EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), packout(p, "t/a.cmd"));
      EXPECT_EQ(fx::readfile(dir / "t" / ("b" + p.ext)), old);
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// SIGTERM in the middle of a single-file cmdmigr's text written in place
// (strace sends it at the second write into the file): in a folder where
// no new file may be made, and when the text is copied over another user's
// file in a sticky folder, which cannot be renamed over. The file is left
// empty, never partial; no temporary file is left; the program ends by
// SIGTERM.
TEST(Signals, TermInTheMiddleOfAnInPlaceWriteLeavesNothing) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct placecase {
    const char* name;
    std::string folder;
    fs::perms mode;
    bool othersfile;  // the file belongs to another user than the program's
  };
  const placecase cases[] = {
      {"a folder where no new file may be made", "shared", fs::perms::owner_read | fs::perms::owner_exec |
                                                               fs::perms::group_read | fs::perms::group_exec |
                                                               fs::perms::others_read | fs::perms::others_exec,
       false},
      {"another user's file in a sticky folder", "sticky", fs::perms::all | fs::perms::sticky_bit, true},
  };
  const std::string big = fx::str(fx::build(fx::longconstants()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.othersfile && ::geteuid() != 0) {
      std::cout << "skipped, needs the superuser to give the file to another user: " << c.name << "\n";
      continue;
    }
    auto dir = fx::scratch();
    fs::permissions(dir, fs::perms::all);
    fx::writefile(dir / "in.cmd", big);
    fs::permissions(dir / "in.cmd", fs::perms::all);
    fs::create_directory(dir / c.folder);
    const std::string target = c.folder + "/old.txt";
    fx::writefile(dir / target, std::string("old text\r\n"));
    ::chmod((dir / target).c_str(), 0666);
    fs::permissions(dir / c.folder, c.mode);
    auto trace = (dir / "trace").string();
    auto program = fx::reachable(CMDMIGR);
    auto cmd = fx::asuser({"/bin/sh",
                           {"-c", "ulimit -c 0; exec \"$0\" \"$@\" 2>said", *fx::strace(), "-o", trace, "-P", target, "-e",
                            "trace=write", "-e", "inject=write:signal=SIGTERM:when=2", program.value_or(""), "in.cmd",
                            target}});
    if (!cmd || !program) {
      std::cout << "skipped, " << fx::nouser << ": " << c.name << "\n";
      continue;
    }
    auto r = fx::run(cmd->program, cmd->args, dir);
    fs::permissions(dir / c.folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fx::readfile(dir / target), "");
    EXPECT_EQ(fx::listing(dir / c.folder), std::vector<std::string>{"old.txt"});
    // The signal came after two writes into the file, which had its
    // first bytes then.
    auto t = fx::readfile(trace);
    std::size_t writes = 0;
    for (const auto& l : lines(t))
      if (l.starts_with("write(") && l.find(" = -1 ") == std::string::npos) writes++;
    EXPECT_EQ(writes, 2u) << t;
  }
}

// A text written through standard output (the file standard output
// writes to named as the output) whose write fails is given up without
// touching what another run in the process holds: a signal that then ends
// the process still removes that run's temporary file. Here in a child
// process of the test's: a text being written into a temporary file, then
// one through standard output, which is a file opened read-only, so that
// its write fails; then SIGQUIT.
TEST(Signals, FailedWriteThroughStandardOutputLeavesOtherRunsGuarded) {
  auto dir = fx::scratch();
  fx::writefile(dir / "out.txt", std::string());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit nocore{0, 0};
    ::setrlimit(RLIMIT_CORE, &nocore);
    ::signal(SIGQUIT, SIG_DFL);
    const stemfor stem = [](std::string_view out) { return tempstem(out, "cmdmigr"); };
    textfile other;
    if (opentext(other, (dir / "other.txt").string(), stem) != 0 || writetext(other, "partial\r\n") != 0) ::_exit(10);
    int readonly = ::open((dir / "out.txt").c_str(), O_RDONLY);
    if (readonly < 0 || ::dup2(readonly, STDOUT_FILENO) < 0) ::_exit(11);
    textfile through;
    if (opentext(through, (dir / "out.txt").string(), stem) != 0 || !through.borrowed) ::_exit(12);
    if (writetext(through, "text\r\n") == 0) ::_exit(13);
    droptext(through);
    ::raise(SIGQUIT);
    ::_exit(14);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGQUIT) << statusof(raw);
  EXPECT_EQ(fx::listing(dir), std::vector<std::string>{"out.txt"});
}

#endif

}  // namespace
