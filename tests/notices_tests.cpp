// The notices of the folder log: cmdprint names each command that its
// report can show only in part, cmdmigr each command of a letter that its
// text has no entry for; the file stays ok and the summary counts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "folder.h"
#include "folderfixture.h"

namespace fs = std::filesystem;
using fx::both;
using fx::folder;
using fx::logged;
using fx::migr;
using fx::print;
using fx::put;
using R = fx::record;

namespace {

std::string file(const std::string& consts, const std::vector<R>& recs) {
  fx::cmdfile f;
  f.consts = consts;
  f.recs = recs;
  return fx::str(fx::build(f));
}

// The log line of t/a.cmd written, its message `said`.
std::string aline(const fx::program& p, const std::string& said) {
  return "ok\t" + logged("t/a.cmd") + "\t" + logged("t/a" + p.ext) + "\t" + said + "\n";
}

const std::string onewithnotices = "1 file: 1 written, 0 failed, 0 skipped; 1 with notices\n";
const std::string onewithout = "1 file: 1 written, 0 failed, 0 skipped\n";

struct printcase {
  const char* name;
  std::string consts;
  std::vector<R> recs;
  std::string notices;  // the message before "Report written", "; " after each; empty when none
};

const std::string num16 = fx::numeric(false, "1");  // 16 bytes

const printcase printcases[] = {
    {"Numeric of an unknown input type", "",
     {R{.func = 'N', .intype = 13, .inlen = 4, .outype = 1, .outlen = 4}},
     "Command 1: unknown numeric type 13; "},
    {"Numeric of an unknown output type", "",
     {R{.func = 'N', .intype = 1, .inlen = 4, .outype = 0, .outlen = 4}},
     "Command 1: unknown numeric type 0; "},
    {"Numeric of a bit field: its output type is not shown", "",
     {R{.func = 'N', .intype = 9, .inlen = 4, .outype = 0, .outlen = 4}},
     ""},
    {"Bits to an unknown type", "",
     {R{.func = 'B', .inloc = 0, .inlen = 3, .outype = 200, .outlen = 2}},
     "Command 1: unknown numeric type 200; "},
    {"Select of an unknown constant kind", "A",
     {R{.func = 'S', .intype = 'z', .inlen = 1, .outype = 3, .outlen = 0}},
     "Command 1: unknown constant kind 122; "},
    {"Select of a type below 'Z' that names no numeric type", num16,
     {R{.func = 'S', .intype = 13, .inlen = 4, .outype = 3, .outlen = 0}},
     "Command 1: unknown numeric type 13; "},
    {"Delete of a type byte from 128 up, a numeric type to the report", num16,
     {R{.func = 'D', .intype = 0xC1, .inlen = 4, .outype = 1, .outlen = 0}},
     "Command 1: unknown numeric type 193; "},
    {"Select with an unknown operator", "A",
     {R{.func = 'S', .intype = 'a', .inlen = 1, .outype = 7, .outlen = 0}},
     "Command 1: unknown operator 7; "},
    {"Select of a character constant past the area's end", "ABCD",
     {R{.func = 'S', .intype = 'a', .inlen = 3, .outype = 3, .outlen = 2}},
     "Command 1: constant outside the constant area; "},
    {"Select of a numeric constant past the area's end", num16,
     {R{.func = 'S', .intype = 1, .inlen = 4, .outype = 3, .outlen = 1}},
     "Command 1: constant outside the constant area; "},
    {"Select of an Ebcdic constant holding a zero byte", std::string("\xC1\0\xC2", 3),
     {R{.func = 'S', .intype = 'b', .inlen = 3, .outype = 3, .outlen = 0}},
     "Command 1: constant holds a zero byte; "},
    {"a zero byte of a hexadecimal constant is shown", std::string("\0\x01", 2),
     {R{.func = 'S', .intype = 'c', .inlen = 2, .outype = 3, .outlen = 0}},
     ""},
    {"an empty constant is shown whole", "",
     {R{.func = 'S', .intype = 'a', .inlen = 0, .outype = 3, .outlen = 0}},
     ""},
    {"Insert of an unknown kind: the report reads the output kind", "A",
     {R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 1, .outype = 'q', .outlen = 1}},
     "Command 1: unknown constant kind 113; "},
    {"Insert past the area's end: the report reads the output length", "ABC",
     {R{.func = 'I', .intype = 'a', .inloc = 1, .inlen = 2, .outype = 'a', .outlen = 3}},
     "Command 1: constant outside the constant area; "},
    {"Insert of an Ascii constant holding a zero byte", std::string("A\0", 2),
     {R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 2, .outype = 'a', .outlen = 2}},
     "Command 1: constant holds a zero byte; "},
    {"Move with the T option is shown whole", "",
     {R{.func = 'M', .intype = ' ', .inlen = 2, .pad = 1, .outype = ' ', .outlen = 0x120}},
     ""},
    {"letters that name no command, as the report shows them", "",
     {R{.func = 'X'}, R{.func = 'P', .inloc = 1, .inlen = 2}, R{.func = 0}, R{.func = ' '}, R{.func = 0x7F},
      R{.func = 0xC4}, R{.func = '~'}, R{.func = '!'}},
     "Command 1: unknown command X; Command 3: unknown command code 0; Command 4: unknown command code 32; "
     "Command 5: unknown command code 127; Command 6: unknown command code 196; Command 7: unknown command ~; "
     "Command 8: unknown command !; "},
    {"each command its notice, in their order", "AB",
     {R{.func = 'P', .inloc = 1, .inlen = 2}, R{.func = 'B', .inlen = 3, .outype = 13, .outlen = 2},
      R{.func = 'I', .intype = 'a', .inloc = 1, .inlen = 2, .outype = 'a', .outlen = 2}, R{.func = 'Q'}},
     "Command 2: unknown numeric type 13; Command 3: constant outside the constant area; "
     "Command 4: unknown command Q; "},
};

// Each case in the folder mode, dry and real: its notices before the last
// message, the file ok and counted among those with notices; the report is
// the one the single-file form writes, and that form says nothing more.
TEST(FolderNotices, PrintNamesEachCommandShownInPart) {
  for (const auto& c : printcases) {
    SCOPED_TRACE(c.name);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", file(c.consts, c.recs));
    const std::string& summary = c.notices.empty() ? onewithout : onewithnotices;
    auto dry = folder(print, {"-n", "t"}, dir);
    std::string drysummary = summary;
    drysummary.replace(drysummary.find(" written, 0 failed"), 18, " would be written, 0 would fail");
    EXPECT_EQ(dry.out, aline(print, c.notices + print.dry) + drysummary);
    EXPECT_EQ(dry.status, 0);
    EXPECT_FALSE(fs::exists(dir / "t" / "a.prn"));
    auto real = folder(print, {"t"}, dir);
    EXPECT_EQ(real.out, aline(print, c.notices + print.done) + summary);
    EXPECT_EQ(real.status, 0);
    auto single = fx::run(CMDPRINT, {fx::native("t/a.cmd"), "a.prn"}, dir, "", fx::unchained);
    EXPECT_EQ(single.out, fx::banner);
    EXPECT_EQ(single.status, 0);
    // The folder mode's title names the file as its log line does: the same
    // bytes but where the log escapes them (Windows's separator).
    std::string alone = fx::readfile(dir / "a.prn");
    std::string name = fx::native("t/a.cmd");
    if (auto at = alone.find(name); at != std::string::npos) alone.replace(at, name.size(), logtext(name));
    EXPECT_EQ(fx::readfile(dir / "t" / "a.prn"), alone);
  }
}

// A command with two problems gets one notice, for the first of them in
// the converter's order of checks: cmdprint's notice names what cmdmigr's
// refusal of the same file names.
TEST(FolderNotices, FirstProblemOfACommandInTheConvertersOrder) {
  struct ordercase {
    const char* name;
    std::string consts;
    R rec;
    std::string why;
  };
  const ordercase cases[] = {
      {"input type before output type", "", R{.func = 'N', .intype = 13, .inlen = 4, .outype = 14, .outlen = 4},
       "unknown numeric type 13"},
      {"kind before operator and place", "", R{.func = 'S', .intype = 'z', .inlen = 3, .outype = 9, .outlen = 50},
       "unknown constant kind 122"},
      {"operator before place", "", R{.func = 'D', .intype = 'a', .inlen = 3, .outype = 9, .outlen = 50},
       "unknown operator 9"},
      {"operator before a zero byte", std::string(3, '\0'),
       R{.func = 'S', .intype = 'b', .inlen = 3, .outype = 0, .outlen = 0}, "unknown operator 0"},
      {"Insert: kind before place", "", R{.func = 'I', .intype = 'q', .inloc = 50, .inlen = 3, .outype = 'q', .outlen = 3},
       "unknown constant kind 113"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd", file(c.consts, {R{.func = 'P', .inloc = 1, .inlen = 2}, c.rec}));
    auto r = folder(print, {"t"}, dir);
    EXPECT_EQ(r.out, aline(print, "Command 2: " + c.why + "; Report written") + onewithnotices);
    EXPECT_EQ(r.status, 0);
    r = folder(migr, {"t"}, dir);
    EXPECT_EQ(r.out, "failed\t" + logged("t/a.cmd") + "\t" + logged("t/a.txt") + "\tCommand 2 cannot be converted: " +
                         c.why + "\n1 file: 0 written, 1 failed, 0 skipped\n");
    EXPECT_EQ(r.status, 1);
  }
}

// The summary counts each file with notices once, however many it has,
// and only a file written (or, in a dry run, one that would be).
TEST(FolderNotices, SummaryCountsPrintsFilesWithNotices) {
  auto dir = fx::scratch();
  put(dir, "t/a.cmd", file("", {R{.func = 'X'}}));
  put(dir, "t/b.cmd");
  put(dir, "t/c.cmd", file("", {R{.func = 'B', .inlen = 1, .outype = 0, .outlen = 1}, R{.func = 'Y'}}));
  put(dir, "t/d.cmd", fx::cut);
  put(dir, "t/e.cmd", file("", {R{.func = 'X'}}));
  put(dir, "t/e.prn", "kept");
  auto line = [](const std::string& status, const std::string& n, const std::string& said) {
    return status + "\t" + logged("t/" + n + ".cmd") + "\t" + logged("t/" + n + ".prn") + "\t" + said + "\n";
  };
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    const std::string done = dry ? print.dry : print.done;
    auto r = folder(print, dry ? std::vector<std::string>{"-n", "t"} : std::vector<std::string>{"t"}, dir);
    EXPECT_EQ(r.out, line("ok", "a", "Command 1: unknown command X; " + done) + line("ok", "b", done) +
                         line("ok", "c", "Command 1: unknown numeric type 0; Command 2: unknown command Y; " + done) +
                         line("failed", "d", fx::cutwhy) +
                         line("skipped", "e", logged("t/e.prn") + " exists; -f replaces it") +
                         (dry ? "5 files: 3 would be written, 1 would fail, 1 skipped; 2 with notices\n"
                              : "5 files: 3 written, 1 failed, 1 skipped; 2 with notices\n"));
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(fx::readfile(dir / "t" / "e.prn"), "kept");
}

// cmdmigr writes no entry for a command of a letter that names none: it
// says so, in the single-file form as in the folder mode, beside the T
// option's notices and in the commands' order; the file is converted.
TEST(FolderNotices, MigrNamesEachLetterItDoesNotCarry) {
  auto dir = fx::scratch();
  fx::cmdfile f;
  f.h.typeout = 0;
  f.recs = {R{.func = 'P', .inloc = 1, .inlen = 2}, R{.func = 'X'},
            R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 2, .pad = 1, .outype = ' ', .outlen = 0x120},
            R{.func = 0xC4}};
  put(dir, "t/a.cmd", fx::str(fx::build(f)));
  const std::string text =
      "Input:\r\n"
      "    Type=\"DOS\"\r\n"
      "    Block size=0\r\n"
      "    Record length=80\r\n"
      "Conversion:\r\n"
      "    Pack:  Input=1  Length=2\r\n"
      "    Move:  Input=0  Length=2  Translation=\"None\"\r\n";
  auto single = fx::run(CMDMIGR, {fx::native("t/a.cmd"), "a.txt"}, dir);
  EXPECT_EQ(single.out,
            "\nCommand 2: unknown command X is not carried\n"
            "\nCommand 3: the T option (T/20) is not carried\n"
            "\nCommand 4: unknown command code 196 is not carried\n"
            "\nCommand file converted\n");
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(fx::readfile(dir / "a.txt"), text);
  const std::string said =
      "Command 2: unknown command X is not carried; Command 3: the T option (T/20) is not carried; "
      "Command 4: unknown command code 196 is not carried; ";
  auto dry = folder(migr, {"-n", "t"}, dir);
  EXPECT_EQ(dry.out, aline(migr, said + migr.dry) +
                         "1 file: 1 would be written, 0 would fail, 0 skipped; 1 with notices\n");
  EXPECT_EQ(dry.status, 0);
  auto real = folder(migr, {"t"}, dir);
  EXPECT_EQ(real.out, aline(migr, said + migr.done) + onewithnotices);
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(fx::readfile(dir / "t" / "a.txt"), text);
}

// A command of a letter that names none gives a notice in both programs'
// logs, the letter written the same way: the character when it is a
// visible one, else "code" and its value.
TEST(FolderNotices, BothProgramsNoticeTheSameLetters) {
  struct lettercase {
    std::uint8_t code;
    std::string shown;
  };
  const lettercase letters[] = {{'X', "X"},          {'m', "m"},           {'!', "!"},
                                {'~', "~"},          {0, "code 0"},        {' ', "code 32"},
                                {0x7F, "code 127"},  {0x80, "code 128"},   {0xFF, "code 255"}};
  auto dir = fx::scratch();
  for (std::size_t i = 0; i < std::size(letters); i++)
    put(dir, "t/l" + std::to_string(i) + ".cmd", file("", {R{.func = 'P', .inloc = 1, .inlen = 2},
                                                           R{.func = letters[i].code}}));
  for (const auto& p : both) {
    SCOPED_TRACE(p.name);
    std::string log;
    for (std::size_t i = 0; i < std::size(letters); i++) {
      std::string n = "t/l" + std::to_string(i);
      log += "ok\t" + logged(n + ".cmd") + "\t" + logged(n + p.ext) + "\tCommand 2: unknown command " +
             letters[i].shown + (p.name == "cmdmigr" ? " is not carried; " : "; ") + p.done + "\n";
    }
    auto r = folder(p, {"-j", "4", "t"}, dir);
    EXPECT_EQ(r.out, log + "9 files: 9 written, 0 failed, 0 skipped; 9 with notices\n");
    EXPECT_EQ(r.status, 0);
  }
}

#ifndef _WIN32
// Notices that find no memory are said to have found none, never in part:
// in a small address space (from below what the programs need to start to
// where all goes well) a file's line carries every notice, or says "Data
// memory allocation failed", and the summary counts notices only where
// they are said; cmdmigr's single-file form says every notice or that.
TEST(FolderNotices, ThoseWithoutMemorySaySo) {
  if (fx::dynamic(CMDMIGR)) GTEST_SKIP() << "a sanitizer build, whose runtime does not start in so little memory";
  const int count = 1000;
  std::vector<R> recs(count, R{.func = 'X'});
  auto dir = fx::scratch();
  put(dir, "t/many.cmd", file("", recs));
  auto unstarted = [](const fx::result& r) { return (r.status > 128 || r.status == 127) && r.out.empty(); };
  std::set<std::string> seen;
  for (int limit = 1000; limit <= 4000; limit += 100) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    auto limited = [&](const std::string& program, const std::string& args) {
      return fx::run("/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + "; exec \"$0\" " + args, program}, dir,
                     "", fx::unchained);
    };
    fs::remove(dir / "out.txt");
    auto single = limited(CMDMIGR, "t/many.cmd out.txt");
    if (!(limit < 3072 && unstarted(single))) {
      std::string said;
      for (int i = 1; i <= count; i++) said += "\nCommand " + std::to_string(i) + ": unknown command X is not carried\n";
      if (single.status == 0) {
        EXPECT_EQ(single.out, said + "\nCommand file converted\n");
        seen.insert("single said all");
      } else {
        EXPECT_EQ(single.status, 1);
        EXPECT_TRUE(single.out.ends_with("Data memory allocation failed\n")) << single.out.substr(0, 200);
      }
    }
    for (const auto& p : both) {
      fs::remove(dir / "t" / ("many" + p.ext));
      auto r = limited(p.path, "-r -j 1 t");
      if (limit < 3072 && unstarted(r)) continue;
#ifdef CMDTOOLS_PLAIN_POSIX
      if (r.out == "Data memory allocation failed\n0 files: 0 written, 0 failed, 0 skipped\n") continue;
#endif
      std::string joined;
      for (int i = 1; i <= count; i++)
        joined += "Command " + std::to_string(i) + ": unknown command X" +
                  (p.name == "cmdmigr" ? " is not carried; " : "; ");
      const std::string head = "\t" + logged("t/many.cmd") + "\t" + logged("t/many" + p.ext) + "\t";
      if (r.out == "ok" + head + joined + p.done + "\n" + onewithnotices) {
        EXPECT_EQ(r.status, 0);
        seen.insert(p.name + " said all");
      } else if (r.out == "ok" + head + "Data memory allocation failed\n" + onewithout) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(fs::exists(dir / "t" / ("many" + p.ext)));
      } else {
        EXPECT_EQ(r.out, "failed" + head + "Data memory allocation failed\n1 file: 0 written, 1 failed, 0 skipped\n");
        EXPECT_EQ(r.status, 1);
      }
    }
  }
  EXPECT_EQ(seen.count("single said all"), 1u);
  EXPECT_EQ(seen.count("cmdmigr said all"), 1u);
  EXPECT_EQ(seen.count("cmdprint said all"), 1u);
}
#endif

}  // namespace
