// The few services of the operating system that the two programs use:
// reading the command file, the console, the report device and the text
// command file. Everything else in the programs is plain computation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Called first thing in main. A standard descriptor that is closed is
// opened on the null device, so that no file of the program takes its
// place. The program's arguments become UTF-8:
// Windows passes main its arguments in the ANSI code page, which cannot hold
// every name, so they are taken again from the wide command line there;
// elsewhere they are the bytes given. On POSIX systems a write to a pipe
// whose reader has gone, or past the file size limit, then fails like any
// other write instead of ending the program without a word.
void startprogram(int& argc, char**& argv);

// Opens a file read-only, bytes exactly as stored. -1 when it cannot be
// opened; a folder is not a file and does not open.
int openin(const std::string& name);

// The open file `fd` and the file `name` (links followed) are one and the
// same existing regular file. Devices and pipes are never the same file.
bool samefile(int fd, const std::string& name);

// Reads until `buf` is full or the file ends: the count of bytes that
// arrived, or -1 when a read failed.
long readin(int fd, std::span<std::uint8_t> buf);

// One read of the system, at most `n` bytes: the count that arrived, 0 at
// the end of the file, -1 with the reason in errno.
long readsome(int fd, std::uint8_t* to, std::size_t n);

void closein(int fd);

// Console output, written at once so that it keeps its order with a report
// sent to the console: 0, or 1 when the write failed. The first failure of a
// write to standard output is remembered (see endprogram).
int conwrite(std::string_view text);

// The same for whole lines of a log: to a pipe or a device, in writes of
// whole lines that the system takes whole, so that a program ended by a
// signal meanwhile leaves the log at a line's end (a single line longer
// than a pipe takes at once excepted).
int conwritelines(std::string_view text);

// Remembers the failure of a write to standard output, the system's error
// then in errno, when `failed` is 1; returns `failed`.
int noteconsole(int failed);

// The exit status of a program that would end with `status`: 1 instead
// when a write to standard output failed, which is then named on standard
// error ("NAME: write error: REASON").
int endprogram(std::string_view name, int status);

// A message on standard error, for a program whose standard output failed
// or whose standard output holds only a table: 0, or 1 when the write
// failed.
int errwrite(std::string_view text);

// One line from the console without its line end; nothing when the input
// ends before a line begins (an empty line is a line).
std::optional<std::string> conread();

// The bytes of one line of standard input, without its line end: what
// conread takes when the console is no console but a file or a pipe.
std::optional<std::string> inputline();

// The report device: opened write-only, created when missing, bytes exactly
// as written. CON and NUL (any letter case, with or without a colon) are the
// console and the null device. A disk file is emptied only once it is known
// not to be the command file, and emptied again when the report could not be
// written whole; a device or a pipe is left as it is.
struct device {
  int fd = -1;
  bool console = false;
  bool regular = false;  // a disk file
  bool created = false;  // a file that this run created
  std::string path;      // the name it was opened by
  int slot = -1;         // the cleanup slot that empties it when a signal ends the program mid-report
};

// `name` is the device `dev` (upper case): any letter case, with or without
// a colon.
bool isdevice(std::string_view name, std::string_view dev);
bool isconsole(const std::string& name);
int opendev(device& dev, const std::string& name);  // 0, or 1 when it cannot be opened
int emptydev(device& dev);                          // 0, or 1 when a disk file cannot be emptied
int writedev(device& dev, std::string_view bytes);   // 0, or 1 when a write failed
void guarddev(device& dev);                          // the report begins: a signal that ends the program empties a disk file
int closedev(device& dev);                          // 0, or 1 when the close failed
void dropdev(device& dev);                          // a report not written whole: closed, a disk file emptied
void undodev(device& dev);                          // a report not begun: closed, a file this run created removed
bool isterminal(const device& dev);                 // a terminal, by whatever name

// A text file, its lines already ended in carriage return and line feed,
// stored byte for byte as it is given. A regular file is replaced only
// when the whole text has been stored; until then an existing file stays as
// it was, and on failure nothing of the new text is left behind. Written in
// place instead: a device or a pipe; the file standard output already
// writes to (through standard output, so that what follows it arrives
// after it); and a writable file that cannot be replaced: in a folder where
// no new file may be made, or one that the finished text cannot be renamed
// over (it is then copied into it).
//
// The text goes to a temporary file beside the target, named by the
// caller's stem and a serial of `serialsize` of `serialletters`, made new
// (never one that is there) and locked from the moment it is made until it
// has the target's name: a file of such a name that no one holds locked is
// one a run left behind.
constexpr std::string_view serialletters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t serialsize = 6;

struct placerules;

struct textfile {
  int fd = -1;
  bool borrowed = false;  // standard output's own descriptor: written, never closed
  int dirfd = -1;         // the open folder `target` and `temp` are names in; -1: they are paths
  std::string dirpath;    // what goes before a temporary file's name: its folder, for a path
  std::string target;     // the file that is replaced, links resolved
  std::string temp;       // the file being written, empty when written directly
  bool replace = true;    // what is in the target's place is replaced; otherwise one that appears is kept
  bool appeared = false;  // kept: a file in the target's place was not replaced, and `kept` tells why
  int kept = 0;           // the rules' reason for keeping it (1 without rules)
  const placerules* rules = nullptr;  // what may be replaced at the rename; none: what `replace` says
  int slot = -1;          // the cleanup slot that removes or empties it when a signal ends the program
};

// The temporary file's stem for the target `out` (its last part), from the caller.
using stemfor = std::string (*)(std::string_view out);

int opentext(textfile& tf, const std::string& name, stemfor stem);  // 0, or 1 when it cannot be created
int writetext(textfile& tf, std::string_view text);    // 0, or 1 when a write failed
int closetext(textfile& tf);                           // 0, or 1 when storing failed
void droptext(textfile& tf);                           // gives up, removing the partial file

// Where the folder mode stores one output: a name in an open folder, no
// link followed. The text goes to a temporary file beside it, renamed into
// place when whole; what stands in the output's place at that moment is
// replaced only as `rules` allow.
struct outspot {
  int dirfd = -1;
  std::string name;
  std::string stem;            // the temporary file's name but its serial
  bool replace = false;        // something was there before: an exchange puts the output in place
  bool keepmode = false;       // the replaced file's owner and access bits go to the new one
  unsigned mode = 0, uid = 0, gid = 0;
  const placerules* rules = nullptr;
  std::vector<std::string> leftovers;  // names of temporary files of this output a run may have left behind
};

int opentextat(textfile& tf, const outspot& spot);  // 0, or 1 when it cannot be created, the reason in errno

// Removes the file `name` in the folder `dirfd`, a temporary file that a run
// left behind: only a regular file, never through a link, that no live run
// holds locked and that `rules` let go; the file examined is the one removed.
// The folder mode finds such names in the listings it makes anyway.
void removeleftover(int dirfd, const std::string& name, const placerules* rules);

// Files that may be written at once, each holding a cleanup slot: a signal
// that ends the program first removes each one's temporary file, and
// empties a report or a text written in place that is not yet whole.
constexpr int cleanupslots = 256;

// From now on SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows)
// do not end the program: stopasked() then tells the signal, for the
// program to stop by itself once the runs in flight are done.
void stopgently();
int stopasked();

// A wake-up for the thread that writes a folder run's log: another thread
// gives one with wakelog(), and a stop asked for gives one too, so that the
// log learns of it without looking again and again. waitlog waits for one
// (or for a signal's handler to have run), at most `ms` milliseconds where
// `ms` is not negative. Call stopgently() before either.
void wakelog();
void waitlog(int ms);

// The stop signals reach the threads that call this only through
// stopasked(): they go to the thread that writes the log, whose write is
// then given up when nothing reads it.
void quietthread();

// The file system as the folder mode walks it.

// The separator of the parts of a path the programs make.
#ifdef _WIN32
constexpr char pathsep = '\\';
#else
constexpr char pathsep = '/';
#endif
bool isseparator(char c);

// What `name` is, a link followed when `follow`: none, a regular file, a
// folder, a symbolic link (not followed), something else (a device, a
// pipe), or unknown when it cannot be examined but may exist, so that it is
// never taken for missing and written over.
enum class filekind { none, file, folder, link, other, unknown };
filekind kindof(const std::string& name, bool follow);

// Folders held open, for the folder mode: what is found and made below a
// folder is named relative to it, and no link below the folders named on
// the command line is followed.

// What an entry of a folder is, examined without following a link.
struct fileinfo {
  filekind kind = filekind::none;
  long long size = 0;
  std::int64_t mtime = 0;              // nanoseconds
  std::uint64_t dev = 0, ino = 0;
  unsigned mode = 0, uid = 0, gid = 0;
};

// What a folder run may do with the files in an output's place, the
// caller's judgement on what the system finds there.
struct placerules {
  const void* ctx = nullptr;
  // The file `name` in `dirfd`, which `info` describes (no link followed),
  // may be replaced by the output: 0; otherwise the caller's reason (not 0)
  // for keeping it.
  int (*judge)(const void* ctx, int dirfd, const std::string& name, const fileinfo& info) = nullptr;
  // The open regular file `fd`, which `info` describes, locked by this
  // run, may be removed as a leftover.
  bool (*removable)(const void* ctx, int fd, const fileinfo& info) = nullptr;
};

// One entry of a folder listing.
struct direntry {
  std::string name;
  filekind kind;
  std::uint64_t ino;
};

// Opens the folder `name` in the folder `dirfd` (-1: a path, links in it
// followed when `follow`); below, a link is never followed. Its descriptor,
// or -1 with the reason in errno.
int openfolder(int dirfd, const std::string& name, bool follow);
void closefolder(int fd);

// Opens the folder that holds the open folder `fd` (its "..").
int openparent(int fd);

// Makes the folder `name` in `dirfd`: 0 when it is made or a folder of that
// name is there, 1 otherwise.
int makefolderat(int dirfd, const std::string& name);

// The entries of the open folder `fd` (not "." and ".."); 1 when it cannot be read.
int listfolderat(int fd, std::vector<direntry>& entries);

// Examines `name` in `dirfd` (-1: a path), a link not followed unless
// `follow`, or the open file `dirfd` when `name` is empty. 0, or 1 when it
// cannot be examined (kind unknown).
int examineat(int dirfd, const std::string& name, fileinfo& info, bool follow = false);

// Opens the command file `name` in `dirfd` to be read: never through a
// link, and without waiting, so that no pipe or device blocks the run;
// only a regular file is kept open. A name given on the command line
// (`follow`) is followed as given. Its descriptor, or -1 with `info`
// telling what is there (kind unknown when nothing could be told).
int openinat(int dirfd, const std::string& name, fileinfo& info, bool follow = false);

// Reads the first bytes of the regular file `name` in `dirfd` (-1: a
// path), opened as openinat opens it, a link followed only when `follow`:
// the count read, or -1 when it is no regular file or cannot be read.
long readstartat(int dirfd, const std::string& name, std::span<std::uint8_t> buf, bool follow = false);

// The last call that failed did for want of descriptors (EMFILE, ENFILE).
bool outoffds();

// `name` is longer than a name in the folder `dirfd` may be (-1 or -2: a
// folder not open, whose file system is not known).
bool nametoolong(int dirfd, const std::string& name);

// The path that `path` leads to, every link in it followed; "" where it
// cannot be told.
std::string resolvedpath(const std::string& path);

// Waits a little for a descriptor that another thread may give back.
void pausebriefly();

// The descriptors a process may hold at most.
long fdlimit();

// Each thread's heap grows by `bytes` at least each time it grows: growing
// it a page at a time takes the process's memory map for every page, which
// stops the page faults of every other thread.
void heapstep(std::size_t bytes);

// Makes the process's table of descriptors hold `n` of them now, while the
// process has one thread: grown later, with threads, the table is swapped
// only once every processor has passed a point where none reads it (tens
// of milliseconds on some machines, each time it doubles), and every thread
// that opens a file waits meanwhile.
void descriptorroom(long n);

// The open folder `fd` lies on a file system held in memory, where files
// are made and renamed without a journal to wait for.
bool inmemory(int fd);

// A key that every name of one folder shares: its device and inode where
// the system tells them, otherwise its whole path resolved (`path`).
std::string folderkey(std::uint64_t dev, std::uint64_t ino, const std::string& path);

// Names of entries compared as the file system compares them: byte for
// byte, or on Windows in any letter case.
int comparenames(std::string_view a, std::string_view b);
inline bool samename(std::string_view a, std::string_view b) { return comparenames(a, b) == 0; }
std::size_t namehash(std::string_view name);  // the same for names that compare the same

// The folder part of `path`: its last part and the separators before it
// dropped ("" for a bare name).
std::string parentof(const std::string& path);

// `path` begins at the top of a file system (or, on Windows, names a
// drive), not in the current folder.
bool isabsolute(std::string_view path);

// Reads the whole file `name` (standard input for "-"; a pipe is read to
// its end) into `to`: 0, or 1 with the system's reason in `err`.
int readwhole(const std::string& name, std::string& to, int& err);

// Makes the folder `dir` and those above it that are missing. 0, or 1.
int makefolders(const std::string& dir);

// What makefolders would find: 0 when `dir` is a folder or could be made,
// 1 when a part of its path is there and is no folder (a link that leads
// nowhere, or a name that cannot be examined).
int canmakefolders(const std::string& dir);

// Makes the one folder `dir`, whose parent is there: true when it is made
// or something of that name is there already (each system's own call).
bool makefolder(const std::string& dir);

// Standard error is a terminal: the folder mode shows its progress there.
bool errterminal();

// Standard output is a terminal.
bool outterminal();

// Ends the program by the stop signal that stopasked() tells, its default
// action restored, so that a calling shell sees the program stopped by it;
// returns when there was none (or where a signal cannot end a program so).
void endbysignal();

// Threads started from now on get stacks of `bytes` where the system lets
// a program choose: the folder mode's threads need little, and a small
// address space then holds many of them.
void threadstacks(std::size_t bytes);

// The number of processors, at least 1.
int processors();
