// cmdmigr's answers to --help and --version.
#include <string>
#include <string_view>

#include "help.h"

namespace {

// The help of the single-file form.
constexpr std::string_view single =
    "Usage: cmdmigr OLD_FILENAME NEW_FILENAME\n"
    "Convert the binary command file OLD_FILENAME into the text command file\n"
    "NEW_FILENAME.\n"
    "\n"
    "  OLD_FILENAME  the binary command file to convert\n"
    "  NEW_FILENAME  the text command file to write: a new file, or an existing\n"
    "                one that is replaced once the whole text is stored;\n"
    "                a device or a pipe is written as it is\n";

// The rest of the help, after the folder mode's part.
constexpr std::string_view tail =
    "\n"
    "Exit status: 0 when the command file is converted, 1 after an error,\n"
    "which is named by one message on standard output.\n"
    "\n"
    "The manual page cmdmigr(1) tells the whole of it: man cmdmigr\n";

// CMDTOOLS_VERSION must be a string literal: the compiler joins it to the texts on either side, so
// a bare number would not compile.
constexpr std::string_view version = "cmdmigr (cmdtools) " CMDTOOLS_VERSION "\n";

}  // namespace

// Builds the whole help text whichever answer is asked for; answerhelp gets both texts, and its
// result is returned unchanged.
int helpcmd(options::answer asked) {
  // The views are made into strings because operator+ does not join a string and a string_view
  // before C++26. The tail opens with its own blank line.
  std::string usage = std::string(single) + std::string(optionhelp) +
                      folderhelp("cmdmigr", "Convert", "text command file", ".txt") + std::string(tail);
  return answerhelp(asked, "cmdmigr", usage, version);
}
