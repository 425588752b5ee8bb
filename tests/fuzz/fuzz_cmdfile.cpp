// Feeds arbitrary bytes to the loader and, for every file it accepts, renders
// the text command file and the report in memory, whole and in parts. A
// crash, a sanitizer finding, a hang or a text written in parts that differs
// from the whole is a failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

namespace {

// What a text written in parts was handed, the parts joined.
std::string joined;
int keep(std::string_view part) {
  joined += part;
  return 0;
}

// Written in parts, a text must be the same bytes as rendered whole.
void sameinparts(std::string_view whole, int (*writeparts)(int (*)(std::string_view))) {
  std::string kept(whole);
  joined.clear();
  if (writeparts(keep) != 0 || joined != kept) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (decodecmd(std::span(data, size)) != 0) return 0;
  setdesc();
  std::string_view text;
  if (rendercmd(text) == 0) sameinparts(text, writecmd);
  std::string_view report;
  renderreport(report);
  sameinparts(report, writereport);
  return 0;
}
