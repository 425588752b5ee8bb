// Choosing the files of a folder run: patterns that leave entries of the
// walk out (--exclude, --exclude-from), and lists of NAMEs (--files-from,
// -0) that keep their folders under -o.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "match.h"
#include "processes.h"

namespace fs = std::filesystem;

namespace {

using fx::program, fx::both, fx::pack, fx::put, fx::lines;

// One shell pattern against one name.
TEST(FolderSelect, ShellPatternsMatchOneName) {
  struct globcase {
    const char* pattern;
    const char* name;
    bool match;
  };
  const globcase cases[] = {
      {"a.cmd", "a.cmd", true},       {"a.cmd", "A.cmd", false},   // letter cases told apart
      {"*.cmd", "a.cmd", true},       {"*.cmd", ".cmd", true},      {"*.cmd", "a.cmd.bak", false},
      {"*", "", true},                {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYc.d", false},
      {"?.cmd", "a.cmd", true},       {"?.cmd", "ab.cmd", false},   {"??", "a", false},
      {"[abc].cmd", "b.cmd", true},   {"[abc].cmd", "d.cmd", false},
      {"[a-c]x", "bx", true},         {"[a-c]x", "dx", false},      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},       {"[]a]", "]", true},          {"[]a]", "a", true},
      {"[a-]", "-", true},            {"[", "[", true},             {"[ab", "[ab", true},
      {"\\*", "*", true},             {"\\*", "a", false},          {"a\\?", "a?", true},
      {"draft*", "drafts", true},     {"*draft*", "old-drafts-2", true},
  };
  for (const globcase& c : cases) EXPECT_EQ(globmatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// Patterns against entries: a name pattern against the name, any other
// against the path below the NAME, "**" over zero or more folders, a
// trailing '/' for folders only.
TEST(FolderSelect, PatternsMatchNamesOrPaths) {
  struct entrycase {
    const char* pattern;
    const char* path;  // below the NAME; its last part is the entry's name
    bool folder;
    bool out;
  };
  const entrycase cases[] = {
      {"x.cmd", "x.cmd", false, true},            {"x.cmd", "a/b/x.cmd", false, true},  // a name, at any depth
      {"a/x.cmd", "a/x.cmd", false, true},        {"a/x.cmd", "b/a/x.cmd", false, false},  // a path, from the NAME
      {"/x.cmd", "x.cmd", false, true},           {"/x.cmd", "a/x.cmd", false, false},  // a leading '/' ignored
      {"a/**/b.cmd", "a/b.cmd", false, true},     {"a/**/b.cmd", "a/x/y/b.cmd", false, true},
      {"a/**/b.cmd", "c/a/x/b.cmd", false, false}, {"**/b.cmd", "b.cmd", false, true},
      {"**/b.cmd", "x/y/b.cmd", false, true},     {"a/**", "a/x/y.cmd", false, true},
      {"a/*/b.cmd", "a/x/y/b.cmd", false, false}, {"a/*/b.cmd", "a/x/b.cmd", false, true},  // '*' is one part
      {"drafts/", "drafts", true, true},          {"drafts/", "drafts", false, false},  // folders only
      {"drafts/", "a/drafts", true, true},        {"a/drafts/", "a/drafts", true, true},
      {"a/drafts/", "a/drafts", false, false},    {"[xy].cmd", "q/y.cmd", false, true},
      {"*.CMD", "a.cmd", false, false},
  };
  for (const entrycase& c : cases) {
    std::string path = c.path;
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    EXPECT_EQ(excluded({exclusionof(c.pattern)}, name, path, c.folder), c.out)
        << c.pattern << " ~ " << c.path << (c.folder ? " (a folder)" : "");
  }
  EXPECT_FALSE(excluded({}, "a.cmd", "a.cmd", false));
  EXPECT_TRUE(excluded({exclusionof("none"), exclusionof("a.cmd")}, "a.cmd", "a.cmd", false));
}

// The tree the runs choose from, in the log's order.
const std::vector<std::string> tree = {"legacy/a/x", "legacy/a/y",     "legacy/b/c/e/z", "legacy/b/z",
                                       "legacy/drafts/d", "legacy/top"};

fs::path maketree() {
  auto dir = fx::scratch();
  for (const auto& n : tree) put(dir, n + ".cmd", pack);
  return dir;
}

// The files whose lines a log has, and its count line.
std::vector<std::string> logged(const std::string& log) {
  std::vector<std::string> names;
  for (const auto& l : lines(log)) {
    auto tab = l.find('\t');
    if (tab != std::string::npos) names.push_back(l.substr(tab + 1, l.find('\t', tab + 1) - tab - 1));
  }
  return names;
}

std::vector<std::string> withcmd(std::vector<std::string> v) {
  for (auto& n : v) n += ".cmd";
  return v;
}

// An excluded entry gets no line and is not counted; an excluded folder is
// not entered. Patterns are given as they are, '/' on every system.
TEST(FolderSelect, ExcludedEntriesHaveNoLine) {
  struct excludecase {
    std::vector<std::string> patterns;
    std::vector<std::string> left;  // the files that keep their lines
  };
  const excludecase cases[] = {
      {{"--exclude=drafts/"}, {"legacy/a/x", "legacy/a/y", "legacy/b/c/e/z", "legacy/b/z", "legacy/top"}},
      {{"--exclude=drafts"}, {"legacy/a/x", "legacy/a/y", "legacy/b/c/e/z", "legacy/b/z", "legacy/top"}},
      {{"--exclude=z.cmd"}, {"legacy/a/x", "legacy/a/y", "legacy/drafts/d", "legacy/top"}},
      {{"--exclude=b/z.cmd"}, {"legacy/a/x", "legacy/a/y", "legacy/b/c/e/z", "legacy/drafts/d", "legacy/top"}},
      {{"--exclude=b/**/z.cmd"}, {"legacy/a/x", "legacy/a/y", "legacy/drafts/d", "legacy/top"}},
      {{"--exclude=/top.cmd"}, {"legacy/a/x", "legacy/a/y", "legacy/b/c/e/z", "legacy/b/z", "legacy/drafts/d"}},
      {{"--exclude=[xy].cmd", "--exclude", "d*"}, {"legacy/b/c/e/z", "legacy/b/z", "legacy/top"}},
      {{"--exclude=*.cmd/"}, tree},  // files are no folders
      {{"--exclude=legacy"}, tree},  // the NAME itself is not excluded
      {{"--exclude=*"}, {}},
  };
  for (const program& p : both) {
    auto dir = maketree();
    for (const auto& c : cases) {
      std::vector<std::string> args = {"-r", "-n", "-q"};
      std::string shown;
      for (const auto& a : c.patterns) {
        args.push_back(a);
        shown += " " + a;
      }
      SCOPED_TRACE(p.name + shown);
      args.push_back("legacy");
      auto r = fx::run(p.path, args, dir, "", fx::unchained);
      EXPECT_EQ(logged(r.out), withcmd(c.left)) << r.out;
      std::size_t n = c.left.size();
      EXPECT_TRUE(lines(r.out).back().starts_with(std::to_string(n) + (n == 1 ? " file: " : " files: "))) << r.out;
      EXPECT_EQ(r.status, 0);
    }
  }
}

// Patterns from a file, one a line: blank lines and those that begin with
// '#' are not patterns. A NAME given is never excluded, whatever matches.
TEST(FolderSelect, ExcludeFromAndNamesGiven) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = maketree();
    fx::writefile(dir / "patterns", std::string("# drafts stay out\n\ndrafts/\n#top.cmd\nb/**\r\n"));
    auto r = fx::run(p.path, {"-r", "-n", "-q", "--exclude-from=patterns", "legacy", "legacy/b/z.cmd"}, dir, "",
                     fx::unchained);
    EXPECT_EQ(logged(r.out), withcmd({"legacy/a/x", "legacy/a/y", "legacy/top", "legacy/b/z"})) << r.out;
    auto all = fx::run(p.path, {"-r", "-n", "-q", "--exclude=*.cmd", "legacy/top.cmd"}, dir, "", fx::unchained);
    EXPECT_EQ(logged(all.out), withcmd({"legacy/top"})) << all.out;
  }
}

// An excluded folder is never opened: one that cannot be read is left out
// without a word.
TEST(FolderSelect, ExcludedFolderIsNeverOpened) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = maketree();
    if (auto why = fx::cannottrace()) GTEST_SKIP() << *why;
    auto trace = fx::scratch() / "trace";
    auto r = fx::run(*fx::strace(), {"-f", "-qq", "-o", trace.string(), "-e", "trace=openat,open", p.path, "-r", "-n", "-q",
                                     "--exclude=drafts/", "legacy"},
                     dir, "", fx::unchained);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string calls = fx::readfile(trace);
    EXPECT_EQ(calls.find("drafts"), std::string::npos) << calls;
    if (::geteuid() != 0) {
      fs::permissions(dir / "legacy" / "drafts", fs::perms::none);
      auto shut = fx::run(p.path, {"-r", "-n", "-q", "--exclude=drafts/", "legacy"}, dir, "", fx::unchained);
      fs::permissions(dir / "legacy" / "drafts", fs::perms::owner_all);
      EXPECT_EQ(shut.status, 0) << shut.out;
      EXPECT_EQ(shut.out.find("Folder cannot be read"), std::string::npos) << shut.out;
    }
  }
}

// NAMEs from a list, after the command line's own, in the list's order:
// by lines or NUL bytes, from a file or standard input, "./" parts and
// repeated separators dropped, empty entries skipped. Under -o a listed
// name keeps its folders below DIR, and one that leads out of the current
// folder is not run.
TEST(FolderSelect, FilesFromListsNames) {
  struct listcase {
    const char* name;
    std::string list;
    std::vector<std::string> options;  // besides -r and --files-from
    std::vector<std::string> given;    // NAMEs on the command line
    std::vector<std::string> log;      // OUT: the extension; DONE: the message of a file written
    int status;
  };
  const std::string outside = " is outside the current folder: give it as a NAME";
  const listcase cases[] = {
      {"lines, beside their command files",
       "legacy/top.cmd\nlegacy/a/x.cmd\n",
       {},
       {},
       {"ok\tlegacy/top.cmd\tlegacy/top.OUT\tDONE", "ok\tlegacy/a/x.cmd\tlegacy/a/x.OUT\tDONE",
        "2 files: 2 written, 0 failed, 0 skipped"},
       0},
      {"under -o, each keeps its folders",
       "legacy/top.cmd\nlegacy/a/x.cmd\n",
       {"-o", "out"},
       {},
       {"ok\tlegacy/top.cmd\tout/legacy/top.OUT\tDONE", "ok\tlegacy/a/x.cmd\tout/legacy/a/x.OUT\tDONE",
        "2 files: 2 written, 0 failed, 0 skipped"},
       0},
      {"a listed folder's tree under -o, after the command line's NAME",
       "legacy/b\n",
       {"-o", "out"},
       {"legacy/top.cmd"},
       {"ok\tlegacy/top.cmd\tout/top.OUT\tDONE", "ok\tlegacy/b/c/e/z.cmd\tout/legacy/b/c/e/z.OUT\tDONE",
        "ok\tlegacy/b/z.cmd\tout/legacy/b/z.OUT\tDONE", "3 files: 3 written, 0 failed, 0 skipped"},
       0},
      {"as find . writes them, with an empty line",
       "./legacy/a//y.cmd\n\n.//legacy/./top.cmd",
       {"-o", "out"},
       {},
       {"ok\tlegacy/a/y.cmd\tout/legacy/a/y.OUT\tDONE", "ok\tlegacy/top.cmd\tout/legacy/top.OUT\tDONE",
        "2 files: 2 written, 0 failed, 0 skipped"},
       0},
      {"NUL bytes",
       std::string("./legacy/top.cmd\0legacy/a/x.cmd\0\0", 34),
       {"-0", "-o", "out"},
       {},
       {"ok\tlegacy/top.cmd\tout/legacy/top.OUT\tDONE", "ok\tlegacy/a/x.cmd\tout/legacy/a/x.OUT\tDONE",
        "2 files: 2 written, 0 failed, 0 skipped"},
       0},
      {"an absolute name and a .. name under -o",
       "/legacy/top.cmd\nlegacy/../legacy/top.cmd\nlegacy/top.cmd\n",
       {"-o", "out"},
       {},
       {"failed\t/legacy/top.cmd\t\t/legacy/top.cmd" + outside,
        "failed\tlegacy/../legacy/top.cmd\t\tlegacy/../legacy/top.cmd" + outside,
        "ok\tlegacy/top.cmd\tout/legacy/top.OUT\tDONE", "3 files: 1 written, 2 failed, 0 skipped"},
       1},
      {"a .. name without -o, beside its command file",
       "legacy/../legacy/top.cmd\n",
       {},
       {},
       {"ok\tlegacy/../legacy/top.cmd\tlegacy/../legacy/top.OUT\tDONE", "1 file: 1 written, 0 failed, 0 skipped"},
       0},
      {"an empty list", "", {}, {}, {"0 files: 0 written, 0 failed, 0 skipped"}, 0},
      {"only empty lines", "\n\n", {}, {}, {"0 files: 0 written, 0 failed, 0 skipped"}, 0},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      for (bool stdinput : {false, true}) {
        SCOPED_TRACE(p.name + ": " + c.name + (stdinput ? ", on standard input" : ", in a file"));
        auto dir = maketree();
        fx::writefile(dir / "list", c.list);
        std::vector<std::string> args = {"-r", "-q", stdinput ? "--files-from=-" : "--files-from=list"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), c.given.begin(), c.given.end());
        auto r = fx::runall(p.path, args, dir, stdinput ? c.list : "", fx::unchained);
        EXPECT_EQ(r.out, fx::forprogram(fx::joined(c.log), p));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        // Each output written is where its line says.
        for (const auto& l : lines(r.out)) {
          auto f = l.find('\t'), o = l.find('\t', f + 1);
          if (!l.starts_with("ok\t")) continue;
          std::string out = l.substr(o + 1, l.find('\t', o + 1) - o - 1);
          EXPECT_TRUE(fs::exists(dir / out)) << out;
        }
      }
    }
  }
}

// A list that cannot be read ends the run before any file, and -0 needs a
// list: nothing is written.
TEST(FolderSelect, ListsThatCannotBeRead) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = maketree();
    auto before = fx::contents(dir);
    auto none = fx::runall(p.path, {"-r", "--files-from=missing", "legacy"}, dir, "", fx::unchained);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, p.name + ": cannot read missing: No such file or directory\n");
    EXPECT_EQ(none.status, 1);
    auto folder = fx::runall(p.path, {"-r", "--exclude-from=legacy", "legacy"}, dir, "", fx::unchained);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, p.name + ": cannot read legacy: Is a directory\n");
    EXPECT_EQ(folder.status, 1);
    auto zero = fx::runall(p.path, {"-r", "-0", "legacy"}, dir, "", fx::unchained);
    EXPECT_EQ(lines(zero.out).front(), p.name + ": option -0 needs --files-from");
    EXPECT_TRUE(zero.out.find("Usage: " + p.name + " -r ") != std::string::npos) << zero.out;
    EXPECT_EQ(zero.status, 1);
    auto alone = fx::runall(p.path, {"-0", "--files-from=x", "legacy"}, dir, "", fx::unchained);
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.out.find("needs -r"), std::string::npos) << alone.out;
    EXPECT_EQ(fx::contents(dir), before);
  }
}

}  // namespace
