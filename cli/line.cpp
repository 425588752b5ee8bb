// The run of one command line, in either form.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "folder.h"
#include "help.h"
#include "options.h"
#include "platform.h"

namespace {

// What the folder mode wants of the whole process, set while it has one
// thread: small stacks for its threads, which need little, so that a small
// address space holds many; a heap that grows a megabyte at a time, not a
// page, each growth taking the memory map that every other thread's page
// faults wait for; and room for the folders held open and every thread's
// files, up to 4,096 descriptors (32 KB of the system's memory, made in
// microseconds; a tree of more folders grows the table as it goes).
void foldersettings() {
  threadstacks(std::size_t{256} << 10);
  heapstep(std::size_t{1} << 20);
  descriptorroom(std::min(fdlimit(), 4096L));
}

}  // namespace

int runline(int argc, char** argv, const usage& u, const folderprogram& p, int (*single)(const options&)) {
  startprogram(argc, argv);
  options o;
  std::string problem;
  if (readoptions(argc, argv, o, problem) != 0) {
    o.csv = askscsv(argc, argv);
    return endprogram(u.name, refuse(u, o, problem));
  }
  if (o.asked != options::answer::run) return helpcmd(o.asked);
  if (o.recursive) {
    folderoptions fo = folderof(o);
    if (readlists(u.name, o, fo) != 0) return endprogram(u.name, 1);
    foldersettings();
    return endprogram(u.name, foldermode(fo, p));
  }
  if (!o.folderonly.empty())
    return endprogram(u.name, refuse(u, o, "option " + o.folderonly + " needs -r (the folder mode)"));
  return endprogram(u.name, single(o));
}
