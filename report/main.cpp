// cmdprint [command-file [output]]: prints a binary command file as a paged
// report on an output device or into a file; cmdprint -r prints every
// command file of a tree.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdfile.h"
#include "options.h"
#include "folder.h"
#include "help.h"
#include "platform.h"
#include "report.h"
#include "room.h"
#include "sink.h"

namespace {

// Holds the screen after a run whose report went to the console, so that a
// calling batch does not clear it at once.
int pausecon(const std::string& devname) {
  if (isconsole(devname)) {
    conwrite("\n\nPress ENTER to continue");
    conread();
  }
  return 0;
}

// A typed name ends at a zero byte, as a name on the command line does, and
// loses the blanks around it; a given one is taken as it is.
std::string trimmed(std::string name) {
  name.resize(std::min(name.size(), name.find('\0')));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t end = name.size();
  while (end > 0 && blank(name[end - 1])) end--;
  std::size_t begin = 0;
  while (begin < end && blank(name[begin])) begin++;
  return name.substr(begin, end - begin);
}

// A name from the command line, or asked for when the line does not hold
// it; nothing when the console ends before a name is typed.
std::optional<std::string> nameof(const std::vector<std::string>& names, std::size_t at, std::string_view prompt) {
  if (names.size() > at) return names[at];
  conwrite(prompt);
  std::optional<std::string> typed = conread();
  if (!typed) return std::nullopt;
  return trimmed(*typed);
}

constexpr std::string_view writefailed = "Error writing output device\n";

// The report of the loaded file into `out`, its title naming `cmdname`. 0,
// or 1 when it could not be had or written whole: said on `say`.
int putreport(const loaded& file, std::string_view cmdname, bool termsafe, buffer& out, sink& say) {
  report rp{file, cmdname, termsafe, {out}};
  writereport(rp);
  if (finish(out) == 0) return 0;
  if (out.failed == failure::memory)
    saynomemory(say);
  else
    sinkwrite(say, writefailed);
  return 1;
}

// The report of the loaded file on the emptied `prtfile`, which is closed.
int printcmd(device& prtfile, workspace& w, std::string_view cmdname, sink& say) {
  guarddev(prtfile);
  sink to = devicesink(prtfile);
  buffer out = bufferto(w.store, to);
  if (putreport(*w.file, cmdname, isterminal(prtfile), out, say) != 0) {
    dropdev(prtfile);
    return 1;
  }
  if (closedev(prtfile) != 0) {
    dropdev(prtfile);
    sinkwrite(say, writefailed);
    return 1;
  }
  return 0;
}

constexpr std::string_view binaryout = "Output device is a binary command file, not replaced\n";

// A file of the folder mode: loaded before its report is made, so that a
// damaged one leaves nothing behind. The report is stored whole or not at
// all, as the folder mode says where.
int printone(const folderfile& f, workspace& w, sink& say, bool dry, stepresult& r) {
  if (loadinto(w, f.cmdfd, say, f.size) != 0) return 1;
  if (dry) {
    sinkwrite(say, "Report would be written\n");
    return 0;
  }
  textfile tf;
  if (openoutput(tf, f) != 0) {
    sinkwrite(say, outoffds() ? "Too many open files\n" : "Error opening output device\n");
    return 1;
  }
  sink to = filesink(tf);
  buffer out = bufferto(w.store, to);
  if (putreport(*w.file, f.shown, false, out, say) != 0) {
    droptext(tf);
    return 1;
  }
  if (closetext(tf) != 0) {
    r.appeared = tf.appeared;
    if (!tf.appeared) sinkwrite(say, writefailed);
    return 1;
  }
  r.placed = true;
  sinkwrite(say, "Report written\n");
  return 0;
}

constexpr folderprogram folder = {"cmdprint", ".prn", "Command file not found", "Error opening output device",
                                  binaryout.substr(0, binaryout.size() - 1), printone};

constexpr std::string_view banner = "\nPrint Data Conversion Command file [version 3.10]\n\n";

constexpr usage line = {"cmdprint",
                        "Command line format is: cmdprint [command-file [output]]\n"
                        "Several command files are printed with: cmdprint -r NAME...\n",
                        banner};

int cmdprint(const options& o, std::string& devname) {
  conwrite(banner);
  if (o.names.size() > 2) {
    conwrite(line.single);
    return 1;
  }
  std::optional<std::string> out = nameof(o.names, 1, "Enter output device name: ");
  if (!out) {
    conwrite("No output device name given\n");
    return 1;
  }
  devname = *out;
  device prtfile;
  if (opendev(prtfile, devname) != 0) {
    conwrite("Error opening output device\n");
    return 1;
  }
  std::optional<std::string> typed = nameof(o.names, 0, "Enter command file name: ");
  if (!typed) {
    undodev(prtfile);
    conwrite("No command file name given\n");
    return 1;
  }
  const std::string& cmdname = *typed;
  // The output is emptied before the command file is opened, but only once
  // it is known to be neither the command file itself nor another one.
  if (prtfile.regular && samefile(prtfile.fd, cmdname)) {
    conwrite("Command file and output device are the same file\n");
    return 1;
  }
  if (prtfile.regular && !prtfile.created && holdscmd(-1, prtfile.path, true)) {
    closedev(prtfile);
    conwrite(binaryout);
    return 1;
  }
  if (emptydev(prtfile) != 0) {
    conwrite("Error opening output device\n");
    return 1;
  }
  int cmdfile = openin(cmdname);
  if (cmdfile < 0) {
    if (kindof(cmdname, true) == filekind::folder) {
      undodev(prtfile);
      std::string shown = logtext(cmdname);
      conwrite(shown + " is a folder: cmdprint -r " + shown + " prints the command files in it\n");
    } else {
      conwrite("Command file not found\n");
    }
    return 1;
  }
  workspace w;
  sink say = consolesink();
  if (loadinto(w, cmdfile, say) != 0) return 1;
  return printcmd(prtfile, w, cmdname, say);
}

// The single-file form, and the pause that CHAINED asks for after it.
int single(const options& o) {
  bool chained = std::getenv("CHAINED") != nullptr;
  std::string devname;
  int status = cmdprint(o, devname);
  if (chained) pausecon(devname);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return runline(argc, argv, line, folder, single); }
