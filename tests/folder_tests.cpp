// The folder mode of both programs end to end (`-r`): the names of the
// outputs, what is never overwritten (binary command files not even with
// -f), -u, collisions and files met twice, the dry run and what it
// predicts, the log and its summary, links, folders that cannot be read, a
// log that cannot be written, interrupts (in a shell loop too), the
// progress line, the options wherever they stand and the usage errors.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

using fx::packfile, fx::packtext, fx::packreport, fx::cleared;

// What differs between the two programs in this mode.
struct program {
  std::string path;
  std::string ext;       // of the outputs
  std::string done;      // the last message of a file written
  std::string dry;       // the same under -n
  std::string notfound;  // the message for a NAME that does not exist
  std::string binary;    // for an output that is a binary command file
  std::string cannotopen;  // for an output folder that cannot be made
};

const program migr{CMDMIGR,
                   ".txt",
                   "Command file converted",
                   "Command file would be converted",
                   "Error opening input file",
                   "Output file is a binary command file, not replaced",
                   "Error opening output file"};
const program print{CMDPRINT,
                    ".prn",
                    "Report written",
                    "Report would be written",
                    "Command file not found",
                    "Output device is a binary command file, not replaced",
                    "Error opening output device"};
const program both[] = {migr, print};

const std::string pack = fx::str(fx::build(packfile()));

// What the program writes for packfile() whose log line shows `shown`.
std::string packout(const program& p, const std::string& shown) {
  return p.ext == ".txt" ? packtext : packreport(shown);
}

// packfile() with its last 5 bytes cut off, and its loader's reason.
const std::string cut = pack.substr(0, 115);
const std::string cutwhy = "Error reading command file (the file has 115 bytes, its header announces 120)";

// A path below `dir` from a UTF-8 name with '/' between its parts.
fs::path at(const fs::path& dir, const std::string& rel) {
  return dir / fs::path(std::u8string(rel.begin(), rel.end())).make_preferred();
}

void put(const fs::path& dir, const std::string& rel, const std::string& bytes) {
  fs::create_directories(at(dir, rel).parent_path());
  fx::writefile(at(dir, rel), bytes);
}

std::string utf8(const fs::path& p) {
  auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

// Everything below `dir` but the runner's own files: each file with its
// bytes, each folder as "name/".
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = utf8(e.path().lexically_relative(dir));
    if (rel.starts_with(".stdin-") || rel.starts_with(".stdout-")) continue;
    if (e.is_directory())
      t[rel + "/"] = "";
    else
      t[rel] = fx::readfile(e.path());
  }
  return t;
}

std::vector<std::string> lines(const std::string& log) {
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < log.size()) {
    auto end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    v.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// ".OUT" stands for the program's extension, DONE, DRY, NOTFOUND, BINARY
// and CANNOTOPEN for its messages.
std::string subst(std::string s, const program& p) {
  for (const auto& [token, value] :
       {std::pair<std::string, std::string>{".OUT", p.ext}, {"DONE", p.done}, {"DRY", p.dry},
        {"NOTFOUND", p.notfound}, {"BINARY", p.binary}, {"CANNOTOPEN", p.cannotopen}})
    for (auto at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
      s.replace(at, token.size(), value);
  return s;
}

// A path with '/' between its parts as the programs write it.
std::string native(std::string s) {
#ifdef _WIN32
  std::replace(s.begin(), s.end(), '/', '\\');
#endif
  return s;
}

// A path with '/' between its parts as the log shows it: a backslash, the
// separator on Windows, is written as two there, as every backslash is.
std::string logged(std::string s) {
#ifdef _WIN32
  for (auto at = s.find('/'); at != std::string::npos; at = s.find('/', at + 2)) s.replace(at, 1, "\\\\");
#endif
  return s;
}

// Log lines: the tokens replaced, the separators as the log shows them;
// "{/}" is a slash of a message, not a separator.
std::string forprogram(const std::string& s, const program& p) {
  std::string t = subst(s, p);
  for (auto at = t.find("{/}"); at != std::string::npos; at = t.find("{/}", at)) t.replace(at, 3, "\x01");
  t = logged(t);
  std::replace(t.begin(), t.end(), '\x01', '/');
  return t;
}

std::vector<std::string> forprogram(std::vector<std::string> v, const program& p) {
  for (auto& s : v) s = forprogram(s, p);
  return v;
}

// A folder run of `p`, the names of `args` with native separators.
fx::result folder(const program& p, std::vector<std::string> args, const fs::path& dir) {
  for (auto& a : args) a = native(a);
  args.insert(args.begin(), "-r");
  return fx::run(p.path, args, dir, "", fx::unchained);
}

// The names of the regular files below `dir`, but the runner's.
std::set<std::string> files(const fs::path& dir) {
  std::set<std::string> s;
  for (const auto& [name, bytes] : contents(dir))
    if (!name.ends_with("/")) s.insert(name);
  return s;
}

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
    {"a command file named like an output, given first",
     {"t/b.cmd", "t/b.OUT"},
     {"t/b.OUT", "t"},
     {"skipped\tt/b.OUT\tt/b.OUT\tt/b.OUT is a command file of this run",
      "skipped\tt/b.cmd\tt/b.OUT\tt/b.OUT is a command file of this run", "2 files: 0 written, 0 failed, 2 skipped"},
     {}},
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
        EXPECT_EQ(fx::readfile(at(dir, subst(out, p))), packout(p, logged(shown))) << out;
        expected.insert(subst(out, p));
      }
      EXPECT_EQ(files(dir), expected);
      for (const auto& name : c.cmds) EXPECT_EQ(fx::readfile(at(dir, subst(name, p))), pack) << name;
    }
  }
}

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

// A usage error names the problem, shows the usage line and opens nothing.
TEST(Folder, UsageErrors) {
  for (const program& p : both) {
    std::string name = fs::path(p.path).stem().string();
    std::string usage = "Usage: " + name + " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] NAME...\n";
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
      ASSERT_EQ(l.size(), 2u) << r.out;
      EXPECT_TRUE(l[0].starts_with(name + ": ")) << l[0];
      EXPECT_NE(l[0].find(c.named), std::string::npos) << l[0];
      EXPECT_EQ(l[1] + "\n", usage);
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
    // cmdprint has no notices.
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
    if (!cmd) GTEST_SKIP() << "no setpriv to run as an ordinary user";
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

// A program started with its standard output on a pipe and its standard
// error into `err`.
struct child {
  pid_t pid = -1;
  int out = -1;
};

child start(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
            const fs::path& err) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string where = dir.string(), errname = err.string();
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    int e = ::open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (e < 0 || in < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(pipefd[1], 1);
    ::dup2(e, 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  c.out = pipefd[0];
  return c;
}

// What arrived on `fd` within `ms` milliseconds (nothing when nothing did);
// false at its end.
bool drain(int fd, std::string& into, int ms) {
  pollfd pf{fd, POLLIN, 0};
  if (::poll(&pf, 1, ms) <= 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// The signal `sig` sent to the process `pid` has not yet been taken (as
// /proc tells it; false where there is no /proc).
bool pending(pid_t pid, int sig) {
  std::string status = fx::readfile("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("ShdPnd:");
  if (at == std::string::npos) return false;
  unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (mask >> (sig - 1) & 1) != 0;
}

int statusof(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

struct interruptcase {
  const char* name;
  int sig;
  int pipes;  // named pipes between the two halves of the tree, which hold up the files in flight
};

// A stop signal after the first lines of the log: no file is started after
// it, the files in flight end whole (or not at all), no temporary file is
// left, and the log ends with how far the run came. The named pipes, each
// a NAME of its own, keep the run from ending before the signal on any
// machine: each thread that opens one waits in its read until the test
// writes a command file into it, after the signal.
TEST(Folder, InterruptLeavesOnlyWholeOutputs) {
  const interruptcase cases[] = {
      {"SIGINT with both threads held", SIGINT, 2},
      {"SIGTERM with both threads held", SIGTERM, 2},
      {"SIGHUP with both threads held", SIGHUP, 2},
      {"SIGINT with one thread still converting", SIGINT, 1},
  };
  ::signal(SIGPIPE, SIG_IGN);
  const int half = 1500;
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      auto dir = fx::scratch();
      std::vector<std::string> first, second;
      for (int i = 0; i < half; i++) {
        std::string n = "f" + std::to_string(10000 + i);
        std::string bytes = i % 10 == 9 ? cut : pack;
        put(dir, "one/" + n + ".cmd", bytes);
        put(dir, "two/" + n + ".cmd", bytes);
        first.push_back("one/" + n);
        second.push_back("two/" + n);
      }
      std::vector<std::string> args = {"-r", "-j", "2", "one"};
      std::vector<std::string> pipes;
      for (int i = 0; i < c.pipes; i++) {
        pipes.push_back("pipe" + std::to_string(i));
        ASSERT_EQ(::mkfifo((dir / pipes.back()).c_str(), 0644), 0);
        args.push_back(pipes.back());
      }
      args.push_back("two");
      auto all = first;
      all.insert(all.end(), pipes.begin(), pipes.end());
      all.insert(all.end(), second.begin(), second.end());
      auto expectedline = [&](const std::string& n) {
        bool damaged = n.starts_with("pipe") ? false : std::stoi(n.substr(5)) % 10 == 9;
        std::string shown = n.starts_with("pipe") ? n : n + ".cmd";
        return forprogram(damaged ? "failed\t" + shown + "\t" + n + ".OUT\t" + cutwhy
                                  : "ok\t" + shown + "\t" + n + ".OUT\tDONE",
                          p);
      };

      auto ch = start(p.path, args, dir, dir / "stderr");
      ASSERT_GT(ch.pid, 0);
      std::string log;
      bool open = true;
      // Every pipe opened by its thread, which now waits in its read: the
      // signal, then the command files.
      std::vector<int> writers;
      for (const auto& pipe : pipes) {
        int fd = -1;
        while (open && (fd = ::open((dir / pipe).c_str(), O_WRONLY | O_NONBLOCK)) < 0) open = drain(ch.out, log, 20);
        writers.push_back(fd);
      }
      ::kill(ch.pid, c.sig);
      // The signal reaches the program when one of its threads next runs:
      // the pipes are fed only once it has been taken.
      for (int tries = 0; tries < 1000 && pending(ch.pid, c.sig); tries++) ::poll(nullptr, 0, 10);
      for (int fd : writers) {
        if (fd < 0) continue;
        EXPECT_EQ(::write(fd, pack.data(), pack.size()), static_cast<ssize_t>(pack.size()));
        ::close(fd);
      }
      while (open) open = drain(ch.out, log, 1000);
      ::close(ch.out);
      int raw = 0;
      ::waitpid(ch.pid, &raw, 0);
      // The program ends by the signal, after its last line, so that a
      // calling shell stops too.
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.sig) << statusof(raw);
      EXPECT_EQ(fx::readfile(dir / "stderr"), "");

      auto l = lines(log);
      ASSERT_GE(l.size(), 1u) << log;
      std::size_t done = l.size() - 1;
      EXPECT_EQ(l.back(), "interrupted: " + std::to_string(done) + " of " + std::to_string(all.size()) +
                              " files done");
      // The threads take the files in an order of their own, so the files
      // done are not the first ones: the log holds a line for each, in the
      // order of the files, the pipes (in flight when the signal came)
      // among them; with every thread held the run stops short of the end.
      std::size_t at = 0;
      std::set<std::string> logged;
      for (std::size_t i = 0; i < done; i++) {
        while (at < all.size() && l[i] != expectedline(all[at])) at++;
        ASSERT_LT(at, all.size()) << "line " << i << " out of order or unknown: " << l[i];
        logged.insert(all[at++]);
      }
      for (const auto& pipe : pipes) EXPECT_EQ(logged.count(pipe), 1u) << pipe;
      if (c.pipes == 2) {
        EXPECT_LT(done, all.size());
      }
      for (const auto& n : all) {
        auto out = dir / (n + p.ext);
        bool written = logged.count(n) != 0 && expectedline(n).starts_with("ok\t");
        EXPECT_EQ(fs::exists(out), written) << out;
        if (written) {
          EXPECT_EQ(fx::readfile(out), packout(p, n.starts_with("pipe") ? n : n + ".cmd"));
        }
      }
      for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with(".cmdmigr-")) << e.path();
    }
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
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      std::string where = dir.string(), outname = (dir / "stdout").string();
      int master = -1;
      pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
      if (pid < 0) GTEST_SKIP() << "no pseudo-terminal can be had here";
      if (pid == 0) {
        int out = ::open(outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
        ::dup2(out, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      // The terminal's end gives EIO once the program has gone and every
      // copy of it is closed; a system that never says so is waited for
      // until nothing more arrives.
      std::string shown;
      int raw = 0;
      bool ended = false;
      for (;;) {
        std::size_t had = shown.size();
        if (!drain(master, shown, 200)) break;
        if (ended && shown.size() == had) break;
        ended = ended || ::waitpid(pid, &raw, WNOHANG) == pid;
      }
      if (!ended) ::waitpid(pid, &raw, 0);
      EXPECT_EQ(statusof(raw), 1) << quiet;
      ::close(master);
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
// Runs `words` in `dir`, standard input an empty file there, standard
// output on the descriptor `out`, standard error into the file `err`, in a
// process group of its own when `group`; SIGPIPE and SIGINT at their
// default actions and unblocked whatever this process has made of them, as
// a user's shell leaves them. Returns its process id.
pid_t spawn(std::vector<std::string> words, const fs::path& dir, int out, const fs::path& err, bool group = false) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  fx::writefile(dir / ".stdin-spawn", "");
  std::string where = dir.string(), errname = err.string(), inname = (dir / ".stdin-spawn").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (group) ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int e = ::open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open(inname.c_str(), O_RDONLY);
    if (e < 0 || in < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (group && pid > 0) ::setpgid(pid, pid);
  return pid;
}

// A log that cannot be written (a full device, a pipe no one reads) ends
// the run as an interrupt does: no file is started after it, the files in
// flight end whole, and the program says why on standard error and ends
// with status 1, not by SIGPIPE. A run whose only write is its last (its
// lines and summary together) has done every file.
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
          EXPECT_FALSE(f.starts_with(".cmdmigr-") || f.starts_with(".cmdprint-")) << e.path();
          if (e.path().extension() != p.ext) continue;
          written++;
          auto rel = utf8(e.path().lexically_relative(dir));
          EXPECT_EQ(fx::readfile(e.path()), packout(p, rel.substr(0, rel.size() - 4) + ".cmd")) << rel;
        }
        if (tree == "small") {
          EXPECT_EQ(written, 2u);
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
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string where = dir.string();
    // Raw: the terminal passes the bytes as written, no carriage return
    // added before each line feed.
    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal can be had here";
    if (pid == 0) {
      if (::chdir(where.c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::string shown;
    int status = 0;
    bool ended = false;
    for (;;) {
      std::size_t had = shown.size();
      if (!drain(master, shown, 200)) break;
      if (ended && shown.size() == had) break;
      ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) ::waitpid(pid, &status, 0);
    ::close(master);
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

// The process ids of the children of `pid`, as /proc tells them.
std::vector<pid_t> childrenof(pid_t pid) {
  std::vector<pid_t> kids;
  std::string p = std::to_string(pid);
  std::string list = fx::readfile("/proc/" + p + "/task/" + p + "/children");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t used = 0;
    try {
      kids.push_back(static_cast<pid_t>(std::stol(list.substr(at), &used)));
    } catch (const std::exception&) {
      break;
    }
    at += used + 1;
  }
  return kids;
}

// Ctrl-C in a shell loop over folders stops the loop: the program ends by
// SIGINT after its last line, and the shell, which had it too, then ends by
// it instead of going on to the next folder. A named pipe given before the
// folder, the first file the one thread takes, holds the run until the
// signal is in; no file is started after it.
TEST(Folder, InterruptStopsTheCallingShellLoop) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
  for (const program& p : both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    put(dir, "a/f1.cmd", pack);
    put(dir, "a/f2.cmd", pack);
    put(dir, "b/f1.cmd", pack);
    ASSERT_EQ(::mkfifo((dir / "a-hold").c_str(), 0644), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t shell = spawn({"/bin/bash", "-c", "for d in a b; do \"$0\" -r -j 1 \"$d-hold\" \"$d\"; echo next; done",
                         p.path},
                        dir, fds[1], dir / "stderr", true);
    ::close(fds[1]);
    ASSERT_GT(shell, 0);
    std::string log;
    bool open = true;
    int hold = -1;
    // The program has opened the pipe and waits in its read.
    while (open && (hold = ::open((dir / "a-hold").c_str(), O_WRONLY | O_NONBLOCK)) < 0) open = drain(fds[0], log, 20);
    std::vector<pid_t> kids = childrenof(shell);
    ::kill(-shell, SIGINT);
    for (pid_t kid : kids)
      for (int tries = 0; tries < 1000 && pending(kid, SIGINT); tries++) ::poll(nullptr, 0, 10);
    if (hold >= 0) {
      EXPECT_EQ(::write(hold, pack.data(), pack.size()), static_cast<ssize_t>(pack.size()));
      ::close(hold);
    }
    while (open) open = drain(fds[0], log, 1000);
    ::close(fds[0]);
    int raw = 0;
    ::waitpid(shell, &raw, 0);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << statusof(raw);
    EXPECT_EQ(log, forprogram(joined({"ok\ta-hold\ta-hold.OUT\tDONE", "interrupted: 1 of 3 files done"}), p));
    EXPECT_EQ(fx::readfile(dir / "stderr"), "");
    EXPECT_EQ(fx::readfile(dir / ("a-hold" + p.ext)), packout(p, "a-hold"));
    fs::remove(dir / "a-hold");  // a named pipe, which no one would write into again
    EXPECT_EQ(files(dir), (std::set<std::string>{"a/f1.cmd", "a/f2.cmd", "a-hold" + p.ext, "b/f1.cmd", "stderr"}));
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
