// Both programs under small address-space limits: each run either does its
// work or says "Data memory allocation failed" and ends with status 1,
// never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples.h"
#include "fixture.h"

namespace {

#ifndef _WIN32
// `args` of `program` run with an address space of `kib` KiB.
fx::result limited(int kib, const std::string& program, std::vector<std::string> args,
                   const std::filesystem::path& dir) {
  std::vector<std::string> sh = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", program};
  sh.insert(sh.end(), args.begin(), args.end());
  return fx::run("/bin/sh", sh, dir, "", fx::unchained);
}

TEST(Limits, SmallAddressSpaceRunsOrSaysSo) {
  auto dir = fx::scratch();
  fx::writefile(dir / "in.cmd", fx::build(fx::orders()));
  // A sanitizer build reserves far more than any of these limits to start.
  if (limited(64 << 10, CMDMIGR, {"--version"}, dir).status != 0)
    GTEST_SKIP() << "this build cannot start in a small address space (a sanitizer build)";
  struct run {
    std::string program;
    std::vector<std::string> args;
    std::string done;  // the end of what a run that did its work prints
  };
  const run runs[] = {
      {CMDMIGR, {"in.cmd", "out.txt"}, fx::converted},
      {CMDPRINT, {"in.cmd", "out.prn"}, fx::banner},
      // The example's Move with a T option is a notice of cmdmigr's.
      {CMDMIGR, {"-r", "-j", "8", "-f", "in.cmd"}, "1 file: 1 written, 0 failed, 0 skipped; 1 with notices\n"},
      {CMDPRINT, {"-r", "-j", "8", "-f", "in.cmd"}, "1 file: 1 written, 0 failed, 0 skipped\n"},
  };
  for (int kib : {3072, 3584, 4096, 4608, 6144, 8192, 16384}) {
    for (const auto& r : runs) {
      auto got = limited(kib, r.program, r.args, dir);
      SCOPED_TRACE(r.program + " at " + std::to_string(kib) + " KiB: " + got.out);
      ASSERT_TRUE(got.status == 0 || got.status == 1) << "status " << got.status;
      if (got.status == 0) {
        EXPECT_TRUE(got.out.ends_with(r.done));
      } else {
        EXPECT_TRUE(got.out.ends_with("Data memory allocation failed\n"));
      }
    }
  }
}
#endif

}  // namespace
