// Test helpers for child processes on POSIX systems: output read as it
// comes, exit statuses, what /proc tells of processes, a program started
// as a user's shell leaves it, a program stopped or held under strace at
// a chosen call and let go again, and a program run on a pseudo-terminal.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fx {

// What arrived on `fd` within `ms` milliseconds (nothing when nothing did);
// false at its end.
bool drain(int fd, std::string& into, int ms);

// An exit status as waitpid gives it, as a shell tells it: the exit code,
// or 128 and the number of the signal that ended the process.
int statusof(int raw);

// A file of /proc, or "" when the process or thread it tells of is gone
// (reading then fails, and the stream throws).
std::string procfile(const std::filesystem::path& p);

// The process ids of the children of `pid`, as /proc tells them.
std::vector<pid_t> childrenof(pid_t pid);

// The threads of `pid` that are stopped (by a signal or by their tracer),
// and all of them, as /proc tells it; a thread that ends meanwhile is not
// counted.
std::pair<int, int> stoppedthreads(pid_t pid);

// Every thread of `pid` is stopped (and it has one at least).
bool allstopped(pid_t pid);

// Every thread of `pid`, run under strace with `-o trace`, is stopped, and
// the trace tells that a signal stopped it: a thread that waits on its
// tracer at a call (for an instant at every call, and for as long as the
// tracer waits for a processor on a loaded machine) looks stopped too, but
// is not yet where the signal was injected.
bool stoppedbysignal(pid_t pid, const std::filesystem::path& trace);

// The file strace writes its trace to, as its `options` name it with -o;
// empty when they name none.
std::filesystem::path tracefile(const std::vector<std::string>& options);

// Why a test that holds the programs under strace cannot run here, or
// nothing: its counts of calls and the calls it holds are those of the
// programs' static build.
std::optional<std::string> cannottrace();

// Why a test that needs strace alone cannot run here.
inline const std::string nostrace = "no strace, or it may not trace here (apt-get install strace)";

// Whether the process `pid` has ended (a zombie, or gone).
bool ended(pid_t pid);

// The last of the line of first children below `pid`, or `pid` itself when
// it has none: a program under strace (run by a shell or not) is the
// tracer's child, or its child's.
pid_t lastchild(pid_t pid);

// Runs `words` in `dir`, standard input an empty file beside `err`,
// standard output the descriptor `out`, standard error into the file
// `err`, in a process group of its own when `group`. Every signal that ends
// a program is at its default action and unblocked, as a user's shell
// leaves them, but those of `ignored`, ignored from the start (as nohup
// does); no core file is written. Returns its process id.
pid_t spawn(std::vector<std::string> words, const std::filesystem::path& dir, int out,
            const std::filesystem::path& err, bool group = false, const std::vector<int>& ignored = {});

// strace's options that stop the traced program whole (SIGSTOP) as one of
// its threads makes its `when`th call `call` (on the file `name` alone,
// when one is given), following every thread, the trace written to
// `trace`: the call is made, then the program stands still until SIGCONT.
std::vector<std::string> stopat(const std::filesystem::path& trace, const std::string& call,
                                const std::string& name = "", int when = 1);

// The same options, but they hold the thread at the entry of its `when`th
// of `calls` (a list, "renameat,renameat2"), for longer than any wait in
// a test, while the other threads go on.
std::vector<std::string> holdat(const std::filesystem::path& trace, const std::string& calls,
                                const std::string& name = "", int when = 1);

// A program run under strace: the tracer (or a shell that runs it) is a
// child of this process, the program below it; the program's standard
// output comes through a pipe, read into `log` as it comes.
struct traced {
  pid_t tracer = -1;
  int out = -1;
  std::string log;
  bool open = true;    // out not yet at its end
  bool ended = false;  // the tracer has ended, with `status` as waitpid gives it
  int status = 0;
  std::filesystem::path trace;  // strace's -o
};

// Starts strace with `options` on `words` in `dir` as spawn() does,
// standard error into `err`; tracer -1 when it cannot be started.
traced starttraced(const std::vector<std::string>& options, const std::vector<std::string>& words,
                   const std::filesystem::path& dir, const std::filesystem::path& err,
                   const std::vector<int>& ignored = {});

// The traced program once `ready` holds of it, seen so on five looks in a
// row (a thread stops for an instant at each call it makes under the
// tracer); -1 when the run ended first. Its standard output is read
// meanwhile, so that it never waits on a full pipe.
pid_t when(traced& t, const std::function<bool(pid_t)>& ready);

// The traced program once it is stopped whole by the signal strace injects.
pid_t whenstopped(traced& t);

// The traced program once `threads` of its threads at least are held (at
// the call strace delays) and `ready` holds.
pid_t whenheld(traced& t, const std::function<bool()>& ready, int threads = 1);

// Lets the traced run go on to its end, reads its standard output to the
// end, and returns its status as waitpid gives it. `resume`: the program
// is sent SIGCONT whenever it stops whole again (another thread met the
// call that stops it).
int finish(traced& t, bool resume = false);

// How the held program `pid` ended, sent a signal that ends it, as waitpid
// gives it: strace keeps the threads it holds until their hold ends, long
// after the program has ended, so the status is read from the ended
// program's /proc entry (its exit_code, the 52nd field), and strace is then
// ended. -1 when it cannot be told.
int heldend(traced& t, pid_t pid);

// Lets a held program go on by ending strace (which lets go of it), and
// reads its standard output to the end; returns it.
std::string release(traced& t);

// Runs `words` in `dir` on a new pseudo-terminal, whose end this process
// holds in `master`: its standard input and error the terminal's, its
// standard output the file `out` when one is given, else the terminal
// too. `raw`: the terminal passes the bytes as written, no carriage return
// added before each line feed. Returns its process id, or -1 when no
// pseudo-terminal can be had.
pid_t spawnonterminal(std::vector<std::string> words, const std::filesystem::path& dir, int& master,
                      const std::optional<std::filesystem::path>& out = std::nullopt, bool raw = false);

// Reads what the program `pid` on the terminal `master` shows into `shown`
// until it has ended and nothing more arrives, then closes `master`, and
// returns the program's status as waitpid gives it. The terminal's end
// gives EIO once the program has gone and every copy of it is closed; a
// system that never says so is waited for until nothing more arrives.
int endonterminal(pid_t pid, int master, std::string& shown);

}  // namespace fx
#endif
