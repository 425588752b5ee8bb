// Times two commands against each other in interleaved runs.
//   pairs N FILE_A FILE_B -- COMMAND_A ... -- COMMAND_B ...
// Runs the pair N times, after one untimed warm-up pair; which command goes
// first alternates from pair to pair. FILE_A and FILE_B, the files the two
// commands write, are removed before every run so that each run creates its
// file anew. Each run's standard output and error go to /dev/null, and a run
// that fails stops the measurement. Prints the median time of each command
// and the median of the per-pair ratios A / B.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Wall-clock seconds for one run of `argv`, or a negative value on failure.
double timed(std::vector<char*>& argv, const char* removefirst) {
  if (::unlink(removefirst) != 0 && errno != ENOENT) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr const char* usagetext = "usage: pairs N FILE_A FILE_B -- COMMAND_A ... -- COMMAND_B ...\n";

int usage() {
  std::fputs(usagetext, stderr);
  return 2;
}

// A whole positive count, or -1.
int count(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 1 || v > 10000000) return -1;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usagetext, stdout);
    return 0;
  }
  if (argc < 8 || std::strcmp(argv[4], "--") != 0) return usage();
  int n = count(argv[1]);
  const char* file[2] = {argv[2], argv[3]};
  std::vector<char*> cmd[2];
  int which = 0;
  for (int i = 5; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0 && which == 0) {
      which = 1;
      continue;
    }
    cmd[which].push_back(argv[i]);
  }
  if (n < 1 || cmd[0].empty() || cmd[1].empty()) return usage();
  cmd[0].push_back(nullptr);
  cmd[1].push_back(nullptr);

  std::vector<double> t[2], ratio;
  for (int pair = -1; pair < n; pair++) {
    double got[2];
    for (int k = 0; k < 2; k++) {
      int c = (pair + k) & 1;  // alternate the order
      got[c] = timed(cmd[c], file[c]);
      if (got[c] < 0) {
        std::fprintf(stderr, "pairs: %s failed\n", cmd[c][0]);
        return 1;
      }
    }
    if (pair < 0) continue;  // warm-up
    t[0].push_back(got[0]);
    t[1].push_back(got[1]);
    ratio.push_back(got[0] / got[1]);
  }
  std::printf("pairs=%d median_a_us=%.1f median_b_us=%.1f median_ratio=%.3f\n", n,
              median(t[0]) * 1e6, median(t[1]) * 1e6, median(ratio));
  return 0;
}
