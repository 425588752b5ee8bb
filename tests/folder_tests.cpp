// The folder mode of both programs end to end (`-r`): the names found and
// the names of their outputs, -j at its edges, what stands in an output's
// place, NAMEs that cannot be examined, the mode of the folders -o makes,
// what is never overwritten (binary command files not even with -f), -u, collisions and files met twice, the dry run and what it
// predicts, the log and its summary, links, folders that cannot be read, a
// log that cannot be written, interrupts (in a shell loop too) and the
// other ending signals, links and named pipes in an output's place, outputs
// planted and folders swapped for links while a run goes on (the run held
// still by strace at a chosen call), a small address space, few
// descriptors, a rerun after a kill, the progress line, the options
// wherever they stand and the usage errors.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "processes.h"

namespace fs = std::filesystem;

namespace {

using fx::packfile, fx::packtext, fx::packreport, fx::cleared, fx::logged;
#ifndef _WIN32
using fx::stoppedbysignal, fx::childrenof, fx::drain, fx::statusof, fx::cannottrace, fx::spawn, fx::traced,
    fx::starttraced, fx::stopat, fx::whenstopped, fx::finish;
#endif

using fx::program, fx::migr, fx::print, fx::both, fx::pack, fx::cut, fx::cutwhy, fx::packout, fx::okline, fx::at,
    fx::put, fx::utf8, fx::contents, fx::files, fx::lines, fx::joined, fx::subst, fx::native, fx::forprogram, fx::folder,
    fx::temporaries;

struct namingcase {
  const char* name;
  std::vector<std::string> cmds;  // made with packfile()
  std::vector<std::string> args;  // after -r
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> made;  // each output and its command file as shown
};

const namingcase namingcases[] = {
    {"beside",
     {"t/a.cmd", "t/sub/b.cmd"},
     {"t"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/sub/b.cmd\tt/sub/b.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}, {"t/sub/b.OUT", "t/sub/b.cmd"}}},
    {"folder named with a separator at its end",
     {"t/a.cmd"},
     {"t/"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}}},
    {"mirrored under -o, its folders made",
     {"t/a.cmd", "t/sub/deep/b.cmd"},
     {"-o", "out/x", "t"},
     {"ok\tt/a.cmd\tout/x/a.OUT\tDONE", "ok\tt/sub/deep/b.cmd\tout/x/sub/deep/b.OUT\tDONE",
      "2 files: 2 written, 0 failed, 0 skipped"},
     {{"out/x/a.OUT", "t/a.cmd"}, {"out/x/sub/deep/b.OUT", "t/sub/deep/b.cmd"}}},
    {"-o as one option word",
     {"t/a.cmd"},
     {"-oout", "t"},
     {"ok\tt/a.cmd\tout/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"out/a.OUT", "t/a.cmd"}}},
    {"files named are taken whatever their names",
     {"t/data.bin", "plain", "t/a.cmd"},
     {"t/data.bin", "plain"},
     {"ok\tt/data.bin\tt/data.OUT\tDONE", "ok\tplain\tplain.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"},
     {{"t/data.OUT", "t/data.bin"}, {"plain.OUT", "plain"}}},
    {"a file NAME goes straight into DIR",
     {"t/sub/b.cmd"},
     {"-o", "out", "t/sub/b.cmd"},
     {"ok\tt/sub/b.cmd\tout/b.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"out/b.OUT", "t/sub/b.cmd"}}},
    {"only files ending in .cmd are found in a folder",
     {"t/a.cmd", "t/notes.dat", "t/cmd", "t/a.cmdx", "t/sub/noext"},
     {"t"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}}},
    {"a folder whose name ends in .cmd is searched, not taken",
     {"t/x.cmd/y.cmd"},
     {"t"},
     {"ok\tt/x.cmd/y.cmd\tt/x.cmd/y.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/x.cmd/y.OUT", "t/x.cmd/y.cmd"}}},
    {"the last extension replaced, or one added",
     {"t/x.tar.cmd", "d.v1/plain"},
     {"t", "d.v1/plain"},
     {"ok\tt/x.tar.cmd\tt/x.tar.OUT\tDONE", "ok\td.v1/plain\td.v1/plain.OUT\tDONE",
      "2 files: 2 written, 0 failed, 0 skipped"},
     {{"t/x.tar.OUT", "t/x.tar.cmd"}, {"d.v1/plain.OUT", "d.v1/plain"}}},
    {".cmd in any letter case",
     {"t/A.CMD", "t/b.Cmd", "t/c.cMd"},
     {"t"},
     {"ok\tt/A.CMD\tt/A.OUT\tDONE", "ok\tt/b.Cmd\tt/b.OUT\tDONE", "ok\tt/c.cMd\tt/c.OUT\tDONE",
      "3 files: 3 written, 0 failed, 0 skipped"},
     {{"t/A.OUT", "t/A.CMD"}, {"t/b.OUT", "t/b.Cmd"}, {"t/c.OUT", "t/c.cMd"}}},
#ifndef _WIN32
    // On Windows a.cmd and a.CMD are one file.
    {"a.cmd and a.CMD: the second in byte order fails",
     {"t/a.cmd", "t/a.CMD"},
     {"t"},
     {"ok\tt/a.CMD\tt/a.OUT\tDONE", "failed\tt/a.cmd\tt/a.OUT\tt/a.OUT is the output of t/a.CMD too",
      "2 files: 1 written, 1 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.CMD"}}},
#endif
    {"two folders into one DIR",
     {"one/a.cmd", "two/a.cmd", "two/b.cmd"},
     {"-o", "out", "one", "two"},
     {"ok\tone/a.cmd\tout/a.OUT\tDONE", "failed\ttwo/a.cmd\tout/a.OUT\tout/a.OUT is the output of one/a.cmd too",
      "ok\ttwo/b.cmd\tout/b.OUT\tDONE", "3 files: 2 written, 1 failed, 0 skipped"},
     {{"out/a.OUT", "one/a.cmd"}, {"out/b.OUT", "two/b.cmd"}}},
    {"an output that is a command file of the run",
     {"t/a.cmd", "t/a.OUT"},
     {"t", "t/a.OUT"},
     {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run",
      "skipped\tt/a.OUT\tt/a.OUT\tt/a.OUT is a command file of this run", "2 files: 0 written, 0 failed, 2 skipped"},
     {}},
    // Names alike for more bytes than the walk's sort compares at once.
    {"byte order where names differ late, or where a folder's name ends",
     {"t/averyveryverylongname0.cmd", "t/averyveryverylongname/c.cmd", "t/averyveryverylongname-b.cmd",
      "t/averyveryverylongname-a.cmd", "t/ab0.cmd", "t/ab/x.cmd", "t/ab.cmd", "t/ab-.cmd"},
     {"t"},
     {"ok\tt/ab-.cmd\tt/ab-.OUT\tDONE", "ok\tt/ab.cmd\tt/ab.OUT\tDONE", "ok\tt/ab/x.cmd\tt/ab/x.OUT\tDONE",
      "ok\tt/ab0.cmd\tt/ab0.OUT\tDONE", "ok\tt/averyveryverylongname-a.cmd\tt/averyveryverylongname-a.OUT\tDONE",
      "ok\tt/averyveryverylongname-b.cmd\tt/averyveryverylongname-b.OUT\tDONE",
      "ok\tt/averyveryverylongname/c.cmd\tt/averyveryverylongname/c.OUT\tDONE",
      "ok\tt/averyveryverylongname0.cmd\tt/averyveryverylongname0.OUT\tDONE", "8 files: 8 written, 0 failed, 0 skipped"},
     {{"t/ab-.OUT", "t/ab-.cmd"}, {"t/ab.OUT", "t/ab.cmd"}, {"t/ab/x.OUT", "t/ab/x.cmd"}, {"t/ab0.OUT", "t/ab0.cmd"},
      {"t/averyveryverylongname-a.OUT", "t/averyveryverylongname-a.cmd"},
      {"t/averyveryverylongname-b.OUT", "t/averyveryverylongname-b.cmd"},
      {"t/averyveryverylongname/c.OUT", "t/averyveryverylongname/c.cmd"},
      {"t/averyveryverylongname0.OUT", "t/averyveryverylongname0.cmd"}}},
    // The folder lies after a.OUT! in the listing's order: it is found all
    // the same, and -f does not replace a folder.
    {"a folder in an output's place, beyond a name that continues it",
     {"t/a.cmd", "t/a.OUT!", "t/a.OUT/y.cmd"},
     {"-f", "t"},
     {"failed\tt/a.cmd\tt/a.OUT\tCANNOTOPEN", "ok\tt/a.OUT/y.cmd\tt/a.OUT/y.OUT\tDONE",
      "2 files: 1 written, 1 failed, 0 skipped"},
     {{"t/a.OUT/y.OUT", "t/a.OUT/y.cmd"}}},
    {"a command file named like an output, given first",
     {"t/b.cmd", "t/b.OUT"},
     {"t/b.OUT", "t"},
     {"skipped\tt/b.OUT\tt/b.OUT\tt/b.OUT is a command file of this run",
      "skipped\tt/b.cmd\tt/b.OUT\tt/b.OUT is a command file of this run", "2 files: 0 written, 0 failed, 2 skipped"},
     {}},
    {"a file named .cmd is found; a leading dot is no extension",
     {"t/.cmd"},
     {"t"},
     {"ok\tt/.cmd\tt/.cmd.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/.cmd.OUT", "t/.cmd"}}},
    {"a name that ends in cmd without the dot is not taken",
     {"t/a.cmd", "t/backup_cmd"},
     {"t"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}}},
    {"a bare file NAME goes into DIR",
     {"a.cmd"},
     {"-o", "out", "a.cmd"},
     {"ok\ta.cmd\tout/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"out/a.OUT", "a.cmd"}}},
    {"a name that begins with - after --",
     {"-f"},
     {"--", "-f"},
     {"ok\t-f\t-f.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"-f.OUT", "-f"}}},
    {"- is a NAME like any other, here one that does not exist",
     {"t/a.cmd"},
     {"t", "-"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "failed\t-\t\tNOTFOUND", "2 files: 1 written, 1 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}}},
    {"-j 9",
     {"t/a.cmd", "t/b.cmd"},
     {"-j", "9", "t"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/b.cmd\tt/b.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}, {"t/b.OUT", "t/b.cmd"}}},
    {"-j 100",
     {"t/a.cmd"},
     {"-j", "100", "t"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}}},
    {"-j 256, the most",
     {"t/a.cmd"},
     {"-j256", "t"},
     {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/a.OUT", "t/a.cmd"}}},
#ifndef _WIN32
    // A backslash is a byte of a name on POSIX, written \\ in the log, and
    // so in the title of a report, which names the command file as the log
    // line does.
    {"a backslash makes no folder",
     {"t/x\\y.cmd"},
     {"t"},
     {"ok\tt/x\\\\y.cmd\tt/x\\\\y.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
     {{"t/x\\y.OUT", "t/x\\\\y.cmd"}}},
#endif
};

TEST(Folder, NamingTable) {
  for (const program& p : both) {
    for (const namingcase& c : namingcases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      std::set<std::string> expected;
      for (const auto& name : c.cmds) {
        put(dir, subst(name, p), pack);
        expected.insert(subst(name, p));
      }
      std::vector<std::string> args;
      for (const auto& a : c.args) args.push_back(native(subst(a, p)));
      auto r = folder(p, args, dir);
      EXPECT_EQ(r.out, joined(forprogram(c.log, p)));
      EXPECT_EQ(r.status, c.log.back().find(" 0 failed") != std::string::npos ? 0 : 1);
      for (const auto& [out, shown] : c.made) {
        EXPECT_EQ(fx::readfile(at(dir, subst(out, p))), packout(p, logged(subst(shown, p)))) << out;
        expected.insert(subst(out, p));
      }
      EXPECT_EQ(files(dir), expected);
      for (const auto& name : c.cmds) EXPECT_EQ(fx::readfile(at(dir, subst(name, p))), pack) << name;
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
TEST(Folder, OutputPlacesAndNamesThatCannotBeExamined) {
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
TEST(Folder, OutputFoldersFollowTheUmask) {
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

// A non-empty output is kept and its file skipped, unless -f replaces it
// whole; an empty one counts as missing.
TEST(Folder, NothingOverwrittenWithoutForce) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    for (const char* name : {"t/a.cmd", "t/b.cmd", "t/c.cmd", "t/sub/d.cmd"}) put(dir, name, pack);
    // Longer than the new output: a replacement that does not empty it first leaves its end.
    const std::string old(5000, 'o');
    put(dir, "t/a" + p.ext, old);
    put(dir, "t/b" + p.ext, "");
    put(dir, "t/sub/d" + p.ext, "x");
    auto r = folder(p, {"t"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it",
                                        "ok\tt/b.cmd\tt/b.OUT\tDONE", "ok\tt/c.cmd\tt/c.OUT\tDONE",
                                        "skipped\tt/sub/d.cmd\tt/sub/d.OUT\tt/sub/d.OUT exists; -f replaces it",
                                        "4 files: 2 written, 0 failed, 2 skipped"}),
                               p));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), old);
    EXPECT_EQ(fx::readfile(dir / "t" / ("b" + p.ext)), packout(p, logged("t/b.cmd")));
    EXPECT_EQ(fx::readfile(dir / "t" / ("c" + p.ext)), packout(p, logged("t/c.cmd")));
    EXPECT_EQ(fx::readfile(dir / "t" / "sub" / ("d" + p.ext)), "x");

    for (const auto& force : {"-f", "--force"}) {
      put(dir, "t/a" + p.ext, old);
      r = folder(p, {force, "t"}, dir);
      EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/b.cmd\tt/b.OUT\tDONE",
                                          "ok\tt/c.cmd\tt/c.OUT\tDONE", "ok\tt/sub/d.cmd\tt/sub/d.OUT\tDONE",
                                          "4 files: 4 written, 0 failed, 0 skipped"}),
                                 p))
          << force;
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), packout(p, logged("t/a.cmd")));
      EXPECT_EQ(fx::readfile(dir / "t" / "sub" / ("d" + p.ext)), packout(p, logged("t/sub/d.cmd")));
      EXPECT_EQ(files(dir), (std::set<std::string>{"t/a.cmd", "t/a" + p.ext, "t/b.cmd", "t/b" + p.ext, "t/c.cmd",
                                                   "t/c" + p.ext, "t/sub/d.cmd", "t/sub/d" + p.ext}));
    }

    // Under -o the outputs there are the ones that count.
    put(dir, "out/c" + p.ext, old);
    r = folder(p, {"-o", "out", "t"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a.cmd\tout/a.OUT\tDONE", "ok\tt/b.cmd\tout/b.OUT\tDONE",
                                        "skipped\tt/c.cmd\tout/c.OUT\tout/c.OUT exists; -f replaces it",
                                        "ok\tt/sub/d.cmd\tout/sub/d.OUT\tDONE",
                                        "4 files: 3 written, 0 failed, 1 skipped"}),
                               p));
    EXPECT_EQ(fx::readfile(dir / "out" / ("c" + p.ext)), old);
  }
}

// -n loads and checks every file, writes nothing and makes no folder.
TEST(Folder, DryRunChangesNothing) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    put(dir, "t/b.cmd", cut);
    put(dir, "t/c.cmd", pack);
    put(dir, "t/c" + p.ext, "old");
    put(dir, "t/e" + p.ext, "");
    put(dir, "t/e.cmd", pack);
    put(dir, "t/sub/d.cmd", pack);
    auto before = contents(dir);
    struct drycase {
      std::vector<std::string> args;
      std::vector<std::string> log;
    };
    const drycase cases[] = {
        {{"-n", "t"},
         {"ok\tt/a.cmd\tt/a.OUT\tDRY", "failed\tt/b.cmd\tt/b.OUT\t" + cutwhy,
          "skipped\tt/c.cmd\tt/c.OUT\tt/c.OUT exists; -f replaces it", "ok\tt/e.cmd\tt/e.OUT\tDRY",
          "ok\tt/sub/d.cmd\tt/sub/d.OUT\tDRY", "5 files: 3 would be written, 1 would fail, 1 skipped"}},
        {{"-nf", "t"},
         {"ok\tt/a.cmd\tt/a.OUT\tDRY", "failed\tt/b.cmd\tt/b.OUT\t" + cutwhy, "ok\tt/c.cmd\tt/c.OUT\tDRY",
          "ok\tt/e.cmd\tt/e.OUT\tDRY", "ok\tt/sub/d.cmd\tt/sub/d.OUT\tDRY",
          "5 files: 4 would be written, 1 would fail, 0 skipped"}},
        // t/a.cmd, named again after its folder, runs once, at its first place.
        {{"--dry-run", "-o", "out/new", "t", "t/a.cmd"},
         {"ok\tt/a.cmd\tout/new/a.OUT\tDRY", "failed\tt/b.cmd\tout/new/b.OUT\t" + cutwhy,
          "ok\tt/c.cmd\tout/new/c.OUT\tDRY", "ok\tt/e.cmd\tout/new/e.OUT\tDRY",
          "ok\tt/sub/d.cmd\tout/new/sub/d.OUT\tDRY", "5 files: 4 would be written, 1 would fail, 0 skipped"}},
        {{"-n", "t/a.cmd", "t/c.cmd"},
         {"ok\tt/a.cmd\tt/a.OUT\tDRY", "skipped\tt/c.cmd\tt/c.OUT\tt/c.OUT exists; -f replaces it",
          "2 files: 1 would be written, 0 would fail, 1 skipped"}},
    };
    for (const auto& c : cases) {
      auto r = folder(p, c.args, dir);
      EXPECT_EQ(r.out, joined(forprogram(c.log, p))) << c.args[0];
      EXPECT_EQ(r.status, c.log.back().find(" 0 would fail") != std::string::npos ? 0 : 1) << c.args[0];
      EXPECT_EQ(contents(dir), before) << c.args[0];
    }
  }
}

// A file of the big tree: its path below the tree and what it holds.
struct generated {
  std::string rel;
  std::string bytes;
  bool damaged;
  int number;
};

// `count` command files in nested folders, under names in both letter cases,
// every seventh one damaged in one of three ways.
std::vector<generated> generate(int count) {
  std::vector<generated> v;
  for (int i = 0; i < count; i++) {
    std::string rel = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i) +
                      (i % 11 == 0 ? ".CMD" : ".cmd");
    fx::cmdfile f = packfile();
    f.h.reclen = static_cast<std::int16_t>(10 + i);
    f.recs[0].inloc = static_cast<std::int16_t>(i % 50);
    std::string bytes = fx::str(fx::build(f));
    bool damaged = i % 7 == 3;
    if (damaged) {
      if (i % 3 == 0) bytes = bytes.substr(0, 40);
      else if (i % 3 == 1) bytes = bytes.substr(0, 117);
      else {
        f.h.maxcmd = 1200;
        bytes = fx::str(fx::build(f));
      }
    }
    v.push_back({rel, bytes, damaged, i});
  }
  std::sort(v.begin(), v.end(), [](const generated& a, const generated& b) { return a.rel < b.rel; });
  return v;
}

// The log and the outputs of -j 1 and -j 8 are the same bytes, the files in
// byte order of their paths below the folder.
TEST(Folder, LogAndOutputsAlikeForAnyJobs) {
  const auto tree = generate(300);
  int damaged = 0;
  for (const auto& g : tree) damaged += g.damaged ? 1 : 0;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    std::vector<std::string> logs;
    std::vector<std::map<std::string, std::string>> made;
    for (const char* jobs : {"1", "8"}) {
      auto dir = fx::scratch();
      for (const auto& g : tree) put(dir, "t/" + g.rel, g.bytes);
      auto r = folder(p, {"-j", jobs, "-o", "out", "t"}, dir);
      EXPECT_EQ(r.status, 1);
      logs.push_back(r.out);
      made.push_back(contents(dir / "out"));
    }
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_TRUE(made[0] == made[1]);
    auto log = lines(logs[1]);
    ASSERT_EQ(log.size(), tree.size() + 1);
    for (std::size_t i = 0; i < tree.size(); i++) {
      std::string shown = logged("t/" + tree[i].rel);
      std::string out = tree[i].rel.substr(0, tree[i].rel.size() - 4) + p.ext;
      EXPECT_TRUE(log[i].starts_with((tree[i].damaged ? "failed\t" : "ok\t") + shown + "\t" + logged("out/" + out) +
                                     "\t"))
          << log[i];
      // A damaged file leaves no output, not even an empty one.
      EXPECT_EQ(made[1].count(out), tree[i].damaged ? 0u : 1u) << out;
      if (p.ext == ".txt" && !tree[i].damaged) {
        EXPECT_EQ(made[1][out], "Input:\r\n    Type=\"DOS\"\r\n    Block size=0\r\n    Record length=" +
                                    std::to_string(10 + tree[i].number) + "\r\nConversion:\r\n    Pack:  Input=" +
                                    std::to_string(tree[i].number % 50) + "  Length=5\r\n")
            << out;
      }
    }
    EXPECT_EQ(log.back(), std::to_string(tree.size()) + " files: " + std::to_string(tree.size() - damaged) +
                              " written, " + std::to_string(damaged) + " failed, 0 skipped");
  }
}

// The summary counts each status, and the exit status is 1 only when a file
// failed; a damaged file says why it is refused.
TEST(Folder, SummaryAndExitStatus) {
  fx::cmdfile many = packfile();
  many.h.maxcmd = 1200;
  fx::cmdfile notice = packfile();
  notice.recs.push_back({.func = 'M', .intype = ' ', .inlen = 2, .pad = 1, .outype = ' ', .outlen = 0x120});
  struct summarycase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    std::vector<std::string> log;
    int status;
  };
  const summarycase cases[] = {
      {"all written", {{"t/a.cmd", pack}, {"t/b.cmd", pack}}, {"t"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/b.cmd\tt/b.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}, 0},
      {"skipped is no failure", {{"t/a.cmd", pack}, {"t/a.OUT", "kept"}}, {"t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"}, 0},
      {"an empty folder", {{"t/notes.dat", "x"}}, {"t"}, {"0 files: 0 written, 0 failed, 0 skipped"}, 0},
      {"a NAME that does not exist", {{"t/a.cmd", pack}}, {"t", "nothere.cmd"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "failed\tnothere.cmd\t\tNOTFOUND", "2 files: 1 written, 1 failed, 0 skipped"},
       1},
      {"every kind of damage, and each status",
       {{"t/a.cmd", pack},
        {"t/b.cmd", pack.substr(0, 50)},
        {"t/c.cmd", fx::str(fx::build(many))},
        {"t/d.cmd", cut},
        {"t/e.cmd", ""},
        {"t/f.cmd", pack},
        {"t/f.OUT", "kept"},
        {"t/g.cmd", pack + "more bytes after the records"}},
       {"t"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE",
        "failed\tt/b.cmd\tt/b.OUT\tError reading command file (the file has 50 bytes, shorter than its 110-byte header)",
        "failed\tt/c.cmd\tt/c.OUT\tError reading command file (the header announces 1200 commands, outside 0 to 1000)",
        "failed\tt/d.cmd\tt/d.OUT\t" + cutwhy,
        "failed\tt/e.cmd\tt/e.OUT\tError reading command file (the file has 0 bytes, shorter than its 110-byte header)",
        "skipped\tt/f.cmd\tt/f.OUT\tt/f.OUT exists; -f replaces it", "ok\tt/g.cmd\tt/g.OUT\tDONE",
        "7 files: 2 written, 4 failed, 1 skipped"},
       1},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      fs::create_directory(dir / "t");
      for (const auto& [name, bytes] : c.files) put(dir, subst(name, p), bytes);
      auto r = folder(p, c.args, dir);
      EXPECT_EQ(r.out, joined(forprogram(c.log, p)));
      EXPECT_EQ(r.status, c.status);
    }
  }
  // Notices of a file that converts are its messages too.
  auto dir = fx::scratch();
  put(dir, "t/n.cmd", fx::str(fx::build(notice)));
  auto r = folder(migr, {"t"}, dir);
  EXPECT_EQ(r.out, logged("ok\tt/n.cmd\tt/n.txt\t") +
                       "Command 2: the T option (T/20) is not carried; Command file converted\n"
                       "1 file: 1 written, 0 failed, 0 skipped; 1 with notices\n");
  EXPECT_EQ(r.status, 0);
  r = folder(print, {"t"}, dir);
  EXPECT_EQ(r.out, logged("ok\tt/n.cmd\tt/n.prn\tReport written\n") + "1 file: 1 written, 0 failed, 0 skipped\n");
}

// A text command file among the command files is named so on its line, in
// place of the loader's reason, its path as the line shows it; nothing is
// written for it, in a real run or a dry one. A binary file that begins as
// a text does ("Input:" and a line end spelled by its first fields) is
// loaded; one that begins "Input:" without a line end keeps the reason.
TEST(Folder, TextCommandFileIsNamedOnItsLine) {
  fx::cmdfile begins = packfile();
  begins.h.fileskip = 'I' | 'n' << 8 | 'p' << 16 | 'u' << 24;
  begins.h.blockskip = 't' | ':' << 8;
  begins.h.blocksize = '\r' | '\n' << 8;
  std::vector<std::pair<std::string, std::string>> tree = {
      {"t/begins.cmd", fx::str(fx::build(begins))},
      {"t/crlf.cmd", packtext},
      {"t/lf.cmd", "Input:\n    Type=\"DOS\"\n"},
      {"t/noend.cmd", "Input:"},
  };
  std::vector<std::string> log = {
      "failed\tt/crlf.cmd\tt/crlf.OUT\tt/crlf.cmd is a text command file, not a binary one",
      "failed\tt/lf.cmd\tt/lf.OUT\tt/lf.cmd is a text command file, not a binary one",
      "failed\tt/noend.cmd\tt/noend.OUT\tError reading command file (the file has 6 bytes, shorter than its 110-byte "
      "header)",
  };
#ifndef _WIN32
  tree.push_back({"t/tab\tname.cmd", "Input:\r\n"});
  log.push_back("failed\tt/tab\\tname.cmd\tt/tab\\tname.OUT\tt/tab\\tname.cmd is a text command file, not a binary one");
#endif
  for (const program& p : both) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(p.name + (dry ? " -n" : ""));
      auto dir = fx::scratch();
      for (const auto& [name, bytes] : tree) put(dir, name, bytes);
      const auto before = contents(dir);
      std::vector<std::string> want = {std::string("ok\tt/begins.cmd\tt/begins.OUT\t") + (dry ? "DRY" : "DONE")};
      want.insert(want.end(), log.begin(), log.end());
      want.push_back(std::to_string(want.size()) + " files: 1 " + (dry ? "would be written, " : "written, ") +
                     std::to_string(want.size() - 1) + (dry ? " would fail" : " failed") + ", 0 skipped");
      std::vector<std::string> args = {"t"};
      if (dry) args.insert(args.begin(), "-n");
      auto r = folder(p, args, dir);
      EXPECT_EQ(r.out, joined(forprogram(want, p)));
      EXPECT_EQ(r.status, 1);
      auto after = contents(dir);
      if (!dry) {
        EXPECT_TRUE(after.contains("t/begins" + p.ext));
        after.erase("t/begins" + p.ext);
      }
      EXPECT_EQ(after, before);
    }
  }
}

struct usagecase {
  std::vector<std::string> args;  // after the program's name
  std::string named;              // what the message must name
};

const usagecase usagecases[] = {
    {{"-r", "-x", "t"}, "-x"},
    {{"-r", "--bogus", "t"}, "--bogus"},
    {{"-rz", "t"}, "-z"},
    {{"-r", "t", "-o"}, "-o"},
    {{"-r", "t", "--output"}, "--output"},
    {{"-r", "--output=", "t"}, "--output"},
    {{"-r", "t", "-j"}, "-j"},
    {{"-r", "-j", "0", "t"}, "0"},
    {{"-r", "-j", "x", "t"}, "x"},
    {{"-r", "-j", "-3", "t"}, "-3"},
    {{"-r", "-j9999", "t"}, "9999"},
    {{"-r", "--jobs=", "t"}, "--jobs"},
    {{"-r", "--jobs=2x", "t"}, "2x"},
    {{"-r", "--force=yes", "t"}, "--force"},
    {{"-r"}, "NAME"},
    {{"-rn"}, "NAME"},
    {{"-r", "-o", "out"}, "NAME"},
    {{"--recursive", "--"}, "NAME"},
};

// A usage error names the problem, shows the usage and opens nothing.
TEST(Folder, UsageErrors) {
  for (const program& p : both) {
    std::string name = fs::path(p.path).stem().string();
    std::string usage = "Usage: " + name + " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv]\n"
      "       [--exclude=PATTERN]... [--exclude-from=FILE] [--files-from=FILE [-0]]\n"
      "       NAME...\n";
    for (const auto& c : usagecases) {
      std::string shown;
      for (const auto& a : c.args) shown += " " + a;
      SCOPED_TRACE(name + shown);
      auto dir = fx::scratch();
      put(dir, "t/a.cmd", pack);
      put(dir, "t/b" + p.ext, "kept");
      auto before = contents(dir);
      auto r = fx::run(p.path, c.args, dir, "", fx::unchained);
      auto l = lines(r.out);
      ASSERT_GE(l.size(), 1u) << r.out;
      EXPECT_TRUE(l[0].starts_with(name + ": ")) << l[0];
      EXPECT_NE(l[0].find(c.named), std::string::npos) << l[0];
      EXPECT_EQ(r.out.substr(l[0].size() + 1), usage);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(contents(dir), before);
    }
  }
}

// The real run's log as the dry run words it: DONE said as DRY, the
// summary's "written" and "failed" as "would be written" and "would fail".
std::string todry(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"DONE", "DRY"},
                                 {" written,", " would be written,"}, {" failed,", " would fail,"}})
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

// Runs `args` (after -r) under -n and then for real. The dry run says what
// the real run then does, in its words, with the same exit status, and
// changes nothing; the real run writes the outputs its log says are
// written and leaves every other file as it was.
fx::result dryandreal(const program& p, const std::vector<std::string>& args, const fs::path& dir,
                      const std::vector<std::string>& log) {
  auto before = contents(dir);
  const int status = log.back().find(" 0 failed,") != std::string::npos ? 0 : 1;
  std::vector<std::string> dryargs = args, drylog;
  dryargs.insert(dryargs.begin(), "-n");
  for (const auto& l : log) drylog.push_back(todry(l));
  auto dry = folder(p, dryargs, dir);
  EXPECT_EQ(dry.out, joined(forprogram(drylog, p))) << "the dry run";
  EXPECT_EQ(dry.status, status) << "the dry run";
  EXPECT_EQ(contents(dir), before) << "the dry run";
  auto real = folder(p, args, dir);
  EXPECT_EQ(real.out, joined(forprogram(log, p)));
  EXPECT_EQ(real.status, status);
  std::set<std::string> written;
  for (const auto& l : log) {
    if (!l.starts_with("ok\t")) continue;
    auto from = l.find('\t', 3) + 1;
    written.insert(subst(l.substr(from, l.find('\t', from) - from), p));
  }
  auto after = contents(dir);
  for (const auto& [name, bytes] : before) {
    if (written.count(name) == 0) {
      EXPECT_EQ(after[name], bytes) << name << " changed";
    }
  }
  return real;
}

// packfile() with a header field or two set otherwise, all 120 bytes.
std::string packwith(void (*change)(fx::header&)) {
  fx::cmdfile f = packfile();
  change(f.h);
  return fx::str(fx::build(f));
}

// packfile() with a Move whose T option the text form does not carry: a
// file converted with a notice.
std::string noticed() {
  fx::cmdfile f = packfile();
  f.recs.push_back({.func = 'M', .intype = ' ', .inlen = 2, .pad = 1, .outype = ' ', .outlen = 0x120});
  return fx::str(fx::build(f));
}
const std::string noticesaid = "Command 2: the T option (T{/}20) is not carried; ";

// An existing output whose first 110 bytes pass the loader's checks of the
// header fields is never replaced, not even with -f: its line fails. The
// file's length is not checked; a field just past its limit makes a file
// that is not one, which is kept or replaced as any other.
TEST(Folder, BinaryCommandFileOutputIsNeverReplaced) {
  struct outputcase {
    const char* name;
    std::string bytes;
    bool binary;
  };
  const outputcase cases[] = {
      {"a command file", pack, true},
      {"a damaged command file, its header whole", cut, true},
      {"its 110-byte header alone", pack.substr(0, 110), true},
      {"109 bytes of it", pack.substr(0, 109), false},
      {"every field at its limit",
       packwith([](fx::header& h) {
         h.maxcmd = 1000;
         h.stringoff = 1000;
         h.dlmlen = h.odlmlen = h.oeoflen = 10;
       }),
       true},
      {"1001 commands", packwith([](fx::header& h) { h.maxcmd = 1001; }), false},
      {"-1 commands", packwith([](fx::header& h) { h.maxcmd = -1; }), false},
      {"1001 bytes of constants", packwith([](fx::header& h) { h.stringoff = 1001; }), false},
      {"an input record delimiter of 11 bytes", packwith([](fx::header& h) { h.dlmlen = 11; }), false},
      {"an output record delimiter of -1 bytes", packwith([](fx::header& h) { h.odlmlen = -1; }), false},
      {"a file delimiter of 11 bytes", packwith([](fx::header& h) { h.oeoflen = 11; }), false},
      {"a field prefix of 11 bytes, fields not delimited", packwith([](fx::header& h) { h.fdprelen = 11; }), true},
      {"a field separator of 11 bytes, fields delimited",
       packwith([](fx::header& h) {
         h.odelimit = 1;
         h.fdseplen = 11;
       }),
       false},
      {"a text", "kept", false},
      {"a text longer than a header", std::string(5000, 'o'), false},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      for (bool force : {false, true}) {
        SCOPED_TRACE(p.path + ": " + c.name + (force ? " -f" : ""));
        auto dir = fx::scratch();
        put(dir, "t/a.cmd", pack);
        put(dir, "t/a" + p.ext, c.bytes);
        std::vector<std::string> log;
        if (c.binary)
          log = {"failed\tt/a.cmd\tt/a.OUT\tBINARY", "1 file: 0 written, 1 failed, 0 skipped"};
        else if (!force)
          log = {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"};
        else
          log = {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"};
        std::vector<std::string> args = {"t"};
        if (force) args.insert(args.begin(), "-f");
        dryandreal(p, args, dir, log);
        EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), c.binary || !force ? c.bytes : packout(p, logged("t/a.cmd")));
      }
    }
  }
}

// Where several rules meet one output the first that applies decides: a
// command file of the run, a collision, a binary command file, an output
// that exists or is up to date. The dry run says what the run then does:
// these rules, collisions, damaged files and output folders that cannot be
// made because a part of their path is a file.
TEST(Folder, DryRunPredictsTheRun) {
  struct predictcase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> older;  // outputs made an hour older than their command files
    std::vector<std::string> args;
    std::vector<std::string> log;
  };
  const predictcase cases[] = {
      {"-o names a file",
       {{"t/a.cmd", pack}, {"t/sub/b.cmd", pack}, {"plain", "x"}},
       {},
       {"-o", "plain", "t"},
       {"failed\tt/a.cmd\tplain/a.OUT\tCANNOTOPEN", "failed\tt/sub/b.cmd\tplain/sub/b.OUT\tCANNOTOPEN",
        "2 files: 0 written, 2 failed, 0 skipped"}},
      {"-o below a file",
       {{"t/a.cmd", pack}, {"out/plain", "x"}},
       {},
       {"-o", "out/plain/deeper", "t"},
       {"failed\tt/a.cmd\tout/plain/deeper/a.OUT\tCANNOTOPEN", "1 file: 0 written, 1 failed, 0 skipped"}},
      {"a subfolder's output folder that is a file",
       {{"t/a.cmd", pack}, {"t/sub/b.cmd", pack}, {"out/sub", "x"}},
       {},
       {"-o", "out", "t"},
       {"ok\tt/a.cmd\tout/a.OUT\tDONE", "failed\tt/sub/b.cmd\tout/sub/b.OUT\tCANNOTOPEN",
        "2 files: 1 written, 1 failed, 0 skipped"}},
      {"a damaged file", {{"t/a.cmd", cut}, {"t/b.cmd", pack}}, {}, {"t"},
       {"failed\tt/a.cmd\tt/a.OUT\t" + cutwhy, "ok\tt/b.cmd\tt/b.OUT\tDONE", "2 files: 1 written, 1 failed, 0 skipped"}},
      {"a command file of the run before a binary output, with -f",
       {{"t/a.cmd", pack}, {"t/a.OUT", pack}},
       {},
       {"-f", "t", "t/a.OUT"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run",
        "skipped\tt/a.OUT\tt/a.OUT\tt/a.OUT is a command file of this run", "2 files: 0 written, 0 failed, 2 skipped"}},
      {"a collision before a binary output",
       {{"one/a.cmd", pack}, {"two/a.cmd", pack}, {"out/a.OUT", pack}},
       {},
       {"-f", "-o", "out", "one", "two"},
       {"failed\tone/a.cmd\tout/a.OUT\tBINARY", "failed\ttwo/a.cmd\tout/a.OUT\tout/a.OUT is the output of one/a.cmd too",
        "2 files: 0 written, 2 failed, 0 skipped"}},
      {"a collision before an output that exists",
       {{"one/a.cmd", pack}, {"two/a.cmd", pack}, {"out/a.OUT", "kept"}},
       {},
       {"-o", "out", "one", "two"},
       {"skipped\tone/a.cmd\tout/a.OUT\tout/a.OUT exists; -f replaces it",
        "failed\ttwo/a.cmd\tout/a.OUT\tout/a.OUT is the output of one/a.cmd too",
        "2 files: 0 written, 1 failed, 1 skipped"}},
      {"a binary output before one that exists",
       {{"t/a.cmd", pack}, {"t/a.OUT", pack}, {"t/b.cmd", pack}, {"t/b.OUT", "kept"}},
       {},
       {"t"},
       {"failed\tt/a.cmd\tt/a.OUT\tBINARY", "skipped\tt/b.cmd\tt/b.OUT\tt/b.OUT exists; -f replaces it",
        "2 files: 0 written, 1 failed, 1 skipped"}},
      {"a binary output before -u, which would replace it",
       {{"t/a.cmd", pack}, {"t/a.OUT", cut}, {"t/b.cmd", pack}, {"t/b.OUT", "kept"}},
       {"t/a.OUT", "t/b.OUT"},
       {"-u", "t"},
       {"failed\tt/a.cmd\tt/a.OUT\tBINARY", "ok\tt/b.cmd\tt/b.OUT\tDONE", "2 files: 1 written, 1 failed, 0 skipped"}},
      {"up to date before -u's replacing",
       {{"t/a.cmd", pack}, {"t/a.OUT", "kept"}, {"t/b.cmd", pack}, {"t/b.OUT", "kept"}},
       {"t/b.OUT"},
       {"--update", "t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is up to date; -f replaces it", "ok\tt/b.cmd\tt/b.OUT\tDONE",
        "2 files: 1 written, 0 failed, 1 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      for (const auto& [name, bytes] : c.files) put(dir, subst(name, p), bytes);
      for (const auto& name : c.older) {
        auto out = at(dir, subst(name, p));
        auto cmd = out;
        cmd.replace_extension(".cmd");
        fs::last_write_time(out, fs::last_write_time(cmd) - std::chrono::hours(1));
      }
      std::vector<std::string> args;
      for (const auto& a : c.args) args.push_back(subst(a, p));
      dryandreal(p, args, dir, c.log);
    }
  }
}

// A file whose output another file of the run writes fails, naming that
// file; a command file reached twice runs once, at its first place, and
// its later mentions have no line and are not counted.
TEST(Folder, CollisionsFailAndFilesMetTwiceRunOnce) {
  fx::cmdfile wider = packfile();
  wider.h.reclen = 90;
  struct twicecase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> log;
  };
  const twicecase cases[] = {
      {"two NAMEs that write one output",
       {"-o", "out", "A", "B"},
       {"ok\tA/x.cmd\tout/x.OUT\tDONE", "ok\tA/z.cmd\tout/z.OUT\tDONE",
        "failed\tB/x.cmd\tout/x.OUT\tout/x.OUT is the output of A/x.cmd too", "ok\tB/y.cmd\tout/y.OUT\tDONE",
        "4 files: 3 written, 1 failed, 0 skipped"}},
      {"a NAME given twice",
       {"A", "A"},
       {"ok\tA/x.cmd\tA/x.OUT\tDONE", "ok\tA/z.cmd\tA/z.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"a NAME given twice under -o",
       {"-o", "out", "A", "A"},
       {"ok\tA/x.cmd\tout/x.OUT\tDONE", "ok\tA/z.cmd\tout/z.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"a file given, then found in its folder",
       {"A/z.cmd", "A"},
       {"ok\tA/z.cmd\tA/z.OUT\tDONE", "ok\tA/x.cmd\tA/x.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"a folder, then a file of it under another spelling",
       {"A", "./A/z.cmd"},
       {"ok\tA/x.cmd\tA/x.OUT\tDONE", "ok\tA/z.cmd\tA/z.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"a file given twice under -o",
       {"-o", "out", "A/x.cmd", "A/x.cmd"},
       {"ok\tA/x.cmd\tout/x.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {"met twice and colliding",
       {"-o", "out", "A", "B", "A", "B/x.cmd"},
       {"ok\tA/x.cmd\tout/x.OUT\tDONE", "ok\tA/z.cmd\tout/z.OUT\tDONE",
        "failed\tB/x.cmd\tout/x.OUT\tout/x.OUT is the output of A/x.cmd too", "ok\tB/y.cmd\tout/y.OUT\tDONE",
        "4 files: 3 written, 1 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      put(dir, "A/x.cmd", pack);
      put(dir, "A/z.cmd", pack);
      put(dir, "B/x.cmd", fx::str(fx::build(wider)));
      put(dir, "B/y.cmd", pack);
      dryandreal(p, c.args, dir, c.log);
      // The output is the first file's.
      bool under = c.args[0] == "-o";
      EXPECT_EQ(fx::readfile(at(dir, (under ? "out/x" : "A/x") + p.ext)), packout(p, logged("A/x.cmd")));
    }
  }
}

// The summary's forms: "1 file", and the files written with notices
// counted after the rest; a file with notices is an ok line. The shipped
// examples/folder holds a file of each outcome.
TEST(Folder, SummaryCountsNotices) {
  struct formcase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> log;
  };
  const formcase forms[] = {
      {"one file written", {{"t/a.cmd", pack}}, {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {"one file failed",
       {{"t/a.cmd", cut}},
       {"failed\tt/a.cmd\tt/a.OUT\t" + cutwhy, "1 file: 0 written, 1 failed, 0 skipped"}},
      {"one file skipped",
       {{"t/a.cmd", pack}, {"t/a.OUT", "kept"}},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : forms) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      for (const auto& [name, bytes] : c.files) put(dir, subst(name, p), bytes);
      dryandreal(p, {"t"}, dir, c.log);
    }
  }
  // Only written files count: one with notices kept as it was is not.
  {
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", noticed());
    put(dir, "t/b.cmd", pack);
    put(dir, "t/c.cmd", noticed());
    put(dir, "t/d.cmd", noticed());
    put(dir, "t/d.txt", "kept");
    put(dir, "t/e.cmd", cut);
    dryandreal(migr, {"t"}, dir,
               {"ok\tt/a.cmd\tt/a.OUT\t" + noticesaid + "DONE", "ok\tt/b.cmd\tt/b.OUT\tDONE",
                "ok\tt/c.cmd\tt/c.OUT\t" + noticesaid + "DONE",
                "skipped\tt/d.cmd\tt/d.OUT\tt/d.OUT exists; -f replaces it", "failed\tt/e.cmd\tt/e.OUT\t" + cutwhy,
                "5 files: 3 written, 1 failed, 1 skipped; 2 with notices"});
    // cmdprint shows the T option whole: no notice.
    dryandreal(print, {"t"}, dir,
               {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/b.cmd\tt/b.OUT\tDONE", "ok\tt/c.cmd\tt/c.OUT\tDONE",
                "ok\tt/d.cmd\tt/d.OUT\tDONE", "failed\tt/e.cmd\tt/e.OUT\t" + cutwhy,
                "5 files: 4 written, 1 failed, 0 skipped"});
  }
  // The shipped examples, run twice: the files a person must look at are
  // the failed ones and those with notices.
  auto dir = fx::scratch();
  fs::copy(EXAMPLES "/folder", dir / "folder", fs::copy_options::recursive);
  auto r = dryandreal(
      migr, {"folder"}, dir,
      {"ok\tfolder/OLD.CMD\tfolder/OLD.OUT\tDONE", "ok\tfolder/jobs/weekly.cmd\tfolder/jobs/weekly.OUT\tDONE",
       "ok\tfolder/notice.cmd\tfolder/notice.OUT\tCommand 2: the T option (T{/}2A) is not carried; DONE",
       "ok\tfolder/plain.cmd\tfolder/plain.OUT\tDONE",
       "failed\tfolder/refused.cmd\tfolder/refused.OUT\tCommand 2 cannot be converted: unknown numeric type 13",
       "failed\tfolder/short.cmd\tfolder/short.OUT\tError reading command file (the file has 130 bytes, its header "
       "announces 140)",
       "6 files: 4 written, 2 failed, 0 skipped; 1 with notices"});
  std::vector<std::string> look;
  for (const auto& l : lines(r.out)) {
    std::vector<std::string> field;
    for (std::size_t from = 0, tab = 0; tab != std::string::npos; from = tab + 1) {
      tab = l.find('\t', from);
      field.push_back(l.substr(from, tab == std::string::npos ? tab : tab - from));
    }
    if (field.size() == 4 && (field[0] == "failed" || field[3].find("is not carried") != std::string::npos))
      look.push_back(field[1]);
  }
  EXPECT_EQ(look, (std::vector<std::string>{logged("folder/notice.cmd"), logged("folder/refused.cmd"),
                                            logged("folder/short.cmd")}));
  r = folder(migr, {"folder"}, dir);
  EXPECT_EQ(r.out, forprogram(joined({"skipped\tfolder/OLD.CMD\tfolder/OLD.OUT\tfolder/OLD.OUT exists; -f replaces it",
                                      "skipped\tfolder/jobs/weekly.cmd\tfolder/jobs/weekly.OUT\tfolder/jobs/"
                                      "weekly.OUT exists; -f replaces it",
                                      "skipped\tfolder/notice.cmd\tfolder/notice.OUT\tfolder/notice.OUT exists; -f "
                                      "replaces it",
                                      "skipped\tfolder/plain.cmd\tfolder/plain.OUT\tfolder/plain.OUT exists; -f "
                                      "replaces it",
                                      "failed\tfolder/refused.cmd\tfolder/refused.OUT\tCommand 2 cannot be converted: "
                                      "unknown numeric type 13",
                                      "failed\tfolder/short.cmd\tfolder/short.OUT\tError reading command file (the "
                                      "file has 130 bytes, its header announces 140)",
                                      "6 files: 0 written, 2 failed, 4 skipped"}),
                              migr));
  EXPECT_EQ(r.status, 1);
}

// -u replaces an output older than its command file and skips one as new
// or newer, to the nanosecond; -f replaces every one, -u or not. An empty
// output counts as none.
TEST(Folder, UpdateReplacesOnlyOlderOutputs) {
#ifdef _WIN32
  const fs::file_time_type::duration finest = std::chrono::nanoseconds(100);  // the system's unit of file times
#else
  const fs::file_time_type::duration finest = std::chrono::nanoseconds(1);
#endif
  // Whole seconds, so that a file system that keeps no finer times can
  // still be asked about seconds.
  const auto when = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(2));
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tick = finest;
    auto set = [&] {
      for (const char* n : {"empty", "newer", "none", "older", "same"}) {
        put(dir, "t/" + std::string(n) + ".cmd", pack);
        fs::last_write_time(dir / "t" / (n + std::string(".cmd")), when);
      }
      put(dir, "t/empty" + p.ext, "");
      for (const auto& [n, off] : {std::pair<std::string, int>{"newer", 1}, {"older", -1}, {"same", 0}}) {
        auto out = dir / "t" / (n + p.ext);
        fx::writefile(out, "kept");
        fs::last_write_time(out, when + off * tick);
      }
    };
    // One unit of the file system's times apart: its finest, or a second.
    auto kept = [&] {
      set();
      return fs::last_write_time(dir / "t" / ("newer" + p.ext)) == when + tick &&
             fs::last_write_time(dir / "t" / ("older" + p.ext)) == when - tick;
    };
    if (!kept()) {
      tick = std::chrono::seconds(1);
      if (!kept()) GTEST_SKIP() << "file times cannot be set here";
    }
    SCOPED_TRACE("times " + std::to_string(tick.count()) + " units apart");
    dryandreal(p, {"-u", "t"}, dir,
               {"ok\tt/empty.cmd\tt/empty.OUT\tDONE",
                "skipped\tt/newer.cmd\tt/newer.OUT\tt/newer.OUT is up to date; -f replaces it",
                "ok\tt/none.cmd\tt/none.OUT\tDONE", "ok\tt/older.cmd\tt/older.OUT\tDONE",
                "skipped\tt/same.cmd\tt/same.OUT\tt/same.OUT is up to date; -f replaces it",
                "5 files: 3 written, 0 failed, 2 skipped"});
    EXPECT_EQ(fx::readfile(dir / "t" / ("older" + p.ext)), packout(p, logged("t/older.cmd")));
    EXPECT_EQ(fx::readfile(dir / "t" / ("same" + p.ext)), "kept");
    // Run again, nothing is older.
    auto r = folder(p, {"-u", "t"}, dir);
    EXPECT_EQ(lines(r.out).back(), "5 files: 0 written, 0 failed, 5 skipped");
    for (const auto& args : {std::vector<std::string>{"-u", "-f", "t"}, std::vector<std::string>{"-fu", "t"},
                             std::vector<std::string>{"--force", "--update", "t"}}) {
      SCOPED_TRACE(args[0]);
      set();
      dryandreal(p, args, dir,
                 {"ok\tt/empty.cmd\tt/empty.OUT\tDONE", "ok\tt/newer.cmd\tt/newer.OUT\tDONE",
                  "ok\tt/none.cmd\tt/none.OUT\tDONE", "ok\tt/older.cmd\tt/older.OUT\tDONE",
                  "ok\tt/same.cmd\tt/same.OUT\tDONE", "5 files: 5 written, 0 failed, 0 skipped"});
      EXPECT_EQ(fx::readfile(dir / "t" / ("newer" + p.ext)), packout(p, logged("t/newer.cmd")));
    }
  }
}

// Options stand anywhere before "--": after the names too; after it every
// word is a name, and a name beginning with '-' is given there or as
// "./-name".
TEST(Folder, OptionsWhereverTheyStand) {
  struct ordercase {
    std::vector<std::string> args;  // the whole command line
    std::vector<std::string> log;
  };
  const ordercase cases[] = {
      {{"t", "-r"}, {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"t", "--recursive"}, {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"-o", "out", "-r", "t"}, {"ok\tt/a.cmd\tout/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"t", "-rfo", "out"}, {"ok\tt/a.cmd\tout/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"-r", "t", "--output=out", "-j2"}, {"ok\tt/a.cmd\tout/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"-r", "--", "-x"}, {"ok\t-x/a.cmd\t-x/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"-r", "./-x"}, {"ok\t./-x/a.cmd\t./-x/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {{"-r", "--", "t", "-f"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "failed\t-f\t\tNOTFOUND", "2 files: 1 written, 1 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      std::string shown;
      for (const auto& a : c.args) shown += " " + a;
      SCOPED_TRACE(p.path + shown);
      auto dir = fx::scratch();
      put(dir, "t/a.cmd", pack);
      put(dir, "-x/a.cmd", pack);
      std::vector<std::string> args;
      for (const auto& a : c.args) args.push_back(native(a));
      auto r = fx::run(p.path, args, dir, "", fx::unchained);
      EXPECT_EQ(r.out, joined(forprogram(c.log, p)));
      EXPECT_EQ(r.status, c.log.back().find(" 0 failed") != std::string::npos ? 0 : 1);
    }
  }
}

#ifndef _WIN32
// Line ends, tabs, backslashes and other control characters in names are
// written as escapes: each file is one line; a report's title names the
// file as its line does.
TEST(Folder, NamesWithControlCharactersAreOneLineEach) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    for (const char* name : {"a\nb", "back\\slash", "bell\x07", "cr\rx", "del\x7f", "tab\there"})
      put(dir, "t/" + std::string(name) + ".cmd", pack);
    put(dir, "t/tab\there" + p.ext, "kept");
    auto r = folder(p, {"-j", "3", "t"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a\\nb.cmd\tt/a\\nb.OUT\tDONE",
                                        "ok\tt/back\\\\slash.cmd\tt/back\\\\slash.OUT\tDONE",
                                        "ok\tt/bell\\x07.cmd\tt/bell\\x07.OUT\tDONE",
                                        "ok\tt/cr\\rx.cmd\tt/cr\\rx.OUT\tDONE",
                                        "ok\tt/del\\x7F.cmd\tt/del\\x7F.OUT\tDONE",
                                        "skipped\tt/tab\\there.cmd\tt/tab\\there.OUT\tt/tab\\there.OUT exists; -f "
                                        "replaces it",
                                        "6 files: 5 written, 0 failed, 1 skipped"}),
                               p));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out).size(), 7u);
    EXPECT_EQ(fx::readfile(dir / "t" / ("a\nb" + p.ext)), packout(p, "t/a\\nb.cmd"));
    EXPECT_EQ(fx::readfile(dir / "t" / ("back\\slash" + p.ext)), packout(p, "t/back\\\\slash.cmd"));
    EXPECT_EQ(fx::readfile(dir / "t" / ("cr\rx" + p.ext)), packout(p, "t/cr\\rx.cmd"));
    EXPECT_EQ(fx::readfile(dir / "t" / ("tab\there" + p.ext)), "kept");
    // A damaged file's reason and a missing NAME are escaped too.
    put(dir, "u/new\nline.cmd", cut);
    r = folder(p, {"u", "no\tsuch"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"failed\tu/new\\nline.cmd\tu/new\\nline.OUT\t" + cutwhy,
                                        "failed\tno\\tsuch\t\tNOTFOUND", "2 files: 0 written, 2 failed, 0 skipped"}),
                               p));
  }
}

// Links met inside a folder are not followed but said, each a skipped line
// of its own, so that the count agrees with the folder; a NAME that is a
// link is followed.
TEST(Folder, LinksInsideAreNotFollowed) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    put(dir, "elsewhere/b.cmd", pack);
    fs::create_symlink("../elsewhere/b.cmd", dir / "t" / "link.cmd");
    fs::create_directory_symlink("../elsewhere", dir / "t" / "linked");
    fs::create_directory_symlink("t", dir / "named");
    auto r = folder(p, {"t"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a.cmd\tt/a.OUT\tDONE", "skipped\tt/link.cmd\t\ta symbolic link, not followed",
                                        "2 files: 1 written, 0 failed, 1 skipped"}),
                               p));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files(dir), (std::set<std::string>{"elsewhere/b.cmd", "t/a.cmd", "t/a" + p.ext, "t/link.cmd"}));
    // The link met in the folder is skipped; named, it is followed.
    r = folder(p, {"-f", "named", "t/link.cmd"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"ok\tnamed/a.cmd\tnamed/a.OUT\tDONE",
                                        "skipped\tnamed/link.cmd\t\ta symbolic link, not followed",
                                        "ok\tt/link.cmd\tt/link.OUT\tDONE", "3 files: 2 written, 0 failed, 1 skipped"}),
                               p));
    EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), packout(p, "named/a.cmd"));
    EXPECT_EQ(fx::readfile(dir / "t" / ("link" + p.ext)), packout(p, "t/link.cmd"));
    EXPECT_EQ(files(dir),
              (std::set<std::string>{"elsewhere/b.cmd", "t/a.cmd", "t/a" + p.ext, "t/link.cmd", "t/link" + p.ext}));
  }
}

// One folder or file named twice, through a link or by its absolute path,
// is one file: its output is written once whatever -j is, and no output
// replaces a command file of the run under another spelling.
TEST(Folder, OneFileUnderTwoSpellings) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    fs::create_directory_symlink("t", dir / "named");
    const std::string abs = dir.string() + "/t";
    for (const std::string& other : {std::string("named"), std::string("./t"), abs}) {
      for (const char* jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(other + " -j " + jobs);
        fs::remove(dir / "t" / ("a" + p.ext));
        auto r = folder(p, {"-j", jobs, "t", other}, dir);
        // The second spelling of t/a.cmd gets no line and is not counted.
        EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}),
                                   p));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), packout(p, "t/a.cmd"));
      }
    }
    // t/a.OUT is a command file of the run too, named by its absolute path.
    put(dir, "t/a" + p.ext, pack);
    auto r = folder(p, {"-f", "t", abs + "/a" + p.ext}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run",
                                        "skipped\t" + abs + "/a.OUT\t" + abs + "/a.OUT\t" + abs +
                                            "/a.OUT is a command file of this run",
                                        "2 files: 0 written, 0 failed, 2 skipped"}),
                               p));
    EXPECT_EQ(fx::readfile(dir / "t" / ("a" + p.ext)), pack);
  }
}

// A folder that cannot be read is one failed line, as an ordinary user,
// whom the permissions bind; the rest of the tree is done.
TEST(Folder, FolderThatCannotBeRead) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto cmd = fx::asuser({p.path, {"-r", "t", "t/locked"}});
    if (!cmd) GTEST_SKIP() << fx::nouser;
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    put(dir, "t/locked/b.cmd", pack);
    put(dir, "t/z.cmd", pack);
    fs::permissions(dir / "t", fs::perms::all);
    fs::permissions(dir / "t" / "locked", fs::perms::none);
    auto r = fx::run(cmd->program, cmd->args, dir, "", fx::unchained);
    fs::permissions(dir / "t" / "locked", fs::perms::owner_all);
    EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a.cmd\tt/a.OUT\tDONE", "failed\tt/locked\t\tFolder cannot be read",
                                        "ok\tt/z.cmd\tt/z.OUT\tDONE", "failed\tt/locked\t\tFolder cannot be read",
                                        "4 files: 2 written, 2 failed, 0 skipped"}),
                               p));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files(dir), (std::set<std::string>{"t/a.cmd", "t/a" + p.ext, "t/locked/b.cmd", "t/z.cmd",
                                                 "t/z" + p.ext}));
  }
}

// The progress line on standard error when it is a terminal, unless -q;
// nothing there otherwise. The log on standard output is the same.
TEST(Folder, ProgressLineOnlyOnATerminal) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    for (int i = 0; i < 200; i++) put(dir, "t/f" + std::to_string(100 + i) + ".cmd", i % 4 == 0 ? cut : pack);
    std::string expected;
    for (int i = 0; i < 200; i++) {
      std::string n = "t/f" + std::to_string(100 + i);
      expected += forprogram(i % 4 == 0 ? "failed\t" + n + ".cmd\t" + n + ".OUT\t" + cutwhy + "\n"
                                        : "ok\t" + n + ".cmd\t" + n + ".OUT\tDONE\n",
                             p);
    }
    expected += "200 files: 150 written, 50 failed, 0 skipped\n";

    // Without a terminal: the log, and nothing on standard error.
    auto r = fx::run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>stderr", p.path, "-r", "-f", "t"}, dir);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx::readfile(dir / "stderr"), "");

    for (bool quiet : {false, true}) {
      std::vector<std::string> words = {p.path, "-r", "-f"};
      if (quiet) words.push_back("-q");
      words.push_back("t");
      int master = -1;
      pid_t pid = fx::spawnonterminal(words, dir, master, dir / "stdout");
      if (pid < 0) GTEST_SKIP() << "no pseudo-terminal can be had here";
      std::string shown;
      int raw = fx::endonterminal(pid, master, shown);
      EXPECT_EQ(statusof(raw), 1) << quiet;
      EXPECT_EQ(fx::readfile(dir / "stdout"), expected) << quiet;
      if (quiet) {
        EXPECT_EQ(shown, "");
        continue;
      }
      // Rewritten in place: carriage returns, never a line feed; each state
      // "D of 200 files, F failed, R files/s[, M:SS left]", and at the end
      // the line cleared.
      EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
      ASSERT_TRUE(shown.starts_with("\r")) << shown;
      ASSERT_TRUE(shown.ends_with("\r")) << shown;
      std::regex state("[0-9]+ of 200 files, [0-9]+ failed, [0-9]+ files/s(, [0-9]+:[0-5][0-9] left)? *");
      std::vector<std::string> states;
      std::size_t at = 1;
      while (at < shown.size()) {
        auto end = shown.find('\r', at);
        states.push_back(shown.substr(at, end - at));
        at = end + 1;
      }
      ASSERT_GE(states.size(), 2u) << shown;
      for (std::size_t i = 0; i + 1 < states.size(); i++)
        EXPECT_TRUE(std::regex_match(states[i], state)) << states[i];
      // The clearing blanks are as wide as the widest state.
      std::size_t widest = 0;
      for (std::size_t i = 0; i + 1 < states.size(); i++) widest = std::max(widest, states[i].size());
      EXPECT_EQ(states.back(), std::string(widest, ' '));
    }
  }
}
// A log that cannot be written (a full device, a pipe no one reads) ends
// the run as an interrupt does: no file is started after it, the files in
// flight end whole, and the program says why on standard error and ends
// with status 1, not by SIGPIPE. The log's first write carries a finished
// file's line: a run that ends within a tenth of a second writes once, at
// its end, having done every file; a slower one (a sanitizer's, a loaded
// machine's) writes after its first file and starts no other.
TEST(Folder, LogThatCannotBeWrittenStopsTheRun) {
  const int many = 3000;
  for (const program& p : both) {
    auto dir = fx::scratch();
    struct stat devfull;
    if (::stat("/dev/full", &devfull) != 0 || !S_ISCHR(devfull.st_mode) ||
        ::mknod((dir / "full").c_str(), S_IFCHR | 0666, devfull.st_rdev) != 0)
      GTEST_SKIP() << "no full device of its own can be made here";
    for (int i = 0; i < many; i++) put(dir, "big/f" + std::to_string(10000 + i) + ".cmd", pack);
    put(dir, "small/a.cmd", pack);
    put(dir, "small/b.cmd", pack);
    const std::string name = fs::path(p.path).stem().string();
    for (const bool pipe : {false, true}) {
      for (const std::string tree : {"small", "big"}) {
        SCOPED_TRACE(p.path + (pipe ? " into a closed pipe, " : " onto a full device, ") + tree);
        for (const auto& e : fs::recursive_directory_iterator(dir))
          if (e.path().extension() == p.ext) fs::remove(e.path());
        int out = -1;
        if (pipe) {
          int fds[2];
          ASSERT_EQ(::pipe(fds), 0);
          ::close(fds[0]);
          out = fds[1];
        } else {
          out = ::open((dir / "full").c_str(), O_WRONLY);
          ASSERT_GE(out, 0);
        }
        pid_t pid = spawn({p.path, "-r", "-j", "2", tree}, dir, out, dir / "stderr");
        ::close(out);
        ASSERT_GT(pid, 0);
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << statusof(raw);
        EXPECT_EQ(fx::readfile(dir / "stderr"),
                  name + ": write error: " + std::strerror(pipe ? EPIPE : ENOSPC) + "\n");
        std::size_t written = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / tree)) {
          auto f = e.path().filename().string();
          EXPECT_FALSE(f.find(".cmdmigr-") != std::string::npos || f.find(".cmdprint-") != std::string::npos) << e.path();
          if (e.path().extension() != p.ext) continue;
          written++;
          auto rel = utf8(e.path().lexically_relative(dir));
          EXPECT_EQ(fx::readfile(e.path()), packout(p, rel.substr(0, rel.size() - 4) + ".cmd")) << rel;
        }
        if (tree == "small") {
          EXPECT_GE(written, 1u);
          EXPECT_LE(written, 2u);
        } else {
          // The first lines go out long before the end: the threads run
          // at most a few hundred files ahead of the log.
          EXPECT_LT(written, static_cast<std::size_t>(many) / 2);
        }
      }
    }
  }
}

// With both streams on one terminal, the progress line is cleared before
// log lines are written: of each line, what the terminal shows last (after
// its last carriage return) is the whole log line, and before it nothing
// but progress states and, last, the blanks that clear them.
TEST(Folder, TerminalShowsWholeLogLines) {
  const int count = 2000;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    std::vector<std::string> expected;
    for (int i = 0; i < count; i++) {
      std::string n = "t/f" + std::to_string(1000 + i);
      put(dir, n + ".cmd", i % 5 == 0 ? cut : pack);
      expected.push_back(forprogram(i % 5 == 0 ? "failed\t" + n + ".cmd\t" + n + ".OUT\t" + cutwhy
                                               : "ok\t" + n + ".cmd\t" + n + ".OUT\tDONE",
                                    p));
    }
    expected.push_back("2000 files: 1600 written, 400 failed, 0 skipped");
    std::vector<std::string> words = {p.path, "-r", "-j", "2", "t"};
    // Raw: the terminal passes the bytes as written, no carriage return
    // added before each line feed.
    int master = -1;
    pid_t pid = fx::spawnonterminal(words, dir, master, std::nullopt, true);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal can be had here";
    std::string shown;
    int status = fx::endonterminal(pid, master, shown);
    EXPECT_EQ(statusof(status), 1);
    ASSERT_TRUE(shown.ends_with("\n")) << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 200));
    std::vector<std::string> records;
    std::size_t withprogress = 0;
    const std::regex state("[0-9]+ of 2000 files, [0-9]+ failed, [0-9]+ files/s(, [0-9]+:[0-5][0-9] left)? *");
    for (const auto& l : lines(shown)) {
      auto last = l.rfind('\r');
      records.push_back(last == std::string::npos ? l : l.substr(last + 1));
      if (last == std::string::npos) continue;
      // What the line shows before its record: progress states, each
      // after a carriage return, then blanks as wide as the widest.
      std::vector<std::string> pieces;
      for (std::size_t at = 0; at < last;) {
        auto end = l.find('\r', at);
        if (end > at) pieces.push_back(l.substr(at, end - at));
        at = end + 1;
      }
      if (pieces.empty()) continue;
      withprogress++;
      EXPECT_EQ(pieces.back().find_first_not_of(' '), std::string::npos) << "not cleared: " << l;
      for (std::size_t k = 0; k + 1 < pieces.size(); k++) {
        EXPECT_TRUE(std::regex_match(pieces[k], state)) << pieces[k];
        EXPECT_LE(pieces[k].size(), pieces.back().size()) << l;
      }
    }
    EXPECT_EQ(records, expected);
    // The log comes in several parts, the progress shown between them.
    EXPECT_GE(withprogress, 2u);
  }
}

// The command files that a trace of openat shows opened (names ending in
// .cmd, in any letter case, whose call did not fail).
std::set<std::string> openedcommandfiles(const std::string& trace) {
  std::set<std::string> names;
  for (const auto& l : lines(trace)) {
    auto at = l.find("openat(");
    if (at == std::string::npos) continue;
    auto q = l.find('"', at);
    auto e = q == std::string::npos ? q : l.find('"', q + 1);
    if (e == std::string::npos) continue;
    std::string name = l.substr(q + 1, e - q - 1);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.ends_with(".cmd") || l.find(" = -1 ") != std::string::npos) continue;
    names.insert(name);
  }
  return names;
}

struct interruptcase {
  const char* name;
  int sig;
  const char* jobs;
  int stopat;  // the openat of a thread at which the process is stopped and the signal sent
};

// A stop signal in the middle of the run: no file is started after it, the
// files in flight end whole (or not at all), no temporary file is left, and
// the log ends with how far the run came. strace stops the whole process at
// a thread's Kth openat (a command file or a temporary file being opened, a
// file in flight); the signal comes while it stands still, and only then
// does it go on. Every command file opened has its line: none is opened
// after the signal and left.
TEST(Folder, InterruptLeavesOnlyWholeOutputs) {
  const interruptcase cases[] = {
      {"SIGINT, two threads", SIGINT, "2", 41},
      {"SIGTERM, two threads", SIGTERM, "2", 41},
      {"SIGHUP, two threads", SIGHUP, "2", 41},
      {"SIGINT, one thread", SIGINT, "1", 41},
      {"SIGINT, eight threads", SIGINT, "8", 21},
      {"SIGTERM at the first file", SIGTERM, "2", 1},
  };
  const int half = 500;
  for (const program& p : both) {
    if (auto why = cannottrace()) GTEST_SKIP() << *why;
    auto dir = fx::scratch();
    std::vector<std::string> all;
    for (const char* tree : {"one/f", "two/g"}) {
      for (int i = 0; i < half; i++) {
        std::string n = tree + std::to_string(10000 + i);
        put(dir, n + ".cmd", i % 10 == 9 ? cut : pack);
        all.push_back(n);
      }
    }
    auto expectedline = [&](const std::string& n) {
      bool damaged = std::stoi(n.substr(5)) % 10 == 9;
      return forprogram(damaged ? "failed\t" + n + ".cmd\t" + n + ".OUT\t" + cutwhy : "ok\t" + n + ".cmd\t" + n + ".OUT\tDONE",
                        p);
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == p.ext) fs::remove(e.path());
      auto tracedir = fx::scratch();
      auto trace = (tracedir / "trace").string();
      auto t = starttraced(stopat(trace, "openat", "", c.stopat), {p.path, "-r", "-j", c.jobs, "one", "two"}, dir,
                           tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      pid_t pid = whenstopped(t);
      ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
      ::kill(pid, c.sig);
      ::kill(pid, SIGCONT);
      int raw = finish(t, true);
      // The program ends by the signal, after its last line, so that a
      // calling shell stops too (and strace with it).
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.sig) << statusof(raw);
      EXPECT_EQ(fx::readfile(tracedir / "stderr"), "");

      auto l = lines(t.log);
      ASSERT_GE(l.size(), 1u) << t.log;
      std::size_t done = l.size() - 1;
      // A stop that comes while the walk goes on counts the files found by
      // then: the first folder's, or both folders'.
      EXPECT_TRUE(l.back() == "interrupted: " + std::to_string(done) + " of " + std::to_string(all.size()) + " files done" ||
                  l.back() == "interrupted: " + std::to_string(done) + " of " + std::to_string(half) + " files done")
          << l.back();
      // The threads take the files in an order of their own, so the files
      // done are not the first ones: the log holds a line for each, in the
      // order of the files; the run stopped well short of the end.
      std::size_t next = 0;
      std::set<std::string> logged, shown;
      for (std::size_t i = 0; i < done; i++) {
        while (next < all.size() && l[i] != expectedline(all[next])) next++;
        ASSERT_LT(next, all.size()) << "line " << i << " out of order or unknown: " << l[i];
        logged.insert(all[next]);
        shown.insert(all[next].substr(all[next].find('/') + 1) + ".cmd");
        next++;
      }
      EXPECT_LT(done, all.size() / 2);
      EXPECT_EQ(openedcommandfiles(fx::readfile(trace)), shown) << "a command file opened and left without a line";
      for (const auto& n : all) {
        auto out = at(dir, n + p.ext);
        bool written = logged.count(n) != 0 && expectedline(n).starts_with("ok\t");
        EXPECT_EQ(fs::exists(out), written) << out;
        if (written) {
          EXPECT_EQ(fx::readfile(out), packout(p, n + ".cmd"));
        }
      }
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// Ctrl-C in a shell loop over folders stops the loop: the program ends by
// SIGINT after its last line, and the shell, which had it too, then ends by
// it instead of going on to the next folder. strace stops the program whole
// as it opens a/f1.cmd, the first file its one thread takes; the signal
// comes then, to the shell's whole process group (strace, which runs a
// program, holds it off); no file is started after it.
TEST(Folder, InterruptStopsTheCallingShellLoop) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    if (!fx::strace()) GTEST_SKIP() << fx::nostrace;
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    put(dir, "a/f1.cmd", pack);
    put(dir, "a/f2.cmd", pack);
    put(dir, "b/g1.cmd", pack);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    traced t;
    t.tracer = spawn({"/bin/bash", "-c",
                      "for d in a b; do \"$0\" -f -o \"$2/$d.trace\" -P f1.cmd -e trace=openat "
                      "-e inject=openat:signal=SIGSTOP \"$1\" -r -j 1 \"$d\"; echo next; done",
                      *fx::strace(), p.path, tracedir.string()},
                     dir, fds[1], dir / "stderr", true);
    ::close(fds[1]);
    t.out = fds[0];
    t.trace = tracedir / "a.trace";
    ASSERT_GT(t.tracer, 0);
    pid_t shell = t.tracer;
    pid_t pid = whenstopped(t);
    ASSERT_GT(pid, 0) << "the loop ended before the program was stopped:\n" << t.log;
    ::kill(-shell, SIGINT);
    ::kill(pid, SIGCONT);
    int raw = finish(t, true);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << statusof(raw);
    // The signal reaches the program a moment after it continues: a
    // thread that ends its file first may start the next one before the
    // stop is seen. Either way the run ends interrupted, with whole outputs.
    const std::string one = forprogram(joined({"ok\ta/f1.cmd\ta/f1.OUT\tDONE", "interrupted: 1 of 2 files done"}), p);
    const std::string two = forprogram(
        joined({"ok\ta/f1.cmd\ta/f1.OUT\tDONE", "ok\ta/f2.cmd\ta/f2.OUT\tDONE", "interrupted: 2 of 2 files done"}), p);
    EXPECT_TRUE(t.log == one || t.log == two) << t.log;
    EXPECT_EQ(fx::readfile(dir / "stderr"), "");
    EXPECT_EQ(fx::readfile(dir / "a" / ("f1" + p.ext)), packout(p, "a/f1.cmd"));
    std::set<std::string> left = {"a/f1.cmd", "a/f1" + p.ext, "a/f2.cmd", "b/g1.cmd", "stderr"};
    if (t.log == two) {
      left.insert("a/f2" + p.ext);
      EXPECT_EQ(fx::readfile(dir / "a" / ("f2" + p.ext)), packout(p, "a/f2.cmd"));
    }
    EXPECT_EQ(files(dir), left);
  }
}

// The catchable signals that end a program, each under several jobs: the
// stop signals end the run gently (the log, its interrupted line, the files
// in flight whole); the others at once, with no further log line. Either
// way no temporary file is left, every output there is whole, and the
// program ends by the signal. strace stops the process at a thread's 5th
// write (into a temporary file, or a part of the log), when temporary files
// are there to be removed.
TEST(Folder, EndingSignalsLeaveNoTemporaryOrPartialOutput) {
  struct signalcase {
    int sig;
    const char* name;
    bool gentle;
  };
  const signalcase signals[] = {{SIGQUIT, "SIGQUIT", false}, {SIGUSR1, "SIGUSR1", false},
                                {SIGUSR2, "SIGUSR2", false}, {SIGALRM, "SIGALRM", false},
                                {SIGTERM, "SIGTERM", true},  {SIGINT, "SIGINT", true}};
  const int count = 300;
  for (const program& p : both) {
    if (auto why = cannottrace()) GTEST_SKIP() << *why;
    auto dir = fx::scratch();
    std::map<std::string, std::string> lineof;  // each log line of a file, by its output
    std::set<std::string> lineset;
    for (int i = 0; i < count; i++) {
      std::string n = "t/d" + std::to_string(i % 4) + "/f" + std::to_string(1000 + i);
      put(dir, n + ".cmd", pack);
      lineof[n + p.ext] = forprogram("ok\t" + n + ".cmd\t" + n + ".OUT\tDONE", p);
      lineset.insert(lineof[n + p.ext]);
    }
    for (const auto& s : signals) {
      for (const char* jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(p.path + ": " + s.name + " -j " + jobs);
        for (const auto& [out, line] : lineof) fs::remove(at(dir, out));
        auto tracedir = fx::scratch();
        auto t = starttraced(stopat(tracedir / "trace", "write", "", 5), {p.path, "-r", "-j", jobs, "t"}, dir,
                             tracedir / "stderr");
        ASSERT_GT(t.tracer, 0);
        pid_t pid = whenstopped(t);
        ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
        ::kill(pid, s.sig);
        ::kill(pid, SIGCONT);
        int raw = finish(t, true);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == s.sig) << statusof(raw);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        std::set<std::string> logged;
        ASSERT_TRUE(t.log.empty() || t.log.ends_with("\n")) << "a partial line ends the log:\n" << t.log;
        auto l = lines(t.log);
        for (std::size_t i = 0; i < l.size(); i++) {
          if (s.gentle && i + 1 == l.size()) {
            EXPECT_EQ(l[i], "interrupted: " + std::to_string(i) + " of " + std::to_string(count) + " files done");
            continue;
          }
          EXPECT_EQ(lineset.count(l[i]), 1u) << "not a whole line of a file: " << l[i];
          logged.insert(l[i]);
        }
        if (s.gentle) {
          EXPECT_FALSE(l.empty());
        }
        // Every output there is whole; each logged one is there, and under
        // a stop signal only those.
        for (const auto& [out, line] : lineof) {
          bool there = fs::exists(at(dir, out));
          if (there) {
            EXPECT_EQ(fx::readfile(at(dir, out)), packout(p, out.substr(0, out.size() - 4) + ".cmd")) << out;
          }
          if (logged.count(line) != 0 || s.gentle) {
            EXPECT_EQ(there, logged.count(line) != 0) << out;
          }
        }
      }
    }
  }
}

// An output that appears between the check that it is missing and the
// rename of the file made for it is kept, whatever it is, and the file's
// line says so; a link planted there is not followed, its target never
// written. strace stops the run after the folder's listing showed no output
// (as the command file is opened), or later, with the temporary file
// written; the test plants the output; the run goes on. With -f what is there may be replaced, itself, never what it leads to.
TEST(Folder, OutputPlantedMidRunIsKept) {
  struct plantcase {
    const char* name;
    void (*plant)(const fs::path& out, const fs::path& dir);
  };
  const plantcase plants[] = {
      {"a file", [](const fs::path& out, const fs::path&) { fx::writefile(out, std::string("planted")); }},
      {"a link to a file outside",
       [](const fs::path& out, const fs::path&) { fs::create_symlink("../elsewhere/target", out); }},
      {"a link to a command file of the run", [](const fs::path& out, const fs::path&) { fs::create_symlink("b.cmd", out); }},
      {"a hard link to a file outside",
       [](const fs::path& out, const fs::path& dir) { fs::create_hard_link(dir / "elsewhere" / "target", out); }},
      {"a link to a place outside that is not there",
       [](const fs::path& out, const fs::path&) { fs::create_symlink("../elsewhere/new", out); }},
  };
  for (const program& p : both) {
    if (!fx::strace()) GTEST_SKIP() << fx::nostrace;
    struct stopcase {
      const char* when;
      const char* call;
      const char* name;  // the file of the call, or any
    };
    const stopcase stops[] = {
        {"after the listing, as its command file is opened", "openat", "a.cmd"},
        // The one thread's first write: the temporary file's bytes.
        {"with its temporary file written", "write", ""},
    };
    for (const auto& [when, call, name] : stops) {
      for (const auto& c : plants) {
        for (bool force : {false, true}) {
          SCOPED_TRACE(p.path + ": " + c.name + ", planted " + std::string(when) + (force ? ", -f" : ""));
          auto dir = fx::scratch();
          auto tracedir = fx::scratch();
          put(dir, "t/a.cmd", pack);
          put(dir, "t/b.cmd", pack);
          put(dir, "elsewhere/target", "outside");
          std::vector<std::string> words = {p.path, "-r", "-j", "1"};
          if (force) words.push_back("-f");
          words.push_back("t");
          auto t = starttraced(stopat(tracedir / "trace", call, name), words, dir, tracedir / "stderr");
          ASSERT_GT(t.tracer, 0);
          pid_t pid = whenstopped(t);
          ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
          auto out = dir / "t" / ("a" + p.ext);
          ASSERT_FALSE(fs::exists(fs::symlink_status(out)));
          c.plant(out, dir);
          auto planted = fs::symlink_status(out).type();
          auto link = planted == fs::file_type::symlink ? fs::read_symlink(out) : fs::path();
          ::kill(pid, SIGCONT);
          int raw = finish(t, true);
          EXPECT_TRUE(WIFEXITED(raw)) << statusof(raw);
          // What the links lead to is never written, nor made.
          EXPECT_EQ(fx::readfile(dir / "elsewhere" / "target"), "outside");
          EXPECT_EQ(fx::listing(dir / "elsewhere"), std::vector<std::string>{"target"});
          EXPECT_EQ(fx::readfile(dir / "t" / "b.cmd"), pack);
          EXPECT_EQ(fx::readfile(dir / "t" / "a.cmd"), pack);
          EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
          EXPECT_EQ(fx::readfile(dir / "t" / ("b" + p.ext)), packout(p, "t/b.cmd"));
          const std::string kept = forprogram("skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", p);
          const std::string done = forprogram("ok\tt/a.cmd\tt/a.OUT\tDONE", p);
          auto l = lines(t.log);
          ASSERT_EQ(l.size(), 3u) << t.log;
          EXPECT_EQ(l[1], forprogram("ok\tt/b.cmd\tt/b.OUT\tDONE", p));
          if (!force) {
            EXPECT_EQ(t.log, joined({kept, l[1], "2 files: 1 written, 0 failed, 1 skipped"}));
          } else {
            EXPECT_TRUE(l[0] == kept || l[0] == done) << l[0];
          }
          if (l[0] == kept) {
            EXPECT_EQ(fs::symlink_status(out).type(), planted);
            if (planted == fs::file_type::symlink) {
              EXPECT_EQ(fs::read_symlink(out), link);
            } else {
              EXPECT_EQ(fx::readfile(out), std::string(c.name) == "a file" ? "planted" : "outside");
            }
          } else {
            // Replaced: the output's own place, a file of its own.
            EXPECT_EQ(fs::symlink_status(out).type(), fs::file_type::regular);
            EXPECT_EQ(fx::readfile(out), packout(p, "t/a.cmd"));
          }
        }
      }
    }
  }
}

// A folder of the tree swapped for a symbolic link to a folder outside it
// while the run goes on, or moved away: nothing is written outside the
// tree, no folder is made again, every output there is whole. strace stops
// the run while the walk is in t/sub (at the opening of t/sub/aaa, before
// t/sub/deep is opened), or as t/sub/deep/x1.cmd (or x3.cmd) is opened;
// then the test changes the tree.
TEST(Folder, FolderSwappedForALinkMidRunLeadsNowhere) {
  struct swapcase {
    const char* name;
    std::string stopname;  // the name (as the program gives it) at whose call it stops
    std::string call;
    bool under;  // with -o out: the output folders are changed, not the tree's
    bool link;   // a link to the folder outside put in the moved folder's place
    bool exchange;  // swapped at once with a link made before (RENAME_EXCHANGE)
  };
  const swapcase cases[] = {
      {"exchanged for a link during the walk", "aaa", "openat", false, true, true},
      {"exchanged for a link while its files run", "x1.cmd", "openat", false, true, true},
      {"moved away, a link in its place, while its files run", "x1.cmd", "openat", false, true, false},
      {"moved away while its files run", "x1.cmd", "openat", false, false, false},
      {"an output folder exchanged for a link", "x3.cmd", "openat", true, true, true},
      {"an output folder moved away, a link in its place", "x3.cmd", "openat", true, true, false},
  };
  for (const program& p : both) {
    if (!fx::strace()) GTEST_SKIP() << fx::nostrace;
    // A sanitizer build's runtime makes calls of its own on the traced paths.
    if (fx::dynamic(p.path)) GTEST_SKIP() << "a sanitizer build: the stops are not where the test puts them";
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      put(dir, "t/a.cmd", pack);
      put(dir, "t/sub/aaa/y.cmd", pack);
      for (int i = 1; i <= 6; i++) put(dir, "t/sub/deep/x" + std::to_string(i) + ".cmd", pack);
      put(dir, "t/sub/z.cmd", pack);
      // Outside the tree: command files and outputs of the same names.
      for (int i = 1; i <= 6; i++) put(dir, "elsewhere/x" + std::to_string(i) + ".cmd", pack);
      put(dir, "elsewhere/x5" + p.ext, "outside");
      auto outside = contents(dir / "elsewhere");
      const fs::path base = c.under ? dir / "out" : dir / "t";
      if (c.exchange) {
        fs::create_directories(base / "sub");
        fs::create_symlink(c.under ? "../../elsewhere" : "../../elsewhere", base / "sub" / "swap");
      }
      std::vector<std::string> words = {p.path, "-r", "-j", "1"};
      if (c.under) words.insert(words.end(), {"-o", "out"});
      words.push_back("t");
      auto t = starttraced(stopat(tracedir / "trace", c.call, c.stopname), words, dir, tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      pid_t pid = whenstopped(t);
      ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
      auto deep = base / "sub" / "deep";
      ASSERT_TRUE(fs::is_directory(fs::symlink_status(deep)));
      if (c.exchange) {
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, deep.c_str(), AT_FDCWD, (base / "sub" / "swap").c_str(),
                            RENAME_EXCHANGE),
                  0)
            << std::strerror(errno);
      } else {
        fs::rename(deep, base / "moved");
        if (c.link) fs::create_symlink("../../elsewhere", deep);
      }
      ::kill(pid, SIGCONT);
      int raw = finish(t, true);
      EXPECT_TRUE(WIFEXITED(raw) && (WEXITSTATUS(raw) == 0 || WEXITSTATUS(raw) == 1)) << statusof(raw);
      EXPECT_TRUE(contents(dir / "elsewhere") == outside) << "written outside the tree:\n" << t.log;
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      if (!c.link) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(deep))) << "made again";
      } else {
        EXPECT_EQ(fs::symlink_status(deep).type(), fs::file_type::symlink);
      }
      // Every output below the working folder is whole, its command file's.
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_symlink() || e.path().extension() != p.ext || e.path().parent_path() == dir / "elsewhere") continue;
        auto name = e.path().stem().string();
        EXPECT_TRUE(fx::readfile(e.path()) == packout(p, "t/sub/deep/" + name + ".cmd") ||
                    fx::readfile(e.path()) == packout(p, "t/sub/aaa/" + name + ".cmd") ||
                    fx::readfile(e.path()) == packout(p, "t/sub/" + name + ".cmd") ||
                    fx::readfile(e.path()) == packout(p, "t/" + name + ".cmd") ||
                    fx::readfile(e.path()) == packout(p, "t/sub/swap/" + name + ".cmd"))
            << e.path();
      }
      // The rest of the tree is done: the files outside the changed folder.
      auto l = lines(t.log);
      for (const char* f : {"t/a.cmd", "t/sub/aaa/y.cmd", "t/sub/z.cmd"}) {
        std::string n(f);
        std::string o = (c.under ? "out" + n.substr(1) : n);
        o = o.substr(0, o.size() - 4);
        EXPECT_NE(std::find(l.begin(), l.end(), forprogram("ok\t" + n + "\t" + o + ".OUT\tDONE", p)), l.end()) << t.log;
      }
    }
  }
}

// A named pipe never holds the run: given as NAME or met as a *.cmd entry it
// fails with the open message and no OUTPUT; in an output's place it exists
// (skipped), and -f replaces it by the output without opening it. Each run
// under timeout, which would end a run that hangs.
TEST(Folder, NamedPipesNeverBlock) {
  for (const program& p : both) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(p.path + (force ? " -f" : ""));
      auto dir = fx::scratch();
      put(dir, "t/a.cmd", pack);
      put(dir, "t/b.cmd", pack);
      ASSERT_EQ(::mkfifo((dir / "t" / "p.cmd").c_str(), 0644), 0);
      ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
      ASSERT_EQ(::mkfifo((dir / "t" / ("a" + p.ext)).c_str(), 0644), 0);
      std::vector<std::string> args = {"-c", "exec timeout -s KILL 120 \"$0\" \"$@\"", p.path, "-r", "-j", "2"};
      if (force) args.push_back("-f");
      args.insert(args.end(), {"t", "fifo"});
      auto r = fx::run("/bin/sh", args, dir, "", fx::unchained);
      ASSERT_NE(r.status, 128 + SIGKILL) << "the run hung";
      EXPECT_EQ(r.out, forprogram(joined({force ? "ok\tt/a.cmd\tt/a.OUT\tDONE"
                                                : "skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it",
                                          "ok\tt/b.cmd\tt/b.OUT\tDONE", "failed\tt/p.cmd\t\tNOTFOUND",
                                          "failed\tfifo\t\tNOTFOUND",
                                          force ? "4 files: 2 written, 2 failed, 0 skipped"
                                                : "4 files: 1 written, 2 failed, 1 skipped"}),
                                  p));
      EXPECT_EQ(r.status, 1);
      auto out = dir / "t" / ("a" + p.ext);
      EXPECT_EQ(fs::symlink_status(out).type(), force ? fs::file_type::regular : fs::file_type::fifo);
      if (force) {
        EXPECT_EQ(fx::readfile(out), packout(p, "t/a.cmd"));
      }
      EXPECT_EQ(fs::symlink_status(dir / "t" / "p.cmd").type(), fs::file_type::fifo);
    }
  }
}

// Links in an output's place: a hard link to a command file of the run is
// that command file (skipped, with or without -f); a symbolic link, whatever
// it leads to, is an output that exists: skipped, and with -f replaced
// itself by the output, what it leads to never read or written; a hard link
// to another file is replaced as a name, the other file unchanged.
TEST(Folder, LinksInAnOutputsPlace) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    for (const char* n : {"t/a.cmd", "t/b.cmd", "t/c.cmd", "t/d.cmd", "t/e.cmd"}) put(dir, n, pack);
    put(dir, "elsewhere/target", "outside");
    fs::create_symlink("b.cmd", dir / "t" / ("a" + p.ext));
    fs::create_symlink("../elsewhere/target", dir / "t" / ("b" + p.ext));
    fs::create_hard_link(dir / "t" / "d.cmd", dir / "t" / ("c" + p.ext));
    fs::create_symlink("../elsewhere/none", dir / "t" / ("d" + p.ext));
    fs::create_hard_link(dir / "elsewhere" / "target", dir / "t" / ("e" + p.ext));
    dryandreal(p, {"t"}, dir,
               {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it",
                "skipped\tt/b.cmd\tt/b.OUT\tt/b.OUT exists; -f replaces it",
                "skipped\tt/c.cmd\tt/c.OUT\tt/c.OUT is a command file of this run",
                "skipped\tt/d.cmd\tt/d.OUT\tt/d.OUT exists; -f replaces it",
                "skipped\tt/e.cmd\tt/e.OUT\tt/e.OUT exists; -f replaces it", "5 files: 0 written, 0 failed, 5 skipped"});
    EXPECT_EQ(fs::read_symlink(dir / "t" / ("a" + p.ext)), "b.cmd");
    EXPECT_EQ(fs::read_symlink(dir / "t" / ("d" + p.ext)), "../elsewhere/none");
    dryandreal(p, {"-f", "t"}, dir,
               {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/b.cmd\tt/b.OUT\tDONE",
                "skipped\tt/c.cmd\tt/c.OUT\tt/c.OUT is a command file of this run", "ok\tt/d.cmd\tt/d.OUT\tDONE",
                "ok\tt/e.cmd\tt/e.OUT\tDONE", "5 files: 4 written, 0 failed, 1 skipped"});
    for (const char* n : {"a", "b", "d", "e"}) {
      auto out = dir / "t" / (n + p.ext);
      EXPECT_EQ(fs::symlink_status(out).type(), fs::file_type::regular) << n;
      EXPECT_EQ(fs::hard_link_count(out), 1u) << n;
      EXPECT_EQ(fx::readfile(out), packout(p, "t/" + std::string(n) + ".cmd")) << n;
    }
    for (const char* n : {"t/a.cmd", "t/b.cmd", "t/c.cmd", "t/d.cmd", "t/e.cmd"}) EXPECT_EQ(fx::readfile(dir / n), pack) << n;
    EXPECT_TRUE(fs::equivalent(dir / "t" / "d.cmd", dir / "t" / ("c" + p.ext)));
    EXPECT_EQ(fx::readfile(dir / "elsewhere" / "target"), "outside");
    EXPECT_EQ(fs::hard_link_count(dir / "elsewhere" / "target"), 1u);
    EXPECT_EQ(fx::listing(dir / "elsewhere"), std::vector<std::string>{"target"});
  }
}

// With an address space too small for every thread's work (the plain build:
// a sanitizer's runtime needs more than these limits), a run never aborts:
// it ends 0 or 1 with a well-formed log, a file that cannot get memory says
// so, every output written is whole and no temporary file is left.
TEST(Folder, SmallAddressSpaceNeverAborts) {
  const std::string longer = fx::str(fx::build(fx::longconstants()));
  for (const program& p : both) {
    if (fx::dynamic(p.path)) GTEST_SKIP() << "a sanitizer build, whose runtime does not start in so little memory";
    auto dir = fx::scratch();
    std::vector<std::string> names;  // in the log's order
    std::set<std::string> damaged;
    for (int i = 0; i < 48; i++) {
      std::string n = "t/d" + std::to_string(i % 3) + "/f" + std::to_string(100 + i);
      put(dir, n + ".cmd", i % 6 == 5 ? cut : i % 2 == 0 ? longer : pack);
      names.push_back(n);
      if (i % 6 == 5) damaged.insert(n);
    }
    std::sort(names.begin(), names.end());
    // A clean run's outputs, to compare.
    auto clean = fx::scratch();
    fs::copy(dir / "t", clean / "t", fs::copy_options::recursive);
    ASSERT_EQ(folder(p, {"-q", "t"}, clean).status, 1);
    for (const char* limit : {"2048", "3072", "4096", "8192", "16384"}) {
      SCOPED_TRACE(p.path + ": ulimit -v " + limit);
      for (const auto& n : names) fs::remove(dir / (n + p.ext));
      auto r = fx::run("/bin/sh", {"-c", std::string("ulimit -v ") + limit + "; exec \"$0\" \"$@\"", p.path, "-r",
                                   "-j", "16", "t"},
                       dir, "", fx::unchained);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      // The smallest limits may leave the walk itself no memory (the plain
      // POSIX listing takes a stream of its own for each folder besides):
      // the run then logs the files it found, says so and counts them.
      bool smallest = std::string_view(limit) == "2048" || std::string_view(limit) == "3072";
      auto l = lines(r.out);
      bool cut = l.size() >= 2 && l[l.size() - 2] == "Data memory allocation failed";
      if (cut) {
        EXPECT_TRUE(smallest) << r.out;
        EXPECT_EQ(r.status, 1);
        l.erase(l.end() - 2);
      }
      std::size_t found = l.size() - 1;
      std::regex summary((cut ? std::to_string(found) + (found == 1 ? " file" : " files") : std::string("48 files")) +
                         ": ([0-9]+) written, ([0-9]+) failed, 0 skipped");
      std::smatch m;
      if (found > names.size() || (!cut && found != names.size()) || !std::regex_match(l.back(), m, summary)) {
        ADD_FAILURE() << "not a whole log:\n" << r.out;
        continue;
      }
      std::size_t written = 0;
      for (std::size_t i = 0; i < found; i++) {
        const auto& n = names[i];
        auto out = dir / (n + p.ext);
        std::string head = logged(n + ".cmd\t" + n + p.ext + "\t");
        if (l[i].starts_with("ok\t" + head)) {
          written++;
          EXPECT_EQ(fx::readfile(out), fx::readfile(clean / (n + p.ext))) << n;
          continue;
        }
        EXPECT_FALSE(fs::exists(out)) << l[i] << "\n" << fx::readfile(out).size() << " bytes";
        // Without memory a damaged file may fail before it is read.
        if (damaged.count(n) == 0 || l[i] != "failed\t" + head + cutwhy) {
          EXPECT_EQ(l[i], "failed\t" + head + "Data memory allocation failed");
        }
      }
      for (std::size_t i = found; i < names.size(); i++) EXPECT_FALSE(fs::exists(dir / (names[i] + p.ext))) << names[i];
      EXPECT_EQ(std::to_string(written), m[1].str());
      EXPECT_EQ(r.status, std::stoi(m[2]) > 0 || cut ? 1 : 0);
    }
  }
}

// With few descriptors and many jobs the run waits for descriptors or runs
// fewer files at a time: every file is done as with plenty, no readable
// file is said to be missing or unopenable.
TEST(Folder, FewDescriptorsManyJobs) {
  for (const program& p : both) {
    for (const auto& [limit, under] :
         {std::pair<std::string, bool>{"20", false}, {"20", true}, {"12", false}, {"12", true}}) {
      SCOPED_TRACE(p.path + ": ulimit -n " + limit + (under ? " -o out/x" : ""));
      auto dir = fx::scratch();
      std::vector<std::string> log;
      for (int i = 0; i < 100; i++) {
        std::string n = "d" + std::to_string(i % 5) + "/f" + std::to_string(100 + i);
        put(dir, "t/" + n + ".cmd", i % 10 == 3 ? cut : pack);
      }
      for (int d = 0; d < 5; d++) {
        for (int i = d; i < 100; i += 5) {
          std::string n = "d" + std::to_string(d) + "/f" + std::to_string(100 + i);
          std::string out = (under ? "out/x/" : "t/") + n + ".OUT";
          log.push_back(i % 10 == 3 ? "failed\tt/" + n + ".cmd\t" + out + "\t" + cutwhy
                                    : "ok\tt/" + n + ".cmd\t" + out + "\tDONE");
        }
      }
      log.push_back("100 files: 90 written, 10 failed, 0 skipped");
      std::vector<std::string> args = {"-c", "ulimit -n " + limit + "; exec \"$0\" \"$@\"", p.path, "-r", "-j", "256"};
      if (under) args.insert(args.end(), {"-o", "out/x"});
      args.push_back("t");
      auto r = fx::run("/bin/sh", args, dir, "", fx::unchained);
      EXPECT_EQ(r.out, joined(forprogram(log, p)));
      EXPECT_EQ(r.status, 1);
      for (int i = 0; i < 100; i++) {
        if (i % 10 == 3) continue;
        std::string n = "d" + std::to_string(i % 5) + "/f" + std::to_string(100 + i);
        EXPECT_EQ(fx::readfile(dir / (under ? "out/x" : "t") / (n + p.ext)), packout(p, "t/" + n + ".cmd")) << n;
      }
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// After a run killed by SIGKILL, which nothing can catch, no output is left
// partial (each is made whole beside its place and renamed there), and a
// rerun writes every output and removes the temporary files left: those
// whose lock it can take, never one that a live run holds.
TEST(Folder, RerunAfterAKillRemovesTheTemporariesLeft) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    const std::string name = fs::path(p.path).stem().string();
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    put(dir, "t/b.cmd", pack);
    put(dir, "t/c.cmd", pack);
    put(dir, "t/c" + p.ext, "kept");
    // Left by runs killed before: two nobody holds; one held by a live run
    // (here this process, its lock on a description of its own); one of an
    // output that exists and is kept.
    const std::string free1 = ".a" + p.ext + "." + name + "-abc123", free2 = ".a" + p.ext + "." + name + "-zz9zz9";
    const std::string held = ".b" + p.ext + "." + name + "-held01", other = ".c" + p.ext + "." + name + "-old001";
    for (const auto& n : {free1, free2, held, other}) put(dir, "t/" + n, "partial");
    int fd = ::open((dir / "t" / held).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = folder(p, {"t"}, dir);
    EXPECT_EQ(r.out, forprogram(joined({"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/b.cmd\tt/b.OUT\tDONE",
                                        "skipped\tt/c.cmd\tt/c.OUT\tt/c.OUT exists; -f replaces it",
                                        "3 files: 2 written, 0 failed, 1 skipped"}),
                               p));
    EXPECT_FALSE(fs::exists(dir / "t" / free1));
    EXPECT_FALSE(fs::exists(dir / "t" / free2));
    EXPECT_EQ(fx::readfile(dir / "t" / held), "partial");
    EXPECT_EQ(fx::readfile(dir / "t" / ("b" + p.ext)), packout(p, "t/b.cmd"));
    // Once no run holds it, the next run that writes b's output removes it.
    ::close(fd);
    r = folder(p, {"-f", "t"}, dir);
    EXPECT_EQ(lines(r.out).back(), "3 files: 3 written, 0 failed, 0 skipped");
    EXPECT_FALSE(fs::exists(dir / "t" / held));
    EXPECT_FALSE(fs::exists(dir / "t" / other));
    EXPECT_EQ(fx::listing(dir / "t"), (std::vector<std::string>{"a.cmd", "a" + p.ext, "b.cmd", "b" + p.ext, "c.cmd",
                                                                "c" + p.ext}));
  }
  // A run killed for real while its threads write: what it leaves of the
  // outputs is whole; the rerun does the rest and leaves no temporary.
  for (const program& p : both) {
    if (auto why = cannottrace()) GTEST_SKIP() << *why;
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(p.path + " killed, -j " + jobs);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      std::vector<std::string> names;
      for (int i = 0; i < 200; i++) {
        names.push_back("t/d" + std::to_string(i % 4) + "/f" + std::to_string(1000 + i));
        put(dir, names.back() + ".cmd", pack);
      }
      auto t = starttraced(stopat(tracedir / "trace", "write", "", 7), {p.path, "-r", "-j", jobs, "t"}, dir,
                           tracedir / "stderr");
      ASSERT_GT(t.tracer, 0);
      pid_t pid = whenstopped(t);
      ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << t.log;
      ::kill(pid, SIGKILL);
      finish(t, true);
      std::size_t left = 0;
      for (const auto& n : names) {
        if (!fs::exists(dir / (n + p.ext))) continue;
        left++;
        EXPECT_EQ(fx::readfile(dir / (n + p.ext)), packout(p, n + ".cmd")) << n << " left partial";
      }
      EXPECT_LT(left, names.size());
      auto r = folder(p, {"t"}, dir);
      EXPECT_EQ(lines(r.out).back(), "200 files: " + std::to_string(200 - left) + " written, 0 failed, " +
                                         std::to_string(left) + " skipped");
      for (const auto& n : names) EXPECT_EQ(fx::readfile(dir / (n + p.ext)), packout(p, n + ".cmd")) << n;
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// Every symbolic link named *.cmd (in any letter case) met inside a folder
// is a skipped line, not followed whatever it leads to, so that the
// summary counts what the user sees there; other links have no line.
TEST(Folder, LinksAreCountedAsSkipped) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    put(dir, "t/sub/f.cmd", pack);
    put(dir, "elsewhere/b.cmd", pack);
    fs::create_symlink("../elsewhere/b.cmd", dir / "t" / "b.CMD");
    fs::create_directory_symlink("../elsewhere", dir / "t" / "d.cmd");
    fs::create_symlink("../nothing/there.cmd", dir / "t" / "gone.cmd");
    fs::create_symlink("../../elsewhere/b.cmd", dir / "t" / "sub" / "e.Cmd");
    fs::create_symlink("a.cmd", dir / "t" / "sub" / "plain");
    const std::vector<std::string> log = {
        "ok\tt/a.cmd\tt/a.OUT\tDONE",
        "skipped\tt/b.CMD\t\ta symbolic link, not followed",
        "skipped\tt/d.cmd\t\ta symbolic link, not followed",
        "skipped\tt/gone.cmd\t\ta symbolic link, not followed",
        "skipped\tt/sub/e.Cmd\t\ta symbolic link, not followed",
        "ok\tt/sub/f.cmd\tt/sub/f.OUT\tDONE",
        "6 files: 2 written, 0 failed, 4 skipped"};
    dryandreal(p, {"t"}, dir, log);
    // What the user sees: the names ending in .cmd below the folder.
    std::size_t seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "t")) {
      std::string n = e.path().filename().string();
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      seen += n.ends_with(".cmd") ? 1 : 0;
    }
    EXPECT_EQ(seen, 6u);
    // -f replaces no link, nor what it leads to.
    dryandreal(p, {"-f", "t"}, dir, log);
    EXPECT_EQ(files(dir), (std::set<std::string>{"elsewhere/b.cmd", "t/a.cmd", "t/a" + p.ext, "t/b.CMD",
                                                 "t/gone.cmd", "t/sub/e.Cmd", "t/sub/f.cmd", "t/sub/f" + p.ext, "t/sub/plain"}));
  }
}
// Where no thread can be made (clone3 and clone fail with EAGAIN), the
// program's own thread runs every file and then writes the log, however
// many files there are: more than the threads are let run ahead of the
// log. Under timeout, which ends a run that hangs.
TEST(Folder, NoThreadCanBeMade) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  const int count = 3000;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    std::string log;
    for (int i = 0; i < count; i++) {
      std::string n = "t/f" + std::to_string(10000 + i);
      put(dir, n + ".cmd", pack);
      log += okline(p, n);
    }
    log += std::to_string(count) + " files: " + std::to_string(count) + " written, 0 failed, 0 skipped\n";
    auto trace = (tracedir / "trace").string();
    auto r = fx::run("/bin/sh",
                     {"-c", "exec timeout -s KILL 300 \"$0\" \"$@\"", *fx::strace(), "-f", "-o", trace, "-e",
                      "trace=clone,clone3", "-e", "inject=clone3:error=EAGAIN", "-e", "inject=clone:error=EAGAIN",
                      p.path, "-r", "-j", "1", "t"},
                     dir, "", fx::unchained);
    ASSERT_NE(r.status, 128 + SIGKILL) << "the run hung";
    EXPECT_EQ(r.out, log);
    EXPECT_EQ(r.status, 0);
    // Threads were asked for, and refused.
    auto t = fx::readfile(trace);
    EXPECT_NE(t.find("EAGAIN (Resource temporarily unavailable) (INJECTED)"), std::string::npos) << t;
    for (const auto& l : lines(t))
      if (l.find("clone") != std::string::npos && l.find(" = ") != std::string::npos && l.find(" = -1 ") == std::string::npos)
        ADD_FAILURE() << "a thread was made: " << l;
    for (int i = 0; i < count; i += 97) {
      std::string n = "t/f" + std::to_string(10000 + i);
      EXPECT_EQ(fx::readfile(dir / (n + p.ext)), packout(p, n + ".cmd")) << n;
    }
  }
}

// Every progress update has the documented form, "D of N files, F failed,
// R files/s[, M:SS left]", after a carriage return, and leaves nothing of
// a longer one before it: after each, the terminal's line shows exactly
// that update. An update is shorter than the one before when the rate loses
// a digit: the run is stopped whole (strace, as it opens its 301st file)
// for as long as the rate shown then takes to fall below its power of ten,
// a time that only the clock can give.
TEST(Folder, ProgressUpdatesLeaveNothingOfLongerOnes) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  const int count = 2000;
  const std::regex form("([0-9]+) of 2000 files, ([0-9]+) failed, ([0-9]+) files/s(, [0-9]+:[0-5][0-9] left)?");
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    for (int i = 0; i < count; i++) put(dir, "t/f" + std::to_string(10000 + i) + ".cmd", pack);
    std::vector<std::string> words = {*fx::strace(), "-f", "-o", (tracedir / "trace").string(), "-P", "f10300.cmd",
                                      "-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP:when=1",
                                      p.path, "-r", "-j", "1", "t"};
    auto outname = tracedir / "stdout";
    int master = -1;
    pid_t tracer = fx::spawnonterminal(words, dir, master, outname);
    if (tracer < 0) GTEST_SKIP() << "no pseudo-terminal can be had here";
    std::string shown;
    bool open = true;
    // Stopped whole: the last update shown tells how long to hold.
    pid_t pid = -1;
    for (int seen = 0; open && seen < 5;) {
      auto kids = childrenof(tracer);
      seen = !kids.empty() && stoppedbysignal(kids[0], tracedir / "trace") ? seen + 1 : 0;
      if (seen == 5) pid = kids[0];
      open = drain(master, shown, 5);
    }
    ASSERT_GT(pid, 0) << "the run ended before it was stopped";
    auto last = shown.rfind('\r');
    std::smatch m;
    std::string state = last == std::string::npos ? "" : shown.substr(last + 1);
    state.erase(state.find_last_not_of(' ') + 1);
    double hold = 0;
    // The run stops at its 301st file, so the update after the stop counts
    // 300 files or more: a shorter update is asked for only when the one
    // shown at the stop counts as many digits already (on a loaded machine
    // it can be one from long before, of fewer files).
    if (std::regex_match(state, m, form) && std::stol(m[3]) >= 10 && std::stol(m[1]) >= 100) {
      // The rate is D / t: it loses a digit once t reaches
      // D / 10^(digits - 1), D counting too the files the run does in the
      // first updates after it goes on (a third of a second of them), and
      // at least the 300 done before the stop.
      double done = std::max(std::stod(m[1]), 300.0), rate = std::stod(m[3]);
      double below = 1;
      while (below * 10 <= rate) below *= 10;
      hold = 1.5 * ((done + rate / 3) / below - done / rate) + 0.3;
    }
    if (hold > 0) ::poll(nullptr, 0, static_cast<int>(hold * 1000));
    ::kill(pid, SIGCONT);
    int raw = fx::endonterminal(tracer, master, shown);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << statusof(raw);
    EXPECT_EQ(lines(fx::readfile(outname)).back(), "2000 files: 2000 written, 0 failed, 0 skipped");
    // What the terminal's line shows after each update: the update laid over
    // what was there.
    ASSERT_TRUE(shown.starts_with("\r")) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    std::string line;
    std::size_t shorter = 0, updates = 0;
    for (std::size_t at = 1; at < shown.size();) {
      auto end = std::min(shown.find('\r', at), shown.size());
      std::string update = shown.substr(at, end - at);
      at = end + 1;
      std::string text = update.substr(0, update.find_last_not_of(' ') + 1);
      std::string before = line.substr(0, line.find_last_not_of(' ') + 1);
      if (line.size() < update.size()) line.resize(update.size(), ' ');
      line.replace(0, update.size(), update);
      std::string now = line.substr(0, line.find_last_not_of(' ') + 1);
      if (text.empty()) {
        EXPECT_EQ(now, "") << "the line is not cleared at the end: \"" << line << "\"";
        continue;
      }
      updates++;
      EXPECT_TRUE(std::regex_match(text, form)) << text;
      EXPECT_EQ(now, text) << "an update leaves characters of the one before";
      shorter += text.size() < before.size();
    }
    EXPECT_GE(updates, 2u);
    if (hold > 0) {
      EXPECT_GE(shorter, 1u) << "no update was shorter than the one before:\n" << shown;
    } else {
      std::cout << "no update with a rate of two digits and a count of three came before the stop: no shorter "
                   "one is asked for\n";
    }
  }
}

// A read of the command file that fails: its reason, "a read failed",
// reaches the file's line of the log.
TEST(Folder, ReadFailureReachesTheLog) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    put(dir, "t/a.cmd", pack);
    put(dir, "t/b.cmd", pack);
    // strace says on standard error how it resolved the path: kept aside.
    auto r = fx::runall(*fx::strace(), {"-f", "-o", (tracedir / "trace").string(), "-P", "t/a.cmd", "-e", "trace=read",
                                     "-e", "inject=read:error=EIO:when=1", p.path, "-r", "-j", "1", "t"},
                     dir, "", fx::unchained);
    EXPECT_EQ(r.out, "failed\tt/a.cmd\tt/a" + p.ext + "\tError reading command file (a read failed)\n" +
                         okline(p, "t/b") + "2 files: 1 written, 1 failed, 0 skipped\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "t" / ("a" + p.ext)));
  }
}

#endif

#ifdef _WIN32
// Names in several scripts, beside and under -o, through the wide calls.
TEST(Folder, NamesInAnyScriptUnderWindows) {
  const std::string names[] = {"Übersicht-éà", "命令", "Δοκιμή-Отчёт-𝄞"};
  std::vector<std::string> sorted(std::begin(names), std::end(names));
  std::sort(sorted.begin(), sorted.end());
  for (const program& p : both) {
    for (const std::string outdir : {"", "出力"}) {
      SCOPED_TRACE(p.path + " -o " + outdir);
      auto dir = fx::scratch();
      std::set<std::string> expected;
      for (const auto& n : names) {
        put(dir, "Папка/" + n + "/" + n + ".cmd", pack);
        expected.insert("Папка/" + n + "/" + n + ".cmd");
      }
      std::string log;
      for (const auto& n : sorted) {
        std::string out = (outdir.empty() ? "Папка" : outdir) + "/" + n + "/" + n + p.ext;
        log += logged("ok\tПапка/" + n + "/" + n + ".cmd\t" + out + "\t" + p.done + "\n");
        expected.insert(out);
      }
      log += "3 files: 3 written, 0 failed, 0 skipped\n";
      std::vector<std::string> args = {"-j", "3"};
      if (!outdir.empty()) args.insert(args.end(), {"-o", outdir});
      args.push_back("Папка");
      auto r = folder(p, args, dir);
      EXPECT_EQ(r.out, log);
      EXPECT_EQ(r.status, 0);
      for (const auto& n : names) {
        auto out = at(dir, (outdir.empty() ? "Папка" : outdir) + "/" + n + "/" + n + p.ext);
        EXPECT_EQ(fx::readfile(out), packout(p, logged("Папка/" + n + "/" + n + ".cmd"))) << n;
      }
      EXPECT_EQ(files(dir), expected);
    }
  }
}
#endif

}  // namespace
