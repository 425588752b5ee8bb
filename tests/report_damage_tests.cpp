// cmdprint on damaged command files and outputs that fail: the exact
// message, the exit status and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "examples.h"
#include "fixture.h"

namespace fs = std::filesystem;

namespace {

// The tests that compare the output compare all of it, so this banner must come first even when
// the command file cannot be read, with nothing else before or after the message.
const std::string banner = "\nPrint Data Conversion Command file [version 3.10]\n\n";
const std::vector<std::pair<std::string, std::string>> unchained = {{"CHAINED", ""}};

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(CmdprintDamage, FolderAsCommandFile) {
  auto dir = fx::scratch();
  fs::create_directory(dir / "folder.cmd");
  auto r = fx::run(CMDPRINT, {"folder.cmd", "out.lst"}, dir, "", unchained);
#ifdef _WIN32
  EXPECT_EQ(r.out, banner + "Command file not found\n");  // a folder does not open as a file
#else
  // The open and the read are separate steps with separate messages, which is why one folder gives
  // two texts depending on the platform.
  EXPECT_EQ(r.out, banner + "Error reading command file\n");  // it opens, its read fails
#endif
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::readfile(dir / "out.lst"), "");
}

TEST(CmdprintDamage, HeaderValuesJustOutsideTheirLimits) {
  // One limit is broken per case: 1000 for the command count and the constant size, 10 for a
  // delimiter length, 0 from below. The field delimiter cases also set odelimit, so that their
  // lengths are in use.
  const std::vector<std::function<void(fx::header&)>> damage = {
      [](auto& h) { h.maxcmd = 1001; },   [](auto& h) { h.maxcmd = -1; },
      [](auto& h) { h.stringoff = 1001; }, [](auto& h) { h.stringoff = -1; },
      [](auto& h) { h.dlmlen = 11; },      [](auto& h) { h.dlmlen = -1; },
      [](auto& h) { h.odlmlen = 11; },     [](auto& h) { h.oeoflen = 11; },
      [](auto& h) { h.odelimit = 1; h.fdprelen = 11; },
      [](auto& h) { h.odelimit = 1; h.fdsuflen = -1; },
      [](auto& h) { h.odelimit = 1; h.fdseplen = 11; },
  };
  for (std::size_t i = 0; i < damage.size(); i++) {
    fx::cmdfile f = fx::orders();
    damage[i](f.h);
    // Without the tail, a count that slipped past its check would still fail for want of data,
    // with the same message, and the case would pass for the wrong reason.
    f.tail = std::string(11110, '\0');  // enough bytes for any count
    auto dir = fx::scratch();
    fx::writefile(dir / "in.cmd", fx::build(f));
    auto r = fx::run(CMDPRINT, {"in.cmd", "out.lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + "Error reading command file\n") << "case " << i;
    EXPECT_EQ(r.status, 1) << "case " << i;
    EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << "case " << i;
  }
}

TEST(CmdprintDamage, ShortAtEachBlockBoundary) {
  auto whole = str(fx::build(fx::orders()));
  const std::size_t stringoff = fx::orders().consts.size();
  // The lengths are an empty file, one byte less than the 110 bytes before the constants, one byte
  // less than the end of the constants, and one byte less than the whole file.
  for (std::size_t len : {std::size_t{0}, std::size_t{109}, 110 + stringoff - 1, whole.size() - 1}) {
    auto dir = fx::scratch();
    fx::writefile(dir / "in.cmd", whole.substr(0, len));
    auto r = fx::run(CMDPRINT, {"in.cmd", "out.lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + "Error reading command file\n") << len << " bytes";
    EXPECT_EQ(r.status, 1) << len << " bytes";
    EXPECT_EQ(fx::readfile(dir / "out.lst"), "") << len << " bytes";
  }
}

#ifndef _WIN32
TEST(CmdprintDamage, ReadOnlyOutputFile) {
  // Root may write to a file whatever its permission bits say, so the program has to run as an
  // ordinary user for the open to fail.
  auto cmd = fx::asuser({CMDPRINT, {"in.cmd", "out.lst"}});
  if (!cmd) GTEST_SKIP() << "no setpriv to run as an ordinary user";
  auto dir = fx::scratch();
  // The other user also has to be able to work in the scratch folder, so that the output file is
  // the one obstacle.
  fs::permissions(dir, fs::perms::all);
  fx::writefile(dir / "in.cmd", fx::build(fx::orders()));
  fx::writefile(dir / "out.lst", std::string("kept"));
  fs::permissions(dir / "out.lst", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto r = fx::run(cmd->program, cmd->args, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "Error opening output device\n");
  EXPECT_EQ(r.status, 1);
  // The old content must survive, so the failed open may not empty the file first.
  EXPECT_EQ(fx::readfile(dir / "out.lst"), "kept");
}

// A write cut short by the file size limit (512 bytes) of the process.
TEST(CmdprintDamage, InterruptedWriteIsReported) {
  auto dir = fx::scratch();
  fx::writefile(dir / "in.cmd", fx::build(fx::orders()));
  auto cmd = fx::sizelimited({CMDPRINT, {"in.cmd", "out.lst"}});
  auto r = fx::run(cmd.program, cmd.args, dir, "", unchained);
  EXPECT_EQ(r.out, banner + "Error writing output device\n");
  EXPECT_EQ(r.status, 1);
  auto left = fx::readfile(dir / "out.lst");
  // What was written before the limit stays on disk. The 78 bytes compared next are 70 blanks, the
  // six of "Page 1" and the line end.
  EXPECT_EQ(left.size(), 512u);
  EXPECT_EQ(left.substr(0, 78), std::string(70, ' ') + "Page 1\r\n");
}

// A reader that has gone away is a failed write, not the end of the program.
TEST(CmdprintDamage, BrokenPipeIsAFailedWrite) {
  auto dir = fx::scratch();
  fx::writefile(dir / "in.cmd", fx::build(fx::orders()));
  auto cmd = fx::brokenpipe({CMDPRINT, {"in.cmd", "/dev/stdout"}});
  fx::run(cmd.program, cmd.args, dir, "", unchained);
  // The status comes from a file left in the folder. A process ended by SIGPIPE would not exit
  // with 1, so this value shows that the program saw the failed write itself.
  EXPECT_EQ(fx::readfile(dir / "status"), "1\n");
}
#endif

}  // namespace
