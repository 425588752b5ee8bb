// cmdmigr's answers to --help and --version.
#include <string_view>

#include "help.h"

namespace {

constexpr std::string_view usage =
    "Usage: cmdmigr OLD_FILENAME NEW_FILENAME\n"
    "Convert the binary command file OLD_FILENAME into the text command file\n"
    "NEW_FILENAME.\n"
    "\n"
    "  OLD_FILENAME  the binary command file to convert\n"
    "  NEW_FILENAME  the text command file to write: a new file, or an existing\n"
    "                one that is replaced once the whole text is stored;\n"
    "                a device or a pipe is written as it is\n"
    "  -h, --help    show this help and exit\n"
    "      --version show the version and exit\n"
#ifdef _WIN32
    "  /?            the same as --help\n"
#endif
    "These count only as the first argument: a command file named --help is\n"
    "given as ./--help.\n"
    "\n"
    "Usage: cmdmigr -r [-o DIR] [-j N] [-n] [-f] [-q] NAME...\n"
    "Convert every command file in the folders NAME and below (names ending\n"
    "in .cmd, in any letter case) and the files NAME, several at a time. Each\n"
    "text command file is its command file's name with the extension .txt.\n"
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
    "Exit status: 0 when the command file is converted, 1 after an error,\n"
    "which is named by one message on standard output.\n"
    "\n"
    "The manual page cmdmigr(1) tells the whole of it: man cmdmigr\n";

constexpr std::string_view version = "cmdmigr (cmdtools) " CMDTOOLS_VERSION "\n";

}  // namespace

int helpcmd(const char* arg) { return answerhelp(arg, "cmdmigr", usage, version); }
