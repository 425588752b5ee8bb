// cmdmigr old_filename new_filename: converts a binary command file into the
// equivalent text command file; cmdmigr -r converts every command file of a
// tree.
#include <string>

#include "cmdfile.h"
#include "convert.h"
#include "folder.h"
#include "help.h"
#include "platform.h"
#include "room.h"
#include "sink.h"

namespace {

// How a run of the folder mode differs from the single-file run: it tells
// why a damaged file is refused, with `dry` stops before the new file, and
// need not check that a new file (`fresh`) is the old one.
struct howrun {
  bool reasons = false;
  bool dry = false;
  bool fresh = false;
};

// Converts the old file `oldname` into the text file `newname` in the
// workspace `w`, its messages on `say`.
int migrate(const std::string& oldname, const std::string& newname, workspace& w, sink& say, howrun how) {
  int cmdfile = openin(oldname);
  if (cmdfile < 0) {
    sinkwrite(say, "\nError opening input file\n");
    return 1;
  }
  // Writing the text over the binary file would lose the binary file.
  if (!how.fresh && samefile(cmdfile, newname)) {
    closein(cmdfile);
    sinkwrite(say, "\nOld and new file are the same file\n");
    return 1;
  }
  if (loadinto(w, cmdfile, say, how.reasons) != 0) return 1;
  const loaded& file = *w.file;
  if (convertible(file, say) != 0) return 1;
  if (!how.dry) {
    textfile ocmdfile;
    if (opentext(ocmdfile, newname) != 0) {
      sinkwrite(say, "\nError opening output file\n");
      return 1;
    }
    if (savecmd(file, ocmdfile, w.room, say) != 0) return 1;
  }
  closingwords(file, say, w.room, how.dry);
  return 0;
}

int migrateone(const folderfile& f, workspace& w, sink& say, bool dry) {
  return migrate(f.cmd, f.out, w, say, {true, dry, f.fresh});
}

constexpr folderprogram folder = {"cmdmigr", ".txt", "Error opening input file", "Error opening output file",
                                  migrateone};

}  // namespace

int main(int argc, char** argv) {
  startprogram(argc, argv);
  if (argc >= 2)
    if (int status = helpcmd(argv[1]); status >= 0) return status;
  if (isfoldermode(argc, argv)) return foldermode(argc, argv, folder);
  if (argc != 3) {
    conwrite("\nCommand line format is: cmdmigr old_filename new_filename\n");
    if (argc > 3) conwrite("Several command files are converted with: cmdmigr -r NAME...\n");
    return 1;
  }
  workspace w;
  sink say = consolesink();
  return migrate(argv[1], argv[2], w, say, {});
}
