// cmdmigr old_filename new_filename: converts a binary command file into the
// equivalent text command file.
#include <memory>
#include <new>
#include <string>

#include "cmdfile.h"
#include "convert.h"
#include "help.h"
#include "platform.h"
#include "room.h"
#include "sink.h"

namespace {

// Converts the open old file `cmdfile` into the text file `newname`.
int migrate(int cmdfile, const std::string& newname) {
  sink say = consolesink();
  storage room;
  auto file = std::unique_ptr<loaded>(new (std::nothrow) loaded);
  if (!file || sized(room, workroomsize).empty()) {
    closein(cmdfile);
    conwrite("Data memory allocation failed\n");
    return 1;
  }
  if (restorecmd(*file, cmdfile, sized(room, maximage), say) != 0) return 1;
  if (convertible(*file, say) != 0) return 1;
  textfile ocmdfile;
  if (opentext(ocmdfile, newname) != 0) {
    conwrite("\nError opening output file\n");
    return 1;
  }
  if (savecmd(*file, ocmdfile, room, say) != 0) return 1;
  closingwords(*file, say, room);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  startprogram(argc, argv);
  if (argc >= 2)
    if (int status = helpcmd(argv[1]); status >= 0) return status;
  if (argc < 3) {
    conwrite("\nCommand line format is: cmdmigr old_filename new_filename\n");
    return 1;
  }
  int cmdfile = openin(argv[1]);
  if (cmdfile < 0) {
    conwrite("\nError opening input file\n");
    return 1;
  }
  // Writing the text over the binary file would lose the binary file.
  if (samefile(cmdfile, argv[2])) {
    conwrite("\nOld and new file are the same file\n");
    return 1;
  }
  return migrate(cmdfile, argv[2]);
}
