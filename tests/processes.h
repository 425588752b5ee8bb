// Test helpers for child processes on POSIX systems: output read as it
// comes, exit statuses, what /proc tells of processes, and a program run
// on a pseudo-terminal.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <filesystem>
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
