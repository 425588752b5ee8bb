// Names in any script: both programs open, create and name in the report
// files whose names hold letters beyond ASCII, given or typed. On Windows
// such a name does not fit the ANSI code page, and reaches the programs
// only through the wide command line and the wide file calls.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

using fx::askcmd, fx::askout, fx::banner, fx::listing, fx::unchained, fx::packfile, fx::packtext, fx::packreport;

// The names, as UTF-8. Latin letters with accents fit the usual Western
// ANSI code page; the others fit no ANSI code page that holds the first,
// and the last character lies beyond 16 bits (a surrogate pair in UTF-16).
const std::string names[] = {
    "Übersicht-éà",
    "命令",
    "Δοκιμή-Отчёт-𝄞",
};

// A path from a UTF-8 name, on every system.
fs::path named(const fs::path& dir, const std::string& name) {
  return dir / fs::path(std::u8string(name.begin(), name.end()));
}

TEST(Names, ConvertedUnderNamesInAnyScript) {
  for (const auto& name : names) {
    auto dir = fx::scratch();
    fx::writefile(named(dir, name + ".cmd"), fx::build(packfile()));
    auto r = fx::run(CMDMIGR, {name + ".cmd", name + ".txt"}, dir);
    EXPECT_EQ(r.out, "\nCommand file converted\n") << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(fx::readfile(named(dir, name + ".txt")), packtext) << name;
    // Replacing it goes through a temporary file beside it.
    fx::writefile(named(dir, name + ".txt"), std::string("older text"));
    r = fx::run(CMDMIGR, {name + ".cmd", name + ".txt"}, dir);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(fx::readfile(named(dir, name + ".txt")), packtext) << name;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{name + ".cmd", name + ".txt"})) << name;
    // The same file under its own name is still told from another one.
    r = fx::run(CMDMIGR, {name + ".cmd", name + ".cmd"}, dir);
    EXPECT_EQ(r.out, "\nOld and new file are the same file\n") << name;
    EXPECT_EQ(r.status, 1) << name;
  }
}

TEST(Names, PrintedUnderNamesInAnyScript) {
  for (const auto& name : names) {
    auto dir = fx::scratch();
    fx::writefile(named(dir, name + ".cmd"), fx::build(packfile()));
    auto r = fx::run(CMDPRINT, {name + ".cmd", name + ".lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner) << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(fx::readfile(named(dir, name + ".lst")), packreport(name + ".cmd")) << name;
    // Typed at the prompts, from a file of UTF-8 text.
    r = fx::run(CMDPRINT, {}, dir, name + "-typed.lst\n" + name + ".cmd\n", unchained);
    EXPECT_EQ(r.out, banner + askout + askcmd) << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(fx::readfile(named(dir, name + "-typed.lst")), packreport(name + ".cmd")) << name;
    r = fx::run(CMDPRINT, {name + ".cmd", name + ".cmd"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + "Command file and output device are the same file\n") << name;
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(fx::readfile(named(dir, name + ".cmd")), fx::str(fx::build(packfile()))) << name;
  }
}

// A folder given as the command file is named as it was given: the escapes
// of the log leave letters beyond ASCII as they are.
TEST(Names, DirectoryAsCommandFileNamedInAnyScript) {
  for (const auto& name : names) {
    auto dir = fx::scratch();
    fs::create_directory(named(dir, name));
    auto r = fx::run(CMDMIGR, {name, "new.txt"}, dir);
    EXPECT_EQ(r.out, "\n" + name + " is a folder: cmdmigr -r " + name + " converts the command files in it\n") << name;
    EXPECT_EQ(r.status, 1) << name;
    r = fx::run(CMDPRINT, {name, "out.lst"}, dir, "", unchained);
    EXPECT_EQ(r.out, banner + name + " is a folder: cmdprint -r " + name + " prints the command files in it\n") << name;
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(listing(dir), std::vector<std::string>{name}) << name;
  }
}

#ifdef _WIN32
// Typed bytes that are not UTF-8 are taken in the ANSI code page, as before
// the programs read UTF-8: "Übersicht" in Windows-1252 is DC 62 ...
TEST(Names, TypedInTheAnsiCodePage) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is not Windows-1252";
  auto dir = fx::scratch();
  fx::writefile(named(dir, names[0] + ".cmd"), fx::build(packfile()));
  auto r = fx::run(CMDPRINT, {}, dir, "ansi.lst\n\xDC" "bersicht-\xE9\xE0.cmd\n", unchained);
  EXPECT_EQ(r.out, banner + askout + askcmd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "ansi.lst"), packreport(names[0] + ".cmd"));
}
#endif

}  // namespace
