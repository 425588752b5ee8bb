// cmdprint's answers to --help and --version.
#include <string>
#include <string_view>

#include "help.h"

namespace {

// The help of the single-file form.
constexpr std::string_view single =
    "Usage: cmdprint [COMMAND-FILE [OUTPUT]]\n"
    "Print the binary command file COMMAND-FILE as a paged report on OUTPUT.\n"
    "A name not given is asked for on the console, the output first.\n"
    "\n"
    "  COMMAND-FILE  the binary command file to print\n"
    "  OUTPUT        CON for the console (standard output), NUL for no report\n"
    "                (any letter case, with or without a colon), or the name\n"
    "                of a file, which is created or emptied\n";

// The rest of the help, after the folder mode's part.
constexpr std::string_view tail =
    "\n"
    "Environment:\n"
    "  CHAINED       when set and OUTPUT is CON, the program ends with\n"
    "                \"Press ENTER to continue\" and waits for a line\n"
    "\n"
    "Exit status: 0 when the report is complete, 1 after an error, which is\n"
    "named by one message on standard output.\n"
    "\n"
    "The manual page cmdprint(1) tells the whole of it: man cmdprint\n";

// CMDTOOLS_VERSION has to expand to a string literal: it is joined to its neighbours when the
// program is compiled.
constexpr std::string_view version = "cmdprint (cmdtools) " CMDTOOLS_VERSION "\n";

}  // namespace

// Both texts are handed to answerhelp whichever answer was asked for, and its result is returned
// unchanged.
int helpcmd(options::answer asked) {
  // The pieces stand in reading order; tail brings its own blank line in front. The name and
  // ".prn" repeat those in main.cpp's folder table, so change them together.
  std::string usage = std::string(single) + std::string(optionhelp) +
                      folderhelp("cmdprint", "Print", "report", ".prn") + std::string(tail);
  // usage lives only until this return, so nothing may keep a view of it.
  return answerhelp(asked, "cmdprint", usage, version);
}
