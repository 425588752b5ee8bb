// Feeds arbitrary bytes to the loader and, for every file it accepts, renders
// the text command file and the report in memory. A crash, a sanitizer
// finding or a hang is a failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cmdfile.h"
#include "convert.h"
#include "report.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The refusal messages go to standard output; keep the fuzzer's own
  // output readable.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (decodecmd(std::span(data, size)) != 0) return 0;
  setdesc();
  std::string_view text;
  rendercmd(text);
  std::string_view report;
  renderreport(report);
  return 0;
}
