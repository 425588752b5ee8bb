// cmdprint end to end: the report it writes, the prompts, the pause under
// CHAINED, and each failure with its message, exit status and what is left
// on disk.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdfile.h"
#include "examples.h"
#include "fixture.h"
#include "folderfixture.h"
#include "report.h"
#include "report_helpers.h"

namespace fs = std::filesystem;

namespace {

using fx::askcmd, fx::askout, fx::banner, fx::chained, fx::unchained, fx::cleared;

const std::string pause = "\n\nPress ENTER to continue";

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The report of examples/orders.cmd under the name orders.cmd.
const std::string ordersreport =
    crlf({
        std::string(70, ' ') + "Page 1",
        " ",
        "Quorbeld Record Conversion: Command file = orders.cmd",
        " ",
        cleared({{30, "Input"}, {39, "Output"}}),
        cleared({{15, "File Type"}, {31, "DOS"}, {41, "DOS"}}),
        cleared({{15, "Record Format"}, {32, "V"}, {42, "V"}}),
        cleared({{15, "Record Length"}, {32, "120"}, {42, "86"}}),
        cleared({{15, "Block Length"}}),
        " ",
        "Field delimiters - Prefix:/\"/  Suffix:/\"/  Seperator:/,/",
        " ",
        " ",
        cleared({{5, "---Input---"}, {18, "--Output---"}}),
        cleared({{7, "Beg   End"}, {20, "Beg   End"}}),
        "  1)     1    10      2    11 Move with Ebcdic to Ascii translation",
        "  2)    11    15     15    19 Move with no translation (T/20)",
        "  3)    16    22     23    26 Pack Ascii/Ebcdic numeric string",
        "  4)    23    25     30    35 Unpack numeric string to Ebcdic",
        "  5)    26    29     39    47 Packed low order sign to Ascii leading sign",
        "  6)    31-   32-             Bit field",
        "  7)                 54    55 Bits  4 -  8 to Binary least first",
        "  8)    31    32              Select EQ Ascii \"NY\"",
        "  9)    33    35              Delete NE Ebcdic \"ORD\"",
        " 10)    36    38              Select GT  -42  (Packed low order sign)",
        " 11)    41    42              Delete LT Hex FF 00",
        " 12)                 59    61 Insert Ascii \"EUR\"",
        " 13)                 65    66 Insert Ebcdic \"OK\"",
        " 14)                 70    71 Insert Hex 0D 0A",
    }) +
    "\f\x1A";

fs::path withorders() {
  auto dir = fx::scratch();
  fs::copy_file(fs::path(EXAMPLES) / "orders.cmd", dir / "orders.cmd");
  return dir;
}

TEST(Cmdprint, ReportOfTheExampleIntoAFile) {
  auto dir = withorders();
  auto r = fx::run(CMDPRINT, {"orders.cmd", "orders.lst"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "orders.lst"), ordersreport);
}

// `cmdprint *.cmd` in a folder of three command files: nothing is opened,
// created or emptied.
TEST(Cmdprint, MoreThanTwoNamesAreRefused) {
  auto dir = withorders();
  auto image = fx::readfile(dir / "orders.cmd");
  fx::writefile(dir / "b.cmd", image);
  fx::writefile(dir / "c.cmd", image);
  auto r = fx::run(CMDPRINT, {"orders.cmd", "b.cmd", "c.cmd"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner +
                       "Command line format is: cmdprint [command-file [output]]\n"
                       "Several command files are printed with: cmdprint -r NAME...\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::listing(dir), (std::vector<std::string>{"b.cmd", "c.cmd", "orders.cmd"}));
  for (const char* name : {"orders.cmd", "b.cmd", "c.cmd"}) EXPECT_EQ(fx::readfile(dir / name), image) << name;
}

// No names: the output is asked for first, then the command file. One name:
// the command file; the output is asked for. A typed name loses the blanks
// around it.
TEST(Cmdprint, NamesTypedAtThePrompts) {
  struct { std::vector<std::string> args; std::string typed, asked, output; } cases[] = {
      {{}, "orders.lst\norders.cmd\n", askout + askcmd, "orders.lst"},
      {{"orders.cmd"}, "second.lst\r\n", askout, "second.lst"},
      {{}, "  OUT.LST \t\n\t orders.cmd  \n", askout + askcmd, "OUT.LST"},
      // A typed name ends at a zero byte, for opening and for the title.
      {{}, std::string("orders.lst\0x\norders.cmd\0 junk\n", 30), askout + askcmd, "orders.lst"},
  };
  for (const auto& c : cases) {
    auto dir = withorders();
    auto r = fx::run(CMDPRINT, c.args, dir, c.typed, unchained);
    EXPECT_EQ(r.out, banner + c.asked) << c.output;
    EXPECT_EQ(r.status, 0) << c.output;
    EXPECT_EQ(fx::readfile(dir / c.output), ordersreport) << c.output;
    EXPECT_EQ(fx::listing(dir).size(), 2u) << c.output;
  }
}

TEST(Cmdprint, TypedNameOfAnyLengthIsUsedWhole) {
  auto dir = withorders();
  std::string name(120, 'c');
  fs::copy_file(dir / "orders.cmd", dir / name);
  auto r = fx::run(CMDPRINT, {}, dir, "out.lst\n" + name + "\n", unchained);
  EXPECT_EQ(r.status, 0);
  auto report = fx::readfile(dir / "out.lst");
  EXPECT_NE(report.find("\r\nQuorbeld Record Conversion: Command file = " + name + "\r\n"),
            std::string::npos);
}

// A typed name loses the blanks around it; a name on the command line is
// taken as it is.
TEST(Cmdprint, TypedNamesLoseTheirSurroundingBlanks) {
  auto dir = withorders();
  fx::result r;
#ifndef _WIN32
  r = fx::run(CMDPRINT, {"orders.cmd"}, dir, " con \n", unchained);
  EXPECT_EQ(r.out, banner + askout + ordersreport);
  EXPECT_FALSE(fs::exists(dir / " con "));
#endif
  r = fx::run(CMDPRINT, {" orders.cmd", "given.lst"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "Command file not found\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Cmdprint, ReportOnTheConsole) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the console device, which wine opens only for a program that has a console, and which is not standard output";
#else
  auto dir = withorders();
  for (std::string dev : {"CON", "con", "Con:"}) {
    auto r = fx::run(CMDPRINT, {"orders.cmd", dev}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + ordersreport) << dev;
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(dir / dev)) << dev;
  }
#endif
}

#ifndef _WIN32
// The console is a terminal here: `script` gives the program one. The
// terminal shows each line feed as CR LF, so the report's CR LF arrives as
// CR CR LF.
TEST(Cmdprint, ConstantsReachATerminalWithoutControlBytes) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script (package bsdutils) to give the program a terminal";
  auto dir = fx::scratch();
  fx::cmdfile f;
  f.consts = "\x1B]0;owned\x07\x9B";
  f.recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 11, .outype = 'a', .outlen = 11}};
  fx::writefile(dir / "esc.cmd", fx::build(f));
  auto r = fx::run("/usr/bin/script", {"-qec", std::string(CMDPRINT) + " esc.cmd CON", "typescript"}, dir, "",
                   unchained);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  1)                  1    11 Insert Ascii \"?]0;owned??\"\r\r\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(r.out.find('\x9B'), std::string::npos);
  EXPECT_NE(r.out.find("\r\r\n\f\x1A"), std::string::npos);
  // The console sent into a pipe gets the bytes as they are.
  r = fx::run(CMDPRINT, {"esc.cmd", "CON"}, dir, "", unchained);
  EXPECT_NE(r.out.find("Insert Ascii \"\x1B]0;owned\x07\x9B\"\r\n"), std::string::npos);
}
#endif

#ifndef _WIN32
// A signal that ends cmdprint while it writes a report in parts (strace
// sends it at the third write, the second part): the report file is left
// empty, never cut, and the program ends by that signal.
TEST(Cmdprint, SignalWhileWritingEmptiesTheReport) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no strace, or it may not trace here (apt-get install strace)";
  auto dir = fx::scratch();
  fx::writefile(dir / "in.cmd", fx::build(fx::longconstants()));
  struct sigcase {
    const char* name;
    int number;
  };
  const sigcase cases[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}};
  for (const auto& c : cases) {
    fx::writefile(dir / "out.prn", std::string("old report"));
    auto sent = fx::signalledat({CMDPRINT, {"in.cmd", "out.prn"}}, c.name, 3);
    auto r = fx::run(sent.program, sent.args, dir, "", unchained);
    EXPECT_EQ(r.status, 128 + c.number) << c.name;
    EXPECT_EQ(fx::readfile(dir / "out.prn"), "") << c.name;
  }
}

// On a terminal, by whatever name it is reached, no byte of the command file
// or of its name reaches it as a control byte: constants, the header's
// record format letters and the title's name.
TEST(Cmdprint, TerminalByAnyNameGetsNoControlBytes) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script (package bsdutils) to give the program a terminal";
  auto dir = fx::scratch();
  fx::cmdfile f;
  f.h.rectype = 0x1B;
  f.h.orectype = 0x07;
  f.consts = "\x1B[2J";
  f.recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 4, .outype = 'a', .outlen = 4}};
  std::string name = "e\x1B]0;x\x07.cmd";
  fx::writefile(dir / name, fx::build(f));
  // The terminal and standard output by names of the test's own.
  std::vector<std::string> devs = {"CON"};
  if (fx::devicenode(dir, "tty", "/dev/tty")) devs.push_back("tty");
  if (fx::stdoutlink(dir, "stdout")) devs.push_back("stdout");
  for (const std::string& dev : devs) {
    auto r = fx::run("/usr/bin/script", {"-qec", std::string(CMDPRINT) + " 'e'\"$(printf '\\033')\"']0;x'\"$(printf '\\007')\"'.cmd' " + dev, "typescript"},
                     dir, "", unchained);
    EXPECT_EQ(r.status, 0) << dev << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << dev;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << dev;
    EXPECT_NE(r.out.find("Command file = e?]0;x?.cmd\r\r\n"), std::string::npos) << dev << r.out;
    EXPECT_NE(r.out.find("Record Format    ?         ?"), std::string::npos) << dev << r.out;
    EXPECT_NE(r.out.find("Insert Ascii \"?[2J\""), std::string::npos) << dev << r.out;
  }
  // Into a file the bytes stay as they are.
  auto r = fx::run(CMDPRINT, {name, "out.prn"}, dir, "", unchained);
  EXPECT_EQ(r.status, 0);
  auto report = fx::readfile(dir / "out.prn");
  EXPECT_NE(report.find("Command file = " + name + "\r\n"), std::string::npos);
  EXPECT_NE(report.find("Insert Ascii \"\x1B[2J\""), std::string::npos);
}
#endif

TEST(Cmdprint, NulDeviceTakesTheReport) {
  auto dir = withorders();
  auto r = fx::run(CMDPRINT, {"orders.cmd", "nul"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(dir / "nul"));
#ifndef _WIN32
  // In a folder where the user may create nothing, a NUL taken for a file
  // name would fail; the superuser would just create the file.
  auto cmd = fx::asuser({CMDPRINT, {"orders.cmd", "NUL:"}});
  if (!cmd) GTEST_SKIP() << fx::nouser;
  fs::permissions(dir / "orders.cmd", fs::perms::all);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  r = fx::run(cmd->program, cmd->args, dir, "", unchained);
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(dir / "NUL:"));
#endif
}

// Under CHAINED (set, even to nothing) the program pauses after whatever
// reached the console, a report or a failure's message, and only then.
TEST(Cmdprint, ChainedPausesAfterWhatReachesTheConsole) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the console device, which wine opens only for a program that has a console, and which is not standard output";
#else
  enum class chain { set, unset, empty };  // empty: set to nothing by the shell
  struct pausecase {
    std::vector<std::string> args;
    std::string typed;
    chain how;
    std::string out;
    int status;
    std::string file;  // where the report went instead of the console
  };
  const std::string notfound = "Command file not found\n";
  const std::string tooshort = "Error reading command file (the file has 109 bytes, shorter than its 110-byte header)\n";
  const pausecase cases[] = {
      {{"orders.cmd", "CON"}, "\n", chain::set, banner + ordersreport + pause, 0, ""},
      {{"orders.cmd", "con"}, "\n", chain::set, banner + ordersreport + pause, 0, ""},
      {{"orders.cmd", "Con:"}, "\n", chain::set, banner + ordersreport + pause, 0, ""},
      {{"orders.cmd", "CON"}, "\n", chain::unset, banner + ordersreport, 0, ""},
      {{"orders.cmd", "CON"}, "\n", chain::empty, banner + ordersreport + pause, 0, ""},
      {{"orders.cmd", "CON.LST"}, "\n", chain::set, banner, 0, "CON.LST"},
      {{"orders.cmd", "report.lst"}, "\n", chain::set, banner, 0, "report.lst"},
      {{"orders.cmd", "CON::"}, "\n", chain::set, banner, 0, "CON::"},
      {{}, "con:\norders.cmd\n\n", chain::set, banner + askout + askcmd + ordersreport + pause, 0, ""},
      {{"missing.cmd", "CON"}, "\n", chain::set, banner + notfound + pause, 1, ""},
      {{"missing.cmd", "out.lst"}, "\n", chain::set, banner + notfound, 1, ""},
      {{"short.cmd", "con"}, "\n", chain::set, banner + tooshort + pause, 1, ""},
  };
  for (const auto& c : cases) {
    std::string line = c.typed;
    for (const auto& a : c.args) line += " " + a;
    line += c.how == chain::set ? " chained" : c.how == chain::empty ? " CHAINED=" : "";
    auto dir = withorders();
    fx::writefile(dir / "short.cmd", std::string(109, '\0'));
    fx::result r;
    if (c.how == chain::empty) {
      std::vector<std::string> args = {"-c", "CHAINED= exec \"$0\" \"$@\"", CMDPRINT};
      args.insert(args.end(), c.args.begin(), c.args.end());
      r = fx::run("/bin/sh", args, dir, c.typed, unchained);
    } else {
      r = fx::run(CMDPRINT, c.args, dir, c.typed, c.how == chain::set ? chained : unchained);
    }
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.status, c.status) << line;
    if (!c.file.empty()) {
      EXPECT_EQ(fx::readfile(dir / c.file), ordersreport) << line;
    }
  }
#endif
}

struct failcase {
  const char* name;
  std::string cmd;                 // bytes of in.cmd; empty: no such file
  std::vector<std::string> args;   // names given
  std::string message;
};

std::string shortby(const fx::cmdfile& f, std::size_t n) {
  auto b = fx::str(fx::build(f));
  return b.substr(0, b.size() - n);
}

fx::cmdfile twomoves() {
  fx::cmdfile f;
  f.consts = "ABCDE";
  f.recs = {{.func = 'M', .intype = 'A', .inlen = 1, .outype = 'A'},
            {.func = 'M', .intype = 'A', .inlen = 1, .outype = 'A'}};
  return f;
}

TEST(Cmdprint, FailuresLeaveTheOutputEmpty) {
  fx::cmdfile toomany;
  toomany.h.maxcmd = 1001;
  toomany.tail = std::string(10010, '\0');
  auto readerror = [](const std::string& reason) { return "Error reading command file (" + reason + ")\n"; };
  // twomoves: 110 bytes of header, 5 of constants and two records of 10.
  const failcase cases[] = {
      {"missing command file", "", {"in.cmd", "out.lst"}, "Command file not found\n"},
      {"header short by a byte", std::string(109, '\0'), {"in.cmd", "out.lst"},
       readerror("the file has 109 bytes, shorter than its 110-byte header")},
      {"constants short", shortby(twomoves(), 22), {"in.cmd", "out.lst"},
       readerror("the file has 113 bytes, its header announces 135")},
      {"records short by a byte", shortby(twomoves(), 1), {"in.cmd", "out.lst"},
       readerror("the file has 134 bytes, its header announces 135")},
      {"more records than the format allows", fx::str(fx::build(toomany)), {"in.cmd", "out.lst"},
       readerror("the header announces 1001 commands, outside 0 to 1000")},
  };
  for (const auto& c : cases) {
    auto dir = fx::scratch();
    if (!c.cmd.empty()) fx::writefile(dir / "in.cmd", c.cmd);
    fx::writefile(dir / "out.lst", std::string("old contents"));
    auto r = fx::run(CMDPRINT, c.args, dir, "", unchained);
    EXPECT_EQ(r.out, banner + c.message) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(fs::exists(dir / "out.lst")) << c.name;
    EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << c.name;
  }
}

TEST(Cmdprint, OutputThatCannotBeOpened) {
  auto dir = withorders();
  auto r = fx::run(CMDPRINT, {"orders.cmd", "nofolder/out.lst"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "Error opening output device\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "nofolder"));
  // An empty line is an empty name, which cannot be opened.
  r = fx::run(CMDPRINT, {}, dir, "\n", unchained);
  EXPECT_EQ(r.out, banner + askout + "Error opening output device\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::listing(dir), std::vector<std::string>{"orders.cmd"});
}

// No output is emptied that is a binary command file: an existing regular
// file whose first 110 bytes pass the loader's checks of the header fields.
// The names in the order the prompts ask for them (the output first), a
// glob of two command files, a link to one, typed names: the run stops
// before anything is emptied, and before the command file is opened.
TEST(Cmdprint, BinaryCommandFileIsNotEmptied) {
  auto dir = withorders();
  auto orders = fx::readfile(dir / "orders.cmd");
  fx::writefile(dir / "b.cmd", fx::build(fx::packfile()));
  auto b = fx::readfile(dir / "b.cmd");
  fx::writefile(dir / "header.dat", b.substr(0, 110));  // the header alone
  const std::string refused = "Output device is a binary command file, not replaced\n";
  struct bincase {
    std::vector<std::string> args;
    std::string typed;
    std::string asked;
  };
  std::vector<bincase> cases = {
      {{"out.prn", "orders.cmd"}, "", ""},
      {{"orders.cmd", "b.cmd"}, "", ""},
      {{"orders.cmd", "header.dat"}, "", ""},
      {{"missing.cmd", "b.cmd"}, "", ""},
      {{}, "b.cmd\norders.cmd\n", askout + askcmd},
      {{"orders.cmd"}, "b.cmd\n", askout},
  };
#ifndef _WIN32
  fs::create_symlink("b.cmd", dir / "link.prn");
  cases.push_back({{"orders.cmd", "link.prn"}, "", ""});
#endif
  auto before = fx::listing(dir);
  for (const auto& c : cases) {
    std::string line = c.args.empty() ? c.typed : c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : c.typed);
    auto r = fx::run(CMDPRINT, c.args, dir, c.typed, unchained);
    EXPECT_EQ(r.out, banner + c.asked + refused) << line;
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(fx::readfile(dir / "orders.cmd"), orders) << line;
    EXPECT_EQ(fx::readfile(dir / "b.cmd"), b) << line;
    EXPECT_EQ(fx::readfile(dir / "header.dat"), b.substr(0, 110)) << line;
    EXPECT_EQ(fx::listing(dir), before) << line;
  }
}

// Standard input at its end before a name is typed: no name is given, and
// an output file this run created is removed again; one that was there is
// left as it was, as it is emptied only once the command file's name is
// known. A last line without its line end is a name.
TEST(Cmdprint, InputEndsBeforeAName) {
  const std::string noout = "No output device name given\n", nocmd = "No command file name given\n";
  struct endcase {
    std::vector<std::string> args;
    std::string typed;
    std::string said;    // after the banner
    bool chain = false;  // CHAINED set
  };
  const endcase cases[] = {
      {{}, "", askout + noout},
      {{"orders.cmd"}, "", askout + noout},
      {{}, "new.prn\n", askout + askcmd + nocmd},
      {{}, "new.prn", askout + askcmd + nocmd},
      {{}, "old.prn\n", askout + askcmd + nocmd},
#ifndef _WIN32
      // Under CHAINED the console output pauses after it too.
      {{}, "con\n", askout + askcmd + nocmd + pause, true},
#endif
  };
  for (const auto& c : cases) {
    auto dir = withorders();
    fx::writefile(dir / "old.prn", std::string("old report"));
    auto r = fx::run(CMDPRINT, c.args, dir, c.typed, c.chain ? chained : unchained);
    EXPECT_EQ(r.out, banner + c.said) << c.typed;
    EXPECT_EQ(r.status, 1) << c.typed;
    EXPECT_EQ(fx::listing(dir), (std::vector<std::string>{"old.prn", "orders.cmd"})) << c.typed;
    EXPECT_EQ(fx::readfile(dir / "old.prn"), "old report") << c.typed;
  }
}

#ifndef _WIN32
// A report on CON when the console is a full device: the program says
// "Error writing output device" (seen in a trace of its writes, as the
// console takes nothing) and then the write error line.
TEST(Cmdprint, ReportOnAFullConsole) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no strace, or it may not trace here (apt-get install strace)";
  auto dir = withorders();
  auto full = fx::devicenode(dir, "full", "/dev/full");
  if (!full) GTEST_SKIP() << "no device node may be made here";
  // The leak checker of a sanitizer build does not work under a tracer.
  auto r = fx::runall("/bin/sh",
                      {"-c",
                       "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec strace -e trace=write -s 200 -o trace \"$0\" "
                       "orders.cmd CON >full",
                       CMDPRINT},
                      dir, "", unchained);
  EXPECT_EQ(r.err, std::string("cmdprint: write error: ") + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(r.status, 1);
  auto trace = fx::readfile(dir / "trace");
  EXPECT_NE(trace.find("write(1, \"Error writing output device\\n\", 28) = -1 ENOSPC"), std::string::npos) << trace;
}

// A report on the console whose write fails (strace fails the second write
// to standard output, the report's first after the banner): nothing more
// of the report is sent; only the message that says so is written.
TEST(Cmdprint, NothingMoreSentAfterAFailedConsoleWrite) {
  if (!fx::strace()) GTEST_SKIP() << "no strace, or it may not trace here (apt-get install strace)";
  if (fx::dynamic(CMDPRINT))
    GTEST_SKIP() << "the programs are linked dynamically (a sanitizer build), whose runtimes make calls of their own";
  auto dir = fx::scratch();
  fx::writefile(dir / "big.cmd", fx::build(fx::longconstants()));
  auto trace = (dir / "trace").string();
  auto r = fx::runall(*fx::strace(), {"-o", trace, "-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=2",
                                      CMDPRINT, "big.cmd", "CON"},
                      dir, "", fx::unchained);
  EXPECT_EQ(r.out, fx::banner + "Error writing output device\n");
  EXPECT_EQ(r.err, std::string("cmdprint: write error: ") + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> tostdout;
  for (const auto& l : fx::lines(fx::readfile(trace)))
    if (l.starts_with("write(1, ")) tostdout.push_back(l);
  ASSERT_EQ(tostdout.size(), 3u) << "writes to standard output:\n" << fx::readfile(trace);
  EXPECT_NE(tostdout[1].find("= -1 ENOSPC"), std::string::npos) << tostdout[1];
  EXPECT_TRUE(tostdout[2].starts_with("write(1, \"Error writing output device\\n\", 28) = 28")) << tostdout[2];
}

// A report on the console when standard output is closed at the start goes
// to the null device the program opens in its place: exit status 0.
TEST(Cmdprint, ConsoleReportWithStandardOutputClosed) {
  auto dir = fx::scratch();
  fx::writefile(dir / "in.cmd", fx::pack);
  auto r = fx::runall("/bin/sh", {"-c", "exec \"$0\" in.cmd CON >&-", CMDPRINT}, dir, "", fx::unchained);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fx::listing(dir), std::vector<std::string>{"in.cmd"});
}
#endif

// A report many times the room that a part of it is rendered in is written
// part after part, and arrives whole.
TEST(Cmdprint, LongReportIsWrittenWhole) {
  auto dir = fx::scratch();
  auto image = fx::build(fx::longconstants());
  fx::writefile(dir / "in.cmd", image);
  auto r = fx::run(CMDPRINT, {"in.cmd", "out.lst"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  auto got = fx::readfile(dir / "out.lst");
  auto file = std::make_unique<loaded>();
  ASSERT_EQ(decodecmd(*file, image), 0);
  std::string whole;
  sink to = memorysink(whole);
  ASSERT_EQ(rx::renderto(*file, "in.cmd", false, to).finished, 0);
  EXPECT_EQ(got, whole);
  // Its first command line, as the rules make it.
  std::string line(30, ' ');
  line.replace(0, 4, "  1)");
  line.replace(22, 1, "1");
  line.replace(25, 4, "1000");
  line += "Insert Hex";
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 1000; i++) {
    int b = 'a' + i % 26;
    line += {' ', digits[b >> 4], digits[b & 15]};
  }
  EXPECT_NE(got.find("\r\n" + line + "\r\n"), std::string::npos);
}

TEST(Cmdprint, FailedWriteIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "needs device nodes";
#else
  auto dir = withorders();
  if (!fx::devicenode(dir, "full", "/dev/full")) GTEST_SKIP() << "no device node may be made here (not root, or a nodev mount)";
  auto r = fx::run(CMDPRINT, {"orders.cmd", "full"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "Error writing output device\n");
  EXPECT_EQ(r.status, 1);
#endif
}

// A new report file has the mode 0666 less the umask, whatever the umask.
TEST(Cmdprint, CreatedReportIsReadableAndWritable) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX umask and permission bits";
#else
  struct maskcase {
    mode_t mask;
    mode_t mode;
  };
  for (const auto& [mask, mode] : {maskcase{027, 0640}, maskcase{002, 0664}, maskcase{0, 0666}, maskcase{077, 0600}}) {
    auto dir = withorders();
    mode_t old = ::umask(mask);
    auto r = fx::run(CMDPRINT, {"orders.cmd", "out.lst"}, dir, "", unchained);
    ::umask(old);
    EXPECT_EQ(r.status, 0) << mask;
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.lst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << mask;
  }
#endif
}

// A typed name of blanks only is an empty name: no output can be opened by
// it, and no command file found.
TEST(Cmdprint, TypedNameOfBlanksOnly) {
  auto dir = withorders();
  auto r = fx::run(CMDPRINT, {"orders.cmd"}, dir, "  \t \n", unchained);
  EXPECT_EQ(r.out, banner + askout + "Error opening output device\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::listing(dir), std::vector<std::string>{"orders.cmd"});
  fx::writefile(dir / "out.lst", std::string("old report"));
  r = fx::run(CMDPRINT, {}, dir, "out.lst\n \t  \n", unchained);
  EXPECT_EQ(r.out, banner + askout + askcmd + "Command file not found\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::readfile(dir / "out.lst"), "");
  EXPECT_EQ(fx::listing(dir), (std::vector<std::string>{"orders.cmd", "out.lst"}));
}

// A command line as the documented columns make it: the number and its
// parenthesis in columns 0 to 3, each position right-aligned in five
// columns (5, 11, 18 and 24 on) with its minus sign in the column after
// them, 0 blank, and the description from column 30.
std::string cmdline(int n, int inbeg, int inend, int outbeg, int outend, const std::string& desc) {
  std::string l(30, ' ');
  auto number = std::to_string(n) + ")";
  l.replace(4 - number.size(), number.size(), number);
  const std::pair<int, int> fields[] = {{5, inbeg}, {11, inend}, {18, outbeg}, {24, outend}};
  for (const auto& [col, v] : fields) {
    if (v == 0) continue;
    auto digits = std::to_string(v < 0 ? -v : v);
    l.replace(static_cast<std::size_t>(col + 5) - digits.size(), digits.size(), digits);
    if (v < 0) l[static_cast<std::size_t>(col + 5)] = '-';
  }
  return l + desc;
}

// Rare values of a command file, each shown where the rules put it: the
// lines named are found whole in the report file.
TEST(Cmdprint, RareValuesInTheReport) {
  struct rarecase {
    const char* name;
    fx::cmdfile f;
    std::vector<std::string> lines;
  };
  const rarecase cases[] = {
      // The line ends at the first zero byte of a constant.
      {"constants with two zero bytes",
       {.consts = std::string("AB\0\0\xC1\0\xC2\0", 8),
        .recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 4, .outype = 'a', .outlen = 4},
                 {.func = 'I', .intype = 'b', .inloc = 4, .inlen = 4, .outype = 'b', .outlen = 4}}},
       {cmdline(1, 0, 0, 1, 4, "Insert Ascii \"AB"), cmdline(2, 0, 0, 5, 8, "Insert Ebcdic \"A")}},
      // Half-byte offsets -5, -3 and -1: the begin byte -5 / 2 + 1 = -1,
      // 0 and 1, the end counted from it, then each turned negative for
      // its half byte.
      // An Unpack writes a byte for each half-byte it reads.
      {"negative odd half-byte offsets",
       {.recs = {{.func = 'U', .inloc = -5, .inlen = 4, .outype = 'E'},
                 {.func = 'U', .inloc = -3, .inlen = 4, .outype = 'A'},
                 {.func = 'N', .intype = 1, .inloc = -1, .inlen = 2, .outype = 4, .outlen = 3}}},
       {cmdline(1, 1, 0, 1, 4, "Unpack numeric string to Ebcdic"),
        cmdline(2, 0, -1, 5, 8, "Unpack numeric string to Ascii"),
        cmdline(3, -1, -1, 9, 11, "Packed low order sign to Ascii leading sign")}},
      // Into a file the record format letters are bytes as they are.
      {"record format letters LF and CR", {.h = {.rectype = '\n', .orectype = '\r'}},
       {cleared({{15, "Record Format"}, {32, "\n"}, {42, "\r"}})}},
  };
  for (const auto& c : cases) {
    auto dir = fx::scratch();
    fx::writefile(dir / "in.cmd", fx::build(c.f));
    auto r = fx::run(CMDPRINT, {"in.cmd", "out.lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    auto report = fx::readfile(dir / "out.lst");
    for (const auto& l : c.lines) EXPECT_NE(report.find("\r\n" + l + "\r\n"), std::string::npos) << c.name << ": " << l;
  }
}

#ifndef _WIN32
// A command file from a pipe, in pieces with pauses between them; and a
// report file with standard input closed.
TEST(Cmdprint, PipeInPiecesAndStandardInputClosed) {
  auto dir = withorders();
  auto r = fx::run("/bin/sh",
                   {"-c",
                    "mkfifo p; { head -c 100 orders.cmd; sleep 0.1; tail -c +101 orders.cmd | head -c 20; "
                    "sleep 0.1; tail -c +121 orders.cmd; } >p & exec \"$0\" p orders.lst",
                    CMDPRINT},
                   dir, "", unchained);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  auto report = fx::readfile(dir / "orders.lst");
  EXPECT_EQ(report, ordersreport.substr(0, ordersreport.find("orders.cmd")) + "p" +
                        ordersreport.substr(ordersreport.find("orders.cmd") + 10));
  r = fx::run("/bin/sh", {"-c", "exec \"$0\" orders.cmd closed.lst <&-", CMDPRINT}, dir, "", unchained);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "closed.lst"), ordersreport);
}
#endif

// Damaged command files and outputs that fail.

// A folder is no command file: the message points to the folder mode, and
// the output this run created is removed again.
TEST(CmdprintDamage, DirectoryAsCommandFile) {
  auto dir = fx::scratch();
  fs::create_directory(dir / "folder.cmd");
  auto r = fx::run(CMDPRINT, {"folder.cmd", "out.lst"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "folder.cmd is a folder: cmdprint -r folder.cmd prints the command files in it\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::listing(dir), std::vector<std::string>{"folder.cmd"});
}

TEST(CmdprintDamage, HeaderValuesJustOutsideTheirLimits) {
  struct damage {
    std::function<void(fx::header&)> set;
    std::string reason;
  };
  const damage cases[] = {
      {[](auto& h) { h.maxcmd = 1001; }, "the header announces 1001 commands, outside 0 to 1000"},
      {[](auto& h) { h.maxcmd = -1; }, "the header announces -1 commands, outside 0 to 1000"},
      {[](auto& h) { h.stringoff = 1001; }, "the header announces 1001 bytes of constants, outside 0 to 1000"},
      {[](auto& h) { h.stringoff = -1; }, "the header announces -1 bytes of constants, outside 0 to 1000"},
      {[](auto& h) { h.dlmlen = 11; }, "the input record delimiter length is 11, outside 0 to 10"},
      {[](auto& h) { h.dlmlen = -1; }, "the input record delimiter length is -1, outside 0 to 10"},
      {[](auto& h) { h.odlmlen = 11; }, "the output record delimiter length is 11, outside 0 to 10"},
      {[](auto& h) { h.oeoflen = 11; }, "the output file delimiter length is 11, outside 0 to 10"},
      {[](auto& h) { h.odelimit = 1; h.fdprelen = 11; }, "the field prefix length is 11, outside 0 to 10"},
      {[](auto& h) { h.odelimit = 1; h.fdsuflen = -1; }, "the field suffix length is -1, outside 0 to 10"},
      {[](auto& h) { h.odelimit = 1; h.fdseplen = 11; }, "the field separator length is 11, outside 0 to 10"},
  };
  for (const auto& [set, reason] : cases) {
    fx::cmdfile f = fx::orders();
    set(f.h);
    f.tail = std::string(11110, '\0');  // enough bytes for any count
    auto dir = fx::scratch();
    fx::writefile(dir / "in.cmd", fx::build(f));
    auto r = fx::run(CMDPRINT, {"in.cmd", "out.lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + "Error reading command file (" + reason + ")\n") << reason;
    EXPECT_EQ(r.status, 1) << reason;
    EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << reason;
  }
}

TEST(CmdprintDamage, ShortAtEachBlockBoundary) {
  auto whole = fx::str(fx::build(fx::orders()));
  const std::size_t stringoff = fx::orders().consts.size();
  // The length the header announces: itself, the constants and the records.
  const auto announced = std::to_string(110 + stringoff + 10 * fx::orders().recs.size());
  for (std::size_t len : {std::size_t{0}, std::size_t{109}, 110 + stringoff - 1, whole.size() - 1}) {
    auto dir = fx::scratch();
    fx::writefile(dir / "in.cmd", whole.substr(0, len));
    auto r = fx::run(CMDPRINT, {"in.cmd", "out.lst"}, dir, "", unchained);
    std::string reason = "the file has " + std::to_string(len) + " bytes, " +
                         (len < 110 ? std::string("shorter than its 110-byte header") : "its header announces " + announced);
    EXPECT_EQ(r.out, banner + "Error reading command file (" + reason + ")\n") << len << " bytes";
    EXPECT_EQ(r.status, 1) << len << " bytes";
    EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << len << " bytes";
  }
}

#ifndef _WIN32
TEST(CmdprintDamage, ReadOnlyOutputFile) {
  auto cmd = fx::asuser({CMDPRINT, {"in.cmd", "out.lst"}});
  if (!cmd) GTEST_SKIP() << fx::nouser;
  auto dir = fx::scratch();
  fs::permissions(dir, fs::perms::all);
  fx::writefile(dir / "in.cmd", fx::build(fx::orders()));
  fx::writefile(dir / "out.lst", std::string("kept"));
  fs::permissions(dir / "out.lst", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto r = fx::run(cmd->program, cmd->args, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "Error opening output device\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::readfile(dir / "out.lst"), "kept");
}

// A write cut short by the file size limit (512 bytes) of the process.
// A write cut short, as on a full disk, whether or not the size limit's
// signal is ignored: a report file is whole or empty. The limit ends the
// write in the report's first part, or for a long report, written in parts,
// after its first parts.
TEST(CmdprintDamage, InterruptedWriteIsReported) {
  struct cutcase {
    fx::cmdfile f;
    int blocks;
  };
  for (const auto& [f, blocks] : {cutcase{fx::orders(), 1}, cutcase{fx::longconstants(), 100}}) {
    auto dir = fx::scratch();
    fx::writefile(dir / "in.cmd", fx::build(f));
    for (bool signalled : {false, true}) {
      fx::writefile(dir / "out.lst", std::string("old report"));
      auto cmd = fx::sizelimited({CMDPRINT, {"in.cmd", "out.lst"}}, signalled, blocks);
      auto r = fx::run(cmd.program, cmd.args, dir, "", unchained);
      EXPECT_EQ(r.out, banner + "Error writing output device\n") << signalled << blocks;
      EXPECT_EQ(r.status, 1) << signalled << blocks;
      EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << signalled << blocks;
    }
  }
}

// A reader that has gone away is a failed write, not the end of the program.
TEST(CmdprintDamage, BrokenPipeIsAFailedWrite) {
  auto dir = fx::scratch();
  fx::writefile(dir / "in.cmd", fx::build(fx::orders()));
  if (!fx::stdoutlink(dir, "stdout")) GTEST_SKIP() << "no /proc/self/fd/1 to link to";
  auto cmd = fx::brokenpipe({CMDPRINT, {"in.cmd", "stdout"}});
  fx::run(cmd.program, cmd.args, dir, "", unchained);
  EXPECT_EQ(fx::readfile(dir / "status"), "1\n");
}
#endif

#ifndef _WIN32
// The same-file check leaves alone what is never the same file: CON, even
// when standard output appends to the command file, and a pipe given as
// both names.
TEST(Cmdprint, ConsoleAndPipesAreNeverTheSameFile) {
  auto dir = withorders();
  auto orders = fx::readfile(dir / "orders.cmd");
  auto r = fx::run("/bin/sh", {"-c", "exec \"$0\" orders.cmd CON >>orders.cmd", CMDPRINT}, dir, "", unchained);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "orders.cmd"), orders + banner + ordersreport);
  fx::writefile(dir / "orders.cmd", orders);
  r = fx::run("/bin/sh", {"-c", "cat orders.cmd | \"$0\" /dev/stdin /dev/stdin", CMDPRINT}, dir, "", unchained);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::listing(dir), std::vector<std::string>{"orders.cmd"});
}

#endif

}  // namespace
