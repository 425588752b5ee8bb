// Folder-mode behaviours, one row each, that no other test pinned: the
// names found and the outputs they get, -j at its edges, a NAME that is
// no file, what stands in an output's place, a NAME that cannot be
// examined, and the mode of the folders -o makes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"

namespace fs = std::filesystem;

namespace {

using fx::logged;

using fx::program, fx::both, fx::pack, fx::cut, fx::put, fx::subst, fx::folder;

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

struct placecase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // each path and its bytes; ".OUT" the program's
  std::function<void(const fs::path&, const program&)> make;  // links and modes, after the files
  std::vector<std::string> args;                              // after -r
  std::string log;
  int status;
  std::function<void(const fs::path&, const program&)> after;  // what must hold of the folder afterwards
  bool asuser = false;  // run as an ordinary user, whom permissions bind
};

// What stands in an output's place, and a NAME that cannot be examined:
// each decides the file's line before the command file is read.
TEST(Rows, OutputPlacesAndNamesThatCannotBeExamined) {
  const placecase cases[] = {
      // The place of the output is -o DIR itself, or a folder below it,
      // that is a file: the open message, before the command file is read.
      {"-o names a file and the command file is damaged",
       {{"t/a.cmd", cut}, {"plain", "x"}}, nullptr, {"-o", "plain", "t"},
       "failed\tt/a.cmd\tplain/a.OUT\tCANNOTOPEN\n1 file: 0 written, 1 failed, 0 skipped\n", 1,
       [](const fs::path& dir, const program&) { EXPECT_EQ(fx::readfile(dir / "plain"), "x"); }},
      {"an output folder below -o is a file and the command file is damaged",
       {{"t/a.cmd", pack}, {"t/sub/b.cmd", cut}, {"out/sub", "x"}}, nullptr, {"-o", "out", "t"},
       "ok\tt/a.cmd\tout/a.OUT\tDONE\nfailed\tt/sub/b.cmd\tout/sub/b.OUT\tCANNOTOPEN\n"
       "2 files: 1 written, 1 failed, 0 skipped\n", 1,
       [](const fs::path& dir, const program&) { EXPECT_EQ(fx::readfile(dir / "out" / "sub"), "x"); }},
#ifndef _WIN32
      // A link is an output that exists, whatever it leads to: an empty
      // file behind it is not an empty output, and is neither read nor
      // written.
      {"a symbolic link to an empty file in the output's place",
       {{"t/a.cmd", pack}, {"empty", ""}},
       [](const fs::path& dir, const program& p) { fs::create_symlink("../empty", dir / "t" / ("a" + p.ext)); },
       {"t"}, "skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it\n1 file: 0 written, 0 failed, 1 skipped\n", 0,
       [](const fs::path& dir, const program& p) {
         EXPECT_EQ(fs::read_symlink(dir / "t" / ("a" + p.ext)), "../empty");
         EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
       }},
      // An empty output counts as missing, even when it is the command
      // file itself: the file is loaded, and refused as too short.
      {"an empty output that is a hard link to its empty command file",
       {{"t/a.cmd", ""}},
       [](const fs::path& dir, const program& p) { fs::create_hard_link(dir / "t" / "a.cmd", dir / "t" / ("a" + p.ext)); },
       {"t"},
       "failed\tt/a.cmd\tt/a.OUT\tError reading command file (the file has 0 bytes, shorter than its 110-byte header)\n"
       "1 file: 0 written, 1 failed, 0 skipped\n", 1,
       [](const fs::path& dir, const program& p) {
         EXPECT_TRUE(fs::equivalent(dir / "t" / "a.cmd", dir / "t" / ("a" + p.ext)));
         EXPECT_EQ(fs::file_size(dir / "t" / "a.cmd"), 0u);
       }},
      // A NAME that cannot be examined, or whose folder cannot be opened,
      // has no output: its OUTPUT field is empty.
      {"a NAME whose path goes through a file",
       {{"plain", "x"}}, nullptr, {"plain/a.cmd"},
       "failed\tplain/a.cmd\t\tNOTFOUND\n1 file: 0 written, 1 failed, 0 skipped\n", 1, nullptr},
      {"a NAME in a folder that may not be searched",
       {{"closed/a.cmd", pack}},
       [](const fs::path& dir, const program&) { fs::permissions(dir / "closed", fs::perms::none); },
       {"closed/a.cmd"}, "failed\tclosed/a.cmd\t\tNOTFOUND\n1 file: 0 written, 1 failed, 0 skipped\n", 1,
       nullptr, true},
      {"a NAME in a folder that may be searched but not read",
       {{"unread/a.cmd", pack}},
       [](const fs::path& dir, const program&) {
         fs::permissions(dir / "unread", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
       },
       {"unread/a.cmd"}, "failed\tunread/a.cmd\t\tNOTFOUND\n1 file: 0 written, 1 failed, 0 skipped\n", 1,
       nullptr, true},
#endif
  };
  for (const program& p : both) {
    for (const placecase& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      for (const auto& [name, bytes] : c.files) {
        fs::create_directories((dir / subst(name, p)).parent_path());
        fx::writefile(dir / subst(name, p), bytes);
      }
      if (c.make) c.make(dir, p);
      fx::result r;
#ifndef _WIN32
      if (c.asuser) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-r");
        auto cmd = fx::asuser({p.path, args});
        if (!cmd) {
          std::cout << "skipped, " << fx::nouser << ": " << c.name << "\n";
          continue;
        }
        fs::permissions(dir, fs::perms::all);
        r = fx::run(cmd->program, cmd->args, dir, "", fx::unchained);
        for (const auto& e : fs::directory_iterator(dir))
          if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
      } else
#endif
        r = folder(p, c.args, dir);
      EXPECT_EQ(r.out, logged(subst(c.log, p)));
      EXPECT_EQ(r.status, c.status);
      for (const auto& [name, bytes] : c.files) EXPECT_EQ(fx::readfile(dir / subst(name, p)), bytes) << name;
      if (c.after) c.after(dir, p);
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
