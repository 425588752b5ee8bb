// cmdprint's answers to --help and --version.
#include <string_view>

#include "help.h"

namespace {

constexpr std::string_view usage =
    "Usage: cmdprint [COMMAND-FILE [OUTPUT]]\n"
    "Print the binary command file COMMAND-FILE as a paged report on OUTPUT.\n"
    "A name not given is asked for on the console, the output first.\n"
    "\n"
    "  COMMAND-FILE  the binary command file to print\n"
    "  OUTPUT        CON for the console (standard output), NUL for no report\n"
    "                (any letter case, with or without a colon), or the name\n"
    "                of a file, which is created or emptied\n"
    "  -h, --help    show this help and exit\n"
    "      --version show the version and exit\n"
#ifdef _WIN32
    "  /?            the same as --help\n"
#endif
    "These count only as the sole argument: a command file named --help is\n"
    "given as ./--help.\n"
    "\n"
    "Usage: cmdprint -r [-o DIR] [-j N] [-n] [-f] [-q] NAME...\n"
    "Print every command file in the folders NAME and below (names ending\n"
    "in .cmd, in any letter case) and the files NAME, several at a time. Each\n"
    "report is its command file's name with the extension .prn.\n"
    "\n"
    "  -r              the folder mode: the first argument\n"
    "  -o, --output DIR  the outputs under DIR, in the folders below NAME\n"
    "                  that hold their command files\n"
    "  -j, --jobs N    N files at a time (default: the number of processors)\n"
    "  -n, --dry-run   load and check every file, and write nothing\n"
    "  -f, --force     replace outputs that exist, which are skipped otherwise\n"
    "  -q, --quiet     no progress line on standard error\n"
    "  --              every argument after it is a NAME\n"
    "Standard output gets a line per command file: STATUS (ok, failed or\n"
    "skipped), COMMAND-FILE, OUTPUT and MESSAGES, separated by tabs; then the\n"
    "count of each. The exit status is 1 when a file failed.\n"
    "\n"
    "Environment:\n"
    "  CHAINED       when set and OUTPUT is CON, the program ends with\n"
    "                \"Press ENTER to continue\" and waits for a line\n"
    "\n"
    "Exit status: 0 when the report is complete, 1 after an error, which is\n"
    "named by one message on standard output.\n"
    "\n"
    "The manual page cmdprint(1) tells the whole of it: man cmdprint\n";

constexpr std::string_view version = "cmdprint (cmdtools) " CMDTOOLS_VERSION "\n";

}  // namespace

int helpcmd(const char* arg) { return answerhelp(arg, "cmdprint", usage, version); }
