#include "options.h"

#include <algorithm>
#include <cstring>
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
        case optkey::null: o.null = spelled; break;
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
    switch (s.key) {
      case optkey::output: o.outdir = value; return true;
      case optkey::exclude: o.excludes.push_back(value); return true;
      case optkey::excludefrom: o.excludefrom.push_back(value); return true;
      case optkey::filesfrom: o.filesfrom = value; return true;
      default: break;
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
    if (o.asked == options::answer::run && o.recursive && o.names.empty() && o.filesfrom.empty()) {
      problem = "no NAME given";
      return 1;
    }
    if (o.asked == options::answer::run && o.recursive && !o.null.empty() && o.filesfrom.empty()) {
      problem = "option " + o.null + " needs --files-from";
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
  folderoptions fo{std::move(o.names), std::move(o.outdir), jobsof(o), o.dry, o.force, o.update, o.quiet, o.csv};
  for (const std::string& pattern : o.excludes) fo.excludes.push_back(exclusionof(pattern));
  return fo;
}

namespace {

// `name` as the list gives it: its "." parts and empty ones (a repeated or
// trailing separator) dropped; "." where nothing is left.
std::string listedname(std::string_view name) {
  // A root (and a drive) stays as it is, one separator for several.
  std::string to;
  if (isabsolute(name)) {
    std::size_t drive = name.size() >= 2 && name[1] == ':' ? 2 : 0;
    std::size_t seps = drive;
    while (seps < name.size() && isseparator(name[seps])) seps++;
    to.assign(name.substr(0, drive == seps ? drive : drive + 1));
    name.remove_prefix(seps);
  }
  const std::size_t root = to.size();
  for (std::size_t i = 0; i < name.size();) {
    std::size_t end = i;
    while (end < name.size() && !isseparator(name[end])) end++;
    std::string_view part = name.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (to.size() > root) to += '/';
    to.append(part);
  }
  return to.empty() ? "." : to;
}

// The entries of `text`: ended by `end` (the last may go without), a
// carriage return before a line feed dropped, empty ones skipped.
std::vector<std::string_view> entriesof(std::string_view text, char end) {
  std::vector<std::string_view> all;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t stop = text.find(end, i);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view e = text.substr(i, stop - i);
    if (end == '\n' && e.ends_with('\r')) e.remove_suffix(1);
    if (!e.empty()) all.push_back(e);
    i = stop + 1;
  }
  return all;
}

// The whole list `list`, or its problem said on standard error.
int readlist(std::string_view name, const std::string& list, std::string& text) {
  int err = 0;
  if (readwhole(list, text, err) == 0) return 0;
  errwrite(std::string(name) + ": cannot read " + list + ": " + std::strerror(err) + "\n");
  return 1;
}

}  // namespace

int readlists(std::string_view name, const options& o, folderoptions& fo) {
  for (const std::string& list : o.excludefrom) {
    std::string text;
    if (readlist(name, list, text) != 0) return 1;
    for (std::string_view line : entriesof(text, '\n'))
      if (line[0] != '#') fo.excludes.push_back(exclusionof(line));
  }
  if (o.filesfrom.empty()) return 0;
  std::string text;
  if (readlist(name, o.filesfrom, text) != 0) return 1;
  for (std::string_view e : entriesof(text, o.null.empty() ? '\n' : '\0')) fo.listed.push_back(listedname(e));
  return 0;
}

std::string folderusage(std::string_view name) {
  return "Usage: " + std::string(name) +
         " -r [-o DIR] [-j N] [-n] [-f] [-u] [-q] [--csv]\n"
         "       [--exclude=PATTERN]... [--exclude-from=FILE] [--files-from=FILE [-0]]\n"
         "       NAME...\n";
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
