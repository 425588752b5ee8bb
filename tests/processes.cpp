/*
 * Runs a program on a pseudo-terminal and reads from /proc which children a process has and
 * whether its threads are stopped. spawnonterminal yields a pid and a master descriptor;
 * endonterminal takes both, collects the output through drain, reaps the child and closes the
 * descriptor. statusof turns the raw wait status into one number.
 */
#include "processes.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "fixture.h"

namespace fx {

// False means no more can come: end of file, or an error such as the EIO Linux gives once the
// terminal's other side is closed. A timeout counts as true, so a looping caller needs its own way
// to stop.
bool drain(int fd, std::string& into, int ms) {
  pollfd pf{fd, POLLIN, 0};
  if (::poll(&pf, 1, ms) <= 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Exit 3 gives 3; death by signal 9 gives 137, as in a shell.
int statusof(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

std::string procfile(const std::filesystem::path& p) {
  try {
    return readfile(p);
  } catch (const std::exception&) {
    return "";
  }
}

std::vector<pid_t> childrenof(pid_t pid) {
  std::vector<pid_t> kids;
  std::string p = std::to_string(pid);
  std::string list = procfile("/proc/" + p + "/task/" + p + "/children");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t used = 0;
    try {
      kids.push_back(static_cast<pid_t>(std::stol(list.substr(at), &used)));
    } catch (const std::exception&) {
      break;
    }
    // Skips the number and the space after it: "12 345 " is read at 0 and 3, ending at 7.
    at += used + 1;
  }
  return kids;
}

std::pair<int, int> stoppedthreads(pid_t pid) {
  int stopped = 0, all = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string stat = procfile(t.path() / "stat");
    // The name may itself hold parentheses, so the last one ends it: in "7 (a) b) t" that is index
    // 7, the state index 9.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    all++;
    stopped += stat[close + 2] == 't' || stat[close + 2] == 'T';
  }
  return {stopped, all};
}

bool allstopped(pid_t pid) {
  auto [stopped, all] = stoppedthreads(pid);
  return all > 0 && stopped == all;
}

bool stoppedbysignal(pid_t pid, const std::filesystem::path& trace) {
  return allstopped(pid) && procfile(trace).find("--- stopped by SIG") != std::string::npos;
}

std::filesystem::path tracefile(const std::vector<std::string>& options) {
  auto o = std::find(options.begin(), options.end(), "-o");
  return o != options.end() && o + 1 != options.end() ? std::filesystem::path(*(o + 1)) : std::filesystem::path();
}

pid_t spawnonterminal(std::vector<std::string> words, const std::filesystem::path& dir, int& master,
                      const std::optional<std::filesystem::path>& out, bool raw) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string where = dir.string(), outname = out ? out->string() : "";
  termios settings{};
  ::cfmakeraw(&settings);
  master = -1;
  pid_t pid = ::forkpty(&master, nullptr, raw ? &settings : nullptr, nullptr);
  if (pid == 0) {
    // Opened before the chdir, so a relative name resolves in the caller's folder.
    if (out) {
      int fd = ::open(outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 1);
    }
    if (::chdir(where.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid < 0 ? -1 : pid;
}

int endonterminal(pid_t pid, int master, std::string& shown) {
  int raw = 0;
  bool ended = false;
  for (;;) {
    std::size_t had = shown.size();
    if (!drain(master, shown, 200)) break;
    // Output can outlast the child, so reading goes on after the reaping until a pass adds
    // nothing.
    if (ended && shown.size() == had) break;
    ended = ended || ::waitpid(pid, &raw, WNOHANG) == pid;
  }
  if (!ended) ::waitpid(pid, &raw, 0);
  ::close(master);
  return raw;
}

}  // namespace fx
#endif
