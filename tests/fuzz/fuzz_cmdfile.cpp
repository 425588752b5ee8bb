// Feeds arbitrary bytes to the loader and, for every file it accepts, renders
// the text command file and the report in memory twice: in a room large
// enough for any line and in one that starts at the work room's size and
// grows for a long line. A crash, a sanitizer finding, a hang or two texts
// that differ is a failure.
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

// A render's bytes do not depend on where its room ends.
template <typename Render>
void sameinparts(Render render) {
  std::string whole, parts;
  storage big, small;
  resize(big, std::size_t{1} << 22);  // never grows
  sink intowhole = memorysink(whole);
  sink intoparts = memorysink(parts);
  buffer a = bufferto(big, intowhole);
  buffer b = bufferto(small, intoparts);
  render(a);
  render(b);
  if (finish(a) != finish(b) || whole != parts) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static loaded f;
  if (decodecmd(f, std::span(data, size)) != 0) return 0;
  std::string said;
  sink say = memorysink(said);
  if (convertible(f, say) == 0) sameinparts([&](buffer& t) { writecmd(f, t); });
  sameinparts([&](buffer& out) {
    report rp{f, "fuzz.cmd", false, {out}};
    writereport(rp);
  });
  return 0;
}
