// The folder mode's walk: trees deeper than a path may be long, few
// descriptors, entries reached more than once, folders that change while
// the run holds them, and what it says when a folder cannot be had.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "platform.h"
#include "processes.h"

namespace fs = std::filesystem;

namespace {

using fx::program, fx::both, fx::pack, fx::cut, fx::cutwhy, fx::subst, fx::folder, fx::put;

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

#ifndef _WIN32
// A folder t with a command file, a link to it and a named pipe, all named
// *.cmd; and a link l.cmd beside t to its command file.
void linksandpipes(const fs::path& dir, const std::string& in) {
  put(dir, in + "/a.cmd");
  fs::create_symlink("a.cmd", dir / in / "l.cmd");
  ASSERT_EQ(::mkfifo((dir / in / "f.cmd").c_str(), 0666), 0);
}

// An entry is run and counted once however often the NAMEs reach it: a
// folder named again, or lying below another NAME, is walked once, and a
// NAME that is a link stands for the file it leads to.
TEST(FolderWalk, EntryReachedManyTimesHasOneLine) {
  struct row {
    const char* name;
    std::string in;                 // the folder of linksandpipes
    std::vector<std::string> args;  // after -r
    std::string log;
    std::vector<std::string> outputs, absent;
  };
  const std::string links = "failed\tt/f.cmd\t\tNOTFOUND\nskipped\tt/l.cmd\t\ta symbolic link, not followed\n";
  const row rows[] = {
      {"a folder named three times", "t", {"t", "t", "t"},
       "ok\tt/a.cmd\tt/a.OUT\tDONE\n" + links + "3 files: 1 written, 1 failed, 1 skipped\n", {"t/a.OUT"}, {}},
      {"a folder named under two spellings", "t", {"t", "./t/"},
       "ok\tt/a.cmd\tt/a.OUT\tDONE\n" + links + "3 files: 1 written, 1 failed, 1 skipped\n", {"t/a.OUT"}, {}},
      {"a folder named, then the one it lies in", "t/s", {"t/s", "t"},
       "ok\tt/s/a.cmd\tt/s/a.OUT\tDONE\nfailed\tt/s/f.cmd\t\tNOTFOUND\n"
       "skipped\tt/s/l.cmd\t\ta symbolic link, not followed\n3 files: 1 written, 1 failed, 1 skipped\n",
       {"t/s/a.OUT"}, {}},
      {"a link NAME after the folder that holds its file", "t", {"t", "l.cmd"},
       "ok\tt/a.cmd\tt/a.OUT\tDONE\n" + links + "3 files: 1 written, 1 failed, 1 skipped\n", {"t/a.OUT"}, {"l.OUT"}},
      {"a link NAME before the folder that holds its file", "t", {"l.cmd", "t"},
       "ok\tl.cmd\tl.OUT\tDONE\n" + links + "3 files: 1 written, 1 failed, 1 skipped\n", {"l.OUT"}, {"t/a.OUT"}},
      {"a link NAME named twice", "t", {"l.cmd", "l.cmd"},
       "ok\tl.cmd\tl.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"l.OUT"}, {"t/a.OUT"}},
  };
  for (const program& p : both) {
    for (const row& r : rows) {
      SCOPED_TRACE(p.path + ": " + r.name);
      auto dir = fx::scratch();
      linksandpipes(dir, r.in);
      fs::create_symlink(r.in + "/a.cmd", dir / "l.cmd");
      auto got = folder(p, r.args, dir);
      EXPECT_EQ(got.out, subst(r.log, p));
      EXPECT_EQ(got.status, r.log.find("failed\t") != std::string::npos ? 1 : 0);
      for (const auto& o : r.outputs) EXPECT_EQ(fx::readfile(dir / subst(o, p)).empty(), false) << o;
      for (const auto& o : r.absent) EXPECT_FALSE(fs::exists(dir / subst(o, p))) << o;
    }
  }
}

// An output name longer than its folder takes fails as the output that
// cannot be opened, in the dry run as in the real one, with -o or beside
// its command file (a NAME without an extension gets one added).
TEST(FolderWalk, OutputNameTooLongForItsFolder) {
  const std::string name(254, 'a');
  for (const program& p : both) {
    for (bool dry : {false, true}) {
      for (bool under : {false, true}) {
        SCOPED_TRACE(p.path + (dry ? " -n" : "") + (under ? " -o out" : ""));
        auto dir = fx::scratch();
        put(dir, name);
        std::vector<std::string> args;
        if (dry) args.push_back("-n");
        if (under) args.insert(args.end(), {"-o", "out"});
        args.push_back(name);
        auto got = folder(p, args, dir);
        std::string out = (under ? "out/" : "") + name + p.ext;
        EXPECT_EQ(got.out, "failed\t" + name + "\t" + out + "\t" + p.cannotopen + "\n1 file: " +
                               (dry ? "0 would be written, 1 would fail, 0 skipped\n" : "0 written, 1 failed, 0 skipped\n"));
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(fx::listing(dir), std::vector<std::string>{name});
      }
    }
  }
}

// -o DIR and the folders below it are made with the first output written
// into each: not for files that fail to load, nor for a run with none.
TEST(FolderWalk, OutputFoldersAreMadeOnlyForOutputsWritten) {
  struct row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, bytes
    std::vector<std::string> made;                           // folders there before the run
    std::string outdir;
    std::string log;
    std::vector<std::string> after;  // every path below "out" afterwards
  };
  const row rows[] = {
      {"only damaged files", {{"t/a.cmd", cut}, {"t/s/b.cmd", cut}}, {}, "out/x",
       "failed\tt/a.cmd\tout/x/a.OUT\t" + cutwhy + "\nfailed\tt/s/b.cmd\tout/x/s/b.OUT\t" + cutwhy +
           "\n2 files: 0 written, 2 failed, 0 skipped\n",
       {}},
      {"no files at all", {}, {"t/s"}, "out/x", "0 files: 0 written, 0 failed, 0 skipped\n", {}},
      {"one written beside a damaged one below", {{"t/c.cmd", pack}, {"t/s/b.cmd", cut}}, {}, "out/x",
       "ok\tt/c.cmd\tout/x/c.OUT\tDONE\nfailed\tt/s/b.cmd\tout/x/s/b.OUT\t" + cutwhy +
           "\n2 files: 1 written, 1 failed, 0 skipped\n",
       {"out/x", "out/x/c.OUT"}},
      {"DIR there, a folder below it not needed", {{"t/s/b.cmd", cut}, {"t/u/c.cmd", pack}}, {"out"}, "out",
       "failed\tt/s/b.cmd\tout/s/b.OUT\t" + cutwhy + "\nok\tt/u/c.cmd\tout/u/c.OUT\tDONE\n"
           "2 files: 1 written, 1 failed, 0 skipped\n",
       {"out/u", "out/u/c.OUT"}},
  };
  for (const program& p : both) {
    for (const row& r : rows) {
      SCOPED_TRACE(p.path + ": " + r.name);
      auto dir = fx::scratch();
      for (const auto& [path, bytes] : r.files) put(dir, path, bytes);
      for (const auto& m : r.made) fs::create_directories(dir / m);
      fs::create_directories(dir / "t");
      auto got = folder(p, {"-o", r.outdir, "t"}, dir);
      EXPECT_EQ(got.out, subst(r.log, p));
      EXPECT_EQ(got.status, r.log.find("failed\t") != std::string::npos ? 1 : 0);
      std::vector<std::string> after;
      if (fs::exists(dir / "out"))
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
          after.push_back(fs::relative(e.path(), dir).generic_string());
      std::sort(after.begin(), after.end());
      std::vector<std::string> want;
      for (const auto& a : r.after) want.push_back(subst(a, p));
      EXPECT_EQ(after, want);
    }
  }
}

// Folders that cannot be opened for want of descriptors say so: with room
// for only the folder named, each folder below it is "Too many open files".
TEST(FolderWalk, FoldersWithoutDescriptorsSaySo) {
  for (const program& p : both) {
    // A sanitizer's runtime needs descriptors of its own to start.
    if (fx::dynamic(p.path)) GTEST_SKIP() << "a sanitizer build: its runtime cannot start with four descriptors";
    for (bool dry : {false, true}) {
      SCOPED_TRACE(p.path + (dry ? " -n" : ""));
      auto dir = fx::scratch();
      put(dir, "v/s/x.cmd");
      put(dir, "v/u/y.cmd");
      // Descriptors the test's runner left open are closed first: the
      // program's are then 3 and up.
      std::vector<std::string> args = {"-c", "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4; exec \"$0\" \"$@\"",
                                       p.path, "-r"};
      if (dry) args.push_back("-n");
      args.push_back("v");
      auto got = fx::run("/bin/sh", args, dir, "", fx::unchained);
      EXPECT_EQ(got.out, std::string("failed\tv/s\t\tToo many open files\nfailed\tv/u\t\tToo many open files\n2 files: 0 ") +
                             (dry ? "would be written, 2 would fail, 0 skipped\n" : "written, 2 failed, 0 skipped\n"));
      EXPECT_EQ(got.status, 1);
    }
  }
}

// With -o, the output folders of a chain deeper than a path may be long are
// made a part at a time below DIR, each from the one above it.
TEST(FolderDeep, ChainUnderOutputFolder) {
  constexpr int depth = 3000;
  for (const program& p : both) {
    for (const std::string limit : {"", "100"}) {
      SCOPED_TRACE(p.path + ": ulimit -n " + (limit.empty() ? "as given" : limit));
      auto dir = fx::scratch();
      makechain(dir, depth);
      EXPECT_EQ(runlimited(p, limit, {"-o", "out/x", "t"}, dir, "log"), 0);
      std::size_t n = comparelines(dir / "log", [&](std::size_t k) {
        if (k == depth + 1)
          return std::to_string(depth + 1) + " files: " + std::to_string(depth + 1) + " written, 0 failed, 0 skipped";
        std::string below = repeated("d/", static_cast<int>(k));
        return "ok\tt/" + below + "a.cmd\tout/x/" + below + "a" + p.ext + "\t" + p.done;
      });
      EXPECT_EQ(n, static_cast<std::size_t>(depth + 2));
      int at = ::open((dir / "out/x").c_str(), O_RDONLY | O_DIRECTORY);
      for (int level = 0; level < depth && at >= 0; level++) {
        EXPECT_EQ(::faccessat(at, ("a" + p.ext).c_str(), F_OK, 0), 0) << level;
        int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
      }
      ASSERT_GE(at, 0);
      EXPECT_EQ(::faccessat(at, ("a" + p.ext).c_str(), F_OK, 0), 0);
      ::close(at);
      removetree(dir, "t");
      removetree(dir, "out");
    }
  }
}

// A table of descriptor limits and jobs: every file is written whatever
// the budget, none said to be missing or short of descriptors.
TEST(FolderWalk, EveryFileIsWrittenUnderFewDescriptors) {
  struct row {
    std::string limit, jobs;  // "" for the default number of jobs
  };
  const row rows[] = {{"40", ""}, {"64", ""}, {"40", "4"}, {"64", "4"}, {"64", "2"}, {"40", "1"}};
  for (const program& p : both) {
    for (const row& r : rows) {
      SCOPED_TRACE(p.path + ": ulimit -n " + r.limit + (r.jobs.empty() ? "" : " -j " + r.jobs));
      auto dir = fx::scratch();
      std::string log;
      // More folders than descriptors, so that the folders held must leave
      // room for the files.
      for (int d = 10; d < 90; d++) {
        for (int f = 0; f < 3; f++) {
          std::string at = "t/d" + std::to_string(d) + "/f" + std::to_string(f);
          put(dir, at + ".cmd");
          log += "ok\t" + at + ".cmd\t" + at + p.ext + "\t" + p.done + "\n";
        }
      }
      log += "240 files: 240 written, 0 failed, 0 skipped\n";
      std::vector<std::string> args;
      if (!r.jobs.empty()) args = {"-j", r.jobs};
      args.push_back("t");
      EXPECT_EQ(runlimited(p, r.limit, args, dir, "log"), 0);
      EXPECT_EQ(fx::readfile(dir / "log"), log);
      for (int d = 10; d < 90; d++)
        EXPECT_EQ(fx::listing(dir / "t" / ("d" + std::to_string(d))).size(), 6u) << d;
    }
  }
}

// What the run says of NAMEs and entries that are no command file to run:
// a path through a file (ENOTDIR), a link to a folder inside the tree, a
// NAME that is a link to a folder (followed, as given), an absolute NAME
// (its output beside it, wherever the run is).
TEST(FolderWalk, MessagesForWhatCannotBeRun) {
  struct row {
    const char* name;
    std::vector<std::string> args;  // after -r -n
    std::string log;
  };
  const row rows[] = {
      {"a path through a file", {"f.cmd/x.cmd"},
       "failed\tf.cmd/x.cmd\t\tNOTFOUND\n1 file: 0 would be written, 1 would fail, 0 skipped\n"},
      {"a file named as a folder", {"f.cmd/"},
       "failed\tf.cmd/\t\tNOTFOUND\n1 file: 0 would be written, 1 would fail, 0 skipped\n"},
      {"a link to a folder inside the tree", {"t"},
       "ok\tt/a.cmd\tt/a.OUT\tDRY\nskipped\tt/in.cmd\t\ta symbolic link, not followed\n"
       "2 files: 1 would be written, 0 would fail, 1 skipped\n"},
      {"a NAME that is a link to a folder", {"l"},
       "ok\tl/a.cmd\tl/a.OUT\tDRY\nskipped\tl/in.cmd\t\ta symbolic link, not followed\n"
       "2 files: 1 would be written, 0 would fail, 1 skipped\n"},
  };
  for (const program& p : both) {
    for (const row& r : rows) {
      SCOPED_TRACE(p.path + ": " + r.name);
      auto dir = fx::scratch();
      put(dir, "f.cmd");
      put(dir, "t/a.cmd");
      put(dir, "elsewhere/b.cmd");
      fs::create_symlink("../elsewhere", dir / "t" / "in.cmd");
      fs::create_symlink("../elsewhere", dir / "t" / "in");
      fs::create_symlink("t", dir / "l");
      std::vector<std::string> args = {"-n"};
      args.insert(args.end(), r.args.begin(), r.args.end());
      auto got = folder(p, args, dir);
      std::string want = subst(r.log, p);
      EXPECT_EQ(got.out, want);
      EXPECT_EQ(got.status, want.find("failed\t") != std::string::npos ? 1 : 0);
    }
  }
}

// An absolute NAME has its output beside it, not in the folder the run
// is started in; the folder of a name at the root is the root.
TEST(FolderWalk, AbsoluteNameOutputLiesBesideIt) {
  const std::pair<std::string, std::string> parents[] = {
      {"/x.cmd", "/"}, {"//x.cmd", "/"}, {"/a/x.cmd", "/a"}, {"a//x.cmd", "a"}, {"x.cmd", ""}, {"a/b/", "a/b"}};
  for (const auto& [path, up] : parents) EXPECT_EQ(parentof(path), up) << path;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto away = fx::scratch();
    put(dir, "x.cmd");
    std::string name = (dir / "x.cmd").string();
    std::string out = (dir / ("x" + p.ext)).string();
    auto got = folder(p, {name}, away);
    EXPECT_EQ(got.out, "ok\t" + name + "\t" + out + "\t" + p.done + "\n1 file: 1 written, 0 failed, 0 skipped\n");
    EXPECT_EQ(fx::readfile(out).empty(), false);
    EXPECT_EQ(fx::listing(away), std::vector<std::string>{});
  }
}

// Folders the run holds and checks while it runs: the named folder
// renamed (its files are still the run's, and their outputs go beside
// them, in the folder renamed), a folder below it swapped for another one
// (the other folder's files are never run, nor written into). The run
// stops (one thread) as it opens its first command file; the test changes
// the tree there. With room for every folder held and with descriptors so
// few that none is: then a folder met again is reached from the one the
// thread stands in, and checked to be the folder the walk found.
TEST(FolderHeld, FoldersChangedMidRun) {
  if (!fx::strace()) GTEST_SKIP() << fx::nostrace;
  struct row {
    const char* name;
    bool swap;          // t/s swapped for "other" (else t renamed t2)
    std::string limit;  // the limit on descriptors
    std::string log;
    std::vector<std::string> outputs;  // the outputs made, by where they are at the end
  };
  const row rows[] = {
      {"the named folder renamed, folders held", false, "1024",
       "ok\tt/a.cmd\tt/a.OUT\tDONE\nok\tt/s/x.cmd\tt/s/x.OUT\tDONE\nok\tt/s/y.cmd\tt/s/y.OUT\tDONE\n"
       "ok\tt/z.cmd\tt/z.OUT\tDONE\n4 files: 4 written, 0 failed, 0 skipped\n",
       {"t2/a.OUT", "t2/s/x.OUT", "t2/s/y.OUT", "t2/z.OUT"}},
      {"the named folder renamed, none held", false, "20",
       "ok\tt/a.cmd\tt/a.OUT\tDONE\nok\tt/s/x.cmd\tt/s/x.OUT\tDONE\nok\tt/s/y.cmd\tt/s/y.OUT\tDONE\n"
       "ok\tt/z.cmd\tt/z.OUT\tDONE\n4 files: 4 written, 0 failed, 0 skipped\n",
       {"t2/a.OUT", "t2/s/x.OUT", "t2/s/y.OUT", "t2/z.OUT"}},
      {"a folder swapped for another, folders held", true, "1024",
       "ok\tt/a.cmd\tt/a.OUT\tDONE\nok\tt/s/x.cmd\tt/s/x.OUT\tDONE\nok\tt/s/y.cmd\tt/s/y.OUT\tDONE\n"
       "ok\tt/z.cmd\tt/z.OUT\tDONE\n4 files: 4 written, 0 failed, 0 skipped\n",
       {"t/a.OUT", "s-old/x.OUT", "s-old/y.OUT", "t/z.OUT"}},
      {"a folder swapped for another, none held", true, "20",
       "ok\tt/a.cmd\tt/a.OUT\tDONE\nfailed\tt/s/x.cmd\tt/s/x.OUT\tNOTFOUND\n"
       "failed\tt/s/y.cmd\tt/s/y.OUT\tNOTFOUND\nok\tt/z.cmd\tt/z.OUT\tDONE\n4 files: 2 written, 2 failed, 0 skipped\n",
       {"t/a.OUT", "t/z.OUT"}},
  };
  for (const program& p : both) {
    if (fx::dynamic(p.path)) GTEST_SKIP() << "a sanitizer build: the stops are not where the test puts them";
    for (const row& r : rows) {
      SCOPED_TRACE(p.path + ": " + r.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      for (const char* f : {"t/a.cmd", "t/s/x.cmd", "t/s/y.cmd", "t/z.cmd", "other/x.cmd", "other/y.cmd"}) put(dir, f);
      auto trace = tracedir / "trace";
      std::string script = "ulimit -n " + r.limit + " && exec \"$0\" \"$@\"";
      auto t = fx::starttraced(fx::stopat(trace, "openat", "a.cmd"),
                               {"/bin/sh", "-c", script, p.path, "-r", "-j", "1", "t"}, dir, tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      pid_t pid = fx::whenstopped(t);
      ASSERT_GT(pid, 0) << "the run ended before it was stopped";
      if (r.swap) {
        fs::rename(dir / "t/s", dir / "s-old");
        fs::rename(dir / "other", dir / "t/s");
      } else {
        fs::rename(dir / "t", dir / "t2");
      }
      ::kill(pid, SIGCONT);
      int raw = fx::finish(t);
      ASSERT_TRUE(WIFEXITED(raw)) << fx::statusof(raw);
      EXPECT_EQ(t.log, subst(r.log, p));
      std::vector<std::string> made;
      for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == p.ext) made.push_back(fs::relative(e.path(), dir).generic_string());
      std::sort(made.begin(), made.end());
      std::vector<std::string> want;
      for (const auto& o : r.outputs) want.push_back(subst(o, p));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(made, want);
    }
  }
}
#endif

}  // namespace
