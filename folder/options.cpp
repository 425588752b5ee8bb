/*
 * Turns the command line into an `options` value in one pass from left to right, and words the
 * refusal when that fails. `readoptions` sets a `reader` over the caller's own result and problem
 * text; its loop sends each argument to the names, to `longoption` or to `letters`, and both of
 * these hand what they recognise to `take`. The index `i` is shared, since `take` moves it on when
 * a value stands in the next argument. Once `asked` is no longer `run` the reading stops, so a
 * mistake further along is not reported.
 */
#include "options.h"

#include <optional>
#include <utility>

#include "help.h"
#include "platform.h"

namespace {

// -j's value: a number from 1 to maxruns, or 0 when it is none.
int jobsof(std::string_view v) {
  // Three digits at most keep `n` within 999, so the sum below cannot overflow; "007" gives 7,
  // "0012" is refused.
  if (v.empty() || v.size() > 3) return 0;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= maxruns ? n : 0;
}

// The letter of a long option, or 0 for none.
char letterof(std::string_view name) {
  constexpr std::pair<std::string_view, char> longs[] = {
      {"help", 'h'},    {"version", 'V'}, {"recursive", 'r'}, {"output", 'o'}, {"jobs", 'j'},
      {"dry-run", 'n'}, {"force", 'f'},   {"update", 'u'},    {"quiet", 'q'}};
  for (auto [word, letter] : longs)
    if (word == name) return letter;
  return 0;
}

// The letters that may be written after a single '-'; 'V' is --version's
// own and has no short form.
constexpr std::string_view shortletters = "hrojnfuq";

bool valued(char letter) { return letter == 'o' || letter == 'j'; }

// Reads the options and names in order.
struct reader {
  int argc;
  char** argv;
  options& o;
  std::string& problem;
  int i = 1;

  // One option, `spelled` as the user wrote it, its value written in its
  // own argument ("-oDIR", "--output=DIR") when `attached`. False on a problem.
  bool take(char letter, const std::string& spelled, const std::optional<std::string_view>& attached) {
    if (!valued(letter)) {
      if (attached) {
        problem = "option " + spelled + " takes no value";
        return false;
      }
      switch (letter) {
        // These three return before `folderonly` is set, as they are not options that need -r
        // beside them.
        case 'h': o.asked = options::answer::help; return true;
        case 'V': o.asked = options::answer::version; return true;
        case 'r': o.recursive = true; return true;
        case 'n': o.dry = true; break;
        case 'f': o.force = true; break;
        case 'u': o.update = true; break;
        case 'q': o.quiet = true; break;
      }
      if (o.folderonly.empty()) o.folderonly = spelled;
      return true;
    }
    // The step to the next argument leaves `i` on the value, and the loop in `all` then goes past
    // it. An attached value that is empty, as in "--output=", is refused below and never replaced
    // by the next argument.
    std::string value(attached ? *attached : i + 1 < argc ? std::string_view(argv[++i]) : std::string_view());
    if (o.folderonly.empty()) o.folderonly = spelled;
    if (value.empty()) {
      problem = "option " + spelled + " needs a value";
      return false;
    }
    if (letter == 'o') {
      o.outdir = value;
      return true;
    }
    o.jobs = jobsof(value);
    if (o.jobs == 0) problem = "option " + spelled + " takes a number from 1 to " + std::to_string(maxruns) + ", not " + value;
    return o.jobs != 0;
  }

  bool longoption(std::string_view a) {
    auto eq = a.find('=');
    std::string spelled(a.substr(0, eq));
    // For "--jobs=4" `eq` is 6, so 4 characters from the third give "jobs"; without '=' the rest
    // of the argument is the name.
    char letter = letterof(a.substr(2, eq == std::string_view::npos ? eq : eq - 2));
    if (letter == 0) {
      problem = "unknown option " + spelled;
      return false;
    }
    auto attached = eq == std::string_view::npos ? std::nullopt : std::optional(a.substr(eq + 1));
    return take(letter, spelled, attached);
  }

  // Letters may be combined; one that takes a value takes the rest.
  bool letters(std::string_view a) {
    for (std::size_t k = 1; k < a.size() && o.asked == options::answer::run; k++) {
      std::string spelled = {'-', a[k]};
      // Checked before `take`, whose switch would let an unknown letter through as a folder
      // option, and would accept 'V'.
      if (shortletters.find(a[k]) == std::string_view::npos) {
        problem = "unknown option " + spelled;
        return false;
      }
      // "-nj4" gives -j the value "4"; in "-nj 4" nothing is left, so `take` reads the next
      // argument.
      auto rest = valued(a[k]) && k + 1 < a.size() ? std::optional(a.substr(k + 1)) : std::nullopt;
      if (!take(a[k], spelled, rest)) return false;
      if (valued(a[k])) break;
    }
    return true;
  }

  int all() {
    bool onlynames = false;  // after "--"
    for (; i < argc && o.asked == options::answer::run; i++) {
      std::string_view a = argv[i];
      bool ok = true;
      // A lone "-" and an empty argument are names too.
      if (onlynames || a.size() < 2 || a[0] != '-') {
        if (!onlynames && ishelp(a)) o.asked = options::answer::help;  // "/?" on Windows
        else o.names.emplace_back(a);
      } else if (a == "--") {
        onlynames = true;
      } else if (a.starts_with("--")) {
        ok = longoption(a);
      } else {
        ok = letters(a);
      }
      if (!ok) return 1;
    }
    if (o.asked == options::answer::run && o.recursive && o.names.empty()) {
      problem = "no NAME given";
      return 1;
    }
    return 0;
  }
};

}  // namespace

int readoptions(int argc, char** argv, options& o, std::string& problem) {
  return reader{argc, argv, o, problem}.all();
}

std::string folderusage(std::string_view name) {
  return "Usage: " + std::string(name) + " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] NAME...\n";
}

int refuse(const usage& u, const options& o, const std::string& problem) {
  std::string message = std::string(u.name) + ": " + problem + "\n";
  if (o.recursive) message += folderusage(u.name);
  else message = std::string(u.before) + message + std::string(u.single);
  conwrite(message);
  return 1;
}
