// The folder mode's plan, end to end: which outputs are one (collisions
// decided alike whether -o DIR is there yet or not), an output that is a
// hard link to a command file of the run, what stands in an output's place
// found wherever it lies in the listing or failing when it cannot be
// examined, what the dry run predicts of -o DIR and its folders, the log's
// order, every file of a big tree getting its line, and the progress
// line's time left.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folder.h"
#include "folderfixture.h"

namespace fs = std::filesystem;

namespace {

using fx::program, fx::migr, fx::print, fx::both, fx::pack, fx::at, fx::put, fx::subst, fx::folder;

// The log of `lines`, as `p` writes it for a real run or a dry one.
std::string logof(const std::vector<std::string>& lines, const program& p, bool dry) {
  std::string s;
  for (std::string l : lines) {
    if (dry && !l.starts_with("ok\t") && !l.starts_with("failed\t") && !l.starts_with("skipped\t")) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{" written,", " would be written,"},
                                     {" failed,", " would fail,"}})
        if (auto i = l.find(from); i != std::string::npos) l.replace(i, from.size(), to);
    }
    for (auto i = l.find("DONE"); dry && i != std::string::npos; i = l.find("DONE", i)) l.replace(i, 4, "DRY");
    s += fx::logged(subst(l, p)) + "\n";
  }
  return s;
}

// Every file below `dir` with its bytes, every folder as "name/", every
// link as "name@" and where it points; the runner's own files left out.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> t;
  for (auto e = fs::recursive_directory_iterator(dir); e != fs::recursive_directory_iterator(); ++e) {
    auto rel = e->path().lexically_relative(dir).generic_string();
    if (rel.starts_with(".stdin-") || rel.starts_with(".stdout-")) continue;
    if (e->is_symlink()) {
      t[rel + "@"] = fs::read_symlink(e->path()).generic_string();
      e.disable_recursion_pending();
    } else if (e->is_directory()) {
      t[rel + "/"] = "";
    } else {
      t[rel] = fx::readfile(e->path());
    }
  }
  return t;
}

std::string field(const std::string& line, int n) {
  std::size_t from = 0;
  for (int i = 0; i < n; i++) from = line.find('\t', from) + 1;
  return line.substr(from, line.find('\t', from) - from);
}

// The dry run of `args` says in its words what the real run then does and
// changes nothing, no folder made; the real run writes each output its log
// says is written (the output of packfile() for the file of that line) and
// changes nothing else that was there.
void dryandreal(const program& p, const std::vector<std::string>& args, const fs::path& dir,
                const std::vector<std::string>& log) {
  const int status = log.back().find(" 0 failed,") != std::string::npos ? 0 : 1;
  auto before = contents(dir);
  std::vector<std::string> dryargs = args;
  dryargs.insert(dryargs.begin(), "-n");
  auto dry = folder(p, dryargs, dir);
  EXPECT_EQ(dry.out, logof(log, p, true)) << "the dry run";
  EXPECT_EQ(dry.status, status) << "the dry run";
  EXPECT_EQ(contents(dir), before) << "the dry run changed the tree";
  auto real = folder(p, args, dir);
  EXPECT_EQ(real.out, logof(log, p, false));
  EXPECT_EQ(real.status, status);
  auto after = contents(dir);
  std::set<std::string> written;
  for (const auto& l : log) {
    if (!l.starts_with("ok\t")) continue;
    std::string out = subst(field(l, 2), p);
    written.insert(out);
    EXPECT_EQ(fx::readfile(at(dir, out)), fx::packout(p, fx::logged(field(l, 1)))) << out;
  }
  for (const auto& [name, bytes] : before) {
    if (written.count(name) == 0) {
      EXPECT_EQ(after[name], bytes) << name << " changed";
    }
  }
}

// Collisions: two files of the run whose outputs are one file, and only
// those. Each case runs with -o DIR missing, there and empty, and there
// with the folders below it that the outputs go to: a collision is decided
// the same in all three.
TEST(FolderKeys, OutputsAreOneOnlyWhereTheirPathsAre) {
  struct keycase {
    const char* name;
    std::vector<std::string> cmds;
    std::vector<std::string> args;
    std::vector<std::string> log;
  };
  const keycase cases[] = {
      {"one name in two subfolders",
       {"t/a/x.cmd", "t/b/x.cmd"},
       {"-o", "out", "t"},
       {"ok\tt/a/x.cmd\tout/a/x.OUT\tDONE", "ok\tt/b/x.cmd\tout/b/x.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"one name in a folder and in its subfolder",
       {"t/x.cmd", "t/s/x.cmd"},
       {"-o", "out", "t"},
       {"ok\tt/s/x.cmd\tout/s/x.OUT\tDONE", "ok\tt/x.cmd\tout/x.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"two folders named, one subfolder path in both",
       {"t/s/x.cmd", "u/s/x.cmd", "t/s/y.cmd", "u/r/y.cmd"},
       {"-o", "out", "t", "u"},
       {"ok\tt/s/x.cmd\tout/s/x.OUT\tDONE", "ok\tt/s/y.cmd\tout/s/y.OUT\tDONE", "ok\tu/r/y.cmd\tout/r/y.OUT\tDONE",
        "failed\tu/s/x.cmd\tout/s/x.OUT\tout/s/x.OUT is the output of t/s/x.cmd too",
        "4 files: 3 written, 1 failed, 0 skipped"}},
      {"two files named, one name, into DIR",
       {"t/a.cmd", "u/a.cmd"},
       {"-o", "out", "t/a.cmd", "u/a.cmd"},
       {"ok\tt/a.cmd\tout/a.OUT\tDONE", "failed\tu/a.cmd\tout/a.OUT\tout/a.OUT is the output of t/a.cmd too",
        "2 files: 1 written, 1 failed, 0 skipped"}},
      {"a file named, then a folder holding that name",
       {"x.cmd", "t/x.cmd"},
       {"-o", "out", "x.cmd", "t"},
       {"ok\tx.cmd\tout/x.OUT\tDONE", "failed\tt/x.cmd\tout/x.OUT\tout/x.OUT is the output of x.cmd too",
        "2 files: 1 written, 1 failed, 0 skipped"}},
      {"a folder, then a file named with that name",
       {"x.cmd", "t/x.cmd"},
       {"-o", "out", "t", "x.cmd"},
       {"ok\tt/x.cmd\tout/x.OUT\tDONE", "failed\tx.cmd\tout/x.OUT\tout/x.OUT is the output of t/x.cmd too",
        "2 files: 1 written, 1 failed, 0 skipped"}},
      // t/s/x.cmd is met again in t's walk, without a line; t/x.cmd collides.
      {"a file named from a subfolder, then the folder holding it",
       {"t/s/x.cmd", "t/x.cmd"},
       {"-o", "out", "t/s/x.cmd", "t"},
       {"ok\tt/s/x.cmd\tout/x.OUT\tDONE", "failed\tt/x.cmd\tout/x.OUT\tout/x.OUT is the output of t/s/x.cmd too",
        "2 files: 1 written, 1 failed, 0 skipped"}},
      {"a subfolder named after its folder: its file is met again",
       {"t/s/x.cmd"},
       {"-o", "out", "t", "t/s"},
       {"ok\tt/s/x.cmd\tout/s/x.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {"a subfolder named before its folder",
       {"t/s/x.cmd"},
       {"-o", "out", "t/s", "t"},
       {"ok\tt/s/x.cmd\tout/x.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      for (const char* state : {"missing", "empty", "with its folders"}) {
        SCOPED_TRACE(p.path + ": " + c.name + ", -o DIR " + state);
        auto dir = fx::scratch();
        for (const auto& name : c.cmds) put(dir, name);
        if (std::string(state) != "missing") fs::create_directory(dir / "out");
        if (std::string(state) == "with its folders")
          for (const auto& l : c.log)
            if (l.find('\t') != std::string::npos) fs::create_directories(at(dir, field(l, 2)).parent_path());
        dryandreal(p, c.args, dir, c.log);
      }
    }
  }
}

// Without -o each output lies beside its command file: files of one name
// in two folders are two outputs, however they are named.
TEST(FolderKeys, BesideTheirFilesOutputsOfOneNameAreTwo) {
  struct besidecase {
    std::vector<std::string> args;
    std::vector<std::string> log;
  };
  const besidecase cases[] = {
      {{"t/a.cmd", "u/a.cmd"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tu/a.cmd\tu/a.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {{"t", "u/a.cmd"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "ok\tt/s/a.cmd\tt/s/a.OUT\tDONE", "ok\tu/a.cmd\tu/a.OUT\tDONE",
        "3 files: 3 written, 0 failed, 0 skipped"}},
      {{"u/a.cmd", "t/s/a.cmd", "t"},
       {"ok\tu/a.cmd\tu/a.OUT\tDONE", "ok\tt/s/a.cmd\tt/s/a.OUT\tDONE", "ok\tt/a.cmd\tt/a.OUT\tDONE",
        "3 files: 3 written, 0 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.args[0] + " " + c.args[1]);
      auto dir = fx::scratch();
      for (const char* name : {"t/a.cmd", "t/s/a.cmd", "u/a.cmd"}) put(dir, name);
      dryandreal(p, c.args, dir, c.log);
    }
  }
}

#ifndef _WIN32
// An output whose place holds a hard link to a command file of the run is
// that command file: skipped, even with -f or -u, before the rule that
// keeps any binary command file; a hard link to a command file that is not
// of the run is a binary command file like any other.
TEST(FolderKeys, HardLinkToACommandFileOfTheRun) {
  struct linkcase {
    const char* name;
    std::string link;    // made a hard link to `target`
    std::string target;  // a command file
    std::vector<std::string> args;
    std::vector<std::string> log;
  };
  const linkcase cases[] = {
      {"beside, in the folder walked",
       "t/a.OUT",
       "t/b.cmd",
       {"t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run", "ok\tt/b.cmd\tt/b.OUT\tDONE",
        "ok\tt/s/c.cmd\tt/s/c.OUT\tDONE", "3 files: 2 written, 0 failed, 1 skipped"}},
      {"beside, with -f",
       "t/a.OUT",
       "t/b.cmd",
       {"-f", "t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run", "ok\tt/b.cmd\tt/b.OUT\tDONE",
        "ok\tt/s/c.cmd\tt/s/c.OUT\tDONE", "3 files: 2 written, 0 failed, 1 skipped"}},
      {"beside, with -u",
       "t/a.OUT",
       "t/b.cmd",
       {"-u", "t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run", "ok\tt/b.cmd\tt/b.OUT\tDONE",
        "ok\tt/s/c.cmd\tt/s/c.OUT\tDONE", "3 files: 2 written, 0 failed, 1 skipped"}},
      {"to a file in a subfolder",
       "t/a.OUT",
       "t/s/c.cmd",
       {"-f", "t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run", "ok\tt/b.cmd\tt/b.OUT\tDONE",
        "ok\tt/s/c.cmd\tt/s/c.OUT\tDONE", "3 files: 2 written, 0 failed, 1 skipped"}},
      {"files named",
       "t/a.OUT",
       "t/b.cmd",
       {"-f", "t/a.cmd", "t/b.cmd"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT is a command file of this run", "ok\tt/b.cmd\tt/b.OUT\tDONE",
        "2 files: 1 written, 0 failed, 1 skipped"}},
      {"under -o",
       "out/a.OUT",
       "t/b.cmd",
       {"-f", "-o", "out", "t"},
       {"skipped\tt/a.cmd\tout/a.OUT\tout/a.OUT is a command file of this run", "ok\tt/b.cmd\tout/b.OUT\tDONE",
        "ok\tt/s/c.cmd\tout/s/c.OUT\tDONE", "3 files: 2 written, 0 failed, 1 skipped"}},
      {"to a command file outside the run",
       "t/a.OUT",
       "other/d.cmd",
       {"-f", "t"},
       {"failed\tt/a.cmd\tt/a.OUT\tBINARY", "ok\tt/b.cmd\tt/b.OUT\tDONE", "ok\tt/s/c.cmd\tt/s/c.OUT\tDONE",
        "3 files: 2 written, 1 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      put(dir, "t/a.cmd");
      put(dir, "t/b.cmd");
      put(dir, "t/s/c.cmd");
      put(dir, "other/d.cmd");
      fs::create_directories(at(dir, subst(c.link, p)).parent_path());
      fs::create_hard_link(at(dir, c.target), at(dir, subst(c.link, p)));
      dryandreal(p, c.args, dir, c.log);
      EXPECT_EQ(fs::hard_link_count(at(dir, c.target)), 2u);
      EXPECT_EQ(fx::readfile(at(dir, c.target)), pack);
    }
  }
}
#endif

// What is in an output's place is found in its folder's listing wherever
// it lies there: far after its command file, after names that continue it
// with a byte below the separator, as a folder; -f replaces a file found
// so and no folder, and without -f both are kept.
TEST(FolderPlace, OutputFoundInTheListingWhereverItLies) {
  struct placecase {
    const char* name;
    std::vector<std::string> others;  // files made before the run, holding "old"
    std::vector<std::string> folders;
    std::vector<std::string> args;
    std::vector<std::string> kept;     // the log without -f
    std::vector<std::string> forced;   // with -f
  };
  std::vector<std::string> between;
  for (int i = 100; i < 400; i++) between.push_back("t/a.e" + std::to_string(i));
  between.push_back("t/a.OUT");
  const placecase cases[] = {
      {"three hundred names between a file and its output",
       between,
       {},
       {"t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {"names that continue the output's before it",
       {"t/a.OUT!", "t/a.OUT-1", "t/a.OUT.bak", "t/a.OUT"},
       {},
       {"t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {"a folder in its place after such names",
       {"t/a.OUT!", "t/a.OUT-1", "t/a.OUT.bak"},
       {"t/a.OUT"},
       {"t"},
       {"skipped\tt/a.cmd\tt/a.OUT\tt/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"},
       {"failed\tt/a.cmd\tt/a.OUT\tCANNOTOPEN", "1 file: 0 written, 1 failed, 0 skipped"}},
      {"only names that continue it",
       {"t/a.OUT.bak", "t/a.OUTx", "t/a.OUT0"},
       {},
       {"t"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
       {"ok\tt/a.cmd\tt/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
      {"under -o",
       {"out/a.OUT", "out/a.OUT.bak"},
       {},
       {"-o", "out", "t"},
       {"skipped\tt/a.cmd\tout/a.OUT\tout/a.OUT exists; -f replaces it", "1 file: 0 written, 0 failed, 1 skipped"},
       {"ok\tt/a.cmd\tout/a.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      for (bool force : {false, true}) {
        SCOPED_TRACE(p.path + ": " + c.name + (force ? ", -f" : ""));
        auto dir = fx::scratch();
        put(dir, "t/a.cmd");
        for (const auto& f : c.others) put(dir, subst(f, p), "old");
        for (const auto& f : c.folders) fs::create_directories(at(dir, subst(f, p)));
        std::vector<std::string> args = c.args;
        if (force) args.insert(args.begin(), "-f");
        dryandreal(p, args, dir, force ? c.forced : c.kept);
      }
    }
  }
}

#ifndef _WIN32
// What stands in an output's place and cannot be examined might be a file
// the user keeps: the file fails with the open message, with or without
// -f, and the dry run says so too. The examining is made to fail by
// strace, for the output's name alone.
TEST(FolderPlace, OutputPlaceThatCannotBeExamined) {
  auto strace = fx::strace();
  if (!strace) GTEST_SKIP() << "no strace, or it may not trace here (apt-get install strace)";
  struct examinecase {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // made before the run
    std::vector<std::string> log;
  };
  const examinecase cases[] = {
      {"beside", {"t"}, "t/a.OUT",
       {"failed\tt/a.cmd\tt/a.OUT\tCANNOTOPEN", "ok\tt/b.cmd\tt/b.OUT\tDONE", "2 files: 1 written, 1 failed, 0 skipped"}},
      {"under -o", {"-o", "out", "t"}, "out/a.OUT",
       {"failed\tt/a.cmd\tout/a.OUT\tCANNOTOPEN", "ok\tt/b.cmd\tout/b.OUT\tDONE",
        "2 files: 1 written, 1 failed, 0 skipped"}},
      {"a file named", {"t/a.cmd", "t/b.cmd"}, "t/a.OUT",
       {"failed\tt/a.cmd\tt/a.OUT\tCANNOTOPEN", "ok\tt/b.cmd\tt/b.OUT\tDONE", "2 files: 1 written, 1 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      for (const char* mode : {"-n", "-f", ""}) {
        SCOPED_TRACE(p.path + ": " + c.name + " " + mode);
        auto dir = fx::scratch();
        auto tracedir = fx::scratch();
        put(dir, "t/a.cmd");
        put(dir, "t/b.cmd");
        put(dir, subst(c.output, p), "kept");
        std::vector<std::string> args = {"-f", "-o", (tracedir / "trace").string(), "-P", "a" + p.ext,
                                          "-e", "trace=newfstatat,statx,fstatat64,lstat,stat",
                                          "-e", "inject=newfstatat,statx,fstatat64,lstat,stat:error=EIO",
                                          p.path, "-r", "-j", "1"};
        if (*mode) args.push_back(mode);
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = fx::run(*strace, args, dir, "", fx::unchained);
        EXPECT_EQ(r.out, logof(c.log, p, std::string(mode) == "-n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(fx::readfile(at(dir, subst(c.output, p))), "kept");
      }
    }
  }
}
#endif

// What the dry run says of -o DIR and the folders below it is what the
// real run then does, and the dry run makes none of them: DIR and its
// folders made where they are missing, and where DIR or a part of it
// cannot be had every file fails as the real run's do.
TEST(FolderDryOutputs, PredictsDirAndMakesNothing) {
  struct dircase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // a symbolic link and where it points
    std::vector<std::string> folders;                        // made before the run
    std::vector<std::string> files;                          // other files made before it
    std::string outdir;
    std::vector<std::string> log;
  };
#ifndef _WIN32
  const std::string longname(300, 'n');
#endif
  const dircase cases[] = {
      {"DIR and its parents missing", {}, {}, {}, "new/a/b",
       {"ok\tt/a.cmd\tnew/a/b/a.OUT\tDONE", "ok\tt/s/b.cmd\tnew/a/b/s/b.OUT\tDONE",
        "2 files: 2 written, 0 failed, 0 skipped"}},
      {"DIR there, its subfolder missing", {}, {"out"}, {}, "out",
       {"ok\tt/a.cmd\tout/a.OUT\tDONE", "ok\tt/s/b.cmd\tout/s/b.OUT\tDONE", "2 files: 2 written, 0 failed, 0 skipped"}},
      {"a subfolder's place under DIR holding a file", {}, {}, {"out/s"}, "out",
       {"ok\tt/a.cmd\tout/a.OUT\tDONE", "failed\tt/s/b.cmd\tout/s/b.OUT\tCANNOTOPEN",
        "2 files: 1 written, 1 failed, 0 skipped"}},
#ifndef _WIN32
      {"DIR a name too long for any folder", {}, {}, {}, longname,
       {"failed\tt/a.cmd\t" + longname + "/a.OUT\tCANNOTOPEN", "failed\tt/s/b.cmd\t" + longname + "/s/b.OUT\tCANNOTOPEN",
        "2 files: 0 written, 2 failed, 0 skipped"}},
      {"DIR a link to a folder", {{"linked", "real"}}, {"real"}, {}, "linked",
       {"ok\tt/a.cmd\tlinked/a.OUT\tDONE", "ok\tt/s/b.cmd\tlinked/s/b.OUT\tDONE",
        "2 files: 2 written, 0 failed, 0 skipped"}},
      {"DIR a link that leads to itself", {{"loop", "loop"}}, {}, {}, "loop",
       {"failed\tt/a.cmd\tloop/a.OUT\tCANNOTOPEN", "failed\tt/s/b.cmd\tloop/s/b.OUT\tCANNOTOPEN",
        "2 files: 0 written, 2 failed, 0 skipped"}},
      {"DIR a link that leads nowhere", {{"gone", "nothing"}}, {}, {}, "gone",
       {"failed\tt/a.cmd\tgone/a.OUT\tCANNOTOPEN", "failed\tt/s/b.cmd\tgone/s/b.OUT\tCANNOTOPEN",
        "2 files: 0 written, 2 failed, 0 skipped"}},
      {"DIR below a link that leads nowhere", {{"gone", "nothing"}}, {}, {}, "gone/out",
       {"failed\tt/a.cmd\tgone/out/a.OUT\tCANNOTOPEN", "failed\tt/s/b.cmd\tgone/out/s/b.OUT\tCANNOTOPEN",
        "2 files: 0 written, 2 failed, 0 skipped"}},
      {"a subfolder's place under DIR holding a link to a folder", {{"out/s", "../t/s"}}, {"out"}, {}, "out",
       {"ok\tt/a.cmd\tout/a.OUT\tDONE", "failed\tt/s/b.cmd\tout/s/b.OUT\tCANNOTOPEN",
        "2 files: 1 written, 1 failed, 0 skipped"}},
#endif
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      put(dir, "t/a.cmd");
      put(dir, "t/s/b.cmd");
      for (const auto& f : c.folders) fs::create_directories(at(dir, f));
      for (const auto& f : c.files) put(dir, f, "x");
#ifndef _WIN32
      for (const auto& [link, to] : c.links) fs::create_symlink(to, at(dir, link));
#endif
      dryandreal(p, {"-o", c.outdir, "t"}, dir, c.log);
    }
  }
}

#ifndef _WIN32
// As a user whom permissions bind: DIR that cannot be opened, or below a
// folder that cannot be searched, so that it cannot even be examined.
TEST(FolderDryOutputs, PredictsDirThatCannotBeHad) {
  struct lockedcase {
    const char* name;
    std::string outdir;
    std::string locked;  // made without permissions
    bool there;          // DIR is there
    std::vector<std::string> log;
  };
  const lockedcase cases[] = {
      {"DIR that cannot be opened", "shut", "shut", true,
       {"failed\tt/a.cmd\tshut/a.OUT\tCANNOTOPEN", "1 file: 0 written, 1 failed, 0 skipped"}},
      {"DIR there below a folder that cannot be searched", "shut/out", "shut", true,
       {"failed\tt/a.cmd\tshut/out/a.OUT\tCANNOTOPEN", "1 file: 0 written, 1 failed, 0 skipped"}},
      {"DIR missing below a folder that cannot be searched", "shut/new", "shut", false,
       {"failed\tt/a.cmd\tshut/new/a.OUT\tCANNOTOPEN", "1 file: 0 written, 1 failed, 0 skipped"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      fs::permissions(dir, fs::perms::all);
      put(dir, "t/a.cmd");
      fs::permissions(dir / "t", fs::perms::all);
      fs::create_directories(at(dir, c.locked));
      if (c.there) fs::create_directories(at(dir, c.outdir));
      fs::permissions(at(dir, c.locked), fs::perms::none);
      auto before = contents(dir);
      for (bool dry : {true, false}) {
        std::vector<std::string> args = {"-r", "-o", c.outdir, "t"};
        if (dry) args.insert(args.begin(), "-n");
        auto cmd = fx::asuser({p.path, args});
        if (!cmd) GTEST_SKIP() << "no setpriv to run as an ordinary user";
        auto r = fx::run(cmd->program, cmd->args, dir, "", fx::unchained);
        EXPECT_EQ(r.out, logof(c.log, p, dry)) << (dry ? "the dry run" : "the real run");
        EXPECT_EQ(r.status, 1);
      }
      fs::permissions(at(dir, c.locked), fs::perms::owner_all);
      EXPECT_EQ(contents(dir), before);
    }
  }
}
#endif

// The log is in the order of the NAMEs and, below a folder, in byte order
// of the paths, a folder's name followed by its separator: "-" and "."
// before it, "0" after it, a name before every longer name it begins.
TEST(FolderOrder, ByteOrderOfPathsAFolderFollowedByItsSeparator) {
  struct ordercase {
    const char* name;
    std::vector<std::string> cmds;
    std::vector<std::string> args;
    std::vector<std::string> order;  // the command files as the log lists them
  };
  const ordercase cases[] = {
      {"a name before the names it begins", {"t/a.cmd-2.cmd", "t/a.cmd"}, {"t"}, {"t/a.cmd", "t/a.cmd-2.cmd"}},
      {"a folder named like a command file among files that continue its name",
       {"t/b.cmd0.cmd", "t/b.cmd/x.cmd", "t/b.cmd.cmd", "t/b.cmd-2.cmd"},
       {"t"},
       {"t/b.cmd-2.cmd", "t/b.cmd.cmd", "t/b.cmd/x.cmd", "t/b.cmd0.cmd"}},
      {"a folder's separator at the 16th byte",
       {"t/abcdefghijklmno0.cmd", "t/abcdefghijklmno/x.cmd", "t/abcdefghijklmno.cmd", "t/abcdefghijklmno-.cmd"},
       {"t"},
       {"t/abcdefghijklmno-.cmd", "t/abcdefghijklmno.cmd", "t/abcdefghijklmno/x.cmd", "t/abcdefghijklmno0.cmd"}},
      {"a folder's separator past the 16th byte",
       {"t/abcdefghijklmnop0.cmd", "t/abcdefghijklmnop/x.cmd", "t/abcdefghijklmnop.cmd", "t/abcdefghijklmnop-.cmd"},
       {"t"},
       {"t/abcdefghijklmnop-.cmd", "t/abcdefghijklmnop.cmd", "t/abcdefghijklmnop/x.cmd", "t/abcdefghijklmnop0.cmd"}},
      {"nested folders",
       {"t/a/c.cmd", "t/a.b/x.cmd", "t/a/b/x.cmd", "t/a-b.cmd", "t/B.cmd"},
       {"t"},
       {"t/B.cmd", "t/a-b.cmd", "t/a.b/x.cmd", "t/a/b/x.cmd", "t/a/c.cmd"}},
      {"the NAMEs' own order",
       {"u/a.cmd", "t/z.cmd", "t/a.cmd", "m.cmd"},
       {"u", "t", "m.cmd"},
       {"u/a.cmd", "t/a.cmd", "t/z.cmd", "m.cmd"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      for (const char* jobs : {"-j1", "-j8"}) {
        SCOPED_TRACE(p.path + ": " + c.name + " " + jobs);
        auto dir = fx::scratch();
        for (const auto& name : c.cmds) put(dir, name);
        std::vector<std::string> log;
        for (const auto& name : c.order)
          log.push_back("ok\t" + name + "\t" + name.substr(0, name.size() - 4) + ".OUT\tDONE");
        log.push_back(std::to_string(c.order.size()) + " files: " + std::to_string(c.order.size()) +
                      " written, 0 failed, 0 skipped");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), jobs);
        dryandreal(p, args, dir, log);
      }
    }
  }
}

// A tree of many folders, many of them holding more files than a thread
// takes at once, links among them with lines of their own: every file gets
// its line, in order, and its output, whatever -j is.
TEST(FolderOrder, EveryFileOfABigTreeGetsItsLine) {
  // The files of each folder: around the 32 a thread takes at once, and
  // enough of them that the plan spans more than a thousand files.
  const int sizes[] = {1, 31, 32, 33, 64, 65, 2, 300, 1, 97, 500, 14};
  std::vector<std::string> names;  // the log's order
  auto dir = fx::scratch();
  std::vector<std::string> log;
  int count = 0;
  for (int f = 0; f < static_cast<int>(std::size(sizes)); f++) {
    std::string folder = "t/d" + std::to_string(10 + f);
    for (int i = 0; i < sizes[f]; i++) {
      std::string n = std::to_string(1000 + i);
      put(dir, folder + "/f" + n + ".cmd");
      names.push_back(folder + "/f" + n);
      count++;
    }
  }
#ifndef _WIN32
  // A link sorts among the files and has a line of its own ("f1010l" after
  // "f1010.cmd", '.' being before 'l').
  std::vector<std::string> links = {"t/d11/f1010l.cmd", "t/d17/f1200l.cmd", "t/d20/f1499l.cmd"};
  for (const auto& l : links) fs::create_symlink("f1000.cmd", at(dir, l));
#endif
  // Named again after the tree, folders and a file of it are met twice:
  // blocks of files that have no line, the log the same.
  const std::vector<std::string> again = {"t/d19", "t/d11/f1005.cmd", "t/d15"};
  for (const char* jobs : {"1", "2", "3", "8", "15"}) {
    for (bool twice : {false, true}) {
      const program& p = migr;
      SCOPED_TRACE(std::string("-j ") + jobs + (twice ? ", files met twice" : ""));
      std::string out = std::string("o") + jobs + (twice ? "again" : "");
      std::vector<std::string> expected;
      for (const auto& n : names) {
        expected.push_back("ok\t" + n + ".cmd\t" + out + n.substr(1) + ".OUT\tDONE");
#ifndef _WIN32
        for (const auto& l : links)
          if (l == n + "l.cmd") expected.push_back("skipped\t" + l + "\t\ta symbolic link, not followed");
#endif
      }
      std::size_t skipped = expected.size() - names.size();
      expected.push_back(std::to_string(expected.size()) + " files: " + std::to_string(count) + " written, 0 failed, " +
                         std::to_string(skipped) + " skipped");
      std::vector<std::string> args = {"-q", "-j", jobs, "-o", out, "t"};
      if (twice) args.insert(args.end(), again.begin(), again.end());
      auto r = folder(p, args, dir);
      EXPECT_EQ(r.out, logof(expected, p, false));
      EXPECT_EQ(r.status, 0);
      std::size_t written = 0;
      for (const auto& n : names) written += fx::readfile(at(dir, out + n.substr(1) + p.ext)) == fx::packtext;
      EXPECT_EQ(written, names.size());
    }
  }
}

// The progress line's time left: minutes, then the seconds in two digits.
TEST(Progress, ClockText) {
  const std::pair<long, const char*> cases[] = {{0, "0:00"},    {1, "0:01"},     {9, "0:09"},    {10, "0:10"},
                                                {11, "0:11"},   {59, "0:59"},    {60, "1:00"},   {69, "1:09"},
                                                {70, "1:10"},   {599, "9:59"},   {600, "10:00"}, {3599, "59:59"},
                                                {3600, "60:00"}, {6010, "100:10"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clocktext(seconds), text) << seconds;
}

}  // namespace
