// --help, -h and --version of both programs end to end: what they print, that
// they open, create and ask for nothing, and that every other command line,
// a file named --help included, is taken as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

using fx::askout, fx::banner, fx::chained, fx::converted, fx::listing, fx::unchained;


std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> ls;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    ls.push_back(text.substr(from, nl - from));
  if (from < text.size()) ls.push_back(text.substr(from));
  return ls;
}

struct program {
  std::string path;
  std::string name;
  std::string usage;   // the first line of the help
  std::string manual;  // the last line of the help names the manual page
};

const program cmdprint = {CMDPRINT, "cmdprint", "Usage: cmdprint [COMMAND-FILE [OUTPUT]]",
                          "man cmdprint"};
const program cmdmigr = {CMDMIGR, "cmdmigr", "Usage: cmdmigr OLD_FILENAME NEW_FILENAME",
                         "man cmdmigr"};

// Runs `args` in a folder that holds only old.cmd, with names ready on
// standard input and CHAINED set, and checks that the run left the folder
// as it was: nothing opened for writing, nothing created.
fx::result untouched(const program& p, const std::vector<std::string>& args) {
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  auto r = fx::run(p.path, args, dir, "out.lst\nold.cmd\n", chained);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"old.cmd"}) << p.name << " " << args[0];
  return r;
}

// The help starts with the usage and ends with the manual page, so that
// nothing (a banner, a prompt, the CHAINED pause) comes before or after it.
void checkhelp(const program& p, const fx::result& r) {
  EXPECT_EQ(r.status, 0);
  auto ls = lines(r.out);
  ASSERT_GE(ls.size(), 2u) << r.out;
  EXPECT_EQ(ls.front(), p.usage);
  EXPECT_NE(ls.back().find(p.manual), std::string::npos) << ls.back();
  EXPECT_EQ(r.out.back(), '\n');
  // A terminal of 80 columns shows every line whole.
  for (const auto& l : ls) EXPECT_LE(l.size(), 79u) << l;
  for (const char* word : {"--help", "-h", "--version", "./--help", "Exit status", " 0 ", " 1 "})
    EXPECT_NE(r.out.find(word), std::string::npos) << p.name << " help lacks " << word;
}

TEST(Help, BothProgramsAnswerHelpAndH) {
  for (const auto* p : {&cmdprint, &cmdmigr}) {
    auto help = untouched(*p, {"--help"});
    checkhelp(*p, help);
    auto h = untouched(*p, {"-h"});
    EXPECT_EQ(h.out, help.out) << p->name;
    EXPECT_EQ(h.status, 0);
  }
}

TEST(Help, CmdprintHelpNamesItsDevicesAndChained) {
  auto r = untouched(cmdprint, {"--help"});
  for (const char* word : {"COMMAND-FILE", "OUTPUT", "CON", "NUL", "CHAINED"})
    EXPECT_NE(r.out.find(word), std::string::npos) << "help lacks " << word;
}

TEST(Help, CmdmigrHelpNamesBothFiles) {
  auto r = untouched(cmdmigr, {"--help"});
  for (const char* word : {"OLD_FILENAME", "NEW_FILENAME"})
    EXPECT_NE(r.out.find(word), std::string::npos) << "help lacks " << word;
}

TEST(Help, VersionOfTheProject) {
  for (const auto* p : {&cmdprint, &cmdmigr}) {
    auto r = untouched(*p, {"--version"});
    EXPECT_EQ(r.out, p->name + " (cmdtools) " CMDTOOLS_VERSION "\n");
    EXPECT_EQ(r.status, 0);
  }
}

// cmdmigr takes its first argument as the option, whatever follows it.
TEST(Help, CmdmigrTakesTheOptionFirstWhateverFollows) {
  auto help = untouched(cmdmigr, {"--help"});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help", "out.txt"}, {"-h", "old.cmd", "out.txt"}, {"--help", "--version"}}) {
    auto r = untouched(cmdmigr, args);
    EXPECT_EQ(r.out, help.out) << args[1];
    EXPECT_EQ(r.status, 0);
  }
  auto r = untouched(cmdmigr, {"--version", "old.cmd", "out.txt"});
  EXPECT_EQ(r.out, "cmdmigr (cmdtools) " CMDTOOLS_VERSION "\n");
  EXPECT_EQ(r.status, 0);
}

#ifdef _WIN32
// The runner makes every argument that starts with a slash a path on the
// current drive, so /? is passed by a command line of its own.
fx::result slashquery(const program& p, const fs::path& dir) {
  auto out = dir / ".stdout";
  std::string line = "\"\"" + fs::absolute(p.path).string() + "\" /? <NUL >\"" + out.string() + "\"\"";
  fx::result r;
  r.status = std::system(line.c_str());
  std::string text = fx::readfile(out);
  fs::remove(out);
  for (char c : text)
    if (c != '\r') r.out += c;
  return r;
}

TEST(Help, SlashQueryIsTheHelpOnWindows) {
  for (const auto* p : {&cmdprint, &cmdmigr}) {
    auto dir = fx::scratch();
    auto r = slashquery(*p, dir);
    checkhelp(*p, r);
    EXPECT_NE(r.out.find("/?"), std::string::npos);
    EXPECT_TRUE(listing(dir).empty());
  }
}
#endif

// Words that look like the options but are not: command file names, as
// before.
const char* const nearmisses[] = {"--HELP", "-help", "--h", "-H", "--helpx", "-hh", "--version=1",
                                  "-v", "-V", "--", "-", "help", "./--help",
#ifndef _WIN32
                                  "/?",
#endif
};

TEST(Help, OtherWordsAreFileNamesForCmdprint) {
  for (const char* word : nearmisses) {
    // The output is asked for; standard input at its end gives an empty
    // name, which cannot be opened.
    auto dir = fx::scratch();
    auto r = fx::run(CMDPRINT, {word}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + askout + "Error opening output device\n") << word;
    EXPECT_EQ(r.status, 1) << word;
  }
}

TEST(Help, OtherWordsAreFileNamesForCmdmigr) {
  for (const char* word : nearmisses) {
    auto dir = fx::scratch();
    auto r = fx::run(CMDMIGR, {word, "new.txt"}, dir);
    EXPECT_EQ(r.out, "\nError opening input file\n") << word;
    EXPECT_EQ(r.status, 1) << word;
    r = fx::run(CMDMIGR, {word}, dir);
    EXPECT_EQ(r.out, "\nCommand line format is: cmdmigr old_filename new_filename\n") << word;
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_TRUE(listing(dir).empty()) << word;
  }
}

// With a second argument, cmdprint's first one is the command file, even
// when it reads --help: here there is no such file.
TEST(Help, CmdprintWithTwoArgumentsTakesTheWordAsCommandFile) {
  for (const char* word : {"--help", "-h", "--version"}) {
    auto dir = fx::scratch();
    auto r = fx::run(CMDPRINT, {word, "out.lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + "Command file not found\n") << word;
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << word;
  }
}

// A command file named --help: its report, titled with the name as given.
TEST(Help, CommandFileNamedLikeTheOptions) {
  for (std::string word : {"--help", "-h", "--version"}) {
    auto dir = fx::scratch();
    fx::writefile(dir / word, fx::build({.h = {.typeout = 0}}));
    fs::copy_file(dir / word, dir / "plain.cmd");
    ASSERT_EQ(fx::run(CMDPRINT, {"plain.cmd", "plain.lst"}, dir, "", unchained).status, 0);
    auto plain = fx::readfile(dir / "plain.lst");
    auto titled = [&](const std::string& name) {
      std::string report = plain;
      std::string title = "Command file = plain.cmd\r\n";
      auto at = report.find(title);
      EXPECT_NE(at, std::string::npos);
      if (at != std::string::npos)
        report.replace(at, title.size(), "Command file = " + name + "\r\n");
      return report;
    };
    for (std::string name : {word, "./" + word}) {
      auto r = fx::run(CMDPRINT, {name, "out.lst"}, dir, "", unchained);
      EXPECT_EQ(r.out, banner) << name;
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(fx::readfile(dir / "out.lst"), titled(name)) << name;
    }
    // Alone, ./--help is the command file, and the output is asked for.
    auto r = fx::run(CMDPRINT, {"./" + word}, dir, "asked.lst\n", unchained);
    EXPECT_EQ(r.out, banner + askout) << word;
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(fx::readfile(dir / "asked.lst"), titled("./" + word)) << word;
    // Alone, --help is the help even with such a file beside it.
    r = fx::run(CMDPRINT, {word}, dir, "", unchained);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out.find(banner), std::string::npos) << word;
  }
}

TEST(Help, CmdmigrConvertsFilesNamedLikeTheOptions) {
  const std::string text = "Input:\r\n"
                           "    Type=\"DOS\"\r\n"
                           "    Block size=0\r\n"
                           "    Record length=80\r\n"
                           "Conversion:\r\n";
  for (std::string word : {"--help", "-h", "--version"}) {
    auto dir = fx::scratch();
    fx::writefile(dir / word, fx::build({.h = {.typeout = 0}}));
    auto r = fx::run(CMDMIGR, {"./" + word, "new.txt"}, dir);
    EXPECT_EQ(r.out, converted) << word;
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(fx::readfile(dir / "new.txt"), text) << word;
    // As the second argument, the word is the new file's name.
    fs::remove(dir / word);
    fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
    r = fx::run(CMDMIGR, {"old.cmd", word}, dir);
    EXPECT_EQ(r.out, converted) << word;
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(fx::readfile(dir / word), text) << word;
  }
}

// The folder mode's part of each program's help.
std::string foldermode(const std::string& name, const std::string& verb, const std::string& what,
                       const std::string& ext) {
  return "\nUsage: " + name + " -r [-o DIR] [-j N] [-n] [-f] [-q] NAME...\n" + verb +
         " every command file in the folders NAME and below (names ending\n"
         "in .cmd, in any letter case) and the files NAME, several at a time. Each\n" +
         what + " is its command file's name with the extension " + ext +
         ".\n"
         "\n"
         "  -r              the folder mode: the first argument\n"
         "  -o, --output DIR  the outputs under DIR, in the folders below NAME\n"
         "                  that hold their command files\n"
         "  -j, --jobs N    N files at a time (default: the number of processors)\n"
         "  -n, --dry-run   load and check every file, and write nothing\n"
         "  -f, --force     replace outputs that exist, which are skipped otherwise\n"
         "  -q, --quiet     no progress line on standard error\n"
         "  --              every argument after it is a NAME\n"
         "Standard output gets a line per command file: STATUS (ok, failed or\n"
         "skipped), COMMAND-FILE, OUTPUT and MESSAGES, separated by tabs; then the\n"
         "count of each. The exit status is 1 when a file failed.\n";
}

// The help of each program, word for word.
const std::string cmdprinthelp =
    "Usage: cmdprint [COMMAND-FILE [OUTPUT]]\n"
    "Print the binary command file COMMAND-FILE as a paged report on OUTPUT.\n"
    "A name not given is asked for on the console, the output first.\n"
    "\n"
    "  COMMAND-FILE  the binary command file to print\n"
    "  OUTPUT        CON for the console (standard output), NUL for no report\n"
    "                (any letter case, with or without a colon), or the name\n"
    "                of a file, which is created or emptied\n"
    "  -h, --help    show this help and exit\n"
    "      --version show the version and exit\n"
#ifdef _WIN32
    "  /?            the same as --help\n"
#endif
    "These count only as the sole argument: a command file named --help is\n"
    "given as ./--help.\n"
    + foldermode("cmdprint", "Print", "report", ".prn") +
    "\n"
    "Environment:\n"
    "  CHAINED       when set and OUTPUT is CON, the program ends with\n"
    "                \"Press ENTER to continue\" and waits for a line\n"
    "\n"
    "Exit status: 0 when the report is complete, 1 after an error, which is\n"
    "named by one message on standard output.\n"
    "\n"
    "The manual page cmdprint(1) tells the whole of it: man cmdprint\n";

const std::string cmdmigrhelp =
    "Usage: cmdmigr OLD_FILENAME NEW_FILENAME\n"
    "Convert the binary command file OLD_FILENAME into the text command file\n"
    "NEW_FILENAME.\n"
    "\n"
    "  OLD_FILENAME  the binary command file to convert\n"
    "  NEW_FILENAME  the text command file to write: a new file, or an existing\n"
    "                one that is replaced once the whole text is stored;\n"
    "                a device or a pipe is written as it is\n"
    "  -h, --help    show this help and exit\n"
    "      --version show the version and exit\n"
#ifdef _WIN32
    "  /?            the same as --help\n"
#endif
    "These count only as the first argument: a command file named --help is\n"
    "given as ./--help.\n"
    + foldermode("cmdmigr", "Convert", "text command file", ".txt") +
    "\n"
    "Exit status: 0 when the command file is converted, 1 after an error,\n"
    "which is named by one message on standard output.\n"
    "\n"
    "The manual page cmdmigr(1) tells the whole of it: man cmdmigr\n";

TEST(Help, WholeTextOfTheHelp) {
  struct helpcase {
    const program* p;
    const std::string* text;
  };
  for (const auto& [p, text] : {helpcase{&cmdprint, &cmdprinthelp}, helpcase{&cmdmigr, &cmdmigrhelp}}) {
    for (const char* arg : {"--help", "-h"}) {
      auto r = untouched(*p, {arg});
      EXPECT_EQ(r.out, *text) << p->name << " " << arg;
      EXPECT_EQ(r.status, 0) << p->name << " " << arg;
    }
  }
}

#ifndef _WIN32
// A help or version that cannot be written (a full disk) is a failure,
// named on standard error; written, it leaves standard error empty.
TEST(Help, TextThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const auto* p : {&cmdprint, &cmdmigr}) {
    for (const char* arg : {"--help", "-h", "--version"}) {
      auto dir = fx::scratch();
      // Standard error goes where standard output went, which then goes to
      // the device.
      auto r = fx::run("/bin/sh", {"-c", std::string("exec \"$0\" ") + arg + " 2>&1 >/dev/full", p->path}, dir);
      EXPECT_EQ(r.out, p->name + ": write error\n") << p->name << " " << arg;
      EXPECT_EQ(r.status, 1) << p->name << " " << arg;
      r = fx::run("/bin/sh", {"-c", std::string("exec \"$0\" ") + arg + " 2>&1 >/dev/null", p->path}, dir);
      EXPECT_EQ(r.out, "") << p->name << " " << arg;
      EXPECT_EQ(r.status, 0) << p->name << " " << arg;
      EXPECT_TRUE(listing(dir).empty()) << p->name << " " << arg;
    }
  }
}
#endif

}  // namespace
