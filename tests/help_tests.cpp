// The command line of both programs end to end. The help and the version:
// every option the parser takes is shown in the help and in the manual page,
// the help shows no option the parser refuses, the usage lines are those the
// errors print, the text fits a terminal, and answering opens, creates and
// asks for nothing. Then the single-file forms: options wherever they stand,
// names after -- or as ./-name, unknown options, folder options without -r,
// and a folder given as the command file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "folderfixture.h"
#include "options.h"

namespace fs = std::filesystem;

namespace {

using fx::banner, fx::chained, fx::listing, fx::unchained;

using fx::lines, fx::program;

const program& cmdprint = fx::print;
const program& cmdmigr = fx::migr;
const program* const programs[] = {&cmdprint, &cmdmigr};

// The options the parser takes, each spelling of each, read from the
// parser's own table, and whether each takes a value; then "--", which ends
// the options.
struct option {
  std::string spelled;
  bool valued = false;
};
std::vector<option> spellings() {
  std::vector<option> all;
  for (const optionspec& s : optiontable) {
    if (s.letter != 0) all.push_back({std::string{'-', s.letter}, s.valued});
    all.push_back({"--" + std::string(s.name), s.valued});
  }
  all.push_back({"--"});
  return all;
}
const std::vector<option> parsed = spellings();

bool boundary(const std::string& text, std::size_t at) {
  if (at >= text.size()) return true;
  auto c = static_cast<unsigned char>(text[at]);
  return !std::isalnum(c) && c != '-' && c != '_';
}

// `word` stands in `text` as a word of its own, not as part of a longer one
// (-r is not found in -rf, nor --force in --forced).
bool hasword(const std::string& text, const std::string& word) {
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if ((at == 0 || boundary(text, at - 1)) && boundary(text, at + word.size())) return true;
  return false;
}

// The words of `text` that look like options: a dash or two, then letters,
// after a blank or a bracket (not the -name of ./-name).
std::vector<std::string> optionwords(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size(); at++) {
    if (text[at] != '-' || (at > 0 && std::string_view(" \n[(,").find(text[at - 1]) == std::string_view::npos)) continue;
    std::size_t end = at;
    while (end < text.size() && !boundary(text, end)) end++;
    std::string word = text.substr(at, end - at);
    std::size_t dashes = word.starts_with("--") ? 2 : 1;
    if (word.size() > dashes && std::isalpha(static_cast<unsigned char>(word[dashes]))) words.push_back(word);
    at = end;
  }
  return words;
}

// A manual page as the reader sees its words: \- is a dash, and font
// changes and zero-width marks are not there.
std::string manwords(const std::string& roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); i++) {
    if (roff[i] != '\\' || i + 1 >= roff.size()) {
      text += roff[i];
      continue;
    }
    char next = roff[i + 1];
    if (next == '-') {
      text += '-';
      i++;
    } else if (next == 'f' && i + 2 < roff.size()) {
      i += 2;  // \fB, \fI, \fR, \fP
    } else if (next == '&') {
      i++;
    } else {
      text += roff[i];
    }
  }
  return text;
}

std::string manpage(const program& p) { return fx::readfile(fs::path(MANPAGES) / (p.name + ".1")); }

// Runs `args` in a folder that holds only old.cmd, with names ready on
// standard input and CHAINED set, and checks that the run left the folder
// as it was: nothing created, nothing changed.
fx::result untouched(const program& p, const std::vector<std::string>& args) {
  auto dir = fx::scratch();
  auto image = fx::str(fx::build(fx::packfile()));
  fx::writefile(dir / "old.cmd", image);
  auto r = fx::runall(p.path, args, dir, "out.lst\nold.cmd\n", chained);
  std::string line = p.name;
  for (const auto& a : args) line += " " + a;
  EXPECT_EQ(listing(dir), std::vector<std::string>{"old.cmd"}) << line;
  EXPECT_EQ(fx::readfile(dir / "old.cmd"), image) << line;
  return r;
}

std::string helpof(const program& p) { return untouched(p, {"--help"}).out; }

TEST(Help, EveryOptionOfTheParserIsInTheHelp) {
  for (const auto* p : programs) {
    auto help = helpof(*p);
    for (const auto& o : parsed) EXPECT_TRUE(hasword(help, o.spelled)) << p->name << " --help lacks " << o.spelled;
  }
}

// The manual page is written by hand: an option added to the parser and
// forgotten in the page is found here.
TEST(Help, EveryOptionOfTheParserIsInTheManualPage) {
  for (const auto* p : programs) {
    auto page = manwords(manpage(*p));
    ASSERT_FALSE(page.empty()) << "no manual page " << p->name << ".1 in " << MANPAGES;
    for (const auto& o : parsed) EXPECT_TRUE(hasword(page, o.spelled)) << p->name << "(1) lacks " << o.spelled;
  }
}

// Each option is taken, wherever it stands: before --version, which then
// answers, a known option leaves no error behind; an unknown one would
// answer first.
TEST(Help, EveryOptionOfTheParserIsTaken) {
  for (const auto* p : programs) {
    auto version = untouched(*p, {"--version"}).out;
    auto help = helpof(*p);
    for (const auto& o : parsed) {
      if (o.spelled == "--") continue;  // --version after it is a name
      std::vector<std::string> args = {o.spelled};
      if (o.valued) args.push_back("4");
      args.push_back("--version");
      auto r = untouched(*p, args);
      bool helps = o.spelled == "-h" || o.spelled == "--help";
      EXPECT_EQ(r.out, helps ? help : version) << p->name << " " << o.spelled;
      EXPECT_EQ(r.status, 0) << p->name << " " << o.spelled;
    }
  }
}

// The help shows no option that the parser does not take.
TEST(Help, HelpShowsOnlyOptionsOfTheParser) {
  for (const auto* p : programs) {
    for (const auto& word : optionwords(helpof(*p))) {
      bool known = std::any_of(std::begin(parsed), std::end(parsed), [&](const option& o) { return o.spelled == word; });
      EXPECT_TRUE(known) << p->name << " --help shows " << word << ", which the parser does not take";
    }
  }
}

TEST(Help, VersionIsTheProjects) {
  for (const auto* p : programs) {
    auto r = untouched(*p, {"--version"});
    EXPECT_EQ(r.out, p->name + " (cmdtools) " CMDTOOLS_VERSION "\n");
    EXPECT_EQ(r.status, 0);
  }
}

// The usage an error prints is the one the help shows: the single-file
// form's "Command line format is: ..." line names the arguments of the help's
// first line, its pointer line the help's folder-mode usage, and the folder
// mode's usage line after an error is a line of the help.
TEST(Help, UsageLinesAreTheOnesTheErrorsPrint) {
  for (const auto* p : programs) {
    auto help = lines(helpof(*p));
    ASSERT_FALSE(help.empty());
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    // Three names are too many for both programs.
    auto refused = untouched(*p, {"a", "b", "c"});
    EXPECT_EQ(refused.status, 1);
    auto said = lines(refused.out.substr(p->before.size()));
    ASSERT_GE(said.size(), 2u) << refused.out;
    const std::string format = "Command line format is: ";
    ASSERT_TRUE(said[said.size() - 2].starts_with(format)) << refused.out;
    EXPECT_EQ("usage: " + said[said.size() - 2].substr(format.size()), lower(help.front())) << p->name;
    const std::string pointer = said.back();
    auto with = pointer.find(": " + p->name + " -r ");
    ASSERT_NE(with, std::string::npos) << pointer;
    std::string folderform = pointer.substr(with + 2);  // "cmdmigr -r NAME..."
    // The folder mode's usage: from its first line to the one that ends
    // with the names.
    auto first = std::find_if(help.begin(), help.end(),
                              [&](const std::string& l) { return l.starts_with("Usage: " + p->name + " -r "); });
    ASSERT_NE(first, help.end()) << p->name << " --help has no folder-mode usage";
    auto last = std::find_if(first, help.end(), [](const std::string& l) { return l.ends_with(" NAME..."); });
    ASSERT_NE(last, help.end()) << p->name << " --help's folder-mode usage names no NAME";
    const std::vector<std::string> block(first, last + 1);
    EXPECT_TRUE(folderform.ends_with(" NAME...")) << pointer;
    // The folder mode's errors end with that usage.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-r"}, {"-r", "-j", "0", "old.cmd"}}) {
      auto r = untouched(*p, args);
      EXPECT_EQ(r.status, 1) << p->name << " " << args.back();
      auto ls = lines(r.out);
      ASSERT_GE(ls.size(), block.size());
      EXPECT_EQ(std::vector<std::string>(ls.end() - static_cast<std::ptrdiff_t>(block.size()), ls.end()), block)
          << p->name << " " << args.back();
      EXPECT_TRUE(r.out.starts_with(p->name + ": ")) << r.out;
    }
  }
}

// A terminal of 80 columns shows every line whole, and the help is only the
// help: no banner, no prompt, no pause under CHAINED.
TEST(Help, HelpFitsATerminalAndIsTheHelpAlone) {
  for (const auto* p : programs) {
    auto r = untouched(*p, {"--help"});
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    for (const auto& l : lines(r.out)) {
      EXPECT_LE(l.size(), 79u) << p->name << ": " << l;
      EXPECT_EQ(l.find('\t'), std::string::npos) << p->name << ": " << l;
    }
    for (const std::string& other : {banner, fx::askout, fx::askcmd, std::string("\n\nPress ENTER to continue")})
      EXPECT_EQ(r.out.find(other), std::string::npos) << p->name << " --help holds " << other;
    EXPECT_TRUE(r.out.starts_with("Usage: " + p->name + " ")) << r.out;
  }
}

// -h is --help, wherever the help is asked for, names and other options
// around it; nothing is opened, created or asked for.
TEST(Help, HelpAnsweredWhereverItStands) {
  for (const auto* p : programs) {
    auto help = helpof(*p);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"old.cmd", "--help"}, {"old.cmd", "out.lst", "-h"}, {"--help", "out.lst"},
             {"-r", "--help"}, {"-rh"}, {"-q", "--help", "--bogus"}, {"--help", "--version"}}) {
      auto r = untouched(*p, args);
      EXPECT_EQ(r.out, help) << p->name << " " << args.front() << " " << args.back();
      EXPECT_EQ(r.status, 0) << p->name << " " << args.front() << " " << args.back();
    }
  }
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
  for (const auto* p : programs) {
    auto dir = fx::scratch();
    auto r = slashquery(*p, dir);
    EXPECT_EQ(r.out, helpof(*p));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/?"), std::string::npos);
    EXPECT_TRUE(listing(dir).empty());
  }
}
#endif

#ifndef _WIN32
// A help or version that cannot be written (a full device, a pipe whose
// reader is gone) is a failure, named with the system's reason on standard
// error; written, it leaves standard error empty.
TEST(Help, TextThatCannotBeWrittenIsAFailure) {
  for (const auto* p : programs) {
    for (const char* arg : {"--help", "-h", "--version"}) {
      auto dir = fx::scratch();
      auto full = fx::devicenode(dir, "full", "/dev/full");
      auto null = fx::devicenode(dir, "null", "/dev/null");
      if (!full || !null) GTEST_SKIP() << "no device node may be made here";
      auto r = fx::runall("/bin/sh", {"-c", "exec \"$0\" \"$1\" >full", p->path, arg}, dir);
      EXPECT_EQ(r.err, p->name + ": write error: " + std::strerror(ENOSPC) + "\n") << p->name << " " << arg;
      EXPECT_EQ(r.status, 1) << p->name << " " << arg;
      r = fx::runall("/bin/sh", {"-c", "exec \"$0\" \"$1\" >null", p->path, arg}, dir);
      EXPECT_EQ(r.err, "") << p->name << " " << arg;
      EXPECT_EQ(r.status, 0) << p->name << " " << arg;
      auto cmd = fx::brokenpipe({p->path, {arg}});
      r = fx::runall(cmd.program, cmd.args, dir);
      EXPECT_EQ(r.err, p->name + ": write error: " + std::strerror(EPIPE) + "\n") << p->name << " " << arg;
      EXPECT_EQ(fx::readfile(dir / "status"), "1\n") << p->name << " " << arg;
      fs::remove(dir / "status");
      EXPECT_EQ(listing(dir), (std::vector<std::string>{"full", "null"})) << p->name << " " << arg;
    }
  }
}
#endif

// The single-file forms' command lines (both programs parse one way).

// The separator the folder mode puts in a path, and as the log shows it
// (a backslash escaped).
#ifdef _WIN32
const std::string sep = "\\", logsep = "\\\\";
#else
const std::string sep = "/", logsep = "/";
#endif

const std::string migrusage =
    "\nCommand line format is: cmdmigr old_filename new_filename\n"
    "Several command files are converted with: cmdmigr -r NAME...\n";
const std::string printusage = banner +
                               "Command line format is: cmdprint [command-file [output]]\n"
                               "Several command files are printed with: cmdprint -r NAME...\n";
const std::string migrfolderusage = "Usage: cmdmigr -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv]\n"
      "       [--exclude=PATTERN]... [--exclude-from=FILE] [--files-from=FILE [-0]]\n"
      "       NAME...\n";
const std::string converted = fx::converted;

std::string migrlog(const std::string& cmd, const std::string& out) {
  return "ok\t" + cmd + "\t" + out + "\tCommand file converted\n1 file: 1 written, 0 failed, 0 skipped\n";
}
std::string printlog(const std::string& cmd, const std::string& out) {
  return "ok\t" + cmd + "\t" + out + "\tReport written\n1 file: 1 written, 0 failed, 0 skipped\n";
}

// Each option of the parser's table is read as the table says, in every
// spelling: one only the folder mode takes is refused without -r; one that
// takes a value and is given none says so; one that takes none and is given
// one ("--name=x") says so. Nothing is opened. Where --csv is given, which
// keeps standard output for its table, the problem is on standard error.
TEST(CommandLine, OptionsDoAsTheTableSays) {
  const std::string needsr = " needs -r (the folder mode)\n";
  for (const auto* p : programs) {
    const std::string single = p == &cmdmigr ? migrusage : printusage.substr(banner.size());
    const std::string folder = "Usage: " + p->name + " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv]\n"
      "       [--exclude=PATTERN]... [--exclude-from=FILE] [--files-from=FILE [-0]]\n"
      "       NAME...\n";
    for (const optionspec& s : optiontable) {
      std::vector<std::string> spelled = {"--" + std::string(s.name)};
      if (s.letter != 0) spelled.push_back(std::string{'-', s.letter});
      for (const auto& o : spelled) {
        SCOPED_TRACE(p->name + " " + o);
        const bool csv = s.key == optkey::csv;
        auto said = [csv](const fx::result& r) {
          EXPECT_EQ(csv ? r.out : r.err, "");
          return csv ? r.err : r.out;
        };
        if (s.folderonly) {
          std::vector<std::string> args = {o};
          if (s.valued) args.push_back("2");
          args.insert(args.end(), {"old.cmd", "new.txt"});
          auto r = untouched(*p, args);
          EXPECT_EQ(said(r), p->before + p->name + ": option " + o + needsr + single);
          EXPECT_EQ(r.status, 1);
        }
        if (s.valued) {
          auto r = untouched(*p, {"-r", "old.cmd", o});
          EXPECT_EQ(said(r), p->name + ": option " + o + " needs a value\n" + folder);
          EXPECT_EQ(r.status, 1);
        } else if (o.starts_with("--")) {
          auto r = untouched(*p, {"-r", o + "=x", "old.cmd"});
          EXPECT_EQ(said(r), p->name + ": option " + o + " takes no value\n" + folder);
          EXPECT_EQ(r.status, 1);
        }
      }
    }
  }
}

// Each switch of the folder mode reaches the folder options as its own
// field, whatever else stands beside it.
TEST(CommandLine, FolderSwitchesAreCarriedEachToItsOwn) {
  struct switchcase {
    std::vector<std::string> args;  // after the program's name
    bool dry, force, update, quiet, csv;
  };
  const std::vector<switchcase> cases = {
      {{"-r", "t"}, false, false, false, false, false},
      {{"-r", "--csv", "t"}, false, false, false, false, true},
      {{"t", "--csv", "-r"}, false, false, false, false, true},
      {{"-rq", "t"}, false, false, false, true, false},
      {{"-rnfuq", "--csv", "t"}, true, true, true, true, true},
      {{"-r", "-n", "--csv", "--", "--csv"}, true, false, false, false, true},
      {{"-r", "--", "--csv"}, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"prog"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    options o;
    std::string problem;
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    ASSERT_EQ(readoptions(static_cast<int>(argv.size()), argv.data(), o, problem), 0) << problem;
    folderoptions f = folderof(o);
    EXPECT_EQ(f.dry, c.dry);
    EXPECT_EQ(f.force, c.force);
    EXPECT_EQ(f.update, c.update);
    EXPECT_EQ(f.quiet, c.quiet);
    EXPECT_EQ(f.csv, c.csv);
    EXPECT_EQ(o.folderonly.empty(), !(c.dry || c.force || c.update || c.quiet || c.csv));
  }
}

// -j takes a number from 1 to 256, as the help says, in any spelling of
// it; anything else is named with the range.
TEST(CommandLine, JobsTakeANumberFromOneTo256) {
  struct jobcase {
    std::vector<std::string> args;  // before --version
    std::string problem;            // empty: taken
  };
  const std::string range = " takes a number from 1 to 256, not ";
  const std::vector<jobcase> cases = {
      {{"-j", "1"}, ""},
      {{"-j", "256"}, ""},
      {{"-j", "007"}, ""},
      {{"-j8"}, ""},
      {{"--jobs=16"}, ""},
      {{"--jobs", "255"}, ""},
      {{"-j", "0"}, "option -j" + range + "0"},
      {{"-j", "257"}, "option -j" + range + "257"},
      {{"-j", "0256"}, "option -j" + range + "0256"},
      {{"-j", "-1"}, "option -j" + range + "-1"},
      {{"-j", "4x"}, "option -j" + range + "4x"},
      {{"-j", " 4"}, "option -j" + range + " 4"},
      {{"-j999"}, "option -j" + range + "999"},
      {{"--jobs=1000"}, "option --jobs" + range + "1000"},
      {{"--jobs="}, "option --jobs needs a value"},
  };
  for (const auto* p : programs) {
    const std::string version = untouched(*p, {"--version"}).out;
    const std::string folder = "Usage: " + p->name + " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv]\n"
      "       [--exclude=PATTERN]... [--exclude-from=FILE] [--files-from=FILE [-0]]\n"
      "       NAME...\n";
    for (const auto& c : cases) {
      std::vector<std::string> args = {"-r"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"old.cmd", "--version"});
      auto r = untouched(*p, args);
      SCOPED_TRACE(p->name + " " + c.args.front());
      EXPECT_EQ(r.out, c.problem.empty() ? version : p->name + ": " + c.problem + "\n" + folder);
      EXPECT_EQ(r.status, c.problem.empty() ? 0 : 1);
    }
  }
}

// Everything below a folder: each path and its bytes ("/" for a folder).
using tree = std::map<std::string, std::string>;
tree contents(const fs::path& dir) {
  tree t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).generic_u8string();
    std::string name(rel.begin(), rel.end());
    t[name] = e.is_directory() ? "/" : fx::readfile(e.path());
  }
  return t;
}

// The folder each command line runs in: a.cmd and -a.cmd, a folder legacy
// with b.cmd, and an empty folder d.
tree startingfolder() {
  auto image = fx::str(fx::build(fx::packfile()));
  return {{"a.cmd", image}, {"-a.cmd", image}, {"legacy", "/"}, {"legacy/b.cmd", image}, {"d", "/"}};
}

void makefolder(const fs::path& dir, const tree& t) {
  for (const auto& [name, bytes] : t) {
    if (bytes == "/") fs::create_directories(dir / name);
    else fx::writefile(dir / name, bytes);
  }
}

// A command line, what it prints on standard output (HELP and VERSION
// stand for the program's help and version) and its exit status, and the
// files it makes, with their bytes; nothing else changes.
struct linecase {
  const program* p;
  std::vector<std::string> args;
  std::string out;
  int status;
  tree made = {};
};

std::vector<linecase> linecases() {
  const auto text = fx::packtext;
  auto report = [](const std::string& shown) { return fx::packreport(shown); };
  const std::string needsr = " needs -r (the folder mode)\n";
  return {
      // Options after the names.
      {&cmdmigr, {"a.cmd", "-r"}, migrlog("a.cmd", "a.txt"), 0, {{"a.txt", text}}},
      {&cmdmigr, {"a.cmd", "--recursive"}, migrlog("a.cmd", "a.txt"), 0, {{"a.txt", text}}},
      {&cmdmigr, {"a.cmd", "--help"}, "HELP", 0},
      {&cmdmigr, {"a.cmd", "new.txt", "-h"}, "HELP", 0},
      {&cmdmigr, {"a.cmd", "new.txt", "--version"}, "VERSION", 0},
      {&cmdprint, {"--help", "foo"}, "HELP", 0},
      {&cmdprint, {"a.cmd", "foo", "--version"}, "VERSION", 0},
      {&cmdprint, {"a.cmd", "-r"}, printlog("a.cmd", "a.prn"), 0, {{"a.prn", report("a.cmd")}}},
      // The first of --help, --version and an error decides.
      {&cmdmigr, {"--version", "--help"}, "VERSION", 0},
      {&cmdmigr, {"--bogus", "--help"}, "cmdmigr: unknown option --bogus\n" + migrusage, 1},
      // The folder mode wherever -r stands, its options before it.
      {&cmdmigr, {"-o", "out", "-r", "legacy"}, migrlog("legacy" + logsep + "b.cmd", "out" + logsep + "b.txt"), 0,
       {{"out", "/"}, {"out/b.txt", text}}},
      {&cmdprint, {"-o", "out", "-r", "legacy"}, printlog("legacy" + logsep + "b.cmd", "out" + logsep + "b.prn"), 0,
       {{"out", "/"}, {"out/b.prn", report("legacy" + logsep + "b.cmd")}}},
      {&cmdmigr, {"--output=out", "-r", "a.cmd"}, migrlog("a.cmd", "out" + logsep + "a.txt"), 0,
       {{"out", "/"}, {"out/a.txt", text}}},
      {&cmdmigr, {"-oout", "a.cmd", "-r"}, migrlog("a.cmd", "out" + logsep + "a.txt"), 0,
       {{"out", "/"}, {"out/a.txt", text}}},
      {&cmdmigr, {"-rfq", "a.cmd"}, migrlog("a.cmd", "a.txt"), 0, {{"a.txt", text}}},
      {&cmdmigr, {"-rj4", "a.cmd"}, migrlog("a.cmd", "a.txt"), 0, {{"a.txt", text}}},
      {&cmdmigr, {"-r", "--bogus", "legacy"}, "cmdmigr: unknown option --bogus\n" + migrfolderusage, 1},
      // Unknown options: named, then the usage; nothing is opened.
      {&cmdmigr, {"a.cmd", "new.txt", "--bogus"}, "cmdmigr: unknown option --bogus\n" + migrusage, 1},
      {&cmdmigr, {"-x", "a.cmd", "new.txt"}, "cmdmigr: unknown option -x\n" + migrusage, 1},
      {&cmdmigr, {"-a.cmd", "new.txt"}, "cmdmigr: unknown option -a\n" + migrusage, 1},
      // Words near the options: unknown ones, a name, and letters that
      // begin with -h, which answers at once.
      {&cmdmigr, {"--HELP"}, "cmdmigr: unknown option --HELP\n" + migrusage, 1},
      {&cmdmigr, {"--helpx", "a.cmd", "new.txt"}, "cmdmigr: unknown option --helpx\n" + migrusage, 1},
      {&cmdmigr, {"--h", "a.cmd", "new.txt"}, "cmdmigr: unknown option --h\n" + migrusage, 1},
      {&cmdmigr, {"-V", "a.cmd", "new.txt"}, "cmdmigr: unknown option -V\n" + migrusage, 1},
      {&cmdmigr, {"-help"}, "HELP", 0},
      {&cmdmigr, {"help"}, migrusage, 1},
      {&cmdprint, {"-x", "a.cmd", "out.prn"}, banner + "cmdprint: unknown option -x\n" + printusage.substr(banner.size()), 1},
      {&cmdprint, {"a.cmd", "out.prn", "--bogus"}, banner + "cmdprint: unknown option --bogus\n" + printusage.substr(banner.size()), 1},
      {&cmdprint, {"-a.cmd", "out.prn"}, banner + "cmdprint: unknown option -a\n" + printusage.substr(banner.size()), 1},
      // A folder option without -r.
      {&cmdmigr, {"-f", "a.cmd", "new.txt"}, "cmdmigr: option -f" + needsr + migrusage, 1},
      {&cmdmigr, {"a.cmd", "new.txt", "--dry-run"}, "cmdmigr: option --dry-run" + needsr + migrusage, 1},
      {&cmdmigr, {"a.cmd", "new.txt", "-j", "2"}, "cmdmigr: option -j" + needsr + migrusage, 1},
      {&cmdmigr, {"--update", "a.cmd", "new.txt"}, "cmdmigr: option --update" + needsr + migrusage, 1},
      {&cmdmigr, {"a.cmd", "new.txt", "--output=out"}, "cmdmigr: option --output" + needsr + migrusage, 1},
      {&cmdprint, {"-q", "a.cmd", "out.prn"}, banner + "cmdprint: option -q" + needsr + printusage.substr(banner.size()), 1},
      {&cmdprint, {"a.cmd", "--force"}, banner + "cmdprint: option --force" + needsr + printusage.substr(banner.size()), 1},
      // Names that begin with a dash: after --, or as ./-name; - alone is a name.
      {&cmdmigr, {"--", "-a.cmd", "new.txt"}, converted, 0, {{"new.txt", text}}},
      {&cmdmigr, {"./-a.cmd", "new.txt"}, converted, 0, {{"new.txt", text}}},
      {&cmdmigr, {"a.cmd", "--", "--help"}, converted, 0, {{"--help", text}}},
      {&cmdmigr, {"-", "new.txt"}, "\nError opening input file\n", 1},
      {&cmdprint, {"--", "-a.cmd", "out.prn"}, banner, 0, {{"out.prn", report("-a.cmd")}}},
      {&cmdprint, {"./-a.cmd", "out.prn"}, banner, 0, {{"out.prn", report("./-a.cmd")}}},
      {&cmdprint, {"a.cmd", "--", "-r"}, banner, 0, {{"-r", report("a.cmd")}}},
      // The count of names; the usage always points to -r.
      {&cmdmigr, {}, migrusage, 1},
      {&cmdmigr, {"a.cmd"}, migrusage, 1},
      {&cmdmigr, {"nothere"}, migrusage, 1},
      {&cmdmigr, {"a.cmd", "b.txt", "c.txt"}, migrusage, 1},
      {&cmdprint, {"a.cmd", "legacy", "d"}, printusage, 1},
      {&cmdmigr, {"--", "a.cmd", "b.txt", "--"}, migrusage, 1},
      // A folder as the command file points to the folder mode; cmdprint
      // removes the output it created. A folder alone is pointed there too,
      // before cmdprint asks for an output: the answer waiting on standard
      // input is never read, and nothing is made.
      {&cmdmigr, {"d", "new.txt"}, "\nd is a folder: cmdmigr -r d converts the command files in it\n", 1},
      {&cmdmigr, {"legacy" + sep, "new.txt"},
       "\nlegacy" + logsep + " is a folder: cmdmigr -r legacy" + logsep + " converts the command files in it\n", 1},
      {&cmdprint, {"d", "out.prn"}, banner + "d is a folder: cmdprint -r d prints the command files in it\n", 1},
      {&cmdmigr, {"d"}, "\nd is a folder: cmdmigr -r d converts the command files in it\n", 1},
      {&cmdmigr, {"--", "legacy" + sep},
       "\nlegacy" + logsep + " is a folder: cmdmigr -r legacy" + logsep + " converts the command files in it\n", 1},
      {&cmdprint, {"legacy"}, banner + "legacy is a folder: cmdprint -r legacy prints the command files in it\n", 1},
      {&cmdprint, {"d" + sep}, banner + "d" + logsep + " is a folder: cmdprint -r d" + logsep + " prints the command files in it\n", 1},
      {&cmdprint, {"nothere.cmd"}, banner + fx::askout + "Command file not found\n", 1, {{"asked.prn", ""}}},
  };
}

std::string shown(const linecase& c) {
  std::string s = c.p->name;
  for (const auto& a : c.args) s += " " + a;
  return s;
}

TEST(CommandLine, SingleFileForms) {
  std::map<const program*, std::string> help, version;
  for (const auto* p : programs) {
    help[p] = helpof(*p);
    version[p] = untouched(*p, {"--version"}).out;
  }
  for (const auto& c : linecases()) {
    auto dir = fx::scratch();
    auto before = startingfolder();
    makefolder(dir, before);
    // cmdprint asks for a missing output: it is given, and must not be
    // created when the run fails before it would be.
    auto r = fx::run(c.p->path, c.args, dir, "asked.prn\n", unchained);
    std::string want = c.out == "HELP" ? help[c.p] : c.out == "VERSION" ? version[c.p] : c.out;
    EXPECT_EQ(r.out, want) << shown(c);
    EXPECT_EQ(r.status, c.status) << shown(c);
    tree after = before;
    after.insert(c.made.begin(), c.made.end());
    EXPECT_EQ(contents(dir), after) << shown(c);
  }
}

// A name of any bytes is shown as the log shows it.
#ifndef _WIN32
TEST(CommandLine, DirectoryAsCommandFileNamedAsTheLogNamesIt) {
  auto dir = fx::scratch();
  const std::string name = "back\\slash\ttab\nline";
  const std::string escaped = "back\\\\slash\\ttab\\nline";
  fs::create_directory(dir / name);
  auto r = fx::run(CMDMIGR, {name, "new.txt"}, dir);
  EXPECT_EQ(r.out, "\n" + escaped + " is a folder: cmdmigr -r " + escaped + " converts the command files in it\n");
  EXPECT_EQ(r.status, 1);
  r = fx::run(CMDPRINT, {name, "out.prn"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + escaped + " is a folder: cmdprint -r " + escaped + " prints the command files in it\n");
  EXPECT_EQ(r.status, 1);
  // Alone, the same.
  r = fx::run(CMDMIGR, {name}, dir);
  EXPECT_EQ(r.out, "\n" + escaped + " is a folder: cmdmigr -r " + escaped + " converts the command files in it\n");
  EXPECT_EQ(r.status, 1);
  r = fx::run(CMDPRINT, {name}, dir, "out.prn\n", unchained);
  EXPECT_EQ(r.out, banner + escaped + " is a folder: cmdprint -r " + escaped + " prints the command files in it\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listing(dir), std::vector<std::string>{name});
}
#endif

// cmdprint opens its output before it takes the command file's name: an
// output that was there is emptied when the command file is a folder (and
// the same when it is typed at the prompt), one it created is removed.
TEST(CommandLine, CmdprintDirectoryAsCommandFileLeavesAnExistingOutputEmptied) {
  auto dir = fx::scratch();
  fs::create_directory(dir / "d");
  fx::writefile(dir / "out.prn", std::string("old report"));
  auto r = fx::run(CMDPRINT, {"d", "out.prn"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "d is a folder: cmdprint -r d prints the command files in it\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::readfile(dir / "out.prn"), "");
  r = fx::run(CMDPRINT, {}, dir, "typed.prn\nd\n", unchained);
  EXPECT_EQ(r.out, banner + fx::askout + fx::askcmd + "d is a folder: cmdprint -r d prints the command files in it\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"d", "out.prn"}));
}

}  // namespace
