// cmdmigr old_filename new_filename: converts a binary command file into the
// equivalent text command file; cmdmigr -r converts every command file of a
// tree.
#include <string>

#include "options.h"

#include "cmdfile.h"
#include "convert.h"
#include "folder.h"
#include "help.h"
#include "platform.h"
#include "room.h"
#include "sink.h"

namespace {

// Converts the old file `oldname` into the text file `newname` in the
// workspace `w`, its messages on `say`.
int migrate(const std::string& oldname, const std::string& newname, workspace& w, sink& say) {
  int cmdfile = openin(oldname);
  if (cmdfile < 0) {
    if (kindof(oldname, true) == filekind::folder) {
      std::string shown = logtext(oldname);
      sinkwrite(say, "\n" + shown + " is a folder: cmdmigr -r " + shown + " converts the command files in it\n");
    } else {
      sinkwrite(say, "\nError opening input file\n");
    }
    return 1;
  }
  // Writing the text over the binary file would lose the binary file.
  if (samefile(cmdfile, newname)) {
    closein(cmdfile);
    sinkwrite(say, "\nOld and new file are the same file\n");
    return 1;
  }
  if (loadinto(w, cmdfile, say) != 0) return 1;
  const loaded& file = *w.file;
  if (convertible(file, say) != 0) return 1;
  if (holdscmd(-1, newname, true)) {
    sinkwrite(say, "\nOutput file is a binary command file, not replaced\n");
    return 1;
  }
  textfile ocmdfile;
  if (opentext(ocmdfile, newname) != 0) {
    sinkwrite(say, "\nError opening output file\n");
    return 1;
  }
  if (savecmd(file, ocmdfile, w.store, say) != 0) return 1;
  closingwords(file, say, w.store);
  return 0;
}

// A file of the folder mode, its output stored where the folder mode says.
int migrateone(const folderfile& f, workspace& w, sink& say, bool dry, stepresult& r) {
  if (loadinto(w, f.cmdfd, say, f.size) != 0) return 1;
  const loaded& file = *w.file;
  if (convertible(file, say) != 0) return 1;
  if (!dry) {
    textfile ocmdfile;
    if (openoutput(ocmdfile, f) != 0) {
      sinkwrite(say, outoffds() ? "Too many open files\n" : "\nError opening output file\n");
      return 1;
    }
    if (savecmd(file, ocmdfile, w.store, say) != 0) {
      r.appeared = ocmdfile.appeared;
      return 1;
    }
    r.placed = true;
  }
  r.notices = closingwords(file, say, w.store, dry);
  return 0;
}

constexpr folderprogram folder = {"cmdmigr", ".txt", "Error opening input file", "Error opening output file",
                                  "Output file is a binary command file, not replaced", migrateone};

constexpr usage line = {"cmdmigr",
                        "\nCommand line format is: cmdmigr old_filename new_filename\n"
                        "Several command files are converted with: cmdmigr -r NAME...\n",
                        ""};

// The single-file form: two names.
int single(const options& o) {
  if (o.names.size() != 2) {
    conwrite(line.single);
    return 1;
  }
  workspace w;
  sink say = consolesink();
  return migrate(o.names[0], o.names[1], w, say);
}

}  // namespace

int main(int argc, char** argv) { return runline(argc, argv, line, folder, single); }
