// Temporary files and the rename into place: which names the folder mode's
// clean-up takes for leftovers, what it leaves alone, what two runs over one
// tree do to each other's temporary files, and what stands in an output's
// place at the moment of the rename. strace holds a run at a call where a
// row needs it held; killing strace lets the run go on.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "processes.h"
#include "temps.h"

namespace fs = std::filesystem;

namespace {

// The names of temporary files: "." OUT "." PROGRAM "-" and six of [0-9a-z],
// OUT cut so that the whole takes 255 bytes at most.
TEST(TempNames, OnlyTheNamesMadeAreTheProgramsOwn) {
  const std::string longout(251, 'n');
  const std::string cut = "." + longout.substr(0, 239) + ".cmdmigr-";  // 1 + 239 + 1 + 7 + 1 = 249, and six
  EXPECT_EQ(tempstem("orders.txt", "cmdmigr"), ".orders.txt.cmdmigr-");
  EXPECT_EQ(tempstem(longout, "cmdmigr"), cut);
  EXPECT_EQ(tempstem(longout, "cmdprint"), "." + longout.substr(0, 238) + ".cmdprint-");
  struct namecase {
    std::string entry, out;
    bool ours;
  };
  const namecase cases[] = {
      {".orders.txt.cmdmigr-3qc000", "orders.txt", true},
      {".orders.txt.cmdmigr-zzzzzz", "orders.txt", true},
      {".orders.txt.cmdmigr-3QC000", "orders.txt", false},
      {".orders.txt.cmdmigr-3qc00", "orders.txt", false},
      {".orders.txt.cmdmigr-3qc0000", "orders.txt", false},
      {".orders.txt.cmdmigr-3q.000", "orders.txt", false},
      {".orders.txt.cmdmigr--3qc00", "orders.txt", false},
      {".orders.txt.cmdmigr-3qc 00", "orders.txt", false},
      {".orders.txt.cmdprint-3qc000", "orders.txt", false},
      {".orders.txt.cmdmigr-3qc000", "orders.tx", false},
      {".orders.txt.cmdmigr-3qc000", "orders.txt2", false},
      {"orders.txt.cmdmigr-3qc000", "orders.txt", false},
      {"..orders.txt.cmdmigr-3qc000", "orders.txt", false},
      {cut + "a1b2c3", longout, true},
      {"." + longout.substr(0, 238) + ".cmdmigr-a1b2c3", longout, false},
      {"." + longout.substr(0, 239) + ".cmdmigr-a1b2c3", longout.substr(0, 239), true},
  };
  for (const auto& c : cases) EXPECT_EQ(istempof(c.entry, c.out, "cmdmigr"), c.ours) << c.entry << " of " << c.out;
}

#ifndef _WIN32

using fx::program, fx::migr, fx::print, fx::both, fx::pack, fx::packout, fx::okline, fx::temporaries,
    fx::cannottrace, fx::starttraced, fx::stopat, fx::holdat, fx::whenheld, fx::whenstopped, fx::finish, fx::release;

const std::string onewritten = "1 file: 1 written, 0 failed, 0 skipped\n";

// `text` with each placeholder replaced by its value, in the order given.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [from, to] : values)
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// `text` with each "OUT" the program's extension (".txt") and each "PROG" its name.
std::string named(const program& p, const std::string& text) {
  return filled(text, {{"OUT", p.ext}, {"PROG", p.name}});
}

void setmtime(const fs::path& p, long long seconds, long nanos) {
  timespec t[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The clean-up takes for a leftover only a name the program makes: "." and
// the output's name, "." and the program's name, "-" and six of [0-9a-z].
// It removes such a file when it is a regular file that no run holds and
// no binary command file; a longer or shorter serial, other letters,
// another program's temporary file, another output's, a binary command
// file, a link and a folder stay as they were. The same holds in a folder
// of -o DIR.
TEST(FolderLeftovers, OnlyTheProgramsOwnNamesAreRemoved) {
  struct entry {
    const char* name;  // OUT: the extension, PROG: the program
    enum { text, binary, link, folder } kind;
    bool removed;
  };
  const entry entries[] = {
      {".aOUT.PROG-k3x9q0", entry::text, true},
      {".aOUT.PROG-000000", entry::text, true},
      {".aOUT.PROG-BACKUP", entry::text, false},
      {".aOUT.PROG-v2 old", entry::text, false},
      {".aOUT.PROG-k3x9q", entry::text, false},
      {".aOUT.PROG-k3x9q01", entry::text, false},
      {".aOUT.PROG-k3x9Q0", entry::text, false},
      {".aOUT.PROG-abOUT", entry::text, false},
      {".aOUT.PROG-q7w2e5", entry::binary, false},
      {".aOUT.PROG-l1nk00", entry::link, false},
      {".aOUT.PROG-d1r000", entry::folder, false},
      {".aOUT.PROGx-k3x9q0", entry::text, false},
      {".aOUT.PROG_k3x9q0", entry::text, false},
      {"aOUT.PROG-k3x9q0", entry::text, false},
      {".bOUT.PROG-k3x9q0", entry::text, false},
  };
  for (const program& p : both) {
    for (bool intoout : {false, true}) {
      SCOPED_TRACE(p.path + (intoout ? " -o out" : ""));
      auto dir = fx::scratch();
      fx::writefile(dir / "a.cmd", pack);
      fs::path where = intoout ? dir / "out" : dir;
      fs::create_directories(where);
      fx::writefile(dir / "kept", std::string("a link's target\n"));
      for (const auto& e : entries) {
        fs::path f = where / named(p, e.name);
        if (e.kind == entry::text) fx::writefile(f, std::string("a user's notes\n"));
        if (e.kind == entry::binary) fx::writefile(f, pack);
        if (e.kind == entry::link) fs::create_symlink(dir / "kept", f);
        if (e.kind == entry::folder) fs::create_directory(f);
      }
      std::vector<std::string> args = {"-r"};
      if (intoout) args.insert(args.end(), {"-o", "out"});
      args.push_back(intoout ? "a.cmd" : ".");
      auto r = fx::run(p.path, args, dir);
      std::string out = intoout ? "out/a" + p.ext : "a" + p.ext;
      std::string shown = intoout ? "a.cmd" : "./a.cmd";
      EXPECT_EQ(r.out, "ok\t" + shown + "\t" + (intoout ? out : "./" + out) + "\t" + p.done + "\n" + onewritten);
      EXPECT_EQ(fx::readfile(dir / out), packout(p, shown));
      for (const auto& e : entries) {
        fs::path f = where / named(p, e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(f)), !e.removed) << e.name;
        if (e.removed) continue;
        if (e.kind == entry::text || e.kind == entry::binary) {
          EXPECT_EQ(fx::readfile(f), e.kind == entry::text ? "a user's notes\n" : pack) << e.name;
        }
        if (e.kind == entry::link) {
          EXPECT_TRUE(fs::is_symlink(f)) << e.name;
        }
        if (e.kind == entry::folder) {
          EXPECT_TRUE(fs::is_directory(f)) << e.name;
        }
      }
      EXPECT_EQ(fx::readfile(dir / "kept"), "a link's target\n");
    }
  }
}

// A leftover of an output whose name is cut to fit the longest name (251
// bytes: the temporary file's name holds its first 239) is found and
// removed, and the output itself is written, in the folder mode and by
// the single-file cmdmigr.
TEST(FolderLeftovers, CutNamesAreFoundAndWritten) {
  const std::string stem(247, 'n');
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    fx::writefile(dir / (stem + ".cmd"), pack);
    // 255 bytes in all: ".", the cut name, ".", the program, "-" and six.
    std::string leftover = "." + (stem + p.ext).substr(0, 255 - 3 - p.name.size() - 6) + "." + p.name + "-z0z0z0";
    fx::writefile(dir / leftover, std::string("left\n"));
    auto r = fx::run(p.path, {"-r", "."}, dir);
    EXPECT_EQ(r.out, okline(p, "./" + stem) + onewritten);
    EXPECT_EQ(fx::readfile(dir / (stem + p.ext)), packout(p, "./" + stem + ".cmd"));
    EXPECT_FALSE(fs::exists(dir / leftover));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", pack);
  auto r = fx::run(CMDMIGR, {"old.cmd", stem + ".txt"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / (stem + ".txt")), fx::packtext);
  EXPECT_EQ(fx::listing(dir), (std::vector<std::string>{stem + ".txt", "old.cmd"}));
}

// The first names the folder mode tries (its serial starts at its process
// number, which the shell knows before it starts the program) are taken by
// binary command files, which no clean-up removes: it takes the next name,
// and leaves them as they were.
TEST(FolderLeftovers, TakenTemporaryNamesAreLeftAlone) {
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    const std::string script =
        "name() { v=$1; n=; for i in 1 2 3 4 5 6; do "
        "n=$n$(echo 0123456789abcdefghijklmnopqrstuvwxyz | cut -c$((v % 36 + 1))); v=$((v / 36)); done; "
        "echo .a" + p.ext + "." + p.name + "-$n; }; "
        "cp a.cmd \"$(name $$)\"; cp a.cmd \"$(name $(($$ + 1)))\"; exec \"$0\" -r -j 1 .";
    auto r = fx::run("/bin/sh", {"-c", script, p.path}, dir);
    EXPECT_EQ(r.out, okline(p, "./a") + onewritten);
    EXPECT_EQ(fx::readfile(dir / ("a" + p.ext)), packout(p, "./a.cmd"));
    auto taken = temporaries(dir);
    ASSERT_EQ(taken.size(), 2u);
    for (const auto& n : taken) EXPECT_EQ(fx::readfile(dir / n), pack) << n;
  }
}

// A link put in a leftover's place while the clean-up holds the file it
// found there (held by strace as it locks it) is not removed, nor is what it
// points to: only the file examined goes, by its name.
TEST(FolderLeftovers, LinkPutInALeftoversPlaceStays) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    fx::writefile(dir / "kept", std::string("a link's target\n"));
    const std::string left = ".a" + p.ext + "." + p.name + "-k3x9q0";
    fx::writefile(dir / left, std::string("left behind\n"));
    auto h = starttraced(holdat(tracedir / "trace", "flock", left), {p.path, "-r", "-j", "1", "."}, dir,
                         tracedir / "stderr");
    ASSERT_GT(h.tracer, 0);
    ASSERT_GT(whenheld(h, [] { return true; }), 0) << "the run ended before it was held:\n" << release(h);
    fs::remove(dir / left);
    fs::create_symlink("kept", dir / left);
    EXPECT_EQ(release(h), okline(p, "./a") + onewritten);
    EXPECT_TRUE(fs::is_symlink(dir / left));
    EXPECT_EQ(fx::readfile(dir / "kept"), "a link's target\n");
    EXPECT_EQ(fx::readfile(dir / ("a" + p.ext)), packout(p, "./a.cmd"));
  }
}

// A file of a leftover's name, found in a folder the run walks, that is a
// command file of the run, a NAME given, or a binary command file, is never
// removed, and an output of an earlier run whose name looks like a
// temporary file is an output there.
TEST(FolderLeftovers, CommandFilesAndOutputsAreNotLeftovers) {
  struct namecase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes ("PACK": the command file)
    std::vector<std::string> args;
    std::vector<std::string> lines;  // that the log holds
  };
  const namecase cases[] = {
      {"a binary NAME given, its serial in capitals",
       {{"a.cmd", "PACK"}, {".aOUT.PROG-SAVED1", "PACK"}},
       {"-r", "-j", "1", ".", ".aOUT.PROG-SAVED1"},
       {"ok\t./a.cmd\t./aOUT\tDONE", "ok\t.aOUT.PROG-SAVED1\t.aOUTOUT\tDONE"}},
      {"a binary NAME given, a serial the program could make",
       {{"a.cmd", "PACK"}, {".aOUT.PROG-saved1", "PACK"}},
       {"-r", "-j", "1", ".", ".aOUT.PROG-saved1"},
       {"ok\t./a.cmd\t./aOUT\tDONE", "ok\t.aOUT.PROG-saved1\t.aOUTOUT\tDONE"}},
      {"a NAME given that is no command file",
       {{"a.cmd", "PACK"}, {".aOUT.PROG-notes1", "notes, no command file\n"}},
       {"-r", "-j", "1", ".", ".aOUT.PROG-notes1"},
       {"ok\t./a.cmd\t./aOUT\tDONE"}},
      {"an earlier run's output of a command file of such a name",
       {{"b.cmd", "PACK"}, {".bOUT.PROG-ab.cmd", "PACK"}, {".bOUT.PROG-abOUT", "earlier\r\n"}},
       {"-r", "-j", "1", "."},
       {"skipped\t./.bOUT.PROG-ab.cmd\t./.bOUT.PROG-abOUT\t./.bOUT.PROG-abOUT exists; -f replaces it",
        "ok\t./b.cmd\t./bOUT\tDONE"}},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto bytes = [&](const std::string& b) { return b == "PACK" ? pack : b; };
      for (const auto& [n, b] : c.files) fx::writefile(dir / named(p, n), bytes(b));
      std::vector<std::string> args;
      for (const auto& a : c.args) args.push_back(named(p, a));
      auto r = fx::run(p.path, args, dir);
      for (const auto& l : c.lines) {
        std::string line = filled(named(p, l), {{"DONE", p.done}});
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
      }
      for (const auto& [n, b] : c.files) EXPECT_EQ(fx::readfile(dir / named(p, n)), bytes(b)) << n;
      EXPECT_EQ(r.out.find("Error opening input file"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Command file not found"), std::string::npos) << r.out;
    }
  }
}

// Two runs over one tree at once: a run held between making its temporary
// file and locking it, or between writing it and renaming it into place,
// keeps its temporary file through a second run's clean-up. Both runs
// write the output whole and log it ok, and no temporary file is left.
TEST(FolderTemporaries, LiveTemporaryOutlivesAnotherRun) {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  struct holdcase {
    const char* name;
    const char* calls;
    bool whole;  // the temporary file is whole while the run is held
  };
  const holdcase holds[] = {
      {"made, not yet locked", "flock", false},
      {"whole, not yet renamed", "renameat,renameat2", true},
  };
  for (const program& p : both) {
    for (const auto& c : holds) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      fx::writefile(dir / "a.cmd", pack);
      fx::writefile(dir / ("a" + p.ext), std::string("old\r\n"));
      const std::string whole = packout(p, "./a.cmd");
      auto h = starttraced(holdat(tracedir / "trace", c.calls), {p.path, "-r", "-f", "-j", "1", "."}, dir,
                           tracedir / "stderr");
      ASSERT_GT(h.tracer, 0);
      pid_t ready = whenheld(h, [&] {
        auto t = temporaries(dir);
        if (t.size() != 1) return false;
        std::error_code ec;
        auto size = fs::file_size(dir / t[0], ec);
        return !ec && size == (c.whole ? whole.size() : 0);
      });
      ASSERT_GT(ready, 0) << "the run ended before it was held:\n" << release(h);
      auto second = fx::run(p.path, {"-r", "-f", "-j", "1", "."}, dir);
      EXPECT_EQ(second.out, okline(p, "./a") + onewritten);
      // Not yet locked, it is no live run's: the second run removes it, and
      // the first makes another once it holds the lock.
      EXPECT_EQ(temporaries(dir).size(), c.whole ? 1u : 0u);
      EXPECT_EQ(release(h), okline(p, "./a") + onewritten);
      EXPECT_EQ(fx::readfile(dir / ("a" + p.ext)), whole);
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// What stands in the output's place at the rename decides, not what stood
// there before the file was rendered: a binary command file is never
// replaced (the file fails), a command file of the run is never written, a
// folder stays, and without -f (or with -u, finding it newer) an output that
// came meanwhile is kept. Where the file system refuses exchanges (strace
// makes the held rename fail with EINVAL, as such a file system does), a
// look just before the rename judges the same way.
TEST(FolderTemporaries, WhatIsThereAtTheRenameDecides) {
#ifdef CMDTOOLS_PLAIN_POSIX
  GTEST_SKIP() << "without a rename that exchanges or refuses to replace, the look just before the rename decides, and this test changes the output's place after that look";
#endif
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  enum class plant { binary, cmdlink, folder, text, newer };
  struct renamecase {
    const char* name;
    std::vector<std::string> options;
    bool before;  // an old output is there when the run starts
    plant put;
    const char* line;  // OUT: the output, BINARY, CANNOT: the program's messages
    bool refused = false;  // the file system refuses the exchange (strace fails it, EINVAL): a look decides
  };
  const renamecase cases[] = {
      {"-f: a binary command file moved over the old output", {"-f"}, true, plant::binary,
       "failed\t./a.cmd\tOUT\tBINARY"},
      {"-f: a hard link to the command file", {"-f"}, true, plant::cmdlink,
       "skipped\t./a.cmd\tOUT\tOUT is a command file of this run"},
      {"-f: a folder", {"-f"}, true, plant::folder, "failed\t./a.cmd\tOUT\tCANNOT"},
      {"-f: another text", {"-f"}, true, plant::text, "ok\t./a.cmd\tOUT\tDONE"},
      {"nothing there: a binary command file appears", {}, false, plant::binary, "failed\t./a.cmd\tOUT\tBINARY"},
      {"nothing there: a text appears", {}, false, plant::text, "skipped\t./a.cmd\tOUT\tOUT exists; -f replaces it"},
      {"-u: the old output made newer meanwhile", {"-u"}, true, plant::newer,
       "skipped\t./a.cmd\tOUT\tOUT exists; -f replaces it"},
      {"-u: a binary command file moved over the old output", {"-u"}, true, plant::binary,
       "failed\t./a.cmd\tOUT\tBINARY"},
      {"no exchange, -f: a binary command file", {"-f"}, true, plant::binary, "failed\t./a.cmd\tOUT\tBINARY", true},
      {"no exchange, -f: another text", {"-f"}, true, plant::text, "ok\t./a.cmd\tOUT\tDONE", true},
      {"no exchange, nothing there: a binary command file appears", {}, false, plant::binary,
       "failed\t./a.cmd\tOUT\tBINARY", true},
      {"no exchange, nothing there: a text appears", {}, false, plant::text,
       "skipped\t./a.cmd\tOUT\tOUT exists; -f replaces it", true},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      auto tracedir = fx::scratch();
      const std::string out = "a" + p.ext;
      fx::writefile(dir / "a.cmd", pack);
      setmtime(dir / "a.cmd", 2000000000, 0);
      if (c.before) {
        fx::writefile(dir / out, std::string("old\r\n"));
        setmtime(dir / out, 1000000000, 0);
      }
      std::vector<std::string> words = {p.path, "-r", "-j", "1"};
      words.insert(words.end(), c.options.begin(), c.options.end());
      words.push_back(".");
      auto options = holdat(tracedir / "trace", c.refused ? "renameat2" : "renameat,renameat2");
      if (c.refused) options.back() = "inject=renameat2:error=EINVAL:delay_enter=120000000:when=1";
      auto h = starttraced(options, words, dir, tracedir / "stderr");
      ASSERT_GT(h.tracer, 0);
      pid_t ready = whenheld(h, [&] { return temporaries(dir).size() == 1; });
      ASSERT_GT(ready, 0) << "the run ended before it was held:\n" << release(h);
      std::error_code ec;
      fs::remove(dir / out, ec);
      std::string kept;
      switch (c.put) {
        case plant::binary:
          fx::writefile(dir / "moved", pack);
          fs::rename(dir / "moved", dir / out);
          kept = pack;
          break;
        case plant::cmdlink: fs::create_hard_link(dir / "a.cmd", dir / out); kept = pack; break;
        case plant::folder: fs::create_directory(dir / out); break;
        case plant::text: kept = "another text\r\n"; fx::writefile(dir / out, kept); break;
        case plant::newer:
          kept = "newer\r\n";
          fx::writefile(dir / out, kept);
          setmtime(dir / out, 2000000001, 0);
          break;
      }
      std::string line = c.line;
      line = filled(line, {{"OUT", "./" + out}, {"BINARY", p.binary},
                              {"CANNOT", p.cannotopen}, {"DONE", p.done}});
      std::string log = release(h);
      EXPECT_EQ(log.substr(0, log.find('\n') + 1), line + "\n");
      if (c.put == plant::text && c.before) kept = packout(p, "./a.cmd");
      if (c.put == plant::folder) {
        EXPECT_TRUE(fs::is_directory(dir / out));
      } else {
        EXPECT_EQ(fx::readfile(dir / out), kept);
      }
      EXPECT_EQ(fx::readfile(dir / "a.cmd"), pack);
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

// A run stopped whole (SIGSTOP, as by Ctrl-Z) just after it has exchanged
// its output with an empty old one, which it would put back once it finds it
// written meanwhile: the old file, with a temporary file's name for that
// moment, is no leftover to a second run (-f) that writes the same output.
// Nothing a user wrote is lost: the second run's output stays in place, and
// the old file keeps the name it had, where the first run found it.
TEST(FolderTemporaries, DisplacedFileIsNoLeftover) {
#ifdef CMDTOOLS_PLAIN_POSIX
  GTEST_SKIP() << "the plain POSIX layer makes no exchange that displaces the old file";
#endif
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    const std::string out = "a" + p.ext;
    fx::writefile(dir / "a.cmd", pack);
    fx::writefile(dir / out, std::string());
    auto h =
        starttraced(stopat(tracedir / "trace", "renameat2"), {p.path, "-r", "-j", "1", "."}, dir, tracedir / "stderr");
    ASSERT_GT(h.tracer, 0);
    pid_t pid = whenstopped(h);
    ASSERT_GT(pid, 0) << "the run ended before it was stopped:\n" << h.log;
    auto t = temporaries(dir);
    ASSERT_EQ(t.size(), 1u);
    // The old file, displaced, is written to.
    ASSERT_EQ(fx::readfile(dir / t[0]), "");
    fx::writefile(dir / t[0], std::string("a user's text\r\n"));
    auto second = fx::run(p.path, {"-r", "-f", "-j", "1", "."}, dir);
    EXPECT_EQ(second.out, okline(p, "./a") + onewritten);
    ::kill(pid, SIGCONT);
    finish(h);
    EXPECT_EQ(h.log, "skipped\t./a.cmd\t./" + out + "\t./" + out + " exists; -f replaces it\n" +
                         "1 file: 0 written, 0 failed, 1 skipped\n");
    EXPECT_EQ(fx::readfile(dir / out), packout(p, "./a.cmd"));
    EXPECT_EQ(temporaries(dir), t);
    EXPECT_EQ(fx::readfile(dir / t[0]), "a user's text\r\n");
  }
}

// Replacing: -f with -o DIR replaces the outputs there; -u compares the
// times to the nanosecond and replaces no link; a replaced output keeps its
// owner and group, where the run may give them away (as the superuser).
TEST(FolderReplace, ForceUpdateAndOwners) {
  struct replacecase {
    const char* name;
    std::vector<std::string> options;
    bool intoout;
    long cmdnanos, outnanos;  // in the same second
    bool link;                // the output is a link to a file of its own
    const char* line;         // OUT: the output as the log shows it
  };
  const replacecase cases[] = {
      {"-f -o DIR", {"-f", "-o", "out"}, true, 0, 0, false, "ok\tCMD\tOUT\tDONE"},
      {"-o DIR without -f", {"-o", "out"}, true, 0, 0, false, "skipped\tCMD\tOUT\tOUT exists; -f replaces it"},
      {"-u, older by half a second", {"-u"}, false, 600000000, 100000000, false, "ok\tCMD\tOUT\tDONE"},
      {"-u, newer by half a second", {"-u"}, false, 100000000, 600000000, false,
       "skipped\tCMD\tOUT\tOUT is up to date; -f replaces it"},
      {"-u, an old link", {"-u"}, false, 600000000, 100000000, true, "skipped\tCMD\tOUT\tOUT exists; -f replaces it"},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      fx::writefile(dir / "a.cmd", pack);
      setmtime(dir / "a.cmd", 2000000000, c.cmdnanos);
      std::string out = (c.intoout ? "out/a" : "a") + p.ext;
      fs::create_directories(dir / "out");
      fx::writefile(dir / "linked", std::string("linked\r\n"));
      if (c.link) {
        fs::create_symlink("linked", dir / out);
      } else {
        fx::writefile(dir / out, std::string("old\r\n"));
      }
      setmtime(dir / out, 2000000000, c.outnanos);
      std::vector<std::string> args = {"-r"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(c.intoout ? "a.cmd" : ".");
      auto r = fx::run(p.path, args, dir);
      std::string line = c.line;
      line = filled(line, {{"OUT", c.intoout ? out : "./" + out}, {"CMD", c.intoout ? "a.cmd" : "./a.cmd"},
                              {"DONE", p.done}});
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), line + "\n");
      bool written = line.starts_with("ok");
      if (c.link) {
        EXPECT_TRUE(fs::is_symlink(dir / out));
      } else {
        EXPECT_EQ(fx::readfile(dir / out), written ? packout(p, c.intoout ? "a.cmd" : "./a.cmd") : "old\r\n");
      }
      EXPECT_EQ(fx::readfile(dir / "linked"), "linked\r\n");
    }
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs the superuser";
  for (const program& p : both) {
    SCOPED_TRACE(p.path + ": the owner and group of a replaced output");
    auto dir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    fx::writefile(dir / ("a" + p.ext), std::string("old\r\n"));
    ASSERT_EQ(::chown((dir / ("a" + p.ext)).c_str(), 4321, 8765), 0);
    auto r = fx::run(p.path, {"-r", "-f", "."}, dir);
    EXPECT_EQ(r.out, okline(p, "./a") + onewritten);
    struct stat st;
    ASSERT_EQ(::stat((dir / ("a" + p.ext)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
}

#endif

}  // namespace
