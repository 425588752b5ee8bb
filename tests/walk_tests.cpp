// The folder mode's walk: trees deeper than a path may be long, few
// descriptors, entries reached more than once, folders that change while
// the run holds them, and what it says when a folder cannot be had.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

struct program {
  std::string path, ext, done, dry, notfound, cannotopen;
};
const program both[] = {
    {CMDMIGR, ".txt", "Command file converted", "Command file would be converted", "Error opening input file",
     "Error opening output file"},
    {CMDPRINT, ".prn", "Report written", "Report would be written", "Command file not found",
     "Error opening output device"}};

const std::string pack = fx::str(fx::build(fx::packfile()));

// The program run by a shell that first sets the limit on descriptors
// (none: as the tests run), its log written to `log`.
int runlimited(const program& p, const std::string& limit, std::vector<std::string> args, const fs::path& dir,
               const std::string& log) {
  std::string script = (limit.empty() ? "" : "ulimit -n " + limit + " && ") + "exec \"$0\" \"$@\" >" + log;
  args.insert(args.begin(), {"-c", script, p.path, "-r"});
  return fx::run("/bin/sh", args, dir, "", fx::unchained).status;
}

#ifndef _WIN32
// A chain of `depth` folders "d" below `dir`/t, a command file a.cmd at
// each level; made through descriptors, as its paths are longer than a
// path may be.
void makechain(const fs::path& dir, int depth) {
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0777), 0);
  int at = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int level = 0; level <= depth; level++) {
    int f = ::openat(at, "a.cmd", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, pack.data(), pack.size()), static_cast<ssize_t>(pack.size()));
    ::close(f);
    if (level == depth) break;
    ASSERT_EQ(::mkdirat(at, "d", 0777), 0);
    int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(at);
    at = next;
  }
  ::close(at);
}

// Removes the tree `name` in `dir` a folder at a time through descriptors,
// which a removal by paths cannot do for a deep one.
void removetree(const fs::path& dir, const std::string& name) {
  int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  std::vector<std::string> down = {name};
  int cur = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  while (cur >= 0) {
    DIR* d = ::fdopendir(::dup(cur));
    std::string sub;
    std::vector<std::string> files;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      if (::fstatat(cur, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) sub = n;
      else files.push_back(n);
    }
    ::closedir(d);
    for (const auto& f : files) ::unlinkat(cur, f.c_str(), 0);
    if (!sub.empty()) {
      int next = ::openat(cur, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ::close(cur);
      cur = next;
      down.push_back(sub);
      continue;
    }
    // Empty: up one, and removed there.
    std::string gone = down.back();
    down.pop_back();
    int up = down.empty() ? ::dup(at) : ::openat(cur, "..", O_RDONLY | O_DIRECTORY);
    ::close(cur);
    ::unlinkat(up, gone.c_str(), AT_REMOVEDIR);
    if (down.empty()) {
      ::close(up);
      break;
    }
    cur = up;
  }
  ::close(at);
}

// A line of a log file that can hold lines of many kilobytes: its lines
// compared one by one with `expected(k)`, the count of lines returned.
template <typename want>
std::size_t comparelines(const fs::path& log, want expected) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  std::size_t k = 0;
  while (std::getline(in, line)) {
    std::string e = expected(k);
    if (line != e) {
      ADD_FAILURE() << "line " << k << ":\n" << line.substr(0, 300) << "\nwanted\n" << e.substr(0, 300);
      return k;
    }
    k++;
  }
  return k;
}

std::string repeated(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// A chain 10,000 folders deep, a command file at each level: every file
// is run, with descriptors plenty or few, and the log is the same. The
// walk and each thread reach a folder from the one they are in, so no
// call nests a level deeper for each folder.
TEST(FolderDeep, ChainOfTenThousandFoldersRunsEveryFile) {
  constexpr int depth = 10000;
  struct row {
    std::string limit;
    bool dry;
  };
  const row rows[] = {{"", false}, {"1024", false}, {"100", false}, {"100", true}};
  for (const program& p : both) {
    for (const row& r : rows) {
      SCOPED_TRACE(p.path + ": ulimit -n " + (r.limit.empty() ? "as given" : r.limit) + (r.dry ? ", -n" : ""));
      auto dir = fx::scratch();
      makechain(dir, depth);
      std::vector<std::string> args;
      if (r.dry) args.push_back("-n");
      args.push_back("t");
      int status = runlimited(p, r.limit, args, dir, "log");
      EXPECT_EQ(status, 0);
      const std::string& done = r.dry ? p.dry : p.done;
      std::size_t n = comparelines(dir / "log", [&](std::size_t k) {
        if (k == depth + 1)
          return std::to_string(depth + 1) + " files: " + std::to_string(depth + 1) +
                 (r.dry ? " would be written, 0 would fail, 0 skipped" : " written, 0 failed, 0 skipped");
        std::string at = "t/" + repeated("d/", static_cast<int>(k));
        return "ok\t" + at + "a.cmd\t" + at + "a" + p.ext + "\t" + done;
      });
      EXPECT_EQ(n, static_cast<std::size_t>(depth + 2));
      // The deepest output is there, and a dry run wrote none.
      int at = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
      for (int level = 0; level < depth && at >= 0; level++) {
        int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
      }
      ASSERT_GE(at, 0);
      EXPECT_EQ(::faccessat(at, ("a" + p.ext).c_str(), F_OK, 0) == 0, !r.dry);
      ::close(at);
      removetree(dir, "t");
    }
  }
}
#endif

}  // namespace
