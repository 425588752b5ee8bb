// Test fixtures: binary command files assembled from readable fields, and a
// runner for the built programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fx {

// Header values; a length left unset is the length of its text, a count left
// unset is the number of records or constant bytes given.
struct header {
  std::int32_t fileskip = 0;
  std::int16_t blockskip = 0;
  std::uint16_t blocksize = 0;
  std::int16_t reclen = 80;
  std::int16_t typein = 1;
  std::int16_t typeout = 1;
  std::int16_t dosblk = 0;
  std::optional<std::int16_t> maxcmd = {};
  std::optional<std::int16_t> dlmlen = {}, odlmlen = {}, oeoflen = {};
  std::int16_t spanned = 0;
  std::int16_t blocked = 0;
  std::optional<std::int16_t> stringoff = {};
  std::uint16_t odelimit = 0;
  std::int16_t oblocksize = 0;
  std::int16_t oblocked = 0;
  std::int16_t ospanned = 0;
  std::int16_t select = 0;
  std::int16_t delete_ = 0;
  std::uint8_t rectype = 0;
  std::uint8_t orectype = 0;
  // Delimiter texts, up to 10 bytes each.
  std::string dlmtxt = {}, odlmtxt = {}, oeoftxt = {}, fdpretext = {}, fdsuftext = {}, fdseptext = {};
  std::optional<std::int16_t> fdprelen = {}, fdsuflen = {}, fdseplen = {};
};

struct record {
  std::uint8_t func = 0;
  std::uint8_t intype = 0;
  std::int16_t inloc = 0;
  std::int16_t inlen = 0;
  std::uint8_t pad = 0;
  std::uint8_t outype = 0;
  std::int16_t outlen = 0;
};

struct cmdfile {
  header h = {};
  std::string consts = {};  // the constant area
  std::vector<record> recs = {};
  std::string tail = {};  // bytes after the last record
};

std::vector<std::uint8_t> build(const cmdfile& f);

// Bytes as a string, to compare with file contents.
std::string str(const std::vector<std::uint8_t>& bytes);

// A numeric constant: sign byte, then fifteen digit bytes of `digits`,
// right-aligned and zero-filled.
std::string numeric(bool negative, const std::string& digits);

// A file whose report and text are many times the room a part of them is
// rendered in: 1000 Inserts of constants of 1 to 1000 bytes, every third
// one shown in hexadecimal. Its constant area holds byte 'a' + i % 26 at i.
cmdfile longconstants();

// A report line of 79 columns: blanks, and each text at its column.
std::string cleared(std::initializer_list<std::pair<int, std::string>> texts);

// One Pack of input bytes 5 to 9 into output bytes 1 to 3, no output
// description; its text command file, and its report under the name `shown`.
cmdfile packfile();
extern const std::string packtext;
std::string packreport(const std::string& shown);

// A fresh, empty folder for one test.
std::filesystem::path scratch();

// The names in a folder, as UTF-8, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir);

// What the programs say, word for word.
inline const std::string banner = "\nPrint Data Conversion Command file [version 3.10]\n\n";
inline const std::string askout = "Enter output device name: ";
inline const std::string askcmd = "Enter command file name: ";
inline const std::string converted = "\nCommand file converted\n";

// cmdprint's environment: CHAINED set, or left out.
inline const std::vector<std::pair<std::string, std::string>> chained = {{"CHAINED", "1"}};
inline const std::vector<std::pair<std::string, std::string>> unchained = {{"CHAINED", ""}};

// A path with '/' between its parts as a folder run's log shows it: a
// backslash, the separator on Windows, is written as two there, as every
// backslash is.
std::string logged(std::string s);

void writefile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
void writefile(const std::filesystem::path& p, const std::string& bytes);
std::string readfile(const std::filesystem::path& p);

struct result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error, kept by runall only
};

// Runs a program in `dir` with `args`, standard input from `input`, and the
// environment variables of `env` set (an empty value: unset).
result run(const std::string& program, const std::vector<std::string>& args,
           const std::filesystem::path& dir, const std::string& input = "",
           const std::vector<std::pair<std::string, std::string>>& env = {});

// As run, standard error kept in `err` instead of passed on.
result runall(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir, const std::string& input = "",
              const std::vector<std::pair<std::string, std::string>>& env = {});

#ifndef _WIN32
struct command {
  std::string program;
  std::vector<std::string> args;
};

// `program` where every user may run it: itself when it is a bare name
// (looked up in PATH) or every folder on its way may be searched by others,
// else a copy in a folder of the tests' own
// (the checkout may lie where only its owner may go); nothing when no such
// copy can be made here.
std::optional<std::string> reachable(const std::string& program);

// The command as an ordinary user when the tests run as the superuser, whom
// file permissions do not bind, its program run from where that user may
// reach it (a program it runs in turn is the caller's to pass through
// reachable); nothing when that cannot be done here.
std::optional<command> asuser(command c);

// Why asuser gave nothing.
inline const std::string nouser =
    "cannot run as an ordinary user here (no setpriv, or no folder that user may enter)";

// The command in a mount namespace of its own, where what it mounts
// touches no other process; nothing when no such namespace may be made here
// (no unshare, or neither the superuser nor user namespaces allowed).
std::optional<command> privatemounts(command c);

// `program a/OLD b/NEW` in a mount namespace of its own, where a and b are
// two fresh file systems in memory, a/OLD a copy of OLD and b/NEW a file of
// its own, whose inode numbers are the same; NEW afterwards a copy of b/NEW.
// Nothing when no such namespace may be made here. The run ends with status
// 77 where mounts are refused, 78 where the two numbers differ.
std::optional<command> ontwofilesystems(const std::string& program, const std::string& oldname,
                                        const std::string& newname);

// The command with every file it writes cut off after `blocks` times 512
// bytes, as on a disk that fills up. The signal for it is ignored, or with
// `signalled` left to its default action, which would end a program that
// does not ignore it.
command sizelimited(command c, bool signalled = false, int blocks = 1);

// The command with the signal SIG`sig` sent to it at its `write`th write (by
// strace, which must be there). A CPU time limit ends a handler that would
// raise the signal again and again.
command signalledat(command c, const std::string& sig, int write);

// The command with its standard output, and /dev/stdout, a pipe that no one
// reads any more; its exit status is written to the file `status`.
command brokenpipe(command c);

// Whether `program` is linked dynamically (it names a program interpreter,
// as a sanitizer build does): its loader and runtimes make system calls of
// their own before and after main.
bool dynamic(const std::string& program);

// The path of strace when it is installed and may trace programs here
// (ptrace permitted); nothing otherwise.
std::optional<std::string> strace();

// A character device node `dir`/`name` of the test's own, the same device
// as `like` (e.g. /dev/full), so that a test writes to no device node of
// the machine by its name; nothing when no node may be made here.
std::optional<std::filesystem::path> devicenode(const std::filesystem::path& dir, const std::string& name,
                                                const std::string& like);

// A name `dir`/`name` of the test's own for the standard output of whoever
// opens it (a link to /proc/self/fd/1), so that no test names the
// machine's /dev/stdout; nothing where the system has no such link.
std::optional<std::filesystem::path> stdoutlink(const std::filesystem::path& dir, const std::string& name);
#endif

}  // namespace fx
