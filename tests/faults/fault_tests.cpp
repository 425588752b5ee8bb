// Every system call that cmdprint and cmdmigr make after start-up is made to
// fail with EIO, at each of its uses in turn, by the kernel-level fault
// injection of strace, which needs no change in the programs. The calls and
// how often each is made come from a traced clean run of the same path, so a
// call the programs begin to make is covered without a new case.
//
// Each run must end with exit status 1 and one documented message, or with
// exit status 0 and exactly the files and console output of the clean run.
// A failed write, close or rename of the output is never a success; after a
// failure cmdmigr's old file is kept and no temporary file is left, and a
// report file is its old self, empty or whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

// A file or folder below the working folder: its bytes and access bits, and
// whether it is another file than the one before the run (a replaced file
// is not the same as one rewritten in place).
struct entry {
  bool folder = false;
  std::string bytes;
  unsigned mode = 0644;
  bool fresh = false;
  bool operator==(const entry&) const = default;
};
using tree = std::map<std::string, entry>;  // by path relative to the working folder
using inodes = std::map<std::string, ino_t>;

tree snapshot(const fs::path& dir, const inodes& before) {
  tree t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    auto name = fs::relative(e.path(), dir).string();
    bool folder = S_ISDIR(st.st_mode);
    auto was = before.find(name);
    bool fresh = was == before.end() || was->second != st.st_ino;
    t[name] = {folder, folder ? "" : fx::readfile(e.path()), st.st_mode & 07777u, fresh};
  }
  return t;
}

// Puts the folder back as `t` has it: the inodes of its files.
inodes restore(const fs::path& dir, const tree& t) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, e] : t) {
    if (e.folder) {
      fs::create_directory(dir / name);
    } else {
      fx::writefile(dir / name, e.bytes);
      ::chmod((dir / name).c_str(), e.mode);
    }
  }
  // Folders last, so that a read-only one could still be filled.
  inodes made;
  for (const auto& [name, e] : t) {
    if (e.folder) ::chmod((dir / name).c_str(), e.mode);
    struct stat st;
    if (::lstat((dir / name).c_str(), &st) == 0) made[name] = st.st_ino;
  }
  return made;
}

std::string describe(const tree& t) {
  std::string s;
  for (const auto& [name, e] : t) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", e.mode);
    s += "\n  " + name + " " + mode;
    s += e.folder ? " folder" : " " + std::to_string(e.bytes.size()) + " bytes";
    if (e.fresh) s += ", a new file";
  }
  return s.empty() ? "\n  (nothing)" : s;
}

// One system call of a trace, as strace -xx prints it.
struct call {
  std::string name;
  long fd = -1;       // the first argument, when it is a number
  std::string bytes;  // the first string argument
  long result = 0;
};

// "\x41\x42" as strace -xx writes strings: the bytes AB.
std::string unhex(const std::string& line, std::size_t quote) {
  std::string bytes;
  for (std::size_t p = quote + 1; p + 3 < line.size() && line.compare(p, 2, "\\x") == 0; p += 4)
    bytes.push_back(static_cast<char>(std::stoi(line.substr(p + 2, 2), nullptr, 16)));
  return bytes;
}

std::vector<call> parse(const std::string& text) {
  std::vector<call> calls;
  std::map<std::string, std::size_t> unfinished;  // by process id: the call cut in two
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    // With -f every line starts with the process id.
    std::size_t p = line.find_first_not_of("0123456789");
    if (p != 0 && p != std::string::npos) p = line.find_first_not_of(' ', p);
    if (p == std::string::npos || line[p] == '+' || line[p] == '-') continue;
    // With several threads a call can be cut in two: its first half,
    // "name(args <unfinished ...>", names it; "<... name resumed>" gives its
    // result.
    std::string pid = line.substr(0, line.find(' '));
    auto eq = line.rfind(" = ");
    if (line[p] == '<') {
      auto was = unfinished.find(pid);
      if (was != unfinished.end() && eq != std::string::npos)
        calls[was->second].result = std::strtol(line.c_str() + eq + 3, nullptr, 10);
      if (was != unfinished.end()) unfinished.erase(was);
      continue;
    }
    if (line.ends_with("<unfinished ...>")) unfinished[pid] = calls.size();
    auto open = line.find('(', p);
    if (open == std::string::npos) continue;
    call c;
    c.name = line.substr(p, open - p);
    char* after = nullptr;
    long fd = std::strtol(line.c_str() + open + 1, &after, 10);
    if (after != line.c_str() + open + 1 && (*after == ',' || *after == ')' || *after == ' ')) c.fd = fd;
    auto close = line.find(')', open);
    auto quote = line.find('"', open);
    if (quote != std::string::npos && quote < close) c.bytes = unhex(line, quote);
    if (eq != std::string::npos) c.result = std::strtol(line.c_str() + eq + 3, nullptr, 10);
    calls.push_back(c);
  }
  return calls;
}

// What the static C library does before main: it sets up the process, its
// heap and the protection of its relocated data.
const std::set<std::string> startup = {"execve",          "brk",       "arch_prctl", "set_tid_address",
                                       "set_robust_list", "rseq",      "prlimit64",  "readlink",
                                       "readlinkat",      "getrandom", "mprotect",   "mmap",
                                       "munmap",          "uname"};

// Calls that have no failure: the end of the process, and umask, which is
// always successful. A brk that cannot grow the heap returns the break
// unchanged, never an error: the C library would take an injected error
// for the new break.
const std::set<std::string> cannotfail = {"exit", "exit_group", "umask", "brk"};

// The C library's own calls for the threads of the folder mode, which it
// does not let fail: it ends the process on a futex error by design. The
// folder mode's cases leave them alone; a thread that cannot be made (clone,
// clone3, the mmap of its stack) fails in them like every other call.
const std::set<std::string> threadcalls = {"futex", "set_robust_list", "rseq", "madvise", "munmap", "mprotect",
                                           "sched_yield"};

// What the folder mode does after a failure to undo its file: those calls
// fail second in its cases (every later call fails second in the others').
const std::set<std::string> undoing = {"unlink", "unlinkat", "ftruncate", "close"};

// A program with a program interpreter is linked dynamically (e.g. the
// sanitizer build): the loader and the runtimes make calls of their own before
// and after main that no rule here can tell from the program's.
using fx::dynamic;

// One path through a program: the folder it starts in and what it writes.
struct pathcase {
  std::string name = {};
  std::string program = {};
  std::vector<std::string> args = {};
  std::string input = {};   // standard input
  tree before = {};         // the working folder before the run
  std::string output = {};  // the file written in the working folder, if any
  // What a failure may leave of the output besides what it was before: a
  // report file may be left empty, a text file written in place also whole.
  enum { asbefore, orempty, orwhole } left = asbefore;
  bool onstdout = false;  // standard output carries the output, after or among messages
  bool asuser = false;    // run as an ordinary user, whom folder permissions bind
  bool folder = false;    // the folder mode: a log line for each file, judged by judgefolder
};

void PrintTo(const pathcase& pc, std::ostream* os) { *os << pc.name; }

std::string orders() { return fx::readfile(fs::path(EXAMPLES) / "orders.cmd"); }

// The command file with half of its last command record cut off.
std::string damaged() {
  std::string s = orders();
  return s.substr(0, s.size() - 5);
}

// What the loader says of the damaged file: the whole file's length is the
// one its header announces.
std::string damagereason() {
  auto whole = orders().size();
  return "(the file has " + std::to_string(whole - 5) + " bytes, its header announces " + std::to_string(whole) + ")";
}

struct messages {
  std::string name;                   // the program's, which names a failed write to standard output
  std::vector<std::string> failures;  // every documented failure message
  std::string writeerror;             // the one for a failed write, close or rename
};

const messages migrmessages = {
    "cmdmigr",
    {"\nError opening input file\n", "Error reading command file (a read failed)\n",
     "Error reading command file " + damagereason() + "\n", "\nOld and new file are the same file\n",
     "\nError opening output file\n", "\nError writing output file\n",
     "\nd is a folder: cmdmigr -r d converts the command files in it\n"},
    "\nError writing output file\n"};
const messages printmessages = {
    "cmdprint",
    {"Error opening output device\n", "Command file not found\n", "Error reading command file (a read failed)\n",
     "Error reading command file " + damagereason() + "\n", "Error writing output device\n",
     "Command file and output device are the same file\n",
     // Typed names come from standard input, whose failed read is its end.
     "No output device name given\n", "No command file name given\n",
     "d is a folder: cmdprint -r d prints the command files in it\n"},
    "Error writing output device\n"};

const messages& messagesof(const pathcase& pc) {
  return pc.program == CMDMIGR ? migrmessages : printmessages;
}

// The line that names a failed write to standard output, the injected
// failure's reason in it.
std::string consoleerror(const messages& m) { return m.name + ": write error: " + std::strerror(EIO) + "\n"; }

entry text(std::string bytes, unsigned mode = 0644) { return {false, std::move(bytes), mode}; }

std::vector<pathcase> paths() {
  const tree good = {{"in.cmd", text(orders())}};
  const tree bad = {{"in.cmd", text(damaged())}};
  auto with = [](tree t, const std::string& name, entry e) {
    t[name] = std::move(e);
    return t;
  };
  const entry oldtext = text("old text\r\n", 0640);
  const entry oldreport = text(std::string(4000, 'r'), 0640);  // longer than the new report
  const auto orempty = pathcase::orempty, orwhole = pathcase::orwhole;
  // A tree for the folder mode: two files that convert, one in a subfolder,
  // and a damaged one.
  const tree folders = {{"t", {true, "", 0755}},
                        {"t/a.cmd", text(orders())},
                        {"t/c.cmd", text(damaged())},
                        {"t/sub", {true, "", 0755}},
                        {"t/sub/b.CMD", text(orders())}};
  return {
      {.name = "MigrateToNewFile", .program = CMDMIGR, .args = {"in.cmd", "new.txt"}, .before = good,
       .output = "new.txt"},
      {.name = "MigrateOverOldFile", .program = CMDMIGR, .args = {"in.cmd", "old.txt"},
       .before = with(good, "old.txt", oldtext), .output = "old.txt"},
      {.name = "MigrateSameFile", .program = CMDMIGR, .args = {"in.cmd", "./in.cmd"}, .before = good,
       .output = "in.cmd"},
      {.name = "MigrateDamagedFile", .program = CMDMIGR, .args = {"in.cmd", "old.txt"},
       .before = with(bad, "old.txt", oldtext), .output = "old.txt"},
      // A device and a name for standard output of the test's own (see
      // owndevice), never the machine's /dev/null or /dev/stdout by name.
      {.name = "MigrateToDevice", .program = CMDMIGR, .args = {"in.cmd", "{null}"}, .before = good},
      {.name = "MigrateToStandardOutputsFile", .program = CMDMIGR, .args = {"in.cmd", "{stdout}"},
       .before = good, .onstdout = true},
      {.name = "MigrateInPlaceInReadOnlyFolder", .program = CMDMIGR, .args = {"in.cmd", "shared/old.txt"},
       .before = with(with(good, "shared", {true, "", 0555}), "shared/old.txt", text("old text\r\n", 0666)),
       .output = "shared/old.txt", .left = orwhole, .asuser = true},
      // Another user's file in a sticky folder may be written but not
      // renamed over: the finished text is copied into it.
      {.name = "MigrateInPlaceInStickyFolder", .program = CMDMIGR, .args = {"in.cmd", "sticky/old.txt"},
       .before = with(with(good, "sticky", {true, "", 01777}), "sticky/old.txt", text("old text\r\n", 0666)),
       .output = "sticky/old.txt", .left = orwhole, .asuser = true},
      {.name = "PrintToConsole", .program = CMDPRINT, .args = {"in.cmd", "CON"}, .before = good,
       .onstdout = true},
      {.name = "PrintToNewFile", .program = CMDPRINT, .args = {"in.cmd", "new.prn"}, .before = good,
       .output = "new.prn", .left = orempty},
      {.name = "PrintOverOldFile", .program = CMDPRINT, .args = {"in.cmd", "old.prn"},
       .before = with(good, "old.prn", oldreport), .output = "old.prn", .left = orempty},
      {.name = "PrintWithTypedNames", .program = CMDPRINT, .input = "new.prn\nin.cmd\n", .before = good,
       .output = "new.prn", .left = orempty},
      {.name = "PrintSameFile", .program = CMDPRINT, .args = {"in.cmd", "./in.cmd"}, .before = good,
       .output = "in.cmd"},
      {.name = "PrintDamagedFile", .program = CMDPRINT, .args = {"in.cmd", "old.prn"},
       .before = with(bad, "old.prn", oldreport), .output = "old.prn", .left = orempty},
      // A folder as the command file: cmdmigr creates nothing; cmdprint
      // removes the output it created.
      {.name = "MigrateDirectory", .program = CMDMIGR, .args = {"d", "new.txt"},
       .before = with(good, "d", {true, "", 0755}), .output = "new.txt"},
      {.name = "PrintDirectory", .program = CMDPRINT, .args = {"d", "new.prn"},
       .before = with(good, "d", {true, "", 0755}), .output = "new.prn", .left = orempty},
      // The folder mode: walking, making folders under -o, several files at
      // a time, an output kept and one replaced.
      {.name = "FolderMigrateIntoNewFolders", .program = CMDMIGR, .args = {"-r", "-j", "1", "-o", "out/new", "t"},
       .before = folders, .folder = true},
      {.name = "FolderMigrateSeveralAtOnce", .program = CMDMIGR, .args = {"-r", "-j", "3", "t"},
       .before = with(folders, "t/a.txt", oldtext), .folder = true},
      {.name = "FolderMigrateReplacing", .program = CMDMIGR, .args = {"-r", "-f", "-j", "2", "t"},
       .before = with(with(folders, "t/a.txt", oldtext), "t/sub/b.txt", text("")), .folder = true},
      {.name = "FolderMigrateDryRun", .program = CMDMIGR, .args = {"-r", "-n", "-o", "out", "t"},
       .before = folders, .folder = true},
      {.name = "FolderPrintIntoNewFolders", .program = CMDPRINT, .args = {"-r", "-j", "2", "-o", "out", "t"},
       .before = folders, .folder = true},
      {.name = "FolderPrintReplacing", .program = CMDPRINT, .args = {"-r", "-f", "-j", "2", "t"},
       .before = with(with(folders, "t/a.prn", oldreport), "t/sub/b.prn", text("")), .folder = true},
  };
}

// What a case's "{null}" or "{stdout}" stands for: a null device of the
// test's own, or a name of its own for standard output (a link to
// /proc/self/fd/1). The null device is a node made with mknod where that
// may be done; otherwise an empty file of the test's folder onto which the
// run, in a mount namespace of its own, mounts the null device (`mounted`).
// Nothing where neither can be had.
struct owned {
  std::string path;
  bool mounted = false;
};

std::optional<owned> owndevice(const std::string& arg) {
  static std::map<std::string, std::optional<owned>> made;
  if (auto m = made.find(arg); m != made.end()) return m->second;
  auto dir = fx::scratch();
  std::optional<owned> got;
  if (arg == "{stdout}") {
    if (auto link = fx::stdoutlink(dir, "stdout")) got = owned{link->string()};
  } else if (auto node = fx::devicenode(dir, "null", "/dev/null")) {
    got = owned{node->string()};
  } else {
    fx::writefile(dir / "null", std::string());
    auto probe = fx::privatemounts({"/bin/sh", {"-c", "mount --bind /dev/null \"$0\" 2>/dev/null", (dir / "null").string()}});
    if (probe && fx::run(probe->program, probe->args, dir).status == 0) got = owned{(dir / "null").string(), true};
  }
  return made[arg] = got;
}

// The case's own device, or nothing when it needs none.
std::optional<std::string> deviceof(const pathcase& pc) {
  for (const auto& a : pc.args)
    if (a == "{null}" || a == "{stdout}") return a;
  return std::nullopt;
}

// A run of the program under strace with `options`, as an ordinary user
// where the case asks for one, its own device in the place of "{null}" or
// "{stdout}".
fx::result traced(const pathcase& pc, std::vector<std::string> options, const fs::path& dir) {
  fx::command c{"strace", options};
  c.args.push_back(pc.asuser ? fx::reachable(pc.program).value_or(pc.program) : pc.program);
  std::optional<owned> own;
  for (const auto& a : pc.args) {
    if (a == "{null}" || a == "{stdout}") own = owndevice(a);
    c.args.push_back(a == "{null}" || a == "{stdout}" ? own->path : a);
  }
  if (own && own->mounted) {
    c.args.insert(c.args.begin(), {"-c", "mount --bind /dev/null \"$0\" || exit 77; exec \"$@\"", own->path, c.program});
    c = *fx::privatemounts({"/bin/sh", c.args});
  }
  if (pc.asuser) c = *fx::asuser(c);
  return fx::runall(c.program, c.args, dir, pc.input, {{"CHAINED", ""}});
}

// One use of one call, and what its failure means.
struct fault {
  std::string name;
  int use = 0;           // counted as strace counts: from the start of the process
  bool output = false;   // a write, close or rename of the output
  bool message = false;  // the write of a console message
  long fd = -1;          // the descriptor a write is made to
  std::size_t at = 0;    // where a write to standard output begins in its stream
  std::size_t size = 0;  // and its bytes
};

// The calls from `from` on, but not those of start-up, each use of each.
// `shownat` and `shownsize` are where standard output carries the output:
// the byte range of its stream that is the output, not messages.
std::vector<fault> faults(const std::vector<call>& calls, std::size_t from, std::size_t shownat,
                          std::size_t shownsize) {
  std::size_t first = 0;
  while (first < calls.size() && startup.count(calls[first].name) != 0) first++;
  std::map<std::string, int> uses;
  std::map<long, bool> written;  // open descriptors the output went to
  std::size_t outpos = 0;        // bytes of standard output so far
  std::vector<fault> list;
  for (std::size_t i = 0; i < calls.size(); i++) {
    const call& c = calls[i];
    fault f{c.name, ++uses[c.name]};
    if (c.name == "write") f.fd = c.fd;
    if (c.name == "write" && (c.fd == 1 || c.fd == 2)) {
      std::size_t end = outpos + c.bytes.size();
      if (c.fd == 1) f.at = outpos, f.size = c.bytes.size();
      f.output = c.fd == 1 && outpos < shownat + shownsize && end > shownat;
      f.message = !f.output;
      if (c.fd == 1) outpos = end;
    } else if (c.name == "write") {
      f.output = true;
    } else if (c.name == "close") {
      f.output = written[c.fd];
    } else if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2") {
      f.output = true;
    }
    if (f.output && c.name == "write") written[c.fd] = true;
    if (c.name == "close" || c.name == "openat" || c.name == "open")
      written.erase(c.name == "close" ? c.fd : c.result);
    if (i >= first && i >= from && cannotfail.count(c.name) == 0) list.push_back(f);
  }
  return list;
}

// The index in `calls` of the use `f` of its call.
std::size_t indexof(const std::vector<call>& calls, const fault& f) {
  int use = 0;
  for (std::size_t i = 0; i < calls.size(); i++)
    if (calls[i].name == f.name && ++use == f.use) return i;
  return calls.size();
}

// strace options that make the uses `fs` of their calls fail with EIO; two
// uses of one call are a range with the step between them.
std::vector<std::string> injections(const std::vector<fault>& fs) {
  std::map<std::string, std::vector<int>> uses;
  for (const fault& f : fs) uses[f.name].push_back(f.use);
  std::vector<std::string> options;
  for (const auto& [name, u] : uses) {
    std::string when = std::to_string(u.front());
    if (u.size() > 1) when += ".." + std::to_string(u[1]) + "+" + std::to_string(u[1] - u[0]);
    options.insert(options.end(), {"-e", "inject=" + name + ":error=EIO:when=" + when});
  }
  return options;
}

std::string named(const std::vector<fault>& fs) {
  std::string s;
  for (const fault& f : fs)
    s += (s.empty() ? "use " : ", then use ") + std::to_string(f.use) + " of " + f.name;
  return s + " fails";
}

// The documented message `out` ends with, or nothing.
std::string endmessage(const messages& m, const std::string& out) {
  for (const auto& msg : m.failures)
    if (out.ends_with(msg)) return msg;
  return "";
}

int count(const messages& m, const std::string& out) {
  int n = 0;
  for (const auto& msg : m.failures)
    for (auto at = out.find(msg); at != std::string::npos; at = out.find(msg, at + 1)) n++;
  return n;
}

// The clean run of a path, which every run with failing calls is judged by.
struct baseline {
  fx::result run;
  tree files;
};

// Judges a run in which the calls `fs` failed: the first one decides the
// message; the others are those its failure led to.
void judge(const pathcase& pc, const baseline& clean, const std::vector<fault>& fs, const fx::result& r,
           const tree& files) {
  const messages& m = messagesof(pc);
  bool output = false, message = false, console = false;
  for (const fault& f : fs) {
    output = output || f.output;
    message = message || f.message;
    console = console || (f.output && f.fd == 1);
  }
  ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ", output:\n" << r.out;
  // A console message that could not be written: the run goes on to its
  // end, and then names the failed write on standard error, status 1. Only
  // the lost message is missing from standard output.
  if (message) {
    EXPECT_EQ(r.status, 1) << "a failed write to standard output went unreported";
    EXPECT_EQ(r.err, consoleerror(m));
    EXPECT_TRUE(files == clean.files) << "files:" << describe(files) << "\nnot as after a clean run:"
                                      << describe(clean.files);
    const fault& f = fs.front();
    if (fs.size() == 1 && f.fd == 1) {
      EXPECT_EQ(r.out, clean.run.out.substr(0, f.at) + clean.run.out.substr(f.at + f.size));
    }
    return;
  }
  // The output that standard output carries: a report on the console is a
  // console write (its line follows "Error writing output device"); a text
  // written through standard output is named as the output's failure.
  if (console && pc.program == CMDPRINT) {
    EXPECT_EQ(r.err, consoleerror(m));
  } else if (console) {
    EXPECT_TRUE(r.err.empty() || r.err == consoleerror(m)) << r.err;
  } else {
    EXPECT_EQ(r.err, "") << "standard error holds more than the failure of a write to standard output";
  }
  if (r.status == 0) {
    EXPECT_EQ(clean.run.status, 0) << "a run that fails when nothing goes wrong succeeded";
    EXPECT_FALSE(output) << "a failed write, close or rename of the output went unreported";
    EXPECT_TRUE(files == clean.files) << "files:" << describe(files) << "\nnot as after a clean run:"
                                      << describe(clean.files);
    EXPECT_EQ(r.out, clean.run.out);
    return;
  }
  {
    std::string msg = endmessage(m, r.out);
    EXPECT_FALSE(msg.empty()) << "no documented message at the end of:\n" << r.out;
    EXPECT_EQ(count(m, r.out), 1) << r.out;
    EXPECT_TRUE(clean.run.out.starts_with(r.out.substr(0, r.out.size() - msg.size())))
        << "before the message:\n" << r.out;
    if (fs.front().output) {
      EXPECT_EQ(msg, m.writeerror);
    }
  }
  // Every file but the output as it was; the output as it was, or empty
  // or whole where the case allows it. When a second call fails, it may be
  // the one that empties a report (which is then left whole). A call that
  // removes a new file may fail first or second (the temporary file of a
  // text copied in place is removed on success too): the file is then
  // left, and nothing more can be done.
  tree expected = pc.before;
  tree seen = files;
  auto left = pc.left;
  if (fs.size() > 1 && left == pathcase::orempty) left = pathcase::orwhole;
  for (std::size_t i = 0; i < fs.size(); i++) {
    if (fs[i].name != "unlink" && fs[i].name != "unlinkat") continue;
    for (auto e = seen.begin(); e != seen.end();) {
      bool made = e->second.fresh && !pc.before.count(e->first) && e->first != pc.output;
      e = made ? seen.erase(e) : std::next(e);
    }
  }
  if (!pc.output.empty() && left != pathcase::asbefore) {
    const tree& was = pc.before.count(pc.output) ? pc.before : clean.files;
    unsigned mode = was.count(pc.output) ? was.at(pc.output).mode : 0644u;
    std::string whole = clean.files.count(pc.output) ? clean.files.at(pc.output).bytes : "";
    auto out = seen.find(pc.output);
    if (out != seen.end() && out->second.mode == mode &&
        (out->second.bytes.empty() || (left == pathcase::orwhole && out->second.bytes == whole))) {
      seen.erase(pc.output);
      expected.erase(pc.output);
    }
  }
  EXPECT_TRUE(seen == expected) << "files:" << describe(files) << "\nnot as before the run:"
                                << describe(pc.before);
}

std::vector<std::string> logfields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    auto tab = line.find('\t', at);
    f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return f;
    at = tab + 1;
  }
}

// Judges a run of the folder mode, in which a failing call fails the files
// it touches, each with a line of its own. strace counts the uses of a call
// in each thread, so the uses named may fail in every thread at once: the
// run is judged by what it left. Its status is 0 or 1; the log is whole
// lines, each a file's line with a documented message or the summary,
// which counts them; a status of 0 is the clean run's files and log; every
// output is as it was before or whole (a report also empty), only an
// output the log says is written must be whole, nothing else is made, and
// no temporary file is left unless removing it failed.
void judgefolder(const pathcase& pc, const baseline& clean, const std::vector<fault>& fs, const fx::result& r,
                 const tree& files) {
  const messages& m = messagesof(pc);
  bool logfailed = false, unlinkfailed = false;
  for (const fault& f : fs) {
    logfailed = logfailed || f.name == "write" || f.name == "writev";
    unlinkfailed = unlinkfailed || f.name == "unlink" || f.name == "unlinkat";
  }
  ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ", output:\n" << r.out;
  // A log line or summary that could not be written ends the run, named on
  // standard error, status 1; nothing else writes there.
  if (logfailed) {
    EXPECT_TRUE(r.err.empty() || r.err == consoleerror(m)) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  if (!r.err.empty()) {
    EXPECT_EQ(r.status, 1);
  }
  if (r.status == 0) {
    EXPECT_EQ(clean.run.status, 0) << "a run that fails when nothing goes wrong succeeded";
    EXPECT_TRUE(files == clean.files) << "files:" << describe(files) << "\nnot as after a clean run:"
                                      << describe(clean.files);
    if (!logfailed) {
      EXPECT_EQ(r.out, clean.run.out);
    }
  }
  EXPECT_TRUE(r.out.empty() || r.out.ends_with("\n")) << r.out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size();) {
    auto end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  const std::regex summary(
      "([0-9]+) files?: ([0-9]+) (would be )?written, ([0-9]+) (would fail|failed), ([0-9]+) skipped"
      "(; ([0-9]+) with notices)?");
  std::map<std::string, int> counts;
  int notices = 0;  // files written with notices: cmdmigr's T options not carried
  std::smatch sum;
  bool summed = false;
  for (std::size_t i = 0; i < lines.size(); i++) {
    if (i + 1 == lines.size() && std::regex_match(lines[i], sum, summary)) {
      summed = true;
      break;
    }
    auto f = logfields(lines[i]);
    ASSERT_EQ(f.size(), 4u) << "not a line of the log: " << lines[i];
    counts[f[0]]++;
    if (f[0] == "ok") {
      if (f[3].find(" is not carried") != std::string::npos) notices++;
      // Written: whole, as the clean run writes it (a dry run writes nothing).
      if (clean.files.count(f[2])) {
        EXPECT_TRUE(files.count(f[2]) && files.at(f[2]).bytes == clean.files.at(f[2]).bytes)
            << f[2] << " is not whole";
      }
    } else if (f[0] == "failed") {
      std::string last = f[3].substr(f[3].rfind("; ") == std::string::npos ? 0 : f[3].rfind("; ") + 2);
      bool documented = last == "Folder cannot be read";
      for (std::string msg : m.failures) {
        while (!msg.empty() && msg.front() == '\n') msg.erase(0, 1);
        while (!msg.empty() && msg.back() == '\n') msg.pop_back();
        documented = documented || last.starts_with(msg);
      }
      EXPECT_TRUE(documented) << "no documented message: " << lines[i];
    } else {
      EXPECT_EQ(f[0], "skipped") << lines[i];
    }
  }
  if (!logfailed) {
    ASSERT_TRUE(summed) << "no summary at the end of:\n" << r.out;
    EXPECT_EQ(std::stoul(sum[1]), lines.size() - 1);
    EXPECT_EQ(std::stoi(sum[2]), counts["ok"]);
    EXPECT_EQ(std::stoi(sum[4]), counts["failed"]);
    EXPECT_EQ(std::stoi(sum[6]), counts["skipped"]);
    EXPECT_EQ(sum[8].matched ? std::stoi(sum[8]) : 0, notices);
    EXPECT_EQ(sum[1] == "1", r.out.find(" file: ") != std::string::npos);
    EXPECT_EQ(r.status, counts["failed"] > 0 ? 1 : 0);
  }
  std::set<std::string> names;
  for (const auto* t : {&pc.before, &clean.files, &files})
    for (const auto& [name, e] : *t) names.insert(name);
  for (const auto& name : names) {
    auto now = files.find(name);
    auto was = pc.before.find(name);
    auto whole = clean.files.find(name);
    if (name.find(".cmdmigr-") != std::string::npos || name.find(".cmdprint-") != std::string::npos) {
      EXPECT_TRUE(now == files.end() || unlinkfailed) << "a temporary file is left: " << name;
      continue;
    }
    if (now == files.end()) {
      EXPECT_TRUE(was == pc.before.end()) << name << " is gone";
      continue;
    }
    bool asbefore = was != pc.before.end() && now->second.bytes == was->second.bytes &&
                    now->second.folder == was->second.folder;
    bool aswhole = whole != clean.files.end() && now->second.bytes == whole->second.bytes &&
                   now->second.folder == whole->second.folder;
    bool emptied = pc.program == CMDPRINT && !now->second.folder && now->second.bytes.empty() &&
                   whole != clean.files.end() && (was == pc.before.end() || was->second.bytes != whole->second.bytes);
    EXPECT_TRUE(asbefore || aswhole || emptied)
        << name << " is neither as before, nor whole" << (pc.program == CMDPRINT ? ", nor empty" : "")
        << ": files:" << describe(files) << "\nafter a clean run:" << describe(clean.files);
  }
}

class Faults : public testing::TestWithParam<pathcase> {};

TEST_P(Faults, EveryCallFailsInTurn) {
  const pathcase& pc = GetParam();
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing: the fault injection is skipped (apt-get install strace)";
  if (dynamic(pc.program))
    GTEST_SKIP() << "the programs are linked dynamically (a sanitizer build): the loader's and the "
                    "runtimes' own calls cannot be told from the programs', so the fault injection "
                    "runs on the static build only";
  if (pc.asuser && (!fx::asuser({pc.program, {}}) || !fx::reachable(pc.program))) GTEST_SKIP() << fx::nouser;
  if (auto dev = deviceof(pc); dev && !owndevice(*dev))
    GTEST_SKIP() << "no device of the test's own can be had here (no mknod on a mount without nodev, no mount "
                    "namespace with a bind mount)";
  auto dir = fx::scratch();
  auto tracedir = fx::scratch();
  fs::permissions(tracedir, fs::perms::all);
  fs::permissions(dir, fs::perms::all);
  const std::vector<std::string> full = {"-f", "-xx", "-s", "1000000", "-o", (tracedir / "trace").string()};

  // The output that standard output carries, as the same program writes it
  // into a file.
  std::string shown;
  if (pc.onstdout) {
    restore(dir, pc.before);
    auto ref = fx::run(pc.program, {"in.cmd", "ref.out"}, dir, "", {{"CHAINED", ""}});
    ASSERT_EQ(ref.status, 0);
    shown = fx::readfile(dir / "ref.out");
  }

  auto made = restore(dir, pc.before);
  baseline clean;
  clean.run = traced(pc, full, dir);
  auto calls = parse(fx::readfile(tracedir / "trace"));
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace programs here (ptrace is not permitted)";
  ASSERT_TRUE(clean.run.status == 0 || clean.run.status == 1) << "clean run: status " << clean.run.status;
  clean.files = snapshot(dir, made);
  std::size_t shownat = pc.onstdout ? clean.run.out.find(shown) : 0;
  ASSERT_NE(shownat, std::string::npos) << "the output is not on standard output";
  auto list = faults(calls, 0, shownat, shown.size());
  ASSERT_FALSE(list.empty());
  // A close that is never made cannot be made to fail: every file that the
  // output is written to is closed in the clean run.
  std::map<long, bool> unclosed;
  for (const call& c : calls) {
    if (c.name == "write" && c.fd > 2) unclosed[c.fd] = true;
    if (c.name == "close") unclosed.erase(c.fd);
  }
  for (const auto& [fd, written] : unclosed) ADD_FAILURE() << "descriptor " << fd << " is written and never closed";

  // Runs the program with the calls `fs` failing and judges the run.
  auto check = [&](const std::vector<fault>& fs, bool tracefully) {
    SCOPED_TRACE(pc.name + ": " + named(fs));
    made = restore(dir, pc.before);
    auto options = tracefully ? full : std::vector<std::string>{"-f", "-o", "/dev/null"};
    auto inject = injections(fs);
    options.insert(options.end(), inject.begin(), inject.end());
    auto r = traced(pc, options, dir);
    if (pc.folder)
      judgefolder(pc, clean, fs, r, snapshot(dir, made));
    else
      judge(pc, clean, fs, r, snapshot(dir, made));
    return r;
  };

  // Each use of each call fails in turn; where that ends the run, each call
  // that the failure leads to (removing the temporary file, emptying the
  // report, closing it) fails after it in turn too.
  std::map<std::string, int> uses, seconds;
  int runs = 0;
  for (const fault& f : list) {
    if (pc.folder && threadcalls.count(f.name) != 0) continue;
    uses[f.name]++;
    runs++;
    auto r = check({f}, true);
    // A folder run fails by its files: it ended otherwise than the clean one.
    bool failed = pc.folder ? r.status != clean.run.status || r.out != clean.run.out : r.status == 1;
    if (!failed || f.message) continue;
    // After a failure standard output carries only messages.
    auto after = parse(fx::readfile(tracedir / "trace"));
    for (const fault& g : faults(after, indexof(after, f) + 1, 0, 0)) {
      if (g.message) continue;  // its failure cannot be reported
      if (pc.folder && undoing.count(g.name) == 0) continue;
      seconds[g.name]++;
      check({f, g}, false);
    }
  }
  restore(dir, {});

  // The calls covered, for the log: each with the uses made to fail.
  auto covered = [](const std::map<std::string, int>& calls) {
    std::string s;
    for (const auto& [name, n] : calls) s += " " + name + " x" + std::to_string(n);
    return s;
  };
  std::cout << pc.name << ": " << runs << " runs with one failing call:" << covered(uses)
            << "; after it a second:" << covered(seconds) << "\n";
}

// A read or write interrupted by a signal before it moves a byte (EINTR) is
// made again: every other use of each fails so, and the run ends exactly as
// the clean one.
TEST_P(Faults, InterruptedCallsAreMadeAgain) {
  const pathcase& pc = GetParam();
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing: the fault injection is skipped (apt-get install strace)";
  if (dynamic(pc.program)) GTEST_SKIP() << "the programs are linked dynamically (a sanitizer build)";
  if (pc.asuser && (!fx::asuser({pc.program, {}}) || !fx::reachable(pc.program))) GTEST_SKIP() << fx::nouser;
  if (auto dev = deviceof(pc); dev && !owndevice(*dev))
    GTEST_SKIP() << "no device of the test's own can be had here (no mknod on a mount without nodev, no mount "
                    "namespace with a bind mount)";
  if (!pc.input.empty())
    GTEST_SKIP() << "typed names are read through the C library's standard input, which takes an "
                    "interrupted read for the end of input";
  auto dir = fx::scratch();
  fs::permissions(dir, fs::perms::all);
  const std::vector<std::string> quiet = {"-f", "-o", "/dev/null"};
  auto made = restore(dir, pc.before);
  auto clean = traced(pc, quiet, dir);
  auto files = snapshot(dir, made);
  made = restore(dir, pc.before);
  auto options = quiet;
  options.insert(options.end(), {"-e", "inject=read:error=EINTR:when=1+2", "-e", "inject=write:error=EINTR:when=1+2"});
  auto r = traced(pc, options, dir);
  EXPECT_EQ(r.status, clean.status);
  EXPECT_EQ(r.out, clean.out);
  auto seen = snapshot(dir, made);
  EXPECT_TRUE(seen == files) << "files:" << describe(seen) << "\nnot as after a clean run:" << describe(files);
  restore(dir, {});
}

// An output that exists but cannot be examined (its stat fails, here in
// the thread that runs its file only: strace fails only calls on that name,
// which the program gives relative to the descriptor of its folder) is never
// taken for missing: its file fails and it is kept.
TEST(FolderFaults, OutputThatCannotBeExaminedIsKept) {
  auto strace = fx::strace();
  if (!strace) GTEST_SKIP() << "no strace, or it may not trace here (apt-get install strace)";
  if (dynamic(CMDMIGR) || dynamic(CMDPRINT))
    GTEST_SKIP() << "the programs are linked dynamically (a sanitizer build), whose runtimes do not run traced";
  struct programcase {
    std::string program, ext, cannotopen;
  };
  const programcase programs[] = {{CMDMIGR, ".txt", "Error opening output file"},
                                  {CMDPRINT, ".prn", "Error opening output device"}};
  for (const auto& [program, ext, cannotopen] : programs) {
    SCOPED_TRACE(program);
    auto dir = fx::scratch();
    auto tracedir = fx::scratch();
    fs::create_directory(dir / "t");
    fx::writefile(dir / "t" / "a.cmd", orders());
    fx::writefile(dir / "t" / ("a" + ext), std::string("old output"));
    const auto trace = (tracedir / "trace").string();
    // strace says on standard error how it resolved the name: kept aside.
    auto r = fx::run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>'" + (tracedir / "said").string() + "'", *strace, "-f", "-o", trace, "-P", "a" + ext,
                                 "-e", "inject=%%stat:error=EIO:when=1", program, "-r", "-j", "1", "t"},
                     dir);
    EXPECT_EQ(r.out, "failed\tt/a.cmd\tt/a" + ext + "\t" + cannotopen + "\n1 file: 0 written, 1 failed, 0 skipped\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx::readfile(dir / "t" / ("a" + ext)), "old output");
    // The failure is the one injected, into the examination of the output.
    auto t = fx::readfile(trace);
    EXPECT_NE(t.find("\"a" + ext + "\", "), std::string::npos) << t;
    EXPECT_NE(t.find("(INJECTED)"), std::string::npos) << t;
    EXPECT_EQ(fx::listing(dir / "t"), (std::vector<std::string>{"a.cmd", "a" + ext}));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Faults, testing::ValuesIn(paths()),
                         [](const testing::TestParamInfo<pathcase>& info) { return info.param.name; });

}  // namespace
