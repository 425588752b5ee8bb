// cmdmigr old_filename new_filename: converts a binary command file into the
// equivalent text command file.
#include <string>

#include "cmdfile.h"
#include "convert.h"
#include "help.h"
#include "platform.h"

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
  if (restorecmd(cmdfile) != 0) return 1;
  setdesc();
  if (convertible() != 0) return 1;
  textfile ocmdfile;
  if (opentext(ocmdfile, argv[2]) != 0) {
    conwrite("\nError opening output file\n");
    return 1;
  }
  if (savecmd(ocmdfile) != 0) return 1;
  conwrite(closingwords());
  return 0;
}
