// Folder-mode behaviours, one row each, that no other test pinned: the
// names found and the outputs they get, -j at its edges, a NAME that is
// no file, and the mode of the folders -o makes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

struct program {
  std::string path, ext, done, notfound;
};
const program both[] = {{CMDMIGR, ".txt", "Command file converted", "Error opening input file"},
                        {CMDPRINT, ".prn", "Report written", "Command file not found"}};

const std::string pack = fx::str(fx::build(fx::packfile()));

void put(const fs::path& dir, const std::string& rel) {
  fs::create_directories((dir / rel).parent_path());
  fx::writefile(dir / rel, pack);
}

// ".OUT" and DONE stand for the program's extension and its message.
std::string subst(std::string s, const program& p) {
  for (auto at = s.find(".OUT"); at != std::string::npos; at = s.find(".OUT")) s.replace(at, 4, p.ext);
  for (auto at = s.find("DONE"); at != std::string::npos; at = s.find("DONE")) s.replace(at, 4, p.done);
  for (auto at = s.find("NOTFOUND"); at != std::string::npos; at = s.find("NOTFOUND")) s.replace(at, 8, p.notfound);
  return s;
}

// The log as it shows a path with '/' between its parts: on Windows the
// separator is a backslash, written as two, as every backslash is.
std::string logged(std::string s) {
#ifdef _WIN32
  for (auto at = s.find('/'); at != std::string::npos; at = s.find('/', at + 2)) s.replace(at, 1, "\\\\");
#endif
  return s;
}

fx::result folder(const program& p, std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), "-r");
  return fx::run(p.path, args, dir, "", fx::unchained);
}

struct rowcase {
  const char* name;
  std::vector<std::string> cmds;  // made with packfile()
  std::vector<std::string> args;  // after -r
  std::string log;
  std::vector<std::string> outputs;  // the files the run makes
  int status;
};

const rowcase rows[] = {
    {"a file named .cmd is found; a leading dot is no extension",
     {"t/.cmd"}, {"t"},
     "ok\tt/.cmd\tt/.cmd.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"t/.cmd.OUT"}, 0},
    {"a name that ends in cmd without the dot is not taken",
     {"t/a.cmd", "t/backup_cmd"}, {"t"},
     "ok\tt/a.cmd\tt/a.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"t/a.OUT"}, 0},
    {"a bare file NAME goes into DIR",
     {"a.cmd"}, {"-o", "out", "a.cmd"},
     "ok\ta.cmd\tout/a.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"out/a.OUT"}, 0},
    {"a name that begins with - after --",
     {"-f"}, {"--", "-f"},
     "ok\t-f\t-f.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"-f.OUT"}, 0},
    {"- is a NAME like any other, here one that does not exist",
     {"t/a.cmd"}, {"t", "-"},
     "ok\tt/a.cmd\tt/a.OUT\tDONE\nfailed\t-\t\tNOTFOUND\n2 files: 1 written, 1 failed, 0 skipped\n", {"t/a.OUT"}, 1},
    {"-j 9", {"t/a.cmd", "t/b.cmd"}, {"-j", "9", "t"},
     "ok\tt/a.cmd\tt/a.OUT\tDONE\nok\tt/b.cmd\tt/b.OUT\tDONE\n2 files: 2 written, 0 failed, 0 skipped\n",
     {"t/a.OUT", "t/b.OUT"}, 0},
    {"-j 100", {"t/a.cmd"}, {"-j", "100", "t"},
     "ok\tt/a.cmd\tt/a.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"t/a.OUT"}, 0},
    {"-j 256, the most", {"t/a.cmd"}, {"-j256", "t"},
     "ok\tt/a.cmd\tt/a.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"t/a.OUT"}, 0},
#ifndef _WIN32
    // A backslash is a byte of a name on POSIX, written \\ in the log.
    {"a backslash makes no folder",
     {"t/x\\y.cmd"}, {"t"},
     "ok\tt/x\\\\y.cmd\tt/x\\\\y.OUT\tDONE\n1 file: 1 written, 0 failed, 0 skipped\n", {"t/x\\y.OUT"}, 0},
#endif
};

TEST(Rows, NamesAndOptions) {
  for (const program& p : both) {
    for (const rowcase& c : rows) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      for (const auto& name : c.cmds) put(dir, name);
      auto r = folder(p, c.args, dir);
      EXPECT_EQ(r.out, logged(subst(c.log, p)));
      EXPECT_EQ(r.status, c.status);
      for (const auto& out : c.outputs) EXPECT_TRUE(fs::is_regular_file(dir / subst(out, p))) << out;
      for (const auto& name : c.cmds) EXPECT_EQ(fx::readfile(dir / name), pack) << name;
      EXPECT_FALSE(fs::exists(dir / "t" / "x")) << "a folder made from a part of a name";
    }
  }
}

#ifndef _WIN32
// The folders -o makes have the mode the umask leaves of 0777.
TEST(Rows, OutputFoldersFollowTheUmask) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    put(dir, "t/sub/a.cmd");
    auto r = fx::run("/bin/sh", {"-c", "umask 002; exec \"$0\" -r -o out/new t", p.path}, dir, "", fx::unchained);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* made : {"out", "out/new", "out/new/sub"}) {
      struct stat st;
      ASSERT_EQ(::stat((dir / made).c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_mode & 07777, 0775u) << made;
    }
  }
}
#endif

}  // namespace
