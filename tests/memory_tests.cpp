// A folder run short of memory: the memory this program asks for fails at
// a chosen allocation, once or from then on, in a child process that runs
// the folder mode with a program of the test's own. Whichever allocation
// fails, the run ends, its log is whole and ends with the summary, and each
// output written has its line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folder.h"
#include "folderfixture.h"
#include "processes.h"

namespace fs = std::filesystem;

namespace {

// Allocations counted once `armed`; the `failat`th fails, and with
// `failrest` every one after it too.
std::atomic<bool> armed{false};
std::atomic<bool> failrest{false};
std::atomic<long> failat{0};
std::atomic<long> counted{0};
std::atomic<long> firststep{0};  // the allocations counted when the first file began

bool failnow() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  long k = counted.fetch_add(1) + 1;
  long at = failat.load();
  return k == at || (failrest.load() && k >= at);
}

void* allocate(std::size_t n) {
  if (failnow()) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* tryallocate(std::size_t n) noexcept {
  if (failnow()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return tryallocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return tryallocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Each file: a message made before its output (memory that fails there
// fails the file), the output put in place, then its message said (memory
// that fails there leaves the output whole and its message lost).
int step(const folderfile& f, workspace&, sink& say, bool, stepresult& r) {
  long none = 0;
  firststep.compare_exchange_strong(none, counted.load());
  ::close(f.cmdfd);
  std::string said = "Done " + f.spot.name + "\n";
  textfile tf;
  if (opentextat(tf, f.spot) != 0 || writetext(tf, "whole") != 0 || closetext(tf) != 0) return 1;
  r.placed = true;
  sinkwrite(say, said);
  return 0;
}

const folderprogram fake{"fake", ".out", "NOTFOUND", "CANNOTOPEN", "BINARY", step};

struct outcome {
  int raw = 0;      // the child's status as waitpid gives it
  std::string log;  // its standard output
  long allocations = 0;
  long firststep = 0;  // the allocations made before the first file began
};

// The folder mode over `names` in a child process, its standard output in
// `dir`/log, memory failing at the `at`th allocation (never when 0). An
// alarm ends a run that would never end.
outcome runchild(const fs::path& dir, const std::vector<std::string>& names, long at, bool rest) {
  std::fflush(nullptr);
  auto log = dir / "log", count = dir / "count";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    folderoptions o;
    o.jobs = 4;
    o.quiet = true;
    o.names = names;
    failat = at == 0 ? -1 : at;
    failrest = rest && at != 0;
    counted = 0;
    firststep = 0;
    armed = true;
    int status = foldermode(o, fake);
    armed = false;
    std::string n = std::to_string(counted.load()) + " " + std::to_string(firststep.load());
    int c = ::open(count.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (c >= 0 && ::write(c, n.data(), n.size()) < 0) status = 9;
    ::_exit(status);
  }
  outcome r;
  ::waitpid(pid, &r.raw, 0);
  r.log = fx::readfile(log);
  if (fs::exists(count)) {
    std::string c = fx::readfile(count);
    r.allocations = std::stol("0" + c);
    r.firststep = std::stol("0" + c.substr(c.find(' ') + 1));
  }
  fs::remove(count);
  return r;
}

using fx::lines;

// Checks one run over the files `files` (paths without .cmd, in the log's
// order): it ended by itself, 0 or 1; its log is a line for each file and
// the summary, or, where the plan found no memory, that message and a
// summary of no files; each `ok` file's output is there and whole, each
// `failed` one's is not; a file fails only for want of memory. A run that
// is not `whole` (memory failed while the walk went on) may have lines for
// some of the files only, in their order, which its summary counts.
// No more than `mostfailed` files fail: memory that fails once fails one
// file at most, whichever thread meets it, the others run by the rest.
void checkrun(const outcome& r, const std::vector<std::string>& files, bool whole, std::size_t mostfailed) {
  ASSERT_TRUE(WIFEXITED(r.raw)) << "ended by signal " << WTERMSIG(r.raw) << "; log:\n" << r.log;
  int status = WEXITSTATUS(r.raw);
  ASSERT_TRUE(status == 0 || status == 1) << status;
  ASSERT_TRUE(r.log.ends_with("\n")) << r.log;
  if (r.log == "Data memory allocation failed\n0 files: 0 written, 0 failed, 0 skipped\n") {
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f + ".out")) << f;
    EXPECT_EQ(status, 1);
    return;
  }
  auto l = lines(r.log);
  if (whole) {
    ASSERT_EQ(l.size(), files.size() + 1) << r.log;
  }
  // A walk cut short by memory says so after the lines of the files it
  // found, before their count, and the run fails.
  bool cut = l.size() >= 2 && l[l.size() - 2] == "Data memory allocation failed";
  if (cut) {
    EXPECT_FALSE(whole) << r.log;
    EXPECT_EQ(status, 1);
    l.erase(l.end() - 2);
  }
  std::size_t written = 0, failed = 0, next = 0;
  std::set<std::string> logged;
  for (std::size_t i = 0; i + 1 < l.size(); i++) {
    auto head = [&](const std::string& f) { return "\t" + fx::logged(f + ".cmd") + "\t" + fx::logged(f + ".out") + "\t"; };
    while (next < files.size() && !l[i].starts_with("ok" + head(files[next])) &&
           !l[i].starts_with("failed" + head(files[next])))
      next++;
    ASSERT_LT(next, files.size()) << "not a file's line, or out of order: " << l[i];
    const std::string& f = files[next++];
    logged.insert(f);
    std::string name = fs::path(f).filename().string();
    if (l[i] == "ok" + head(f) + "Done " + name + ".out" || l[i] == "ok" + head(f) + "Data memory allocation failed") {
      written++;
      EXPECT_EQ(fs::exists(f + ".out") ? fx::readfile(f + ".out") : "(none)", "whole") << l[i];
    } else {
      failed++;
      EXPECT_EQ(l[i], "failed" + head(f) + "Data memory allocation failed");
      EXPECT_FALSE(fs::exists(f + ".out")) << l[i];
    }
  }
  for (const auto& f : files) {
    if (logged.count(f) == 0) {
      EXPECT_FALSE(fs::exists(f + ".out")) << "an output without its line: " << f;
    }
  }
  std::size_t count = l.size() - 1;
  EXPECT_EQ(l.back(), std::to_string(count) + (count == 1 ? " file: " : " files: ") + std::to_string(written) +
                          " written, " + std::to_string(failed) + " failed, 0 skipped");
  EXPECT_EQ(status, failed == 0 && !cut ? 0 : 1) << r.log;
  EXPECT_LE(failed, mostfailed) << r.log;
}

// Every allocation of a run in turn fails: once, and from then on.
TEST(FolderMemory, EveryAllocationFailsInTurn) {
  auto dir = fx::scratch();
  std::vector<std::string> files;
  for (int d = 0; d < 3; d++)
    for (int i = 0; i < 4; i++) files.push_back((dir / "t" / ("d" + std::to_string(d)) / ("f" + std::to_string(i))).string());
  for (const auto& f : files) {
    fs::create_directories(fs::path(f).parent_path());
    fx::writefile(f + ".cmd", std::string("x"));
  }
  auto clear = [&] {
    for (const auto& f : files) fs::remove(f + ".out");
  };
  const std::vector<std::string> names = {(dir / "t").string()};
  outcome plain = runchild(dir, names, 0, false);
  {
    SCOPED_TRACE("no allocation fails");
    checkrun(plain, files, true, 0);
    EXPECT_EQ(plain.log.substr(plain.log.rfind('\n', plain.log.size() - 2) + 1), "12 files: 12 written, 0 failed, 0 skipped\n");
  }
  ASSERT_GT(plain.allocations, 0);
  // Each allocation at most a few hundred runs cover, with a step to suit.
  const long steps = std::max(1L, plain.allocations / 300);
  for (bool rest : {false, true}) {
    for (long at = 1; at <= plain.allocations + 1; at += steps) {
      SCOPED_TRACE("allocation " + std::to_string(at) + (rest ? " and every one after it" : " alone") + " of " +
                   std::to_string(plain.allocations));
      clear();
      bool planned = at > plain.firststep;
      checkrun(runchild(dir, names, at, rest), files, planned, planned && !rest ? 1 : files.size());
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
