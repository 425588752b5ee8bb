// How a folder run stops and ends: the log after a stop signal, whatever
// its reader does; a second signal; the files a stop leaves alone; the
// threads' end in trees of every shape; thread starts that fail; a report
// on the console redirected to a file when a signal comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "processes.h"

namespace fs = std::filesystem;

namespace {

using fx::drain, fx::statusof, fx::spawn, fx::ended, fx::cannottrace, fx::starttraced, fx::whenheld, fx::finish;
using fx::program, fx::migr, fx::print, fx::both, fx::pack, fx::put, fx::packout, fx::okline, fx::lines,
    fx::temporaries;

// The main thread of `pid` waits in a write (on a full pipe), seen so on
// five looks in a row; false when the process ended first.
bool whenwriting(pid_t pid) {
  const std::string want = std::to_string(SYS_write) + " ";
  for (int seen = 0; seen < 5;) {
    if (ended(pid)) return false;
    std::string call = fx::procfile("/proc/" + std::to_string(pid) + "/syscall");
    seen = call.starts_with(want) ? seen + 1 : 0;
    ::poll(nullptr, 0, 5);
  }
  return true;
}

// A tree of `count` command files in four folders below t, in the log's order.
std::vector<std::string> tree(const fs::path& dir, int count) {
  std::vector<std::string> names;
  for (int d = 0; d < 4; d++)
    for (int i = d; i < count; i += 4) names.push_back("t/d" + std::to_string(d) + "/f" + std::to_string(10000 + i));
  for (const auto& n : names) put(dir, n + ".cmd", pack);
  return names;
}

// A pipe whose reader is this process, one page long, so that a log of a
// few hundred lines fills it: [0] read, [1] write.
std::array<int, 2> smallpipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe(fds.data()) != 0) return fds;
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  return fds;
}

// Checks a log of a run over `names` that ends at a line's end: every line
// a file's, in order, each such file's output whole and no other output
// written unless `others`; the count of the files' lines.
std::size_t checklog(const program& p, const fs::path& dir, const std::vector<std::string>& names,
                     const std::vector<std::string>& l, bool others) {
  std::size_t next = 0;
  std::set<std::string> logged;
  for (const auto& line : l) {
    while (next < names.size() && line + "\n" != okline(p, names[next])) next++;
    if (next == names.size()) {
      ADD_FAILURE() << "out of order or not a file's line: " << line;
      return logged.size();
    }
    logged.insert(names[next++]);
  }
  for (const auto& n : names) {
    auto out = dir / (n + p.ext);
    bool there = fs::exists(out);
    if (there) {
      EXPECT_EQ(fx::readfile(out), packout(p, n + ".cmd")) << n;
    }
    if (!others || logged.count(n) != 0) {
      EXPECT_EQ(there, logged.count(n) != 0) << n;
    }
  }
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  return logged.size();
}

// A stop signal while the log's reader reads nothing: the log waits for it
// however long it takes, then has every done file's line and the
// "interrupted" line, and the program ends by the signal. The reader
// pauses for longer than a second after the signal before it reads on.
TEST(FolderStopping, SlowLogReaderGetsTheWholeLog) {
  struct slowcase {
    program p;
    int sig;
  };
  const slowcase cases[] = {{migr, SIGTERM}, {print, SIGTERM}, {migr, SIGINT}, {migr, SIGHUP}};
  const int count = 800;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.path + ": " + strsignal(c.sig));
    auto dir = fx::scratch();
    auto names = tree(dir, count);
    auto fds = smallpipe();
    ASSERT_GE(fds[0], 0);
    pid_t pid = spawn({c.p.path, "-r", "-j", "2", "t"}, dir, fds[1], dir / "stderr");
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(whenwriting(pid)) << "the run ended before its log filled the pipe";
    ::kill(pid, c.sig);
    ::poll(nullptr, 0, 1500);
    std::string log;
    while (drain(fds[0], log, 1000)) {
    }
    ::close(fds[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.sig) << statusof(raw);
    EXPECT_EQ(fx::readfile(dir / "stderr"), "");
    ASSERT_TRUE(log.ends_with("\n")) << log.substr(log.size() - std::min<std::size_t>(log.size(), 200));
    auto l = lines(log);
    ASSERT_GE(l.size(), 2u);
    std::string last = l.back();
    l.pop_back();
    std::size_t done = checklog(c.p, dir, names, l, false);
    EXPECT_EQ(done, l.size());
    EXPECT_EQ(last, "interrupted: " + std::to_string(done) + " of " + std::to_string(count) + " files done");
  }
}

// A second ending signal, after a stop signal, while the log's reader reads
// nothing: the run ends at once, by the second signal; no line is written
// after it (no "interrupted" line), the log ends at a line's end, no
// temporary file is left and every output there is whole.
TEST(FolderStopping, SecondSignalEndsTheRun) {
  const int seconds[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};
  const int count = 800;
  for (const program& p : both) {
    for (int second : seconds) {
      SCOPED_TRACE(p.path + ": SIGTERM, then " + strsignal(second));
      auto dir = fx::scratch();
      auto names = tree(dir, count);
      auto fds = smallpipe();
      ASSERT_GE(fds[0], 0);
      pid_t pid = spawn({p.path, "-r", "-j", "2", "t"}, dir, fds[1], dir / "stderr");
      ::close(fds[1]);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(whenwriting(pid)) << "the run ended before its log filled the pipe";
      ::kill(pid, SIGTERM);
      // Still waiting for the reader after the stop: the first signal did
      // not end the wait.
      EXPECT_TRUE(whenwriting(pid)) << "the log was given up after the first signal";
      ::kill(pid, second);
      int raw = 0;
      ::waitpid(pid, &raw, 0);
      std::string log;
      while (drain(fds[0], log, 1000)) {
      }
      ::close(fds[0]);
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == second) << statusof(raw);
      EXPECT_EQ(fx::readfile(dir / "stderr"), "");
      EXPECT_TRUE(log.ends_with("\n")) << log.substr(log.size() - std::min<std::size_t>(log.size(), 200));
      checklog(p, dir, names, lines(log.substr(0, log.rfind('\n') + 1)), true);
    }
  }
}

}  // namespace

namespace {

// A command file of `count` Moves, each with the T option (T/20), which
// the text form cannot carry: a notice each.
std::string manynotices(int count) {
  fx::cmdfile f;
  for (int i = 0; i < count; i++)
    f.recs.push_back({.func = 'M', .intype = ' ', .inloc = 1, .inlen = 2, .pad = 1, .outype = ' ', .outlen = 0x120});
  return fx::str(fx::build(f));
}

// Notices that find no memory are said to have found none: in a small
// address space (a range of limits, from below the 3 MiB the program is
// said to need, where it may not even start, to one where all goes well;
// the window where the notices find no memory lies between), cmdmigr says every notice
// and that the file is converted, exit 0, or says "Data memory allocation
// failed", exit 1; in the folder mode the file's line carries every notice,
// or that message, and the summary counts notices only where they are
// said. Never part of them, nor nothing with status 0.
TEST(Notices, ThoseWithoutMemorySaySo) {
  if (fx::dynamic(CMDMIGR)) GTEST_SKIP() << "a sanitizer build, whose runtime does not start in so little memory";
  const int count = 1000;
  std::string said, joined;
  for (int i = 1; i <= count; i++) {
    said += "\nCommand " + std::to_string(i) + ": the T option (T/20) is not carried\n";
    joined += "Command " + std::to_string(i) + ": the T option (T/20) is not carried; ";
  }
  auto dir = fx::scratch();
  put(dir, "t/many.cmd", manynotices(count));
  std::set<std::string> seen;
  for (int limit = 1000; limit <= 4000; limit += 50) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    fs::remove(dir / "out.txt");
    fs::remove(dir / "t" / "many.txt");
    auto single = fx::run("/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + "; exec \"$0\" t/many.cmd out.txt", CMDMIGR}, dir);
    // Below its floor the program may not start: it then says nothing, and
    // ends by a signal or by the C library's own fatal error (127).
    auto unstarted = [](const fx::result& r) { return (r.status > 128 || r.status == 127) && r.out.empty(); };
    if (limit < 3072 && unstarted(single)) continue;
    if (single.status == 0) {
      EXPECT_EQ(single.out, said + "\nCommand file converted\n");
      seen.insert("single said all");
    } else {
      EXPECT_EQ(single.status, 1);
      EXPECT_TRUE(single.out.ends_with("Data memory allocation failed\n")) << single.out.substr(0, 200);
      seen.insert("single without memory");
    }
    auto folder = fx::run("/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + "; exec \"$0\" -r -j 1 t", CMDMIGR}, dir);
    if (limit < 3072 && unstarted(folder)) continue;
    const std::string head = "\tt/many.cmd\tt/many.txt\t";
#ifdef CMDTOOLS_PLAIN_POSIX
    // The plain POSIX listing takes a stream of its own for each folder,
    // which memory may lack before the file is found.
    if (folder.out == "Data memory allocation failed\n0 files: 0 written, 0 failed, 0 skipped\n") {
      EXPECT_EQ(folder.status, 1);
      continue;
    }
#endif
    if (folder.out == "ok" + head + joined + "Command file converted\n1 file: 1 written, 0 failed, 0 skipped; 1 with notices\n") {
      EXPECT_EQ(folder.status, 0);
      seen.insert("folder said all");
    } else if (folder.out == "ok" + head + "Data memory allocation failed\n1 file: 1 written, 0 failed, 0 skipped\n") {
      EXPECT_EQ(folder.status, 0);
      EXPECT_TRUE(fs::exists(dir / "t" / "many.txt"));
      seen.insert("folder output whole, notices lost");
    } else {
      EXPECT_EQ(folder.out, "failed" + head + "Data memory allocation failed\n1 file: 0 written, 1 failed, 0 skipped\n");
      EXPECT_EQ(folder.status, 1);
      seen.insert("folder failed");
    }
  }
  // The range holds both ends.
  EXPECT_EQ(seen.count("single said all"), 1u);
  EXPECT_EQ(seen.count("folder said all"), 1u);
  for (const auto& s : seen) std::cout << "seen: " << s << "\n";
}

}  // namespace

namespace {

// `words` run by /bin/sh under a bound that kills a run that would never
// end, standard error kept.
fx::result bounded(const std::vector<std::string>& words, const fs::path& dir) {
  std::vector<std::string> args = {"-c", "exec timeout -s KILL 120 \"$0\" \"$@\""};
  args.insert(args.end(), words.begin(), words.end());
  return fx::runall("/bin/sh", args, dir, "", fx::unchained);
}

// A tree whose folders hold one command file among them, or none, at any
// depth: every run ends, with the file's line and the summary, whatever the
// number of threads. Each run is bounded: one that never ends is killed.
TEST(FolderEnd, TreesOfFewFilesEnd) {
  struct shape {
    const char* name;
    std::vector<std::string> folders;  // below t
    std::vector<std::string> files;    // below t, without .cmd
  };
  const shape shapes[] = {
      {"five folders and one file", {"a", "b", "c", "d", "e"}, {"c/x"}},
      {"five folders, the file at the top", {"a", "b", "c", "d", "e"}, {"x"}},
      {"five folders, the file in the last", {"a", "b", "c", "d", "e"}, {"e/x"}},
      {"five folders, one deep", {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e"}, {"a/b/c/d/e/x"}},
      {"forty folders and two files", {}, {"f31/y", "f7/x"}},
      {"five empty folders", {"a", "b", "c", "d", "e"}, {}},
      {"no folder, no file", {}, {}},
  };
  for (const program& p : both) {
    for (const auto& s : shapes) {
      for (const char* jobs : {"1", "2", "8", "64"}) {
        SCOPED_TRACE(p.path + ": " + s.name + ", -j " + jobs);
        auto dir = fx::scratch();
        fs::create_directories(dir / "t");
        for (const auto& f : s.folders) fs::create_directories(dir / "t" / f);
        if (std::string(s.name).starts_with("forty"))
          for (int i = 0; i < 40; i++) fs::create_directories(dir / "t" / ("f" + std::to_string(i)));
        std::string log;
        for (const auto& f : s.files) {
          put(dir, "t/" + f + ".cmd", pack);
          log += okline(p, "t/" + f);
        }
        std::size_t n = s.files.size();
        log += std::to_string(n) + (n == 1 ? " file: " : " files: ") + std::to_string(n) + " written, 0 failed, 0 skipped\n";
        auto r = bounded({p.path, "-r", "-j", jobs, "t"}, dir);
        ASSERT_NE(r.status, 128 + SIGKILL) << "the run never ended";
        EXPECT_EQ(r.out, log);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
      }
    }
  }
}

// A thread that cannot be started (the Kth start fails, EAGAIN) leaves the
// run the threads that could be: the files are run on the threads started,
// as many as there are, never all on the program's own thread (which only
// writes the log), and every file is done, in a tree of folders as in one
// folder.
TEST(FolderEnd, AFailedThreadStartLeavesTheOthers) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct startcase {
    const char* name;
    bool onefolder;
    int fails;            // the start that fails
    std::size_t threads;  // the threads that run files at least
  };
  const startcase cases[] = {
      {"four folders, the third start", false, 3, 2},
      {"one folder, the second start", true, 2, 1},
      {"one folder, the third start", true, 3, 2},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      std::vector<std::string> names;
      if (c.onefolder) {
        for (int i = 0; i < 160; i++) names.push_back("t/f" + std::to_string(10000 + i));
        for (const auto& n : names) put(dir, n + ".cmd", pack);
      } else {
        names = tree(dir, 160);
      }
      std::string log;
      for (const auto& n : names) log += okline(p, n);
      log += "160 files: 160 written, 0 failed, 0 skipped\n";
      auto trace = (tracedir / "trace").string();
      auto when = std::to_string(c.fails);
      auto r = bounded({*fx::strace(), "-f", "-o", trace, "-e", "trace=clone,clone3,openat", "-e",
                        "inject=clone3:error=EAGAIN:when=" + when, "-e", "inject=clone:error=EAGAIN:when=" + when, p.path,
                        "-r", "-j", "4", "t"},
                       dir);
      ASSERT_NE(r.status, 128 + SIGKILL) << "the run never ended";
      EXPECT_EQ(r.out, log);
      EXPECT_EQ(r.status, 0);
      // The threads that opened command files; the program's own is the
      // first the trace names.
      auto t = lines(fx::readfile(trace));
      ASSERT_FALSE(t.empty());
      const std::string main = t[0].substr(0, t[0].find(' '));
      std::set<std::string> openers;
      bool refused = false;
      for (const auto& l : t) {
        refused = refused || l.find("EAGAIN (Resource temporarily unavailable) (INJECTED)") != std::string::npos;
        if (l.find("openat(") != std::string::npos && l.find(".cmd\"") != std::string::npos && l.find(" = -1 ") == std::string::npos)
          openers.insert(l.substr(0, l.find(' ')));
      }
      EXPECT_TRUE(refused) << "no thread start was refused";
      EXPECT_GE(openers.size(), c.threads);
      EXPECT_EQ(openers.count(main), 0u) << "the program's own thread ran files";
    }
  }
}

// A stop signal that comes while a thread makes its checks of a file's
// output, before the file's command file is opened (the thread held by
// strace as it opens the old output to see what it is, with -f): that file is not
// converted, its old output stays, and it has no line, no line of an empty
// status either; the log ends with the files done.
TEST(FolderStopping, FileNotStartedAfterTheStop) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    for (const char* n : {"a", "b", "c"}) put(dir, std::string("t/") + n + ".cmd", pack);
    const std::string old = "old output\r\n";
    put(dir, "t/b" + p.ext, old);
    auto t = starttraced({"-f", "-o", (tracedir / "trace").string(), "-P", "b" + p.ext, "-e", "trace=openat", "-e",
                          "inject=openat:delay_enter=2000000:when=1"},
                         {p.path, "-r", "-f", "-j", "1", "t"}, dir, tracedir / "stderr");
    ASSERT_GT(t.tracer, 0);
    // The program, once a's output is in place: its one thread is then
    // held on its way to b.
    pid_t pid = whenheld(t, [&] { return fs::exists(dir / "t" / ("a" + p.ext)); });
    ASSERT_GT(pid, 0) << "the run ended before it was held";
    ::kill(pid, SIGINT);
    int raw = finish(t);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << statusof(raw);
    EXPECT_EQ(t.log, okline(p, "t/a") + "interrupted: 1 of 3 files done\n");
    EXPECT_EQ(fx::readfile(dir / "t" / ("b" + p.ext)), old);
    EXPECT_FALSE(fs::exists(dir / "t" / ("c" + p.ext)));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A log whose first write fails (strace fails it, ENOSPC; the log a file
// of the test's own) is not written to again: the file stays empty, the
// failure is named once on standard error, and the run stops short.
TEST(FolderStopping, NoLogWriteAfterAFailedOne) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    auto names = tree(dir, 2000);
    auto logname = tracedir / "log";
    fx::writefile(logname, "");
    int out = ::open(logname.c_str(), O_WRONLY);
    ASSERT_GE(out, 0);
    auto trace = (tracedir / "trace").string();
    pid_t tracer = spawn({*fx::strace(), "-f", "-o", trace, "-P", logname.string(), "-e", "trace=write", "-e",
                          "inject=write:error=ENOSPC:when=1", p.path, "-r", "-j", "2", "t"},
                         dir, out, tracedir / "stderr");
    ::close(out);
    ASSERT_GT(tracer, 0);
    int raw = 0;
    ::waitpid(tracer, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << statusof(raw);
    EXPECT_EQ(fx::readfile(logname), "");
    EXPECT_EQ(fx::readfile(tracedir / "stderr"), p.path.substr(p.path.rfind('/') + 1) + ": write error: " + std::strerror(ENOSPC) + "\n");
    std::size_t writes = 0;
    for (const auto& l : lines(fx::readfile(trace))) writes += l.find("write(1,") != std::string::npos;
    EXPECT_EQ(writes, 1u) << fx::readfile(trace);
    std::size_t written = 0;
    for (const auto& n : names) written += fs::exists(dir / (n + p.ext));
    EXPECT_LT(written, names.size() / 2);
  }
}

// A report on the console whose standard output is a file (`cmdprint F
// CON > out.txt`) is the console's, not a report file: a termination
// signal as the report is written (strace sends it at its write, the
// second one after the banner's) ends the program and leaves the file as
// written, banner and report.
TEST(FolderStopping, TermKeepsAConsoleReportRedirectedToAFile) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  auto dir = fx::scratch();
  put(dir, "in.cmd", pack);
  auto outname = dir / "out.txt";
  fx::writefile(outname, "");
  int out = ::open(outname.c_str(), O_WRONLY);
  ASSERT_GE(out, 0);
  pid_t tracer = spawn({*fx::strace(), "-o", (dir / "trace").string(), "-P", outname.string(), "-e", "trace=write", "-e",
                        "inject=write:signal=SIGTERM:when=2", CMDPRINT, "in.cmd", "CON"},
                       dir, out, dir / "stderr");
  ::close(out);
  ASSERT_GT(tracer, 0);
  int raw = 0;
  ::waitpid(tracer, &raw, 0);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << statusof(raw);
  EXPECT_EQ(fx::readfile(outname), fx::banner + fx::packreport("in.cmd"));
}

}  // namespace
