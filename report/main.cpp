// cmdprint [command-file [output]]: prints a binary command file as a paged
// report on an output device or into a file.
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmdfile.h"
#include "platform.h"
#include "report.h"

namespace {

std::string devname;  // output device or file, as typed or given

// Holds the screen after a run whose report went to the console, so that a
// calling batch does not clear it at once.
int pausecon() {
  if (isconsole(devname)) {
    conwrite("\n\nPress ENTER to continue");
    conread();
  }
  return 0;
}

// A name from the command line, or asked for when the line does not hold it.
std::string nameof(int argc, char** argv, int arg, std::string_view prompt) {
  if (argc > arg) return argv[arg];
  conwrite(prompt);
  return conread();
}

int cmdprint(int argc, char** argv) {
  conwrite("\nPrint Data Conversion Command file [version 3.10]\n\n");
  // The output is opened, and emptied, before the command file is asked for.
  devname = nameof(argc, argv, 2, "Enter output device name: ");
  device prtfile;
  if (opendev(prtfile, devname) != 0) {
    conwrite("Error opening output device\n");
    return 1;
  }
  cmdname = nameof(argc, argv, 1, "Enter command file name: ");
  int cmdfile = openin(cmdname);
  if (cmdfile < 0) {
    conwrite("Command file not found\n");
    return 1;
  }
  if (restorecmd(cmdfile) != 0) return 1;
  std::string report;
  renderreport(report);
  int wrote = writedev(prtfile, report);
  int closed = closedev(prtfile);
  if (wrote != 0 || closed != 0) {
    conwrite("Error writing output device\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool chained = std::getenv("CHAINED") != nullptr;
  int status = cmdprint(argc, argv);
  if (chained) pausecon();
  return status;
}
