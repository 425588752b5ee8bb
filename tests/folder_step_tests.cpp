// The folder mode run in this process with a program of the test's own, so
// that a step can run out of memory at a chosen point: before its output is
// made, and after the output is whole in its place; and so that what the
// folder mode leaves of the process's settings can be seen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <new>
#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "folder.h"

namespace fs = std::filesystem;

namespace {

// a.cmd: its output is put in place, then the memory for its messages runs
// out. b.cmd: the memory runs out before anything is made.
int outofmemory(const folderfile& f, workspace&, sink&, bool, stepresult& r) {
  if (f.spot.name == "b.out") throw std::bad_alloc();
  textfile tf;
  if (opentextat(tf, f.spot) != 0 || writetext(tf, "whole") != 0 || closetext(tf) != 0) return 1;
  r.placed = true;
  throw std::bad_alloc();
}

// Memory runs out at every third file (fN.cmd, N a multiple of 3): the
// threads that meet it leave the rest of their blocks to the others and
// end, one after another, while the others end blocks of their own.
int everythird(const folderfile& f, workspace&, sink&, bool, stepresult&) {
  ::close(f.cmdfd);
  if (std::stoi(f.spot.name.substr(1)) % 3 == 0) throw std::bad_alloc();
  return 0;
}

// The folder mode over `o` with standard output written to `log`.
int runlogged(const folderoptions& o, const folderprogram& p, const fs::path& log) {
  std::fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
  int status = foldermode(o, p);
  ::dup2(saved, 1);
  ::close(saved);
  return status;
}

}  // namespace

TEST(FolderStep, MemoryThatRunsOutAfterTheOutputIsInPlace) {
  auto dir = fx::scratch();
  fs::create_directories(dir / "t");
  std::string t = (dir / "t").string();
  fx::writefile(dir / "t" / "a.cmd", std::string("a"));
  fx::writefile(dir / "t" / "b.cmd", std::string("b"));
  folderoptions o;
  o.jobs = 1;
  o.quiet = true;
  o.names = {t};
  folderprogram p{"fake", ".out", "NOTFOUND", "CANNOTOPEN", "BINARY", outofmemory};
  EXPECT_EQ(runlogged(o, p, dir / "log"), 1);
  // The output of a.cmd is there and whole: its line says it was written
  // and that its messages were lost; b.cmd failed without an output.
  EXPECT_EQ(fx::readfile(dir / "log"), "ok\t" + t + "/a.cmd\t" + t + "/a.out\tData memory allocation failed\n" +
                                           "failed\t" + t + "/b.cmd\t" + t + "/b.out\tData memory allocation failed\n" +
                                           "2 files: 1 written, 1 failed, 0 skipped\n");
  EXPECT_EQ(fx::readfile(dir / "t" / "a.out"), "whole");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "t")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.cmd", "a.out", "b.cmd"}));
}

// However the threads that run short of memory end, every file gets its
// line: a block one of them gives back is run by another, and the log never
// takes the run for ended before its last file. Run many times over, as
// what it guards against is a matter of the moment each thread ends.
TEST(FolderStep, ThreadsShortOfMemoryLeaveEveryFileToTheOthers) {
  auto dir = fx::scratch();
  const int folders = 8, each = 40, files = folders * each;
  for (int i = 0; i < files; i++) {
    fs::create_directories(dir / "t" / ("d" + std::to_string(i % folders)));
    fx::writefile(dir / "t" / ("d" + std::to_string(i % folders)) / ("f" + std::to_string(i) + ".cmd"), std::string("x"));
  }
  folderoptions o;
  o.jobs = 8;
  o.quiet = true;
  o.names = {(dir / "t").string()};
  folderprogram p{"fake", ".out", "NOTFOUND", "CANNOTOPEN", "BINARY", everythird};
  const int failed = (files + 2) / 3;
  const std::string summary = std::to_string(files) + " files: " + std::to_string(files - failed) + " written, " +
                              std::to_string(failed) + " failed, 0 skipped\n";
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(runlogged(o, p, dir / "log"), 1);
    std::string log = fx::readfile(dir / "log");
    ASSERT_TRUE(log.ends_with(summary)) << log.substr(log.rfind('\n', log.size() - 2) + 1);
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), files + 1);
  }
}

#ifdef __GLIBC__
// The stack size that threads get when they ask for none.
std::size_t defaultstack() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (::pthread_getattr_default_np(&attr) != 0) return 0;
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
}

// The threads' stacks are the program's to choose where it starts its
// folder mode: a run leaves the default that other threads of the process
// get as it found it.
TEST(FolderStep, RunLeavesTheThreadsDefaultStackAlone) {
  auto dir = fx::scratch();
  fs::create_directories(dir / "t");
  for (int i = 0; i < 8; i++) fx::writefile(dir / "t" / ("f" + std::to_string(i) + ".cmd"), std::string("x"));
  folderoptions o;
  o.jobs = 4;
  o.quiet = true;
  o.names = {(dir / "t").string()};
  folderprogram p{"fake", ".out", "NOTFOUND", "CANNOTOPEN", "BINARY", everythird};
  std::size_t before = defaultstack();
  ASSERT_NE(before, 0u);
  EXPECT_EQ(runlogged(o, p, dir / "log"), 1);
  std::string log = fx::readfile(dir / "log");
  EXPECT_TRUE(log.ends_with("8 files: 5 written, 3 failed, 0 skipped\n")) << log;
  EXPECT_EQ(defaultstack(), before);
}
#endif
