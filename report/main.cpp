// cmdprint [command-file [output]]: prints a binary command file as a paged
// report on an output device or into a file.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "cmdfile.h"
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

// A name from the command line, or asked for when the line does not hold it.
std::string nameof(int argc, char** argv, int arg, std::string_view prompt) {
  if (argc > arg) return argv[arg];
  conwrite(prompt);
  return trimmed(conread());
}

// The report of the open command file `cmdfile` on `prtfile`.
int printcmd(device& prtfile, int cmdfile, const std::string& cmdname) {
  sink say = consolesink();
  storage room;
  auto file = std::unique_ptr<loaded>(new (std::nothrow) loaded);
  if (!file || sized(room, workroomsize).empty()) {
    closein(cmdfile);
    conwrite("Data memory allocation failed\n");
    return 1;
  }
  if (restorecmd(*file, cmdfile, sized(room, maximage), say) != 0) return 1;
  holddev(prtfile);
  report rp{*file, cmdname, isterminal(prtfile)};
  sink to{false, &prtfile};
  int written = writereport(rp, to, room);
  if (written == nomemory) {
    dropdev(prtfile);
    conwrite("Data memory allocation failed\n");
    return 1;
  }
  if (written != 0 || closedev(prtfile) != 0) {
    dropdev(prtfile);
    conwrite("Error writing output device\n");
    return 1;
  }
  return 0;
}

int cmdprint(int argc, char** argv, std::string& devname) {
  conwrite("\nPrint Data Conversion Command file [version 3.10]\n\n");
  devname = nameof(argc, argv, 2, "Enter output device name: ");
  device prtfile;
  if (opendev(prtfile, devname) != 0) {
    conwrite("Error opening output device\n");
    return 1;
  }
  std::string cmdname = nameof(argc, argv, 1, "Enter command file name: ");
  // The output is emptied before the command file is opened, but only once
  // it is known not to be the command file itself.
  if (prtfile.regular && samefile(prtfile.fd, cmdname)) {
    conwrite("Command file and output device are the same file\n");
    return 1;
  }
  if (emptydev(prtfile) != 0) {
    conwrite("Error opening output device\n");
    return 1;
  }
  int cmdfile = openin(cmdname);
  if (cmdfile < 0) {
    conwrite("Command file not found\n");
    return 1;
  }
  return printcmd(prtfile, cmdfile, cmdname);
}

}  // namespace

int main(int argc, char** argv) {
  startprogram(argc, argv);
  if (argc == 2)
    if (int status = helpcmd(argv[1]); status >= 0) return status;
  bool chained = std::getenv("CHAINED") != nullptr;
  std::string devname;
  int status = cmdprint(argc, argv, devname);
  if (chained) pausecon(devname);
  return status;
}
