#include "options.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "help.h"
#include "platform.h"

namespace {

// -j's value: a number from 1 to maxruns, or 0 when it is none.
int jobsvalue(std::string_view v) {
  if (v.empty() || v.size() > 3) return 0;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= maxruns ? n : 0;
}

// The option of a long name or a letter after a single '-'; none when the
// table has no such option.
const optionspec* bylong(std::string_view name) {
  for (const optionspec& s : optiontable)
    if (s.name == name) return &s;
  return nullptr;
}
const optionspec* byletter(char letter) {
  for (const optionspec& s : optiontable)
    if (s.letter != 0 && s.letter == letter) return &s;
  return nullptr;
}

// Reads the options and names in order.
struct reader {
  int argc;
  char** argv;
  options& o;
  std::string& problem;
  int i = 1;

  // One option, `spelled` as the user wrote it, its value written in its
  // own argument ("-oDIR", "--output=DIR") when `attached`. False on a problem.
  bool take(const optionspec& s, const std::string& spelled, const std::optional<std::string_view>& attached) {
    if (!s.valued) {
      if (attached) {
        problem = "option " + spelled + " takes no value";
        return false;
      }
      switch (s.key) {
        case optkey::help: o.asked = options::answer::help; break;
        case optkey::version: o.asked = options::answer::version; break;
        case optkey::recursive: o.recursive = true; break;
        case optkey::dry: o.dry = true; break;
        case optkey::force: o.force = true; break;
        case optkey::update: o.update = true; break;
        case optkey::quiet: o.quiet = true; break;
        case optkey::csv: o.csv = true; break;
        default: break;
      }
      if (s.folderonly && o.folderonly.empty()) o.folderonly = spelled;
      return true;
    }
    std::string value(attached ? *attached : i + 1 < argc ? std::string_view(argv[++i]) : std::string_view());
    if (s.folderonly && o.folderonly.empty()) o.folderonly = spelled;
    if (value.empty()) {
      problem = "option " + spelled + " needs a value";
      return false;
    }
    if (s.key == optkey::output) {
      o.outdir = value;
      return true;
    }
    o.jobs = jobsvalue(value);
    if (o.jobs == 0) problem = "option " + spelled + " takes a number from 1 to " + std::to_string(maxruns) + ", not " + value;
    return o.jobs != 0;
  }

  bool longoption(std::string_view a) {
    auto eq = a.find('=');
    std::string spelled(a.substr(0, eq));
    const optionspec* s = bylong(a.substr(2, eq == std::string_view::npos ? eq : eq - 2));
    if (s == nullptr) {
      problem = "unknown option " + spelled;
      return false;
    }
    auto attached = eq == std::string_view::npos ? std::nullopt : std::optional(a.substr(eq + 1));
    return take(*s, spelled, attached);
  }

  // Letters may be combined; one that takes a value takes the rest.
  bool letters(std::string_view a) {
    for (std::size_t k = 1; k < a.size() && o.asked == options::answer::run; k++) {
      std::string spelled = {'-', a[k]};
      const optionspec* s = byletter(a[k]);
      if (s == nullptr) {
        problem = "unknown option " + spelled;
        return false;
      }
      auto rest = s->valued && k + 1 < a.size() ? std::optional(a.substr(k + 1)) : std::nullopt;
      if (!take(*s, spelled, rest)) return false;
      if (s->valued) break;
    }
    return true;
  }

  int all() {
    bool onlynames = false;  // after "--"
    for (; i < argc && o.asked == options::answer::run; i++) {
      std::string_view a = argv[i];
      bool ok = true;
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

std::size_t jobsof(const options& o) {
  return static_cast<std::size_t>(o.jobs != 0 ? o.jobs : std::min(processors(), maxruns));
}

folderoptions folderof(options o) {
  return {std::move(o.names), std::move(o.outdir), jobsof(o), o.dry, o.force, o.update, o.quiet, o.csv};
}

std::string folderusage(std::string_view name) {
  return "Usage: " + std::string(name) + " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv] NAME...\n";
}

int refuse(const usage& u, const options& o, const std::string& problem) {
  std::string message = std::string(u.name) + ": " + problem + "\n";
  if (o.recursive) message += folderusage(u.name);
  else message = std::string(u.before) + message + std::string(u.single);
  // Standard output is kept for the table that --csv asks for.
  if (o.csv) noteconsole(errwrite(message));
  else conwrite(message);
  return 1;
}

bool askscsv(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--csv" || a.starts_with("--csv=")) return true;
  }
  return false;
}
