/*
 * Makes the binary files and expected texts that tests work with, and runs programs through the
 * shell to collect their status and output. build() turns a cmdfile into bytes, writefile() stores
 * them in a folder from scratch(), and run() and runall() pass through launch(), which exchanges
 * data with the program by way of files. Functions that take a command move its program into the
 * arguments of a helper, so they can be nested. launch() changes the environment, and on Windows
 * the current folder, of the test process itself, so runs must not overlap.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fx {

namespace {

// Low byte first. Bits above the sixteenth are dropped, and a negative value comes out in two's
// complement: -2 gives FE FF.
void put16(std::vector<std::uint8_t>& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Low half first, so 0x12345678 gives 78 56 34 12. The detour through unsigned makes the shift
// bring in zero bits for negative values too.
void put32(std::vector<std::uint8_t>& b, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  put16(b, static_cast<int>(u & 0xFFFF));
  put16(b, static_cast<int>(u >> 16));
}

// Appends exactly 10 bytes, because the fields after it sit at fixed offsets. Shorter text is
// filled with zero bytes, text of exactly 10 has no zero after it, and longer text throws instead
// of being cut.
void puttext(std::vector<std::uint8_t>& b, const std::string& t) {
  if (t.size() > 10) throw std::invalid_argument("delimiter text over 10 bytes");
  std::string padded = t;
  padded.resize(10, '\0');
  b.insert(b.end(), padded.begin(), padded.end());
}

// A length that is set wins even when it is 0 or disagrees with the text, so a test can write a
// header that contradicts itself.
int lenof(const std::optional<std::int16_t>& len, const std::string& text) {
  return len ? *len : static_cast<int>(text.size());
}

std::string quote(const std::string& s) {
#ifdef _WIN32
  // The C runtime's rules for splitting a command line: backslashes are
  // literal unless a quote follows them, and then each pair of them stands
  // for one backslash and an odd one out makes the quote literal.
  std::string q = "\"";
  // Backslashes are held back until the next character shows whether they have to be doubled.
  std::size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    // One backslash before a quote becomes 2 * 1 + 1 = 3: a pair for the backslash and one to keep
    // the quote literal. Before any other character the count stays as it was.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    q += c;
    slashes = 0;
  }
  // The closing quote follows these, so they are doubled; otherwise an argument ending in a
  // backslash would swallow that quote.
  q.append(2 * slashes, '\\');
  return q + "\"";
#else
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

// An empty value removes the variable on both systems, as _putenv_s does that by itself. launch()
// relies on this to clean up after a run.
void setenvvar(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

#ifdef _WIN32
// Names are UTF-8 in the tests, as in the programs; a path made from a plain
// string would take it in the ANSI code page instead.
std::filesystem::path utf8path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string utf8name(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The command line in UTF-16, as the system starts programs: through the
// ANSI calls any letter outside the ANSI code page would be lost.
std::wstring wide(const std::string& s) { return utf8path(s).native(); }

// A path like "/a/b" or "\\a\\b" names a file on the current drive; it is
// given its drive before the program is started in another folder, which may
// be on another drive.
std::string pindrive(const std::string& p) {
  std::filesystem::path path(utf8path(p));
  // Relative paths and those that already name a drive or share pass through unchanged.
  if (!path.has_root_directory() || path.has_root_name()) return p;
  return utf8name(std::filesystem::absolute(path));
}

// Standard output of a program arrives in text mode, every line feed after
// a carriage return; taking that carriage return out gives back the bytes
// the program wrote.
std::string untext(const std::string& s) {
  std::string t;
  t.reserve(s.size());
  // Only the carriage return right before a line feed goes. A program that wrote CR LF itself
  // arrives as CR CR LF and comes out as CR LF; a lone CR stays.
  for (std::size_t i = 0; i < s.size(); i++)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) t += s[i];
  return t;
}
#endif

}  // namespace

// The order of the calls is the file layout. The header always takes 110 bytes: 4 for fileskip, 38
// for the next nineteen 16-bit fields, 2 type bytes, 60 for the six texts and 6 for the last three
// lengths. The constants, the records of 10 bytes each and the tail follow without padding, so one
// record alone makes a file of 120 bytes.
std::vector<std::uint8_t> build(const cmdfile& f) {
  const header& h = f.h;
  std::vector<std::uint8_t> b;
  put32(b, h.fileskip);
  put16(b, h.blockskip);
  put16(b, h.blocksize);
  put16(b, h.reclen);
  put16(b, h.typein);
  put16(b, h.typeout);
  put16(b, h.dosblk);
  // Counted from the records unless the test sets it, which lets a header claim more or fewer
  // commands than the file holds.
  put16(b, h.maxcmd ? *h.maxcmd : static_cast<int>(f.recs.size()));
  put16(b, lenof(h.dlmlen, h.dlmtxt));
  put16(b, lenof(h.odlmlen, h.odlmtxt));
  put16(b, lenof(h.oeoflen, h.oeoftxt));
  put16(b, h.spanned);
  put16(b, h.blocked);
  // Defaults to the size of the constants, which is the distance from the end of the header to the
  // first record.
  put16(b, h.stringoff ? *h.stringoff : static_cast<int>(f.consts.size()));
  put16(b, h.odelimit);
  put16(b, h.oblocksize);
  put16(b, h.oblocked);
  put16(b, h.ospanned);
  put16(b, h.select);
  put16(b, h.delete_);
  b.push_back(h.rectype);
  b.push_back(h.orectype);
  // The first three texts have their lengths further up in the header, the other three right after
  // this block.
  for (const auto* t : {&h.dlmtxt, &h.odlmtxt, &h.oeoftxt, &h.fdpretext, &h.fdsuftext, &h.fdseptext})
    puttext(b, *t);
  put16(b, lenof(h.fdprelen, h.fdpretext));
  put16(b, lenof(h.fdsuflen, h.fdsuftext));
  put16(b, lenof(h.fdseplen, h.fdseptext));
  b.insert(b.end(), f.consts.begin(), f.consts.end());
  for (const record& r : f.recs) {
    b.push_back(r.func);
    b.push_back(r.intype);
    put16(b, r.inloc);
    put16(b, r.inlen);
    b.push_back(r.pad);
    b.push_back(r.outype);
    put16(b, r.outlen);
  }
  b.insert(b.end(), f.tail.begin(), f.tail.end());
  return b;
}

std::string str(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A large command file: 1000 letters of constants and 1000 commands that all start at location 0.
cmdfile longconstants() {
  cmdfile f;
  for (int i = 0; i < 1000; i++) f.consts += static_cast<char>('a' + i % 26);
  for (int i = 0; i < 1000; i++) {
    // Every third command takes the full 1000; the others vary from 1 to 1000, so no length
    // exceeds the constants. For i = 1 it is 8, for i = 143 it is 1001 % 1000 + 1 = 2.
    auto len = static_cast<std::int16_t>(i % 3 == 0 ? 1000 : i * 7 % 1000 + 1);
    std::uint8_t kind = i % 3 == 0 ? 'c' : 'a';
    f.recs.push_back({.func = 'I', .intype = kind, .inloc = 0, .inlen = len, .outype = kind, .outlen = len});
  }
  return f;
}

// Lays texts over a line of 79 blanks at columns counted from 0. Each replaces as many characters
// as it has, so the line keeps its length as long as no text runs past the end; a column above 79
// throws.
std::string cleared(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string l(79, ' ');
  for (const auto& [col, t] : texts) l.replace(static_cast<std::size_t>(col), t.size(), t);
  return l;
}

// One command that packtext and packreport() describe in their own forms; a change here has to be
// made in both. Location 4 is an offset from 0, so with length 5 the report shows bytes 5 to 9.
cmdfile packfile() {
  cmdfile f;
  f.h.typeout = 0;
  f.recs = {{.func = 'P', .inloc = 4, .inlen = 5, .outlen = 3}};
  return f;
}

const std::string packtext =
    "Input:\r\n"
    "    Type=\"DOS\"\r\n"
    "    Block size=0\r\n"
    "    Record length=80\r\n"
    "Conversion:\r\n"
    "    Pack:  Input=4  Length=5\r\n";

// Input bytes 5 to 9, output bytes 1 to 3, an output record of 3 bytes.
std::string packreport(const std::string& shown) {
  std::string r;
  // Each element must be a std::string, even the single blanks, or the compiler cannot deduce the
  // type of the list.
  for (const auto& l : {
           std::string(70, ' ') + "Page 1",
           std::string(" "),
           "Quorbeld Record Conversion: Command file = " + shown,
           std::string(" "),
           cleared({{30, "Input"}, {39, "Output"}}),
           cleared({{15, "File Type"}, {31, "DOS"}, {41, "DOS"}}),
           cleared({{15, "Record Format"}}),
           cleared({{15, "Record Length"}, {33, "80"}, {43, "3"}}),
           cleared({{15, "Block Length"}}),
           std::string(" "),
           std::string(" "),
           cleared({{5, "---Input---"}, {18, "--Output---"}}),
           cleared({{7, "Beg   End"}, {20, "Beg   End"}}),
           std::string("  1)     5     9      1     3 Pack Ascii/Ebcdic numeric string"),
       })
    r += l + "\r\n";
  return r + "\f\x1A";
}

// A 16-byte number: the sign flag in byte 0, then digits as values 0 to 9, not characters, aligned
// to the right. For "12" bytes 14 and 15 hold 1 and 2 and the rest stay zero. Pass at most 15
// digits, since positions are counted back from the end and byte 0 belongs to the sign.
std::string numeric(bool negative, const std::string& digits) {
  std::string c(16, '\0');
  c[0] = negative ? 1 : 0;
  for (std::size_t i = 0; i < digits.size() && i < 15; i++)
    c[16 - digits.size() + i] = static_cast<char>(digits[i] - '0');
  return c;
}

namespace {

// The folders of this test process, removed when it ends unless
// CMDTOOLS_KEEP_SCRATCH is set (to look at what a failed test left).
struct scratchfolders {
  std::vector<std::filesystem::path> dirs;
  ~scratchfolders() {
    if (std::getenv("CMDTOOLS_KEEP_SCRATCH")) return;
    std::error_code ignored;
    // With an error code, a folder that cannot be removed does not throw out of the destructor,
    // and the remaining ones are still tried.
    for (const auto& d : dirs) std::filesystem::remove_all(d, ignored);
  }
};

}  // namespace

// Returns a new, empty folder. The list of folders is static, so its destructor clears them at
// normal process exit and paths stay valid until then. The shared base folder is left in place.
std::filesystem::path scratch() {
  static std::mt19937_64 rng{std::random_device{}()};
  static scratchfolders made;
  auto base = std::filesystem::temp_directory_path() / "cmdtools-tests";
  std::filesystem::create_directories(base);
  for (;;) {
    auto dir = base / std::to_string(rng());
    // False means the name was already there, perhaps from another test process, and another
    // number is drawn. True means this call made the folder, so nobody else got the same one.
    if (std::filesystem::create_directory(dir)) {
      made.dirs.push_back(dir);
      return dir;
    }
  }
}

std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto u = e.path().filename().u8string();
    names.emplace_back(u.begin(), u.end());
  }
  // The directory iterator promises no order, so sorting is what makes the result comparable.
  // Names of subfolders are included, but not their contents.
  std::sort(names.begin(), names.end());
  return names;
}

void writefile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both opening
  // and writing.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void writefile(const std::filesystem::path& p, const std::string& bytes) {
  writefile(p, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string logged(std::string s) {
#ifdef _WIN32
  // The search resumes two characters on, after the backslashes just put in: a/b becomes a, two
  // backslashes, b.
  for (auto at = s.find('/'); at != std::string::npos; at = s.find('/', at + 2)) s.replace(at, 1, "\\\\");
#endif
  return s;
}

// A file that cannot be opened gives an empty string, not an error; dynamic() and strace() count
// on that.
std::string readfile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

// Runs the program in dir with input as its standard input and waits for it. The dot files for the
// three streams lie in dir while it runs and are removed before returning, so listing() does not
// show them afterwards. Pass an absolute dir: the redirections are opened after the change of
// folder, and a relative path would then be looked up inside dir itself.
result launch(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir, const std::string& input,
              const std::vector<std::pair<std::string, std::string>>& env, bool keeperr) {
  static int serial = 0;
  auto tag = std::to_string(++serial);
  auto in = dir / (".stdin-" + tag);
  auto out = dir / (".stdout-" + tag);
  auto err = dir / (".stderr-" + tag);
  writefile(in, input);
  std::string line;
  // The runner is not quoted, so it may consist of several words.
  if (const char* runner = std::getenv("CMDTOOLS_RUNNER")) line = std::string(runner) + " ";
#ifdef _WIN32
  line += quote(pindrive(program));
  for (const auto& a : args) line += " " + quote(pindrive(a));
  line += " <" + quote(utf8name(in)) + " >" + quote(utf8name(out));
  // Without this, error output goes wherever that of the test process goes.
  if (keeperr) line += " 2>" + quote(utf8name(err));
  // cmd.exe strips the outer pair of quotes.
  line.insert(line.begin(), '"');
  line.push_back('"');
#else
  line += quote(program);
  for (const auto& a : args) line += " " + quote(a);
  line += " <" + quote(in.string()) + " >" + quote(out.string());
  if (keeperr) line += " 2>" + quote(err.string());
  // If the folder cannot be entered the program does not run, and the status is the shell's
  // failure.
  line = "cd " + quote(dir.string()) + " && " + line;
#endif
  // Set in this process for the child to inherit. After the run the variables are removed, not
  // returned to earlier values.
  for (const auto& [name, value] : env) setenvvar(name, value);
#ifdef _WIN32
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  int raw = ::_wsystem(wide(line).c_str());
  // Under wine, on a busy machine, cmd.exe now and then cannot be started
  // (-1) or cannot start a program that is there (9009, "not recognized"):
  // such a run is started once more.
  if (raw == -1 || raw == 9009) raw = ::_wsystem(wide(line).c_str());
  std::filesystem::current_path(cwd);
#else
  int raw = std::system(line.c_str());
#endif
  for (const auto& [name, value] : env) setenvvar(name, "");
  result r;
#ifdef _WIN32
  r.status = raw;
  r.out = untext(readfile(out));
  if (keeperr) r.err = untext(readfile(err));
#else
  // Death by a signal is reported as shells do it, so the number is the same whether the shell or
  // the program in its place was hit: SIGPIPE, 13, gives 141.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = readfile(out);
  if (keeperr) r.err = readfile(err);
#endif
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (keeperr) std::filesystem::remove(err);
  return r;
}

}  // namespace

// Leaves err empty; runall() is the one that captures it.
result run(const std::string& program, const std::vector<std::string>& args,
           const std::filesystem::path& dir, const std::string& input,
           const std::vector<std::pair<std::string, std::string>>& env) {
  return launch(program, args, dir, input, env, false);
}

result runall(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir, const std::string& input,
              const std::vector<std::pair<std::string, std::string>>& env) {
  return launch(program, args, dir, input, env, true);
}

#ifndef _WIN32
namespace {

// Whether every user may reach `p`: each folder on its way may be searched
// by others, and the file itself run by them.
bool reachablebyall(const std::filesystem::path& p) {
  std::error_code ec;
  auto full = std::filesystem::absolute(p, ec);
  if (ec) return false;
  if ((std::filesystem::status(full, ec).permissions() & std::filesystem::perms::others_exec) ==
      std::filesystem::perms::none)
    return false;
  for (auto d = full.parent_path(); !d.empty(); d = d.parent_path()) {
    auto st = std::filesystem::status(d, ec);
    if (ec || (st.permissions() & std::filesystem::perms::others_exec) == std::filesystem::perms::none) return false;
    // The parent of the root is the root itself, so the loop would not end without this.
    if (d == d.root_path()) break;
  }
  return true;
}

}  // namespace

// Gives a path that any user can run: the program itself, or a copy in a scratch folder when some
// folder above it is closed. Nothing is returned if the copy fails or cannot be reached either.
std::optional<std::string> reachable(const std::string& program) {
  // A bare name is looked up in PATH, the system's.
  if (program.find('/') == std::string::npos || reachablebyall(program)) return program;
  // One copy per program serves the whole process; scratch folders live that long.
  static std::vector<std::pair<std::string, std::string>> copies;
  for (const auto& [from, to] : copies)
    if (from == program) return to;
  namespace fs = std::filesystem;
  auto dir = scratch() / "bin";
  std::error_code ec;
  fs::create_directory(dir, ec);
  auto copy = dir / fs::path(program).filename();
  if (!ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  // Readable too: a tracer may not follow a program it could not read.
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  if (!ec) fs::permissions(dir.parent_path(), open, ec);
  if (!ec) fs::permissions(dir, open, ec);
  if (!ec) fs::permissions(copy, open, ec);
  // Checked again because the folders above the scratch folder, such as the temporary one, keep
  // their own permissions.
  if (ec || !reachablebyall(copy)) return std::nullopt;
  copies.emplace_back(program, copy.string());
  return copy.string();
}

// Makes root run the command as an unprivileged user, since root passes permission checks that
// others fail. Any other user gets the command back unchanged.
std::optional<command> asuser(command c) {
  if (::geteuid() != 0) return c;
  if (!std::filesystem::exists("/usr/bin/setpriv")) return std::nullopt;
  auto program = reachable(c.program);
  if (!program) return std::nullopt;
  c.program = *program;
  // The options come first, then the program, then the arguments it already had.
  c.args.insert(c.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", c.program});
  c.program = "/usr/bin/setpriv";
  return c;
}

std::optional<command> privatemounts(command c) {
  // Tried once per process. Plain -m needs privileges; -r adds a user namespace in which the
  // caller is mapped to root, which some systems forbid as well.
  static const char* const how = [] {
    if (std::system("unshare -m true >/dev/null 2>&1") == 0) return "-m";
    if (std::system("unshare -rm true >/dev/null 2>&1") == 0) return "-rm";
    return static_cast<const char*>(nullptr);
  }();
  if (how == nullptr) return std::nullopt;
  c.args.insert(c.args.begin(), {how, c.program});
  c.program = "unshare";
  return c;
}

// Limits the size of files the command writes, including the one that captures its output. An
// ignored signal stays ignored across exec, so without signalled a write past the limit fails with
// an error; with it, the default action of SIGXFSZ ends the program.
command sizelimited(command c, bool signalled, int blocks) {
  std::string script = std::string(signalled ? "" : "trap '' XFSZ; ") + "ulimit -f " + std::to_string(blocks) +
                       "; exec \"$0\" \"$@\"";
  // The first argument after the script becomes $0 and the rest $@, so names with blanks need no
  // further quoting.
  c.args.insert(c.args.begin(), {"-c", script, c.program});
  c.program = "/bin/sh";
  return c;
}

std::optional<command> ontwofilesystems(const std::string& program, const std::string& oldname,
                                        const std::string& newname) {
  // Two fresh file systems can give their first files the same inode number, leaving only the
  // device to tell them apart. Status 77 means the mounts failed, 78 that copying failed or the
  // numbers differ. The new file is copied out because the mounts vanish with the namespace, and
  // the program's own status is kept across that copy.
  const std::string script =
      "mkdir -p a b && { mount -t tmpfs t a && mount -t tmpfs t b; } 2>/dev/null || exit 77; "
      "cp \"$1\" a/\"$1\" && echo previous >b/\"$2\" && "
      "[ \"$(stat -c %i a/\"$1\")\" = \"$(stat -c %i b/\"$2\")\" ] || exit 78; "
      "\"$0\" a/\"$1\" b/\"$2\"; st=$?; cp b/\"$2\" \"$2\"; exit $st";
  return privatemounts({"/bin/sh", {"-c", script, program, oldname, newname}});
}

// Has strace deliver the signal at the given write call, counted from 1; sig is the name without
// SIG. The limit of 10 seconds of processor time ends a program that loops afterwards.
command signalledat(command c, const std::string& sig, int write) {
  std::string script = "ulimit -t 10; exec strace -o /dev/null -e inject=write:signal=SIG" + sig +
                       ":when=" + std::to_string(write) + " \"$0\" \"$@\"";
  c.args.insert(c.args.begin(), {"-c", script, c.program});
  c.program = "/bin/sh";
  return c;
}

command brokenpipe(command c) {
  // The reader is gone long before the program writes.
  c.args.insert(c.args.begin(), {"-c", "{ sleep 0.3; \"$0\" \"$@\"; echo $? >status; } | true", c.program});
  c.program = "/bin/sh";
  return c;
}

// True for a program that names a loader. The offsets are those of a 64-bit ELF header, whose 64
// bytes are checked to be there before any field is read.
bool dynamic(const std::string& program) {
  std::string elf = readfile(program);
  auto at = [&](std::size_t off, int size) {
    unsigned long v = 0;
    // Starts at the highest byte, so the value is read as little-endian.
    for (int i = size - 1; i >= 0; i--)
      v = v << 8 | static_cast<unsigned char>(elf[off + static_cast<std::size_t>(i)]);
    return v;
  };
  if (elf.size() < 64 || elf.compare(0, 4, "\177ELF") != 0) return false;
  unsigned long phoff = at(0x20, 8), phentsize = at(0x36, 2), phnum = at(0x38, 2);
  for (unsigned long i = 0; i < phnum; i++) {
    std::size_t ph = phoff + i * phentsize;
    if (ph + 4 <= elf.size() && at(ph, 4) == 3) return true;  // PT_INTERP
  }
  return false;
}

std::optional<std::string> strace() {
  // The leak checker of a sanitizer build stops a traced program: the
  // programs a test traces run without it.
  static const bool untracked = [] {
    // Options already set are kept and the new one is joined with a colon. The change lasts for
    // the process, so programs run later without a trace inherit it too.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    return true;
  }();
  (void)untracked;
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
      auto end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(at, end - at) + "/strace";
      at = end + 1;
      if (::access(candidate.c_str(), X_OK) != 0) continue;
      // A trace of `true`, written into a folder of its own.
      auto dir = scratch();
      std::string line = quote(candidate) + " -o " + quote((dir / "trace").string()) + " true >" +
                         quote((dir / "said").string()) + " 2>&1";
      // Finding the file is not enough, as tracing may be forbidden. The first executable strace
      // in PATH decides; later folders are not tried if it fails.
      if (std::system(line.c_str()) != 0 || readfile(dir / "trace").empty()) return std::nullopt;
      return candidate;
    }
    return std::nullopt;
  }();
  return found;
}

// Creates a character device with the same device number as an existing one. Nothing is returned
// if the model is no character device, if mknod is refused or if the node cannot be opened, and in
// that last case the node is removed again.
std::optional<std::filesystem::path> devicenode(const std::filesystem::path& dir, const std::string& name,
                                                const std::string& like) {
  struct stat st;
  if (::stat(like.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  auto node = dir / name;
  if (::mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) return std::nullopt;
  // A file system mounted nodev keeps the node from working.
  int fd = ::open(node.c_str(), O_WRONLY);
  if (fd < 0) {
    std::filesystem::remove(node);
    return std::nullopt;
  }
  ::close(fd);
  return node;
}

// The link is resolved by whichever process opens it, so a program writing to this name reaches
// its own standard output, not that of the test.
std::optional<std::filesystem::path> stdoutlink(const std::filesystem::path& dir, const std::string& name) {
  if (!std::filesystem::exists("/proc/self/fd/1")) return std::nullopt;
  auto link = dir / name;
  std::error_code failed;
  std::filesystem::create_symlink("/proc/self/fd/1", link, failed);
  if (failed) return std::nullopt;
  return link;
}
#endif

}  // namespace fx
