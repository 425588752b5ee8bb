// The command file model: decoding of the file image, the limits the loader
// enforces, the code tables and the text conversions.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmdfile.h"
#include "examples.h"
#include "fixture.h"
#include "sink.h"
#include "tables.h"
#include "text.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Shared by the tests and not cleared between them, so a test that reads it must decode its own
// image first. The refusal test depends on the contents surviving from one decode to the next.
loaded lf;  // the file each test loads

bytes image(const fx::cmdfile& f) { return fx::build(f); }

// A valid file to vary: a 110-byte header, 5 constant bytes and two 10-byte records, 135 bytes in
// all. The counts are not set here; the image builder works them out from consts and recs.
fx::cmdfile twocommands() {
  fx::cmdfile f;
  f.consts = "ABCDE";
  f.recs = {{.func = 'M', .intype = 'E', .inloc = 1, .inlen = 2, .outype = 'A'},
            {.func = 'I', .intype = 'a', .inloc = 0, .inlen = 5, .outype = 'a', .outlen = 5}};
  return f;
}

TEST(Decode, HeaderFieldsAreLittleEndianAndSigned) {
  fx::cmdfile f;
  // The values are chosen so a wrong width, sign or byte order shows. -70000 does not fit in 16
  // bits, 40000 read as a signed 16-bit number would be -25536, and 300 is 0x012C, so swapped
  // bytes would give 0x2C01. The small numbers differ from each other so that two exchanged fields
  // are noticed.
  f.h = {.fileskip = -70000, .blockskip = -2, .blocksize = 40000, .reclen = 300, .typein = 2,
         .typeout = 0, .dosblk = 7, .spanned = 11, .blocked = 12, .odelimit = 0x8001,
         .oblocksize = -1, .oblocked = 13, .ospanned = 14, .select = 15, .delete_ = 16,
         .rectype = 'V', .orectype = 'F', .dlmtxt = "\r\n", .odlmtxt = "0123456789",
         .oeoftxt = "\x1A", .fdpretext = "<", .fdsuftext = ">", .fdseptext = ";;"};
  ASSERT_EQ(decodecmd(lf, image(f)), 0);
  EXPECT_EQ(lf.j.fileskip, -70000);
  EXPECT_EQ(lf.j.blockskip, -2);
  EXPECT_EQ(lf.j.blocksize, 40000);
  EXPECT_EQ(lf.j.reclen, 300);
  EXPECT_EQ(lf.j.typein, 2);
  EXPECT_EQ(lf.j.typeout, 0);
  EXPECT_EQ(lf.j.dosblk, 7);
  // Nothing set this count or stringoff below; both are 0 because the file has neither records nor
  // constants.
  EXPECT_EQ(lf.j.maxcmd, 0);
  // This and the other text lengths were not set either; they follow from the texts given, here
  // the two characters of "\r\n".
  EXPECT_EQ(lf.j.dlmlen, 2);
  EXPECT_EQ(lf.j.odlmlen, 10);
  EXPECT_EQ(lf.j.oeoflen, 1);
  EXPECT_EQ(lf.j.spanned, 11);
  EXPECT_EQ(lf.j.blocked, 12);
  EXPECT_EQ(lf.j.stringoff, 0);
  // The top bit is set, so a sign-extended read would give -32767 instead of 32769.
  EXPECT_EQ(lf.j.odelimit, 0x8001);
  EXPECT_EQ(lf.j.oblocksize, -1);
  EXPECT_EQ(lf.j.oblocked, 13);
  EXPECT_EQ(lf.j.ospanned, 14);
  EXPECT_EQ(lf.j.select, 15);
  EXPECT_EQ(lf.j.delete_, 16);
  EXPECT_EQ(lf.j.rectype, 'V');
  EXPECT_EQ(lf.j.orectype, 'F');
  EXPECT_EQ(lf.j.dlmtxt[0], '\r');
  EXPECT_EQ(lf.j.dlmtxt[1], '\n');
  EXPECT_EQ(lf.j.odlmtxt[9], '9');
  EXPECT_EQ(lf.j.oeoftxt[0], 0x1A);
  EXPECT_EQ(lf.j.fdpretext[0], '<');
  EXPECT_EQ(lf.j.fdsuftext[0], '>');
  EXPECT_EQ(lf.j.fdseptext[1], ';');
  EXPECT_EQ(lf.j.fdprelen, 1);
  EXPECT_EQ(lf.j.fdsuflen, 1);
  EXPECT_EQ(lf.j.fdseplen, 2);
}

TEST(Decode, RecordsAndConstantsInFileOrder) {
  fx::cmdfile f = twocommands();
  // Extreme values in each field: bytes above 0x7F must not turn negative, and -32768 is the
  // lowest 16-bit number. The load still succeeds, so a negative location or length in a record is
  // no reason for the loader to refuse the file.
  f.recs.push_back({.func = 'B', .intype = 0xFF, .inloc = -3, .inlen = 0x1234, .pad = 0x80,
                    .outype = 10, .outlen = -32768});
  ASSERT_EQ(decodecmd(lf, image(f)), 0);
  // An assertion rather than an expectation, because the lines below index up to the third
  // command.
  ASSERT_EQ(commands(lf).size(), 3u);
  EXPECT_EQ(std::string(lf.strings.begin(), lf.strings.begin() + 5), "ABCDE");
  const cbs& b = commands(lf)[2];
  EXPECT_EQ(b.func, 'B');
  EXPECT_EQ(b.intype, 0xFF);
  EXPECT_EQ(b.inloc, -3);
  EXPECT_EQ(b.inlen, 0x1234);
  EXPECT_EQ(b.pad, 0x80);
  EXPECT_EQ(b.outype, 10);
  EXPECT_EQ(b.outlen, -32768);
  EXPECT_EQ(commands(lf)[0].func, 'M');
  EXPECT_EQ(commands(lf)[1].outlen, 5);
}

// One file and the result expected of decodecmd: 0 for loaded, 1 for refused. The file is held as
// a function, so its image is built when the loop reaches the case.
struct loadcase {
  const char* name;
  std::function<bytes()> file;
  int result;
};

// Drops the last n bytes. n must not exceed the size, or the end would lie before the beginning.
bytes cut(bytes b, std::size_t n) { return bytes(b.begin(), b.end() - static_cast<long>(n)); }

// Applies the change after the valid file is made, so a case differs from a loadable one in just
// the fields it sets. The cases rely on the builder keeping a count or length set here instead of
// working it out again.
fx::cmdfile withheader(const std::function<void(fx::header&)>& set) {
  fx::cmdfile f = twocommands();
  set(f.h);
  return f;
}

// Limits are tested from both sides where it matters: counts may reach 1000 and text lengths 10,
// so 1001, 11 and -1 are refused.
const loadcase loadcases[] = {
    {"header only, nothing else", [] { return image({}); }, 0},
    {"header short by one byte", [] { return cut(image({}), 1); }, 1},
    {"empty file", [] { return bytes{}; }, 1},
    {"constant area short", [] {
       fx::cmdfile f;
       // Announces five constant bytes but supplies three, so the file has 113 bytes where 115 are
       // needed.
       f.h.stringoff = 5;
       f.consts = "abc";
       return image(f);
     }, 1},
    {"constant area short by one byte, no records", [] {
       // With no records behind them, the constants are the last thing read, so the missing byte
       // can be noticed only while reading them: 114 bytes instead of 115.
       fx::cmdfile f;
       f.consts = "abcde";
       return cut(image(f), 1);
     }, 1},
    {"records short by one byte", [] { return cut(image(twocommands()), 1); }, 1},
    {"extra bytes after the records", [] {
       // Size is checked as a minimum; what follows the announced records does not matter.
       fx::cmdfile f = twocommands();
       f.tail = "trailing bytes";
       return image(f);
     }, 0},
    {"records right after the header", [] {
       // With no constants the first record starts directly at offset 110.
       fx::cmdfile f;
       f.recs = {{.func = 'P', .inloc = 1, .inlen = 2, .outlen = 1}};
       return image(f);
     }, 0},
    {"maxcmd -1", [] { return image(withheader([](auto& h) { h.maxcmd = -1; })); }, 1},
    {"maxcmd 1001", [] { return image(withheader([](auto& h) { h.maxcmd = 1001; })); }, 1},
    {"stringoff -1", [] { return image(withheader([](auto& h) { h.stringoff = -1; })); }, 1},
    {"stringoff 1001", [] { return image(withheader([](auto& h) { h.stringoff = 1001; })); }, 1},
    {"dlmlen 11", [] { return image(withheader([](auto& h) { h.dlmlen = 11; })); }, 1},
    {"dlmlen -1", [] { return image(withheader([](auto& h) { h.dlmlen = -1; })); }, 1},
    {"odlmlen 11", [] { return image(withheader([](auto& h) { h.odlmlen = 11; })); }, 1},
    {"oeoflen 11", [] { return image(withheader([](auto& h) { h.oeoflen = 11; })); }, 1},
    {"oeoflen 10", [] { return image(withheader([](auto& h) { h.oeoflen = 10; })); }, 0},
    {"fdprelen 11 while delimiting", [] {
       // The three field text lengths are checked only when odelimit asks for delimiting, so it
       // has to be set along with the bad length. The last case leaves it alone and loads with all
       // three out of range.
       return image(withheader([](auto& h) { h.odelimit = 1; h.fdprelen = 11; }));
     }, 1},
    {"fdsuflen -1 while delimiting", [] {
       return image(withheader([](auto& h) { h.odelimit = 1; h.fdsuflen = -1; }));
     }, 1},
    {"fdseplen 11 while delimiting", [] {
       return image(withheader([](auto& h) { h.odelimit = 1; h.fdseplen = 11; }));
     }, 1},
    {"field lengths out of range but not delimiting", [] {
       return image(withheader([](auto& h) { h.fdprelen = 500; h.fdsuflen = -7; h.fdseplen = 11; }));
     }, 0},
};

TEST(Decode, LengthsAndLimits) {
  for (const auto& c : loadcases) EXPECT_EQ(decodecmd(lf, c.file()), c.result) << c.name;
}

// Both counts at their limit of 1000, giving an image of 110 + 1000 + 10 * 1000 = 11110 bytes.
TEST(Decode, LargestFileLoads) {
  fx::cmdfile f;
  f.consts = std::string(1000, 'x');
  f.recs.assign(1000, {.func = 'P', .inloc = 0, .inlen = 3, .outlen = 2});
  // Marks the last record apart from the 999 others, so that losing it or reading it from the
  // wrong offset is noticed.
  f.recs.back().inloc = 999;
  ASSERT_EQ(decodecmd(lf, image(f)), 0);
  EXPECT_EQ(commands(lf).size(), 1000u);
  EXPECT_EQ(commands(lf).back().inloc, 999);
}

// Loads a good file, then a refused one into the same object. The header must be checked before
// constants or records are copied, or the first file's contents would be partly overwritten.
TEST(Decode, RefusedHeaderCopiesNothing) {
  fx::cmdfile good;
  good.consts = "KEEP";
  good.recs = {{.func = 'P', .inloc = 9}};
  ASSERT_EQ(decodecmd(lf, image(good)), 0);
  fx::cmdfile bad;
  bad.consts = "LOST";
  bad.recs = {{.func = 'M', .inloc = 1}};
  // The only fault in this file: its constants and record are complete and would be copied if the
  // count were not looked at first.
  bad.h.maxcmd = 1001;
  ASSERT_EQ(decodecmd(lf, image(bad)), 1);
  EXPECT_EQ(std::string(lf.strings.begin(), lf.strings.begin() + 4), "KEEP");
  EXPECT_EQ(lf.cb[0].func, 'P');
}

// What no output replaces: a regular file whose first 110 bytes pass the
// loader's checks of the header fields, whatever its length. Links are
// followed only when asked; folders, devices and pipes are not examined
// (a pipe with no writer is not waited for).
TEST(Holdscmd, HeaderFieldsDecideAndOnlyRegularFilesAreExamined) {
  auto dir = fx::scratch();
  auto header = [](const std::function<void(fx::header&)>& set) { return image(withheader(set)); };
  const bytes whole = image(twocommands());
  // The first n bytes of the whole file; n must not exceed its 135.
  auto first = [&](std::size_t n) { return bytes(whole.begin(), whole.begin() + static_cast<long>(n)); };
  struct filecase {
    const char* name;
    bytes file;
    bool holds;
  };
  // The file of 110 bytes still announces five constants and two commands that are not there.
  // decodecmd would refuse it, but here the header alone decides. In the text file any two bytes
  // read as 0x7878, or 30840, far above the limits.
  const filecase cases[] = {
      {"whole.cmd", whole, true},
      {"header-alone.cmd", first(110), true},
      {"header-less-a-byte.cmd", first(109), false},
      {"empty.cmd", bytes{}, false},
      {"text.txt", bytes(200, 'x'), false},
      {"maxcmd-1000.cmd", header([](auto& h) { h.maxcmd = 1000; }), true},
      {"maxcmd-1001.cmd", header([](auto& h) { h.maxcmd = 1001; }), false},
      {"stringoff-1000.cmd", header([](auto& h) { h.stringoff = 1000; }), true},
      {"stringoff-minus-1.cmd", header([](auto& h) { h.stringoff = -1; }), false},
      {"dlmlen-11.cmd", header([](auto& h) { h.dlmlen = 11; }), false},
      {"oeoflen-10.cmd", header([](auto& h) { h.oeoflen = 10; }), true},
      {"fdprelen-11-delimiting.cmd", header([](auto& h) { h.odelimit = 1; h.fdprelen = 11; }), false},
      {"fdprelen-11-not-delimiting.cmd", header([](auto& h) { h.fdprelen = 11; }), true},
  };
  for (const auto& c : cases) {
    fx::writefile(dir / c.name, c.file);
    // Asked with links followed and not followed; for a regular file the answer has to be the
    // same.
    EXPECT_EQ(holdscmd(-1, (dir / c.name).string(), true), c.holds) << c.name;
    EXPECT_EQ(holdscmd(-1, (dir / c.name).string(), false), c.holds) << c.name;
  }
  EXPECT_FALSE(holdscmd(-1, (dir / "missing.cmd").string(), true));
  std::filesystem::create_directory(dir / "folder.cmd");
  EXPECT_FALSE(holdscmd(-1, (dir / "folder.cmd").string(), true));
#ifndef _WIN32
  // The target is relative to the link's own folder, so it names the whole.cmd written by the loop
  // above.
  std::filesystem::create_symlink("whole.cmd", dir / "link.cmd");
  EXPECT_TRUE(holdscmd(-1, (dir / "link.cmd").string(), true));
  EXPECT_FALSE(holdscmd(-1, (dir / "link.cmd").string(), false));
  // The zero device reads as a header of zeros, which would pass.
  if (auto zero = fx::devicenode(dir, "zero", "/dev/zero")) {
    // Runs only where a device node could be provided; elsewhere the check is skipped.
    EXPECT_FALSE(holdscmd(-1, zero->string(), true));
  }
  // Must succeed before the next check means anything, since a missing file also gives false.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(holdscmd(-1, (dir / "pipe").string(), true));
#endif
}

TEST(Constant, MustLieWhollyInsideTheLoadedArea) {
  fx::cmdfile f;
  f.consts = "0123456789";
  ASSERT_EQ(decodecmd(lf, image(f)), 0);
  // Dereferences the result without looking, so it is used only where a constant is expected to be
  // found.
  auto text = [](auto c) { return std::string(c->begin(), c->end()); };
  EXPECT_EQ(text(constant(lf, 5, 3)), "567");
  EXPECT_EQ(text(constant(lf, 0, 10)), "0123456789");
  // A length of zero or less gives an empty constant wherever it points, even at -4 or 4000; the
  // location is not held to the area then.
  EXPECT_EQ(text(constant(lf, -4, 0)), "");
  EXPECT_EQ(text(constant(lf, 4000, -2)), "");
  // Starts inside, but 8 + 3 = 11 passes the 10 bytes loaded. Location 10 below is already one
  // past the end.
  EXPECT_FALSE(constant(lf, 8, 3));
  EXPECT_FALSE(constant(lf, -1, 2));
  EXPECT_FALSE(constant(lf, 10, 1));
}

// Number types run from 1 to 12 and operators from 1 to 6. A code outside its table gives an empty
// name, not an error, and so does a translation pair that has no name.
TEST(Tables, TypeAndOperatorNames) {
  EXPECT_EQ(ntypename(1), "Packed low order sign");
  EXPECT_EQ(ntypename(9), "Bit field");
  EXPECT_EQ(ntypename(12), "Floating point");
  EXPECT_EQ(ntypename(0), "");
  EXPECT_EQ(ntypename(13), "");
  EXPECT_EQ(ntypename(255), "");
  EXPECT_EQ(opername(1), "LT");
  EXPECT_EQ(opername(6), "NE");
  EXPECT_EQ(opername(0), "");
  EXPECT_EQ(opername(7), "");
  EXPECT_EQ(transname('A', 'C'), "");
  EXPECT_EQ(transname(' ', 'A'), "");
  EXPECT_EQ(transname('E', 'A'), "Ebcdic to Ascii");
  EXPECT_EQ(kindname('c'), "Hex");
  EXPECT_EQ(kindname('d'), "");
}

TEST(Tables, EbcdicToAscii) {
  EXPECT_EQ(std::string(ebctoascid.id.data()), ">TRANTABL<Ebcdic to Ascii Table");
  // Counts the entries that give a space, 0x40 itself among them. It catches a changed entry that
  // the spot checks below do not touch.
  EXPECT_EQ(std::count(ebctoasc.begin(), ebctoasc.end(), 0x20), 129);
  // Several codes share a result: 0x4A, 0x4F and 0xFF all become a space, and 0xAB and 0xAD both
  // become 0x5B. The table therefore cannot be reversed.
  struct { int ebc, asc; } spots[] = {
      {0x00, 0x00}, {0x05, 0x09}, {0x07, 0x7F}, {0x15, 0x0D}, {0x16, 0x08}, {0x25, 0x0A},
      {0x40, 0x20}, {0x4A, 0x20}, {0x4B, 0x2E}, {0x4F, 0x20}, {0x5F, 0x5E}, {0x7F, 0x22},
      {0x81, 0x61}, {0xA1, 0x7E}, {0xAB, 0x5B}, {0xAD, 0x5B}, {0xBD, 0x5D}, {0xC0, 0x7B},
      {0xC1, 0x41}, {0xD0, 0x7D}, {0xE0, 0x5C}, {0xE9, 0x5A}, {0xF0, 0x30}, {0xF9, 0x39},
      {0xFF, 0x20},
  };
  for (auto s : spots) EXPECT_EQ(ebctoasc[s.ebc], s.asc) << std::hex << s.ebc;
  bytes text = {0xC1, 0xC2, 0x40, 0xF1, 0x81, 0xFF};
  // Translates in place: C1 C2 40 F1 81 FF becomes 41 42 20 31 61 20, which ends in a space
  // because 0xFF has no character of its own here.
  xlate(text, ebctoasc);
  EXPECT_EQ(std::string(text.begin(), text.end()), "AB 1a ");
}

std::string hexof(const bytes& b) {
  // n bytes need 3n - 1 characters, two digits each and a space between, so at least one '#' stays
  // behind to show a write past the end. Two bytes give 7 characters, of which 5 are used.
  std::string hex(3 * b.size() + 1, '#');
  std::size_t n = bintohex(b, hex.data());
  EXPECT_EQ(hex.substr(n), std::string(hex.size() - n, '#'));  // nothing past what it says
  return hex.substr(0, n);
}

TEST(Text, Bintohex) {
  EXPECT_EQ(hexof(bytes{0x0D, 0x0A}), "0D 0A");
  EXPECT_EQ(hexof(bytes{0xC1}), "C1");
  EXPECT_EQ(hexof(bytes{0xAB, 0x00, 0xFF}), "AB 00 FF");
  EXPECT_EQ(hexof(bytes{}), "");
  EXPECT_EQ(hexof(bytes(10, 0x5A)).size(), 29u);
  // Every byte value, against its digits worked out one by one.
  const char* digits = "0123456789ABCDEF";
  for (int v = 0; v < 256; v++) {
    std::string want = {digits[v >> 4], digits[v & 15]};
    EXPECT_EQ(hexof(bytes{static_cast<std::uint8_t>(v)}), want) << v;
  }
}

// Copies exactly 16 characters, so s must have at least that many.
std::array<std::uint8_t, 16> iu(const std::string& s) {
  std::array<std::uint8_t, 16> a{};
  std::copy_n(s.begin(), 16, a.begin());
  return a;
}

// intasl does not report how much it wrote, so the room is filled with '#' first and the first one
// left marks the end. Digits and a minus sign can never be mistaken for it.
std::string intaslof(const std::array<std::uint8_t, 16>& iu, int len) {
  std::string loc(20, '#');
  intasl(iu, loc.data(), len);
  auto n = loc.find('#');
  return loc.substr(0, n == std::string::npos ? loc.size() : n);
}

TEST(Text, Intasl) {
  auto minus42 = iu(fx::numeric(true, "42"));
  // The sign takes one of the 16 places, leaving 15 digits; without a sign the first place is a
  // zero.
  EXPECT_EQ(intaslof(minus42, 16), "-000000000000042");
  EXPECT_EQ(intaslof(iu(fx::numeric(false, "42")), 16), "0000000000000042");
  EXPECT_EQ(intaslof(iu(std::string(16, '\0')), 16), "0000000000000000");
  // A shorter length keeps the sign and the low-order digits: 3 places hold "-" and "42", and a
  // single place holds just the sign.
  EXPECT_EQ(intaslof(minus42, 3), "-42");
  EXPECT_EQ(intaslof(minus42, 1), "-");
  EXPECT_EQ(intaslof(minus42, 0), "-");      // held to one character
  EXPECT_EQ(intaslof(minus42, 40).size(), 16u);  // never past the 16 bytes
  // Digits stored as characters come out as they are, while the zero byte in front prints as 0 and
  // gives no sign.
  std::string chars = std::string(1, '\0') + "000000000001234";
  EXPECT_EQ(intaslof(iu(chars), 16), "0000000000001234");
}

// The pieces put into a buffer whose storage is `size` bytes (the work room
// at the least) and whose sink keeps each write apart.
struct putrun {
  std::vector<std::string> writes;
  std::string all() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
};

// Receives the putrun through the untyped pointer. The bytes are copied because the buffer uses
// its storage again after a write; returning 0 reports success.
int keepwrite(void* run, std::string_view bytes) {
  static_cast<putrun*>(run)->writes.emplace_back(bytes);
  return 0;
}

// The buffer works on the storage and the sink, so both are made before it and outlive it. finish
// must run before the writes are looked at, because the last bytes may still be waiting in the
// buffer.
putrun putinto(const std::function<void(buffer&)>& pieces, int& result) {
  putrun run;
  sink to{keepwrite, &run};
  storage store;
  buffer b = bufferto(store, to);
  pieces(b);
  result = finish(b);
  return run;
}

std::string putall(const std::function<void(buffer&)>& pieces) {
  int result = 1;
  auto run = putinto(pieces, result);
  EXPECT_EQ(result, 0);
  return run.all();
}

TEST(Text, Numconst) {
  // Leading zeros are dropped and inner ones kept. Without any digits one zero remains, and the
  // sign stays even then, giving "-0". Fifteen digits are the most that fit beside the sign.
  struct { bool neg; const char* digits; const char* text; } cases[] = {
      {false, "123", "123"},
      {true, "45", "-45"},
      {false, "", "0"},
      {true, "", "-0"},
      {false, "123456789012345", "123456789012345"},
      {true, "100000000000000", "-100000000000000"},
      {false, "1000", "1000"},
  };
  for (auto c : cases)
    EXPECT_EQ(putall([&](buffer& b) { putnumconst(b, iu(fx::numeric(c.neg, c.digits))); }), c.text) << c.text;
}

// Every kind of piece lands as it is, whatever is before it.
TEST(Text, PiecesArePutAsTheyAre) {
  struct piececase {
    const char* name;
    std::function<void(buffer&)> pieces;
    std::string text;
  };
  // A T byte prints only the low byte of its 16-bit value: 0x1234 gives 34 and -1 gives FF. The
  // last case fills the room exactly, the edge between fitting and having to grow.
  const piececase cases[] = {
      {"a text and a character", [](buffer& b) { put(b, "abc"); put(b, 'd'); }, "abcd"},
      {"pieces in one call", [](buffer& b) { put(b, "ab", 'c', std::string_view("de"), dec{-7}); }, "abcde-7"},
      {"a line end", [](buffer& b) { put(b, "x", eol); put(b, eol); }, "x\r\n\r\n"},
      {"hexadecimal", [](buffer& b) { puthex(b, bytes{0x0F, 0xA0, 0x5C}); }, "0F A0 5C"},
      {"no bytes in hexadecimal", [](buffer& b) { puthex(b, bytes{}); }, ""},
      {"a T byte", [](buffer& b) { puttbyte(b, static_cast<std::int16_t>(0x1234)); }, "34"},
      {"a negative T byte", [](buffer& b) { puttbyte(b, static_cast<std::int16_t>(-1)); }, "FF"},
      {"a number", [](buffer& b) { put(b, dec{-1234}); }, "-1234"},
      {"a piece the size of the room", [](buffer& b) { put(b, std::string(workroomsize, 'z')); },
       std::string(workroomsize, 'z')},
  };
  for (const auto& k : cases) EXPECT_EQ(putall(k.pieces), k.text) << k.name;
}

// A message as the log takes it: the empty lines before it and its own end
// go, what stands between stays.
TEST(Sink, LineOfAMessage) {
  // Every line end in front goes but just one at the back, so "Ends twice" keeps one of its two.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\nError opening output file\n", "Error opening output file"},
      {"Report written\n", "Report written"},
      {"Command file not found", "Command file not found"},
      {"\n\nTwo before\n", "Two before"},
      {"Two\nlines\n", "Two\nlines"},
      {"Ends twice\n\n", "Ends twice\n"},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(lineof(message), line) << message;
}

// Writers only put: the buffer hands whole lines to its sink when it is
// full, keeps the line being put at its front, and grows only for a line
// longer than its storage.
TEST(Text, BufferHandsOnWholeLinesWhenFull) {
  std::string line = std::string(99, 'a') + "\r\n";  // 101 bytes
  std::size_t lines = 3 * workroomsize / line.size();
  int result = 1;
  auto run = putinto(
      [&](buffer& b) {
        // Each line arrives in two calls, so the storage can run full with half a line in it. That
        // half must wait for the rest instead of being written.
        for (std::size_t i = 0; i < lines; i++) {
          put(b, std::string_view(line.data(), 50));
          put(b, std::string_view(line.data() + 50, 49), eol);
        }
        // Has no line end, so it reaches the sink only through finish, as part of the last write.
        put(b, "tail");
      },
      result);
  EXPECT_EQ(result, 0);
  std::string want;
  for (std::size_t i = 0; i < lines; i++) want += line;
  EXPECT_EQ(run.all(), want + "tail");
  ASSERT_GE(run.writes.size(), 3u);
  // Each write but the last is whole lines, as many as the storage holds.
  for (std::size_t i = 0; i + 1 < run.writes.size(); i++) {
    EXPECT_EQ(run.writes[i].size() % line.size(), 0u) << i;
    // The division rounds down to whole lines: a room of 1024 bytes, for example, would give 10
    // lines and writes of 1010 bytes.
    EXPECT_EQ(run.writes[i].size(), workroomsize / line.size() * line.size()) << i;
  }
  // A line longer than the storage goes out whole.
  std::string longline(3 * workroomsize, 'L');
  // The short line goes out in a write of its own first, and the long one then goes as one write
  // with its line end, not in pieces.
  run = putinto([&](buffer& b) { put(b, "x", eol); put(b, std::string_view(longline), eol); }, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(run.writes, (std::vector<std::string>{"x\r\n", longline + "\r\n"}));
}

// Counts its calls through the untyped pointer, accepts the first and refuses each one after it.
int failsecond(void* count, std::string_view) { return ++*static_cast<int*>(count) >= 2 ? 1 : 0; }

// The first failed write is recorded as such and is the last: nothing more
// reaches the sink, and the end says so.
TEST(Text, FailedWriteIsTheLast) {
  int writes = 0;
  sink to{failsecond, &writes};
  storage store;
  buffer b = bufferto(store, to);
  // 1000 lines of 42 bytes, 42000 in all, keep coming long after the refused write; put has no
  // result to check, so the failure is kept in the buffer.
  for (int i = 0; i < 1000; i++) put(b, std::string_view("0123456789012345678901234567890123456789"), eol);
  EXPECT_EQ(b.failed, failure::write);
  EXPECT_EQ(finish(b), 1);
  EXPECT_EQ(b.failed, failure::write);
  // One accepted and one refused; neither the later puts nor finish tried a third.
  EXPECT_EQ(writes, 2);
}

// Whole numbers are formatted by hand, which is faster here than
// std::to_chars; to_chars is the reference, over every number of up to six
// digits, the neighbours of each power of ten, the ends of the range and
// a spread of others.
std::vector<int> testnumbers() {
  std::vector<int> v;
  for (int i = -999999; i <= 999999; i++) v.push_back(i);
  for (long p = 10; p <= 1000000000L; p *= 10)
    for (long d : {-1L, 0L, 1L}) {
      // The largest sum is 1000000001, which still fits an int.
      v.push_back(static_cast<int>(p + d));
      v.push_back(static_cast<int>(-p - d));
    }
  v.insert(v.end(), {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1});
  // A fixed start gives the same numbers on every run. The arithmetic is unsigned so that it wraps
  // at 32 bits by rule; the first step gives 87628868. Values with the top bit set become negative
  // numbers.
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; i++) {
    x = x * 1664525u + 1013904223u;
    v.push_back(static_cast<int>(x));
  }
  return v;
}

TEST(Text, NumbersAsToCharsWritesThem) {
  auto numbers = testnumbers();
  std::string wanted;
  for (int n : numbers) {
    // The longest number, -2147483648, takes 11 characters. Neither function ends its text with a
    // zero, so both results are cut at the returned end.
    std::array<char, 16> want, got;
    auto end = std::to_chars(want.data(), want.data() + want.size(), n).ptr;
    char* at = writeat(got.data(), dec{n});
    ASSERT_EQ(std::string(got.data(), at), std::string(want.data(), end)) << n;
    // Builds the expected text of the second pass, where the same numbers go through a buffer with
    // a character before and a line end after each.
    wanted += 'x' + std::string(want.data(), end) + "\r\n";
  }
  // And through a buffer, which is full again and again on the way.
  EXPECT_EQ(putall([&](buffer& b) {
              for (int n : numbers) put(b, 'x', dec{n}, eol);
            }),
            wanted);
}

TEST(Text, StorageGrowsToTheRoomAskedAndKeepsWhatItHolds) {
  storage s;
  auto small = resize(s, 10);
  EXPECT_EQ(small.size(), 10u);
  std::copy_n("abcdefghij", 10, small.begin());
  auto smaller = resize(s, 4);
  EXPECT_EQ(smaller.size(), 4u);
  EXPECT_EQ(smaller.data(), small.data());  // kept, not made again
  // Carries over six bytes although the room last asked for was four: the smaller request left the
  // rest of the storage as it was. The earlier spans are not used after this, since growing may
  // move the bytes.
  auto large = resize(s, 100000, 6);
  EXPECT_EQ(large.size(), 100000u);
  EXPECT_EQ(std::string(large.data(), 6), "abcdef");  // the bytes asked for are carried over
  large[99999] = 'x';  // the whole room is there to be written
  EXPECT_GE(s.size, 100000u);
}

// A change to a builder or to the format fails here until the example files are written again to
// match.
TEST(Examples, CheckedInFilesMatchTheirBuilders) {
  EXPECT_EQ(fx::readfile(std::string(EXAMPLES) + "/orders.cmd"), [] {
    auto b = fx::build(fx::orders());
    return std::string(b.begin(), b.end());
  }());
  EXPECT_EQ(fx::readfile(std::string(EXAMPLES) + "/fixed.cmd"), [] {
    auto b = fx::build(fx::fixed());
    return std::string(b.begin(), b.end());
  }());
}

// examples/folder holds the files its builder makes, and nothing else.
TEST(Examples, CheckedInFolderMatchesItsBuilder) {
  std::filesystem::path dir = std::filesystem::path(EXAMPLES) / "folder";
  std::vector<std::string> built, found;
  for (const fx::sample& s : fx::folder()) {
    built.push_back(s.path);
    EXPECT_EQ(fx::readfile(dir / s.path), fx::str(fx::build(s.file))) << s.path;
  }
  // Paths are taken relative to the folder and with forward slashes, so they compare equal to the
  // builder's on every platform.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (!e.is_directory()) found.push_back(e.path().lexically_relative(dir).generic_string());
  // A directory is listed in no particular order, so both lists are sorted before comparing.
  std::sort(built.begin(), built.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, built);
}

// The sizes the folder's damaged file is refused for, worked out from the
// format: a 110-byte header, no constants and 10 bytes a command record,
// two records held and three announced.
TEST(Examples, FolderHoldsEveryOutcome) {
  std::filesystem::path dir = std::filesystem::path(EXAMPLES) / "folder";
  // 130 bytes, where the three announced records would need 140.
  EXPECT_EQ(fx::readfile(dir / "short.cmd").size(), 110u + 2 * 10);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "OLD.CMD"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "jobs" / "weekly.cmd"));
}

}  // namespace
