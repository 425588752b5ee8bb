// --help and --version of both programs.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "options.h"
#include "platform.h"

// Prints the help or the version that `asked` names on standard output:
// 0, or 1 when it could not be written. Each program defines it with its
// own text.
int helpcmd(options::answer asked);

// The spellings of the help that are no option: "/?" on Windows.
inline bool ishelp(std::string_view arg) {
#ifdef _WIN32
  if (arg == "/?") return true;
#endif
  return arg == "--help" || arg == "-h";
}

// The folder mode's options in the help: each spelling, and what it does
// over one line or more, shown in one column.
struct helpline {
  std::string_view spelled;
  std::string_view what;  // lines after the first begin with '\n'
};
inline std::string helpoptions(std::string_view jobs) {
  const helpline lines[] = {
      {"  -r, --recursive", "the folder mode"},
      {"  -o, --output DIR", "the outputs under DIR, in the folders below NAME\nthat hold their command files"},
      {"  -j, --jobs N", jobs},
      {"  -n, --dry-run", "load and check every file, and write nothing"},
      {"  -f, --force", "replace outputs that exist, which are skipped\notherwise"},
      {"  -u, --update", "replace outputs older than their command files"},
      {"  -q, --quiet", "no progress line on standard error"},
      {"      --csv", "the log as a table: a row per command file"},
      {"      --exclude=PATTERN", "leave out the files and folders that PATTERN\nmatches (by name, or by path below NAME)"},
      {"      --exclude-from=FILE", "the same for each pattern in FILE, one a line"},
      {"      --files-from=FILE", "the NAMEs in FILE, one a line (- for standard\ninput); under -o their outputs keep their folders"},
      {"  -0, --null", "the NAMEs in that FILE end with NUL bytes"},
  };
  std::size_t column = 0;
  for (const helpline& l : lines) column = std::max(column, l.spelled.size() + 2);
  std::string text;
  for (const helpline& l : lines) {
    text += l.spelled;
    text.append(column - l.spelled.size(), ' ');
    for (char c : l.what) {
      text += c;
      if (c == '\n') text.append(column, ' ');
    }
    text += '\n';
  }
  return text;
}

// The folder mode's part of the help, the same for both programs but for
// the program's name, what it does to a file, what it writes and the
// extension of what it writes.
inline std::string folderhelp(std::string_view name, std::string_view verb, std::string_view what,
                              std::string_view ext) {
  const std::string jobs = "N files at a time, 1 to " + std::to_string(maxruns) + "\n(default: the processors)";
  return "\n" + folderusage(name) + std::string(verb) +
         " every command file in the folders NAME and below (names ending\n"
         "in .cmd, in any letter case) and the files NAME, several at a time. Each\n" +
         std::string(what) + " is its command file's name with the extension " + std::string(ext) +
         ".\n"
         "\n" +
         helpoptions(jobs) +
         "Standard output gets a line per command file: STATUS (ok, failed or\n"
         "skipped), COMMAND-FILE, OUTPUT and MESSAGES, separated by tabs; then the\n"
         "count of each. The exit status is 1 when a file failed.\n";
}

// What both programs say of their options, after the names of the
// single-file form.
constexpr std::string_view optionhelp =
    "  -h, --help    show this help and exit\n"
    "      --version show the version and exit\n"
#ifdef _WIN32
    "  /?            the same as --help\n"
#endif
    "  --            every argument after it is a name\n"
    "Options may stand anywhere: a name that begins with - is given after --\n"
    "or as ./-name. No output replaces a binary command file.\n";

// The common answer: `usage` for the help, `version` for the version.
inline int answerhelp(options::answer asked, std::string_view name, std::string_view usage,
                      std::string_view version) {
  conwrite(asked == options::answer::help ? usage : version);
  return endprogram(name, 0);
}
