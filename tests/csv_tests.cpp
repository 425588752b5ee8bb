// The folder mode's table (--csv): a header row, then a row for each line
// the log would have, with the facts of each file that was loaded; every
// other line on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "processes.h"
#endif

#include "fixture.h"
#include "folderfixture.h"

namespace fs = std::filesystem;
using fx::both;
using fx::lines;
using fx::migr;
using fx::program;
using fx::put;
using R = fx::record;

namespace {

const std::string header =
    "status,path,output,notices,input_type,input_format,input_record_length,input_block_length,output_type,"
    "output_format,output_record_length,output_block_length,delimited,commands,move,pack,unpack,numeric,bit,"
    "select,delete,insert,other,constant_bytes,message\n";

// The 20 fact fields of a file not loaded.
const std::string nofacts = ",,,,,,,,,,,,,,,,,,,";

// packfile(): DOS in, no output description, one Pack putting out 3 bytes.
const std::string packfacts = "DOS,,80,0,none,,3,0,no,1,0,1,0,0,0,0,0,0,0,0";

// A file of every field a row shows: tape in, record format F of 120
// bytes in blocks of 40000 (past a signed 16 bits); DOS out, format V, its
// record delimiter 2 bytes, blocks of 512, fields delimited by one byte
// before, after and between them. Its output record: Move 4 (its input
// length) + Pack 3 + Unpack 4/2 + Numeric 4 + Select 0 + Insert 2 = 15,
// 3 x 6 - 1 = 17 of field delimiters, 2 of the record's: 34.
std::string richfile() {
  fx::cmdfile f;
  f.h.typein = 2;
  f.h.rectype = 'F';
  f.h.reclen = 120;
  f.h.blocksize = 40000;
  f.h.typeout = 1;
  f.h.orectype = 'V';
  f.h.odlmtxt = "\r\n";
  f.h.oblocksize = 512;
  f.h.odelimit = 1;
  f.h.fdpretext = "'";
  f.h.fdsuftext = "'";
  f.h.fdseptext = ";";
  f.consts = "AB";
  f.recs = {R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 4, .outype = ' ', .outlen = 4},
            R{.func = 'P', .inloc = 4, .inlen = 5, .outlen = 3},
            R{.func = 'U', .inloc = 9, .inlen = 2, .outlen = 4},
            R{.func = 'N', .intype = 1, .inloc = 11, .inlen = 4, .outype = 1, .outlen = 4},
            R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 2, .outype = 3, .outlen = 0},
            R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 2, .outype = 'a', .outlen = 2}};
  return fx::str(fx::build(f));
}
const std::string richfacts = "tape,F,120,40000,DOS,V,34,512,yes,6,1,1,1,1,0,1,0,1,0,2";

// One record of letter X, all else zero: DOS in and out, nothing put out.
std::string unknownletter() {
  fx::cmdfile f;
  f.recs = {R{.func = 'X'}};
  return fx::str(fx::build(f));
}
const std::string unknownfacts = "DOS,,80,0,DOS,,0,0,no,1,0,0,0,0,0,0,0,0,1,0";

// One Numeric of input type 13, which the converter refuses: 4 bytes out.
std::string badnumeric() {
  fx::cmdfile f;
  f.recs = {R{.func = 'N', .intype = 13, .inlen = 4, .outype = 1, .outlen = 4}};
  return fx::str(fx::build(f));
}
const std::string badnumericfacts = "DOS,,80,0,DOS,,4,0,no,1,0,0,0,1,0,0,0,0,0,0";

// Odd header values: an input type of 7, an output type of -1, formats of
// byte 0x80 and of a blank; a block length of 65535.
std::string oddfile() {
  fx::cmdfile f;
  f.h.typein = 7;
  f.h.typeout = -1;
  f.h.rectype = 0x80;
  f.h.orectype = ' ';
  f.h.blocksize = 65535;
  f.recs = {R{.func = 'P', .inloc = 4, .inlen = 5, .outlen = 3}};
  return fx::str(fx::build(f));
}
const std::string oddfacts = "7,0x80,80,65535,-1,0x20,3,0,no,1,0,1,0,0,0,0,0,0,0,0";

// A folder run of `p` with --csv, standard error kept.
fx::result table(const program& p, std::vector<std::string> args, const fs::path& dir) {
  for (auto& a : args) a = fx::native(a);
  args.insert(args.begin(), {"-r", "--csv"});
  return fx::runall(p.path, args, dir, "", fx::unchained);
}

// A row: ".OUT" and the program's words replaced as forprogram does.
std::string row(const program& p, const std::string& s) {
  std::string r = fx::subst(s, p) + "\n";
#ifdef _WIN32
  // The log shows Windows's separator, a backslash, escaped as the log
  // escapes one.
  for (std::size_t at = r.find('/'); at != std::string::npos; at = r.find('/', at + 2)) r.replace(at, 1, "\\\\");
#endif
  return r;
}

}  // namespace

// The header row comes first, exactly, with every column; the summary is
// on standard error, nothing else there.
TEST(FolderCsv, HeaderRowThenOneRowPerLine) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd");
    auto r = table(p, {"t"}, dir);
    EXPECT_EQ(r.out, header + row(p, "ok,t/a.cmd,t/a.OUT,0," + packfacts + ",DONE"));
    EXPECT_EQ(r.err, "1 file: 1 written, 0 failed, 0 skipped\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(header).size(), 1u);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 24);
    // A run of no file is a header alone.
    fs::create_directory(dir / "empty");
    r = table(p, {"empty"}, dir);
    EXPECT_EQ(r.out, header);
    EXPECT_EQ(r.err, "0 files: 0 written, 0 failed, 0 skipped\n");
  }
}

// A usage error where --csv is given is on standard error, wherever --csv
// stands, before or after the problem, with -r or without.
TEST(FolderCsv, UsageErrorOnStandardError) {
  struct usagecase {
    std::vector<std::string> args;
    std::string said;  // NAME stands for the program's name
  };
  const std::string usage = "Usage: NAME -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv]\n"
      "       [--exclude=PATTERN]... [--exclude-from=FILE] [--files-from=FILE [-0]]\n"
      "       NAME...\n";
  const usagecase cases[] = {
      {{"-r", "--csv", "-j", "0", "t"}, "NAME: option -j takes a number from 1 to 256, not 0\n" + usage},
      {{"-r", "-x", "--csv", "t"}, "NAME: unknown option -x\n" + usage},
      {{"-r", "--csv"}, "NAME: no NAME given\n" + usage},
      {{"-r", "--csv=yes", "t"}, "NAME: option --csv takes no value\n" + usage},
  };
  for (const program& p : both) {
    for (const auto& c : cases) {
      SCOPED_TRACE(p.name + " " + c.args[1]);
      auto dir = fx::scratch();
      put(dir, "t/a.cmd");
      auto r = fx::runall(p.path, c.args, dir);
      std::string said = c.said;
      for (std::size_t at; (at = said.find("NAME:")) != std::string::npos;) said.replace(at, 4, p.name);
      for (std::size_t at; (at = said.find("Usage: NAME")) != std::string::npos;) said.replace(at + 7, 4, p.name);
      EXPECT_EQ(r.err, said);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(fx::files(dir / "t"), std::set<std::string>{"a.cmd"});
    }
  }
}

#ifndef _WIN32
// A row for each kind of line: the facts of each file that was loaded (ok
// with or without notices, the converter's refusals), every fact field
// empty for one that was not.
TEST(FolderCsv, RowForEveryKindOfLine) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd");
    put(dir, "t/b.cmd", richfile());
    put(dir, "t/c.CMD");
    put(dir, "t/c.cmd");
    put(dir, "t/d.cmd", fx::cut);
    put(dir, "t/e.cmd");
    put(dir, "t/e" + p.ext, "kept");
    put(dir, "t/f.cmd");
    put(dir, "t/f" + p.ext, fx::pack);
    fs::create_symlink("a.cmd", dir / "t" / "g.cmd");
    ASSERT_EQ(::mkfifo((dir / "t" / "h.cmd").c_str(), 0600), 0);
    put(dir, "t/i.cmd", unknownletter());
    put(dir, "t/j.cmd", badnumeric());
    put(dir, "t/k.cmd", oddfile());
    put(dir, "u/l" + p.ext);
    auto r = table(p, {"t", "u/l" + p.ext}, dir);
    const bool m = p.name == migr.name;
    std::string expected = header;
    for (const std::string& s : std::vector<std::string>{
             "ok,t/a.cmd,t/a.OUT,0," + packfacts + ",DONE",
             "ok,t/b.cmd,t/b.OUT,0," + richfacts + ",DONE",
             "ok,t/c.CMD,t/c.OUT,0," + packfacts + ",DONE",
             "failed,t/c.cmd,t/c.OUT,0," + nofacts + ",t/c.OUT is the output of t/c.CMD too",
             "failed,t/d.cmd,t/d.OUT,0," + nofacts + ",\"" + fx::cutwhy + "\"",
             "skipped,t/e.cmd,t/e.OUT,0," + nofacts + ",t/e.OUT exists; -f replaces it",
             "failed,t/f.cmd,t/f.OUT,0," + nofacts + "," + "\"" + p.binary + "\"",
             "skipped,t/g.cmd,,0," + nofacts + ",\"a symbolic link, not followed\"",
             "failed,t/h.cmd,,0," + nofacts + ",NOTFOUND",
             "ok,t/i.cmd,t/i.OUT,1," + unknownfacts + ",Command 1: unknown command X" +
                 (m ? " is not carried" : "") + "; DONE",
             (m ? "failed,t/j.cmd,t/j.OUT,0," + badnumericfacts +
                      ",Command 1 cannot be converted: unknown numeric type 13"
                : "ok,t/j.cmd,t/j.OUT,1," + badnumericfacts + ",Command 1: unknown numeric type 13; DONE"),
             "ok,t/k.cmd,t/k.OUT,0," + oddfacts + ",DONE",
             "skipped,u/l.OUT,u/l.OUT,0," + nofacts + ",u/l.OUT is a command file of this run",
         })
      expected += row(p, s);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, m ? "13 files: 5 written, 5 failed, 3 skipped; 1 with notices\n"
                       : "13 files: 6 written, 4 failed, 3 skipped; 2 with notices\n");
    EXPECT_EQ(r.status, 1);
  }
}
#endif

// -u looks at the times and loads nothing: an output up to date has a row
// of no facts; an older one is replaced, its command file loaded.
TEST(FolderCsv, UpToDateOutputHasNoFacts) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd");
    put(dir, "t/a" + p.ext, "newer");
    put(dir, "t/b.cmd");
    put(dir, "t/b" + p.ext, "older");
    auto now = fs::last_write_time(dir / "t" / "a.cmd");
    fs::last_write_time(dir / "t" / ("a" + p.ext), now + std::chrono::hours(1));
    fs::last_write_time(dir / "t" / ("b" + p.ext), now - std::chrono::hours(1));
    auto r = table(p, {"-u", "t"}, dir);
    EXPECT_EQ(r.out, header + row(p, "skipped,t/a.cmd,t/a.OUT,0," + nofacts + ",t/a.OUT is up to date; -f replaces it") +
                         row(p, "ok,t/b.cmd,t/b.OUT,0," + packfacts + ",DONE"));
    EXPECT_EQ(r.err, "2 files: 1 written, 0 failed, 1 skipped\n");
  }
}

#ifndef _WIN32
// Names are escaped as the log escapes them (a tab, a line feed), then put
// in double quotes where they hold a comma or a double quote, each double
// quote doubled; a name that a spreadsheet would take for a formula stays
// as it is. The message's commas quote it too.
TEST(FolderCsv, NamesEscapedThenQuoted) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    put(dir, "t/=SUM(1).cmd");
    put(dir, "t/a,b.cmd");
    put(dir, "t/line\nfeed.cmd");
    put(dir, "t/say \"hi\".cmd");
    put(dir, "t/tab\there.cmd");
    put(dir, "t/x,\"y\"\t.cmd", fx::cut);
    auto r = table(p, {"t"}, dir);
    std::string cutwhy = fx::cutwhy;
    EXPECT_EQ(r.out, header + row(p, "ok,t/=SUM(1).cmd,t/=SUM(1).OUT,0," + packfacts + ",DONE") +
                         row(p, "ok,\"t/a,b.cmd\",\"t/a,b.OUT\",0," + packfacts + ",DONE") +
                         row(p, "ok,t/line\\nfeed.cmd,t/line\\nfeed.OUT,0," + packfacts + ",DONE") +
                         row(p, "ok,\"t/say \"\"hi\"\".cmd\",\"t/say \"\"hi\"\".OUT\",0," + packfacts + ",DONE") +
                         row(p, "ok,t/tab\\there.cmd,t/tab\\there.OUT,0," + packfacts + ",DONE") +
                         row(p, "failed,\"t/x,\"\"y\"\"\\t.cmd\",\"t/x,\"\"y\"\"\\t.OUT\",0," + nofacts + ",\"" + cutwhy +
                                    "\""));
    EXPECT_EQ(r.status, 1);
  }
}
#endif

// A tree of many files in several folders, some with notices and some
// failing, gives the same table on one thread and on eight.
TEST(FolderCsv, SameTableOnOneThreadAndOnEight) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    const std::string kinds[] = {fx::pack, richfile(), unknownletter(), badnumeric(), fx::cut, oddfile()};
    for (int d = 0; d < 4; d++)
      for (int i = 0; i < 60; i++)
        put(dir, "t/d" + std::to_string(d) + "/f" + std::to_string(100 + i) + ".cmd", kinds[(d + i) % 6]);
    auto one = table(p, {"-n", "-j", "1", "t"}, dir);
    auto eight = table(p, {"-n", "-j", "8", "t"}, dir);
    EXPECT_EQ(lines(one.out).size(), 241u);
    EXPECT_EQ(one.out, eight.out);
    EXPECT_EQ(one.err, eight.err);
    EXPECT_EQ(one.status, eight.status);
  }
}

// A dry run's table is the real run's but for the words: the facts, the
// notices, the statuses are the same.
TEST(FolderCsv, DryRunTableIsTheRealOnesButTheWords) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    put(dir, "t/a.cmd");
    put(dir, "t/b.cmd", richfile());
    put(dir, "t/c.cmd", unknownletter());
    put(dir, "t/d.cmd", badnumeric());
    put(dir, "t/e.cmd", fx::cut);
    auto dry = table(p, {"-n", "t"}, dir);
    EXPECT_EQ(fx::files(dir / "t").size(), 5u);
    auto real = table(p, {"t"}, dir);
    std::string words = dry.out;
    for (std::size_t at; (at = words.find(p.dry)) != std::string::npos;) words.replace(at, p.dry.size(), p.done);
    EXPECT_NE(words, dry.out);
    EXPECT_EQ(words, real.out);
    EXPECT_EQ(dry.status, real.status);
  }
}

#ifndef _WIN32
// A table that cannot be written ends the run as a log does: the write
// error on standard error and no summary. A summary that cannot be written
// (standard error full) is a failure of a run whose files all went well.
TEST(FolderCsv, TableOrSummaryThatCannotBeWritten) {
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    auto full = fx::devicenode(dir, "full", "/dev/full");
    if (!full) GTEST_SKIP() << "no device node may be made here";
    put(dir, "t/a.cmd");
    put(dir, "t/b.cmd");
    auto r = fx::runall("/bin/sh", {"-c", "exec \"$0\" -r --csv t >full", p.path}, dir);
    EXPECT_EQ(r.err, p.name + ": write error: " + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(r.status, 1);
    fs::remove(dir / "t" / ("a" + p.ext));
    fs::remove(dir / "t" / ("b" + p.ext));
    r = fx::runall("/bin/sh", {"-c", "exec \"$0\" -r --csv t 2>full", p.path}, dir);
    EXPECT_EQ(r.out, header + row(p, "ok,t/a.cmd,t/a.OUT,0," + packfacts + ",DONE") +
                         row(p, "ok,t/b.cmd,t/b.OUT,0," + packfacts + ",DONE"));
    EXPECT_EQ(r.status, 1);
    // The same run without --csv writes its summary on standard output.
    fs::remove(dir / "t" / ("a" + p.ext));
    fs::remove(dir / "t" / ("b" + p.ext));
    r = fx::runall("/bin/sh", {"-c", "exec \"$0\" -r t 2>full", p.path}, dir);
    EXPECT_EQ(r.status, 0);
  }
}

// A stop signal while the one thread is held on its way to the second
// file: the table holds the header and the first row, whole, and
// "interrupted:" is on standard error.
TEST(FolderCsv, InterruptLeavesWholeRows) {
  if (auto why = fx::cannottrace()) GTEST_SKIP() << *why;
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    for (const char* n : {"a", "b", "c"}) put(dir, std::string("t/") + n + ".cmd");
    put(dir, "t/b" + p.ext, "old output\r\n");
    auto t = fx::starttraced({"-f", "-o", (tracedir / "trace").string(), "-P", "b" + p.ext, "-e", "trace=openat", "-e",
                              "inject=openat:delay_enter=2000000:when=1"},
                             {p.path, "-r", "--csv", "-f", "-j", "1", "t"}, dir, tracedir / "stderr");
    ASSERT_GT(t.tracer, 0);
    pid_t pid = fx::whenheld(t, [&] { return fs::exists(dir / "t" / ("a" + p.ext)); });
    ASSERT_GT(pid, 0) << "the run ended before it was held";
    ::kill(pid, SIGINT);
    int raw = fx::finish(t);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << fx::statusof(raw);
    EXPECT_EQ(t.log, header + row(p, "ok,t/a.cmd,t/a.OUT,0," + packfacts + ",DONE"));
    std::string err = fx::readfile(tracedir / "stderr");
    const std::string last = "interrupted: 1 of 3 files done\n";
    EXPECT_TRUE(err.size() >= last.size() && err.substr(err.size() - last.size()) == last) << err;
  }
}

// Read by a CSV reader (sqlite3's .import), the table holds what the log
// of the same run without --csv holds, field by field, and the facts as
// their columns.
TEST(FolderCsv, ReaderFindsTheLogsFields) {
  auto probe = fx::runall("/bin/sh", {"-c", "command -v sqlite3"}, fx::scratch());
  if (probe.status != 0) GTEST_SKIP() << "no sqlite3 (apt-get install sqlite3)";
  for (const program& p : both) {
    SCOPED_TRACE(p.name);
    auto dir = fx::scratch();
    put(dir, "t/a,b.cmd");
    put(dir, "t/say \"hi\".cmd", richfile());
    put(dir, "t/tab\tand\nline.cmd", unknownletter());
    put(dir, "t/d.cmd", badnumeric());
    put(dir, "t/e.cmd", fx::cut);
    put(dir, "t/f.cmd");
    put(dir, "t/f" + p.ext, "kept");
    auto csv = table(p, {"-n", "t"}, dir);
    fx::writefile(dir / "table.csv", csv.out);
    auto log = fx::folder(p, {"-n", "t"}, dir);
    std::vector<std::string> logged = lines(log.out);
    ASSERT_EQ(logged.size(), 7u);
    logged.pop_back();  // the summary
    auto read = fx::runall("sqlite3", {"-batch", ":memory:"}, dir,
                           ".import --csv table.csv t\n"
                           ".mode list\n"
                           ".separator \"\\t\" \"\\n\"\n"
                           "select status, path, output, message from t;\n"
                           "select path, notices, input_type, input_block_length, output_format, "
                           "output_record_length, delimited, move, other, constant_bytes from t "
                           "where input_type = 'tape' or path like 't/tab%';\n");
    ASSERT_EQ(read.status, 0) << read.err;
    std::vector<std::string> got = lines(read.out);
    ASSERT_GE(got.size(), logged.size());
    std::vector<std::string> fields(got.begin(), got.begin() + static_cast<long>(logged.size()));
    EXPECT_EQ(fields, logged);
    std::vector<std::string> picked(got.begin() + static_cast<long>(logged.size()), got.end());
    EXPECT_EQ(picked, (std::vector<std::string>{"t/say \"hi\".cmd\t0\ttape\t40000\tV\t34\tyes\t1\t0\t2",
                                                "t/tab\\tand\\nline.cmd\t1\tDOS\t0\t\t0\tno\t0\t1\t0"}));
  }
}
#endif
