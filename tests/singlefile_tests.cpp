// The single-file forms of both programs, one table over the two: one file
// under two names refused, outputs that are no binary command file
// replaced, standard output that cannot be written, closed standard
// descriptors, equal inode numbers on two file systems, and an output in a
// folder that may not be searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"

namespace fs = std::filesystem;

namespace {

using fx::askcmd, fx::askout, fx::banner, fx::listing, fx::unchained;

// What differs between the single-file forms.
struct single {
  std::string path;
  std::string name;      // as its messages name it
  std::string ext;       // of its outputs here
  std::string before;    // what comes before every message
  std::string done;      // what it says once the output is written, after `before`
  std::string same;      // one file under two names
  std::string notfound;  // a command file that does not exist
  std::string binary;    // an output that is a binary command file
  std::string cannotopen;  // an output that cannot be opened
  bool asks = false;     // asks for the names it is not given
  bool devices = false;  // takes CON and NUL for the console and the null device
  bool outputfirst = false;  // opens its output before the command file: a failed run leaves it empty
};

const single migr{CMDMIGR,
                  "cmdmigr",
                  ".txt",
                  "",
                  fx::converted,
                  "\nOld and new file are the same file\n",
                  "\nError opening input file\n",
                  "\nOutput file is a binary command file, not replaced\n",
                  "\nError opening output file\n"};
const single print{CMDPRINT,
                   "cmdprint",
                   ".prn",
                   banner,
                   "",
                   "Command file and output device are the same file\n",
                   "Command file not found\n",
                   "Output device is a binary command file, not replaced\n",
                   "Error opening output device\n",
                   true,
                   true,
                   true};
const single programs[] = {migr, print};

// The command file of every run here, a.cmd.
using fx::pack;

// What the program writes for a.cmd given as `shown`.
std::string output(const single& p, const std::string& shown = "a.cmd") {
  return p.path == CMDMIGR ? fx::packtext : fx::packreport(shown);
}

// Each regular file below `dir` with its bytes.
std::map<std::string, std::string> files(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) m[e.path().filename().string()] = fx::readfile(e.path());
  return m;
}

// The text cannot give the binary file back, and emptying the output would
// destroy the command file: one file under two names is refused, typed or
// given, before anything changes. A copy is another file, and a binary
// command file too: it is not replaced either, with a message of its own.
// NUL is never the command file's twin.
TEST(SingleFile, SameFileForBothIsRefused) {
  struct samecase {
    std::vector<std::string> args;
    std::string typed;
    std::string said;  // after `before`
    int status;
  };
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    fs::copy_file(dir / "a.cmd", dir / "copy.cmd");
    const std::string hard = "hard" + p.ext;
    std::vector<samecase> cases = {
        {{"a.cmd", "a.cmd"}, "", p.same, 1},
        {{"a.cmd", "./a.cmd"}, "", p.same, 1},
        {{"a.cmd", "copy.cmd"}, "", p.binary, 1},
    };
#ifndef _WIN32
    fs::create_symlink("a.cmd", dir / "link.cmd");
    fs::create_hard_link(dir / "a.cmd", dir / hard);
    cases.push_back({{"a.cmd", "link.cmd"}, "", p.same, 1});
    cases.push_back({{"a.cmd", hard}, "", p.same, 1});
    cases.push_back({{"link.cmd", hard}, "", p.same, 1});
#endif
    if (p.asks) cases.push_back({{}, "a.cmd\n a.cmd\n", askout + askcmd + p.same, 1});
    if (p.devices) cases.push_back({{"a.cmd", "nul"}, "", "", 0});
    const auto before = files(dir);
    const auto names = listing(dir);
    for (const auto& c : cases) {
      std::string line = c.typed;
      for (const auto& a : c.args) line += " " + a;
      auto r = fx::run(p.path, c.args, dir, c.typed, unchained);
      EXPECT_EQ(r.out, p.before + c.said) << line;
      EXPECT_EQ(r.status, c.status) << line;
      EXPECT_EQ(files(dir), before) << line;
      EXPECT_EQ(listing(dir), names) << line;
    }
  }
}

// What is no binary command file is replaced as before: a text, an old
// report, an empty file, a file shorter than a header, and ones whose
// header lies outside the limits. A device is not examined: the zero device
// reads as a header of zeros, which would pass, and is written to as it is;
// nor is the console, though standard output appends to a command file.
TEST(SingleFile, OtherExistingOutputsAreReplaced) {
  fx::cmdfile toomany = fx::packfile();
  toomany.h.maxcmd = 1001;
  fx::cmdfile longdelimiter = fx::packfile();
  longdelimiter.h.dlmlen = 11;
  fx::cmdfile manyconstants = fx::packfile();
  manyconstants.h.stringoff = 1001;
  const std::pair<std::string, std::string> outputs[] = {
      {"text.dat", "Input:\r\n    Type=\"DOS\"\r\n"},
      {"report.dat", "an old report\r\n"},
      {"empty.cmd", ""},
      {"short.cmd", pack.substr(0, 109)},
      {"toomany.cmd", fx::str(fx::build(toomany))},
      {"delimiter.cmd", fx::str(fx::build(longdelimiter))},
      {"constants.cmd", fx::str(fx::build(manyconstants))},
  };
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    for (const auto& [name, bytes] : outputs) {
      fx::writefile(dir / name, bytes);
      auto r = fx::run(p.path, {"a.cmd", name}, dir, "", unchained);
      EXPECT_EQ(r.out, p.before + p.done) << name;
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(fx::readfile(dir / name), output(p)) << name;
    }
#ifndef _WIN32
    if (p.devices) {
      fx::writefile(dir / "b.cmd", pack);
      auto r = fx::run("/bin/sh", {"-c", "exec \"$0\" a.cmd CON >>b.cmd", p.path}, dir, "", unchained);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(fx::readfile(dir / "b.cmd"), pack + p.before + output(p));
    }
    auto zero = fx::devicenode(dir, "zero", "/dev/zero");
    if (!zero) {
      std::cout << "skipped the zero device, no device node may be made here\n";
      continue;
    }
    auto r = fx::run(p.path, {"a.cmd", "zero"}, dir, "", unchained);
    EXPECT_EQ(r.out, p.before + p.done);
    EXPECT_EQ(r.status, 0);
#endif
  }
}

// What the program says of a text command file given as the command file,
// named `shown`.
std::string textsaid(const single& p, const std::string& shown) {
  return p.before + (p.path == CMDMIGR ? "\n" : "") + shown + " is a text command file, not a binary one\n";
}

// A text command file given where the binary one belongs is named so once
// the loader has refused it, with either line end, short of a header or
// longer than one. The output is left as it was, by cmdprint too, which
// empties it for any other refusal, and one that cmdprint made for the run,
// given or typed, is removed. A file that begins "Input:" without a line
// end after it keeps the loader's reason.
TEST(SingleFile, TextCommandFileAsTheCommandFileIsNamed) {
  const std::string crlf = "Input:\r\n    Type=\"DOS\"\r\n    Block size=0\r\n    Record length=80\r\n"
                           "Conversion:\r\n    Pack:  Input=4  Length=5\r\n    Pack:  Input=9  Length=5\r\n";
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf += c;
  const std::string shortof = "Error reading command file (the file has ";
  struct refusedcase {
    std::string name;
    std::string bytes;
    std::string shown;  // as the message names it; none: the loader's reason
    std::string why;    // the loader's reason
  };
  std::vector<refusedcase> cases = {
      {"crlf.txt", crlf, "crlf.txt", ""},
      {"lf.txt", lf, "lf.txt", ""},
      {"line.txt", "Input:\r\n", "line.txt", ""},
      {"bare.txt", "Input:\n", "bare.txt", ""},
      {"noend.txt", "Input:", "", "6 bytes, shorter than its 110-byte header)\n"},
      {"cr.txt", "Input:\r", "", "7 bytes, shorter than its 110-byte header)\n"},
      {"blank.txt", "Input: \r\n", "", "9 bytes, shorter than its 110-byte header)\n"},
  };
#ifndef _WIN32
  cases.push_back({"tab\tname.txt", lf, "tab\\tname.txt", ""});
#endif
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    const std::string old = "old" + p.ext, made = "new" + p.ext;
    for (const auto& c : cases) fx::writefile(dir / c.name, c.bytes);
    for (const auto& c : cases) {
      fx::writefile(dir / old, std::string("old output\r\n"));
      const bool astext = !c.shown.empty();
      const std::string said = astext ? textsaid(p, c.shown) : p.before + shortof + c.why;
      auto r = fx::run(p.path, {c.name, old}, dir, "", unchained);
      EXPECT_EQ(r.out, said) << c.name;
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(fx::readfile(dir / old), astext || !p.outputfirst ? "old output\r\n" : "") << c.name;
      r = fx::run(p.path, {c.name, made}, dir, "", unchained);
      EXPECT_EQ(r.out, said) << c.name;
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(fs::exists(dir / made), !astext && p.outputfirst) << c.name;
      fs::remove(dir / made);
      if (p.asks && astext) {
        r = fx::run(p.path, {}, dir, made + "\n" + c.name + "\n", unchained);
        EXPECT_EQ(r.out, p.before + askout + askcmd + textsaid(p, c.shown).substr(p.before.size())) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(fs::exists(dir / made)) << c.name;
      }
      EXPECT_EQ(fx::readfile(dir / c.name), c.bytes) << c.name;
    }
  }
}

// A binary command file may begin as a text command file does: its first
// fields spell "Input:" and a line end. Loaded, it is no text: it is
// converted and printed. The file offset holds "Inpu" (1970302537), the
// block offset "t:" (14964), the block size the line end and a zero byte
// (10) or CR LF (2573).
TEST(SingleFile, BinaryCommandFileThatBeginsAsTextIsLoaded) {
  struct begincase {
    std::uint16_t blocksize;
    std::string sizetext;  // as the text writes it
    int column;            // where the report's block length begins
  };
  const begincase cases[] = {{'\n', "10", 33}, {'\r' | '\n' << 8, "2573", 31}};
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    for (const auto& c : cases) {
      fx::cmdfile f = fx::packfile();
      f.h.fileskip = 'I' | 'n' << 8 | 'p' << 16 | 'u' << 24;
      f.h.blockskip = 't' | ':' << 8;
      f.h.blocksize = c.blocksize;
      const std::string bytes = fx::str(fx::build(f));
      ASSERT_EQ(bytes.substr(0, 6), "Input:");
      fx::writefile(dir / "begins.cmd", bytes);
      auto r = fx::run(p.path, {"begins.cmd", "out" + p.ext}, dir, "", unchained);
      EXPECT_EQ(r.out, p.before + p.done) << c.sizetext;
      EXPECT_EQ(r.status, 0) << c.sizetext;
      std::string want;
      if (p.path == CMDMIGR) {
        want = "Input:\r\n    Type=\"DOS\"\r\n    Block size=" + c.sizetext +
               "\r\n    Record length=80\r\n    File Offset=1970302537\r\n    Block Offset=14964\r\n"
               "Conversion:\r\n    Pack:  Input=4  Length=5\r\n";
      } else {
        want = fx::packreport("begins.cmd");
        const std::string blank = fx::cleared({{15, "Block Length"}}) + "\r\n";
        want.replace(want.find(blank), blank.size(),
                     fx::cleared({{15, "Block Length"}, {c.column, c.sizetext}}) + "\r\n");
      }
      EXPECT_EQ(fx::readfile(dir / ("out" + p.ext)), want) << c.sizetext;
    }
  }
}

#ifndef _WIN32
// Standard output that cannot be written (a full device, a pipe whose
// reader is gone) is a failure: the run goes on to its end, so the output
// is written whole, and then says so on standard error with the system's
// reason, exit status 1. A failure's own message lost so still ends with
// status 1 and the same line. Written, standard output leaves standard
// error empty.
TEST(SingleFile, StandardOutputThatCannotBeWrittenIsAFailure) {
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    auto full = fx::devicenode(dir, "full", "/dev/full");
    if (!full) GTEST_SKIP() << "no device node may be made here";
    const std::string nospace = p.name + ": write error: " + std::strerror(ENOSPC) + "\n";
    const std::string made = "new" + p.ext, other = "other" + p.ext, piped = "piped" + p.ext;
    auto r = fx::runall("/bin/sh", {"-c", "exec \"$0\" a.cmd " + made + " >full", p.path}, dir, "", unchained);
    EXPECT_EQ(r.err, nospace);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx::readfile(dir / made), output(p));
    r = fx::runall("/bin/sh", {"-c", "exec \"$0\" missing.cmd " + other + " >full", p.path}, dir, "", unchained);
    EXPECT_EQ(r.err, nospace);
    EXPECT_EQ(r.status, 1);
    auto cmd = fx::brokenpipe({p.path, {"a.cmd", piped}});
    r = fx::runall(cmd.program, cmd.args, dir, "", unchained);
    EXPECT_EQ(r.err, p.name + ": write error: " + std::strerror(EPIPE) + "\n");
    EXPECT_EQ(fx::readfile(dir / "status"), "1\n");
    EXPECT_EQ(fx::readfile(dir / piped), output(p));
    std::vector<std::string> names = {"a.cmd", "full", made, piped, "status"};
    if (p.outputfirst) {
      EXPECT_EQ(fx::readfile(dir / other), "");
      names.push_back(other);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(dir), names);
    r = fx::runall(p.path, {"a.cmd", made}, dir, "", unchained);
    EXPECT_EQ(r.out, p.before + p.done);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// With a standard descriptor closed, no file of the program takes its
// place: the messages reach no file, the command file stays as it was, the
// output is exactly the output, and after a command file that does not
// exist the output is as the program leaves it then.
TEST(SingleFile, ClosedStandardDescriptors) {
  struct closedcase {
    const char* name;
    std::string redirect;
    bool out;  // standard output is open, and shows the messages
    bool in;   // standard input is open, and gives the typed names
  };
  const closedcase cases[] = {
      {"standard input closed", "<&-", true, false},
      {"standard output closed", ">&-", false, true},
      {"standard error closed", "2>&-", true, true},
      {"all three closed", "<&- >&- 2>&-", false, false},
  };
  for (const single& p : programs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.name + ", " + c.name);
      auto dir = fx::scratch();
      const std::string made = "new" + p.ext, typed = "typed" + p.ext;
      fx::writefile(dir / "a.cmd", pack);
      fx::writefile(dir / made, std::string("previous"));
      auto sh = [&](const std::string& args, const std::string& input = "") {
        return fx::run("/bin/sh", {"-c", "exec \"$0\" " + args + " " + c.redirect, p.path}, dir, input, unchained);
      };
      auto said = [&](const std::string& s) { return c.out ? p.before + s : ""; };
      auto r = sh("a.cmd " + made);
      EXPECT_EQ(r.out, said(p.done));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(fx::readfile(dir / made), output(p));
      EXPECT_EQ(fx::readfile(dir / "a.cmd"), pack);
      r = sh("a.cmd ./a.cmd");
      EXPECT_EQ(r.out, said(p.same));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(fx::readfile(dir / "a.cmd"), pack);
      std::vector<std::string> names = {"a.cmd", made};
      if (p.asks && c.in) {
        r = sh("", typed + "\na.cmd\n");
        EXPECT_EQ(r.out, said(askout + askcmd + p.done));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fx::readfile(dir / typed), output(p));
        names.push_back(typed);
      }
      r = sh("missing.cmd " + made);
      EXPECT_EQ(r.out, said(p.notfound));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(fx::readfile(dir / made), p.outputfirst ? "" : output(p));
      EXPECT_EQ(fx::readfile(dir / "a.cmd"), pack);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(listing(dir), names);
    }
  }
}

// An output in a folder the user may not search cannot be opened; run as an
// ordinary user, whom permissions bind.
TEST(SingleFile, OutputInAFolderThatMayNotBeSearched) {
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto cmd = fx::asuser({p.path, {"in.cmd", "closed/new" + p.ext}});
    if (!cmd) GTEST_SKIP() << fx::nouser;
    auto dir = fx::scratch();
    fs::permissions(dir, fs::perms::all);
    fx::writefile(dir / "in.cmd", pack);
    fs::permissions(dir / "in.cmd", fs::perms::all);
    fs::create_directory(dir / "closed");
    // Read and written, never searched.
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    auto r = fx::run(cmd->program, cmd->args, dir, "", unchained);
    fs::permissions(dir / "closed", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(r.out, p.before + p.cannotopen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(dir / "closed"), std::vector<std::string>{});
  }
}

// Files on two file systems may have the same inode number: they are two
// files. Two fresh file systems in memory give their first files the same
// number.
TEST(SingleFile, EqualInodeNumbersOnTwoFileSystemsAreTwoFiles) {
  for (const single& p : programs) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    fx::writefile(dir / "a.cmd", pack);
    const std::string made = "new" + p.ext;
    auto cmd = fx::ontwofilesystems(p.path, "a.cmd", made);
    if (!cmd) GTEST_SKIP() << "no mount namespace may be made here (unshare -m, unshare -rm)";
    auto r = fx::run(cmd->program, cmd->args, dir, "", unchained);
    if (r.status == 77) GTEST_SKIP() << "mounts are not permitted in a mount namespace here";
    if (r.status == 78) GTEST_SKIP() << "two fresh tmpfs give their first files different inode numbers here";
    EXPECT_EQ(r.out, p.before + p.done);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fx::readfile(dir / made), output(p, "a/a.cmd"));
  }
}
#endif

}  // namespace
