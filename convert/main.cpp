// cmdmigr old_filename new_filename: converts a binary command file into the
// equivalent text command file; cmdmigr -r converts every command file of a
// tree.
#include <string>

#include "options.h"

#include "cmdfile.h"
#include "convert.h"
#include "folder.h"
#include "help.h"
#include "migrmsg.h"
#include "platform.h"
#include "room.h"
#include "sink.h"
#include "temps.h"

namespace {

// Converts the old file `oldname` into the text file `newname` in the
// workspace `w`, its messages on `say`.
int migrate(const std::string& oldname, const std::string& newname, workspace& w, sink& say) {
  int cmdfile = openin(oldname);
  if (cmdfile < 0) {
    if (kindof(oldname, true) == filekind::folder) {
      sinkwrite(say, migrmsg::isfolder(logtext(oldname)));
    } else {
      sinkwrite(say, migrmsg::noinput);
    }
    return 1;
  }
  // Writing the text over the binary file would lose the binary file.
  if (samefile(cmdfile, newname)) {
    closein(cmdfile);
    sinkwrite(say, migrmsg::samefile);
    return 1;
  }
  std::string shown = logtext(oldname);
  textnote text = {migrmsg::textcmd, &shown};
  if (loadinto(w, cmdfile, say, -1, &text) != 0) return 1;
  const loaded& file = *w.file;
  if (convertible(file, say) != 0) return 1;
  if (holdscmd(-1, newname, true)) {
    sinkwrite(say, migrmsg::binaryout);
    return 1;
  }
  textfile ocmdfile;
  if (opentext(ocmdfile, newname, [](std::string_view out) { return tempstem(out, "cmdmigr"); }) != 0) {
    sinkwrite(say, migrmsg::nooutput);
    return 1;
  }
  if (savecmd(file, ocmdfile, w.store, say) != 0) return 1;
  int notices = 0;
  return closingwords(file, say, w.store, false, notices);
}

// A file of the folder mode, its output stored where the folder mode says.
int migrateone(const folderfile& f, workspace& w, sink& say, bool dry, stepresult& r) {
  textnote text = {migrmsg::textcmd, &f.path};
  if (loadinto(w, f.cmdfd, say, f.size, &text) != 0) return 1;
  const loaded& file = *w.file;
  loadedfacts(r, file);
  if (convertible(file, say) != 0) return 1;
  if (!dry) {
    textfile ocmdfile;
    if (openoutput(ocmdfile, f) != 0) {
      bool nofds = outoffds();  // errno as the failed open left it
      sinkwrite(say, nofds ? nofdsline : migrmsg::nooutput);
      return 1;
    }
    if (savecmd(file, ocmdfile, w.store, say) != 0) {
      r.kept = ocmdfile.kept;
      return 1;
    }
    r.placed = true;
  }
  // Written whole, the file stays written when its words find no memory;
  // a dry run that cannot say them fails.
  if (closingwords(file, say, w.store, dry, r.notices) != 0) return dry ? 1 : 0;
  return 0;
}

constexpr folderprogram folder = {"cmdmigr", ".txt", lineof(migrmsg::noinput), lineof(migrmsg::nooutput),
                                  lineof(migrmsg::binaryout), migrateone};

constexpr usage line = {"cmdmigr", migrmsg::usage, ""};

// The single-file form: two names; one that is a folder is pointed to the
// folder mode, as it is when a new file's name follows it.
int single(const options& o) {
  if (o.names.size() == 1 && kindof(o.names[0], true) == filekind::folder) {
    conwrite(migrmsg::isfolder(logtext(o.names[0])));
    return 1;
  }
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
