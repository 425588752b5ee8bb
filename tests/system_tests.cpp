// The folders the folder mode holds open, as the system layer gives them:
// their listings, and handles that are never taken for a file's descriptor.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, filekind> kinds(const std::vector<direntry>& entries) {
  std::map<std::string, filekind> m;
  for (const direntry& e : entries) m.emplace(e.name, e.kind);
  return m;
}

std::vector<std::string> names(const std::vector<direntry>& entries) {
  std::vector<std::string> n;
  for (const direntry& e : entries) n.push_back(e.name);
  std::sort(n.begin(), n.end());
  return n;
}

TEST(SystemFolders, ListingTellsEachEntryAndItsKind) {
  auto dir = fx::scratch();
  fx::writefile(dir / "a.cmd", std::string("x"));
  fx::writefile(dir / "empty", std::string());
  fs::create_directory(dir / "sub");
  fx::writefile(dir / "sub" / "inside", std::string("y"));
  std::map<std::string, filekind> want = {
      {"a.cmd", filekind::file}, {"empty", filekind::file}, {"sub", filekind::folder}};
#ifndef _WIN32
  // A link is told as a link, whatever it leads to, and a pipe as neither
  // file nor folder.
  fs::create_symlink("a.cmd", dir / "tofile");
  fs::create_directory_symlink("sub", dir / "tofolder");
  fs::create_symlink("nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  want.insert({{"tofile", filekind::link}, {"tofolder", filekind::link}, {"dangling", filekind::link},
               {"pipe", filekind::other}});
#endif
  int fd = openfolder(-1, dir.string(), true);
  ASSERT_GE(fd, 0);
  std::vector<direntry> entries;
  ASSERT_EQ(listfolderat(fd, entries), 0);
  EXPECT_EQ(kinds(entries), want);
  EXPECT_EQ(entries.size(), want.size()) << "an entry listed twice, or . and ..";
  closefolder(fd);
}

// More entries than one read of the system takes, listed twice on the one
// descriptor: each listing has every entry, wherever the last one left the
// descriptor.
TEST(SystemFolders, ListingIsWholeEveryTime) {
  auto dir = fx::scratch();
  std::vector<std::string> want;
  for (int i = 0; i < 700; i++) {
    std::string n = "entry " + std::to_string(1000 + i) + std::string(50, 'n');
    fx::writefile(dir / n, std::string());
    want.push_back(n);
  }
  std::sort(want.begin(), want.end());
  int fd = openfolder(-1, dir.string(), true);
  ASSERT_GE(fd, 0);
  for (int pass = 1; pass <= 2; pass++) {
    SCOPED_TRACE("listing " + std::to_string(pass));
    std::vector<direntry> entries;
    ASSERT_EQ(listfolderat(fd, entries), 0);
    EXPECT_EQ(names(entries), want);
  }
  closefolder(fd);
}

// Several folders held at once and a file open beside them: each folder's
// handle names that folder, in every call that takes one, and the file's
// descriptor names the file, never a folder.
TEST(SystemFolders, HandlesAreNeverDescriptors) {
  auto dir = fx::scratch();
  constexpr int count = 8;
  for (int i = 0; i < count; i++) {
    fs::create_directory(dir / ("d" + std::to_string(i)));
    fx::writefile(dir / ("d" + std::to_string(i)) / ("in" + std::to_string(i)), "file " + std::to_string(i));
  }
  fx::writefile(dir / "plain", std::string("hello"));
  std::array<int, count> held;
  for (int i = 0; i < count; i++) {
    held[static_cast<std::size_t>(i)] = openfolder(-1, (dir / ("d" + std::to_string(i))).string(), true);
    ASSERT_GE(held[static_cast<std::size_t>(i)], 0);
  }
  fileinfo info;
  int file = openinat(-1, (dir / "plain").string(), info, true);
  ASSERT_GE(file, 0);
  EXPECT_EQ(info.kind, filekind::file);

  fileinfo self;
  ASSERT_EQ(examineat(file, "", self), 0);
  EXPECT_EQ(self.kind, filekind::file);
  EXPECT_EQ(self.size, 5);
  std::vector<direntry> none;
  EXPECT_EQ(listfolderat(file, none), 1);
  EXPECT_TRUE(none.empty());

  for (int i = 0; i < count; i++) {
    SCOPED_TRACE("folder d" + std::to_string(i));
    int h = held[static_cast<std::size_t>(i)];
    EXPECT_NE(h, file);
    fileinfo f;
    ASSERT_EQ(examineat(h, "", f), 0);
    EXPECT_EQ(f.kind, filekind::folder);
    std::vector<direntry> entries;
    ASSERT_EQ(listfolderat(h, entries), 0);
    const std::string inside = "in" + std::to_string(i);
    EXPECT_EQ(names(entries), std::vector<std::string>{inside});
    std::array<std::uint8_t, 16> buf{};
    const std::string text = "file " + std::to_string(i);
    ASSERT_EQ(readstartat(h, inside, buf), static_cast<long>(text.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(text.size())), text);
    // A name of one folder is not found in another.
    EXPECT_EQ(readstartat(h, "in" + std::to_string((i + 1) % count), buf), -1);
  }
  closein(file);
  for (int h : held) closefolder(h);
}

// A folder opened through a held one, and one made in it.
TEST(SystemFolders, FoldersOpenAndAreMadeInAHeldOne) {
  auto dir = fx::scratch();
  fs::create_directories(dir / "a" / "b");
  fx::writefile(dir / "a" / "b" / "deep", std::string("z"));
  int top = openfolder(-1, dir.string(), true);
  ASSERT_GE(top, 0);
  int a = openfolder(top, "a", false);
  ASSERT_GE(a, 0);
  int b = openfolder(a, "b", false);
  ASSERT_GE(b, 0);
  std::vector<direntry> entries;
  ASSERT_EQ(listfolderat(b, entries), 0);
  EXPECT_EQ(names(entries), std::vector<std::string>{"deep"});
  EXPECT_EQ(openfolder(a, "missing", false), -1);
  EXPECT_EQ(openfolder(b, "deep", false), -1) << "a file is no folder";
  EXPECT_EQ(makefolderat(a, "made"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "made"));
  EXPECT_EQ(makefolderat(a, "made"), 0) << "a folder of that name is there";
  EXPECT_EQ(makefolderat(b, "deep"), 1) << "a file of that name is there";
  closefolder(b);
  closefolder(a);
  closefolder(top);
}

}  // namespace
