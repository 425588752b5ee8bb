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
#include "prtmsg.h"
#include "report.h"
#include "room.h"
#include "sink.h"

namespace {

// Holds the screen after a run whose report went to the console, so that a
// calling batch does not clear it at once.
int pausecon(const std::string& devname) {
  if (isconsole(devname)) {
    conwrite(prtmsg::pause);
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

// The report of the loaded file into `out`, its title naming `cmdname`. 0,
// or 1 when it could not be had or written whole: said on `say`.
int putreport(const loaded& file, std::string_view cmdname, bool termsafe, buffer& out, sink& say) {
  report rp{file, cmdname, termsafe, {out}};
  writereport(rp);
  if (finish(out) == 0) return 0;
  if (out.failed == failure::memory)
    saynomemory(say);
  else
    sinkwrite(say, prtmsg::writefailed);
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
    sinkwrite(say, prtmsg::writefailed);
    return 1;
  }
  return 0;
}

// A file of the folder mode: loaded before its report is made, so that a
// damaged one leaves nothing behind. The report is stored whole or not at
// all, as the folder mode says where.
int printone(const folderfile& f, workspace& w, sink& say, bool dry, stepresult& r) {
  textnote text = {prtmsg::textcmd, &f.path};
  if (loadinto(w, f.cmdfd, say, f.size, &text) != 0) return 1;
  loadedfacts(r, *w.file);
  if (dry) return reportwords(*w.file, say, w.store, prtmsg::wouldwrite, r.notices);
  textfile tf;
  if (openoutput(tf, f) != 0) {
    bool nofds = outoffds();  // errno as the failed open left it
    sinkwrite(say, nofds ? nofdsline : prtmsg::nooutput);
    return 1;
  }
  sink to = filesink(tf);
  buffer out = bufferto(w.store, to);
  if (putreport(*w.file, f.shown, false, out, say) != 0) {
    droptext(tf);
    return 1;
  }
  if (closetext(tf) != 0) {
    r.kept = tf.kept;
    if (!tf.appeared) sinkwrite(say, prtmsg::writefailed);
    return 1;
  }
  r.placed = true;
  // Written whole, the report stays written when its words find no memory.
  reportwords(*w.file, say, w.store, prtmsg::written, r.notices);
  return 0;
}

constexpr folderprogram folder = {"cmdprint", ".prn", lineof(prtmsg::notfound), lineof(prtmsg::nooutput),
                                  lineof(prtmsg::binaryout), printone};

constexpr usage line = {"cmdprint", prtmsg::usage, prtmsg::banner};

int cmdprint(const options& o, std::string& devname) {
  conwrite(prtmsg::banner);
  if (o.names.size() > 2) {
    conwrite(line.single);
    return 1;
  }
  // A folder alone is pointed to the folder mode before any output is
  // asked for.
  if (o.names.size() == 1 && kindof(o.names[0], true) == filekind::folder) {
    conwrite(prtmsg::isfolder(logtext(o.names[0])));
    return 1;
  }
  std::optional<std::string> out = nameof(o.names, 1, prtmsg::askout);
  if (!out) {
    conwrite(prtmsg::nooutname);
    return 1;
  }
  devname = *out;
  device prtfile;
  if (opendev(prtfile, devname) != 0) {
    conwrite(prtmsg::nooutput);
    return 1;
  }
  std::optional<std::string> typed = nameof(o.names, 0, prtmsg::askcmd);
  if (!typed) {
    undodev(prtfile);
    conwrite(prtmsg::nocmdname);
    return 1;
  }
  const std::string& cmdname = *typed;
  // The output is emptied before the command file is opened, but only once
  // it is known to be neither the command file itself nor another one.
  if (prtfile.regular && samefile(prtfile.fd, cmdname)) {
    conwrite(prtmsg::samefile);
    return 1;
  }
  if (prtfile.regular && !prtfile.created && holdscmd(-1, prtfile.path, true)) {
    closedev(prtfile);
    conwrite(prtmsg::binaryout);
    return 1;
  }
  // The command file is read before the output is emptied, so that a text
  // command file in its place leaves the output as it was; what the loader
  // says of any other refusal waits until the output is emptied, as it
  // would have been before the command file was opened.
  workspace w;
  std::string refused;
  sink keep = memorysink(refused);
  std::string shown = logtext(cmdname);
  textnote text = {prtmsg::textcmd, &shown};
  int cmdfile = openin(cmdname);
  bool unread = cmdfile >= 0 && loadinto(w, cmdfile, keep, -1, &text) != 0;
  if (text.said) {
    undodev(prtfile);
    conwrite(refused);
    return 1;
  }
  if (emptydev(prtfile) != 0) {
    conwrite(prtmsg::nooutput);
    return 1;
  }
  if (cmdfile < 0) {
    if (kindof(cmdname, true) == filekind::folder) {
      undodev(prtfile);
      conwrite(prtmsg::isfolder(shown));
    } else {
      conwrite(prtmsg::notfound);
    }
    return 1;
  }
  if (unread) {
    conwrite(refused);
    return 1;
  }
  sink say = consolesink();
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
