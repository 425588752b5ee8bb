// cmdmigr end to end: the text command file it writes, its messages and exit
// statuses, and what is on disk after each failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <filesystem>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

using fx::converted, fx::listing;

// Every line feed of a text command file is stored as CR LF.
std::string crlf(const std::string& text) {
  // A carriage return already in the text passes through unchanged, so "\r\n" would come out as
  // "\r\r\n": expected texts must be written with bare line feeds for their line ends. "A\nB", 3
  // bytes, becomes the 4 bytes A, CR, LF, B.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What one run left behind, copied into memory so that a test can compare it without knowing which
// scratch folder was used.
struct conversion {
  fx::result run;
  // An empty optional means that no new.txt exists, which is a different outcome from a file that
  // exists with no bytes in it.
  std::optional<std::string> text;  // the new file, when there is one
  std::vector<std::string> files;   // names in the folder afterwards
};

// Runs the program in a fresh scratch folder with fixed names, so nothing from an earlier case can
// show up in the listing. The bytes go to disk as given, which lets a caller pass an image that no
// builder would produce. The folder is examined after the run has ended.
conversion convertbytes(const std::string& old) {
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", old);
  conversion c{fx::run(CMDMIGR, {"old.cmd", "new.txt"}, dir), std::nullopt, {}};
  // A refused conversion leaves no new file, so the read is made conditional and text stays empty
  // in that case.
  if (fs::exists(dir / "new.txt")) c.text = fx::readfile(dir / "new.txt");
  c.files = listing(dir);
  return c;
}

// Builds the binary image from the description first; convertbytes does the rest.
conversion convert(const fx::cmdfile& f) { return convertbytes(fx::str(fx::build(f))); }

// The text written for a file that differs from a plain DOS input of 80-byte
// records, without output description and commands, as `set` says.
std::string textof(const std::function<void(fx::cmdfile&)>& set, const std::string& said = converted) {
  // The cases state just their difference from this base. The expectations on output and status
  // are made here, so a caller has to compare nothing but the returned text.
  fx::cmdfile f;
  // Set before `set` is called, so a case that wants an Output section can still put its own value
  // in typeout. With 0 the text goes from the Input lines straight to "Conversion:".
  f.h.typeout = 0;
  set(f);
  // The checks below are EXPECT and not ASSERT, because ASSERT returns from the function without a
  // value and is limited to functions returning void. After a failed run the caller still gets a
  // text, "(no file)", and its own comparison then fails too, under the name of the case.
  auto c = convert(f);
  EXPECT_EQ(c.run.out, said);
  EXPECT_EQ(c.run.status, 0);
  return c.text.value_or("(no file)");
}

// The Input section that most cases start from, with bare line feeds; crlf is applied when texts
// are compared. It must stay above the tables below: they build their strings from it during
// start-up, and within one file such objects are initialised in order of definition.
const std::string plaininput =
    "Input:\n"
    "    Type=\"DOS\"\n"
    "    Block size=0\n"
    "    Record length=80\n";

// One command of three different kinds, with delimiters on both sides, compared as a literal that
// already holds CR LF and so does not depend on crlf. typeout is left as the builder has it, and
// the expected text shows a "DOS" output without a Block size line.
TEST(Convert, WholeFileOfTheExample) {
  fx::cmdfile f;
  f.h.reclen = 80;
  f.h.rectype = 'V';
  f.h.dlmtxt = "\r\n";
  f.h.orectype = 'V';
  f.h.odlmtxt = "\r\n";
  f.consts = "NY";
  // The same record fields mean different things for different letters. In the Numeric, intype 1
  // and outype 4 are both numeric types. In the Select, outype 3 is the operator EQ and outlen 0
  // is the offset of the constant, whose length is inlen: bytes 0 and 1 of the constants, "NY".
  f.recs = {{.func = 'M', .intype = 'E', .inloc = 0, .inlen = 10, .outype = 'A'},
            {.func = 'N', .intype = 1, .inloc = 20, .inlen = 8, .outype = 4, .outlen = 9},
            {.func = 'S', .intype = 'a', .inloc = 30, .inlen = 2, .outype = 3, .outlen = 0}};
  auto c = convert(f);
  EXPECT_EQ(c.run.out, "\nCommand file converted\n");
  EXPECT_EQ(c.run.status, 0);
  // The optional is compared with the literal directly: without a new file it is empty, which
  // equals no string, so the check fails instead of reading an absent value.
  EXPECT_EQ(c.text,
            "Input:\r\n"
            "    Type=\"DOS\"\r\n"
            "    Block size=0\r\n"
            "    Record length=80\r\n"
            "    Record format=\"V\"\r\n"
            "    Record delimiter=H\"0D 0A\"\r\n"
            "Output:\r\n"
            "    Type=\"DOS\"\r\n"
            "    Record format=\"V\"\r\n"
            "    Record delimiter=H\"0D 0A\"\r\n"
            "Conversion:\r\n"
            "    Move:  Input=0  Length=10  Translation=\"Ebcdic to Ascii\"\r\n"
            "    Numeric:  Input=20  Length=8  Type=\"Packed low order sign\"\r\n"
            "              Output    Length=9  Type=\"Ascii leading sign\"\r\n"
            "    Select:  Input=30  Length=2  Type=\"Ascii\"  Oper=\"EQ\"  Constant=A\"NY\"\r\n");
}

// A header change and the text it must lead to. The texts carry bare line feeds and stop before
// "Conversion:", which the test appends itself.
struct sectioncase {
  const char* name;
  std::function<void(fx::header&)> set;
  std::string text;  // everything before "Conversion:"
};

// Two numbers belong together here: the input block size 40000 is printed unsigned, while the
// output block size is printed signed as -25536, which is 40000 - 65536, the same 16 bits. Block
// size and Record length lines of the input are written even when zero, whereas the output's Block
// size line is left out in the cases that do not set it.
const sectioncase inputcases[] = {
    {"plain DOS input", [](fx::header&) {}, plaininput},
    {"input type 0 is a tape", [](fx::header& h) { h.typein = 0; },
     "Input:\n    Type=\"TAPE\"\n    Block size=0\n    Record length=80\n"},
    {"input type 2 is a tape", [](fx::header& h) { h.typein = 2; },
     "Input:\n    Type=\"TAPE\"\n    Block size=0\n    Record length=80\n"},
    {"block size above 32767 unsigned", [](fx::header& h) { h.blocksize = 40000; },
     "Input:\n    Type=\"DOS\"\n    Block size=40000\n    Record length=80\n"},
    {"record length 0 is written", [](fx::header& h) { h.reclen = 0; },
     "Input:\n    Type=\"DOS\"\n    Block size=0\n    Record length=0\n"},
    {"record length signed", [](fx::header& h) { h.reclen = -2; },
     "Input:\n    Type=\"DOS\"\n    Block size=0\n    Record length=-2\n"},
    {"every input line, in order",
     [](fx::header& h) {
       // The assignments follow another order than the expected lines, so the order in the text
       // has to come from the program. dosblk 2 and blocked -1 show that a value other than 1 also
       // gives "Yes".
       h.fileskip = 100000;
       h.blockskip = -3;
       h.rectype = 'F';
       h.dlmtxt = "\n";
       h.dosblk = 2;
       h.blocked = -1;
       h.blocksize = 512;
     },
     "Input:\n    Type=\"DOS\"\n    Block size=512\n    Record length=80\n"
     "    File Offset=100000\n    Block Offset=-3\n    Record format=\"F\"\n"
     "    Record delimiter=H\"0A\"\n    Dosblock=Yes\n    Blocked=Yes\n"},
    {"negative file offset", [](fx::header& h) { h.fileskip = -1; },
     plaininput + "    File Offset=-1\n"},
    {"seven-digit file offset", [](fx::header& h) { h.fileskip = 1234567; },
     plaininput + "    File Offset=1234567\n"},
    {"negative seven-digit file offset", [](fx::header& h) { h.fileskip = -7654321; },
     plaininput + "    File Offset=-7654321\n"},
    {"Dosblock without Blocked", [](fx::header& h) { h.dosblk = 1; },
     plaininput + "    Dosblock=Yes\n"},
    {"Blocked without Dosblock", [](fx::header& h) { h.blocked = 1; },
     plaininput + "    Blocked=Yes\n"},
    // A line feed is stored as CR LF wherever it stands; a carriage return
    // stays alone.
    {"record format letter LF", [](fx::header& h) { h.rectype = '\n'; },
     plaininput + "    Record format=\"\n\"\n"},
    {"record format letter CR", [](fx::header& h) { h.rectype = '\r'; },
     plaininput + "    Record format=\"\r\"\n"},
    {"output record format letter LF", [](fx::header& h) { h.typeout = 2; h.orectype = '\n'; },
     plaininput + "Output:\n    Record format=\"\n\"\n"},
    {"output record format letter CR", [](fx::header& h) { h.typeout = 2; h.orectype = '\r'; },
     plaininput + "Output:\n    Record format=\"\r\"\n"},
    {"ten-byte record delimiter", [](fx::header& h) { h.dlmtxt = std::string("\x00\x01\x7F\x80\xFF" "ABCab", 10); },
     plaininput + "    Record delimiter=H\"00 01 7F 80 FF 41 42 43 61 62\"\n"},
    {"output type 2: no Type line, a zero record format", [](fx::header& h) { h.typeout = 2; },
     plaininput + "Output:\n    Record format=\"" + std::string(1, '\0') + "\"\n"},
    {"output type -1 also has no Type line", [](fx::header& h) { h.typeout = -1; h.orectype = 'U'; },
     plaininput + "Output:\n    Record format=\"U\"\n"},
    {"output block size signed", [](fx::header& h) { h.typeout = 1; h.oblocksize = -25536; h.orectype = 'F'; },
     plaininput + "Output:\n    Type=\"DOS\"\n    Block size=-25536\n    Record format=\"F\"\n"},
    {"every output line, in order",
     [](fx::header& h) {
       // The output side spells its flags "YES" where the input side writes "Yes". Delimiters and
       // field texts come out as two hex digits a byte with a blank between: "\r\n" as 0D 0A, the
       // quote as 22, and the comma with its blank as 2C 20.
       h.typeout = 1;
       h.oblocksize = 4096;
       h.orectype = 'V';
       h.oblocked = 1;
       h.odlmtxt = "\r\n";
       h.oeoftxt = "\x1A";
       h.odelimit = 1;
       h.fdpretext = "\"";
       h.fdsuftext = "'";
       h.fdseptext = ", ";
     },
     plaininput +
         "Output:\n    Type=\"DOS\"\n    Block size=4096\n    Record format=\"V\"\n    Blocked=YES\n"
         "    Record delimiter=H\"0D 0A\"\n    File delimiter=H\"1A\"\n    Delimit fields=YES\n"
         "    Field prefix=H\"22\"\n    Field suffix=H\"27\"\n    Field separator=H\"2C 20\"\n"},
    {"delimiting with no field texts", [](fx::header& h) { h.typeout = 1; h.orectype = 'F'; h.odelimit = 0x8000; },
     plaininput + "Output:\n    Type=\"DOS\"\n    Record format=\"F\"\n    Delimit fields=YES\n"},
    {"field texts without delimiting",
     [](fx::header& h) {
       // odelimit stays unset, so neither the prefix nor the separator gives a line. A suffix
       // length of 99 is outside the 0 to 10 that DamagedFilesAreRefusedAndTheNewFileKept shows
       // for delimited fields, yet this file converts, since the length counts only together with
       // odelimit.
       h.typeout = 1;
       h.orectype = 'F';
       h.fdpretext = "<";
       h.fdseptext = ",";
       h.fdsuflen = 99;  // not read while fields are not delimited
     },
     plaininput + "Output:\n    Type=\"DOS\"\n    Record format=\"F\"\n"},
};

// Runs the table through textof with no commands, so the text ends right after "Conversion:".
TEST(Convert, InputAndOutputSections) {
  // The lambda narrows the whole-file setter of textof to the header setter that the table holds.
  // Capturing by reference is enough because textof calls it before it returns. A failing case
  // prints its name and the loop goes on with the next one.
  for (const auto& c : inputcases)
    EXPECT_EQ(textof([&](fx::cmdfile& f) { c.set(f.h); }), crlf(c.text + "Conversion:\n")) << c.name;
}

// A list of commands with the constants they point into, and what must come of them, both in the
// file and in the program's own output.
struct entrycase {
  const char* name;
  // One area shared by the commands of a case, which refer to it by offset. A numeric constant
  // takes 16 bytes in it, a sign byte and fifteen digits. In the "numeric constants" case the
  // leading "--" puts the first at offset 2, and the others follow at 18, 34, 50 and 66. A sign
  // byte other than 0 gives a minus, even before a zero: "-0".
  std::string consts;
  // For Select and Delete, outype is the operator, 1 to 6 for LT, LE, EQ, GE, GT and NE, and
  // outlen is the offset of the constant. An Insert has its offset in inloc and its length in
  // inlen; the 'c' Insert with outype 'a' and outlen 9 shows that those two do not count.
  std::vector<fx::record> recs;
  std::string lines;  // after "Conversion:"
  // Most cases expect the plain success message; the case with unknown letters puts a notice for
  // each skipped command in front of it. Such a run still ends with status 0, which textof checks.
  std::string said = converted;  // what the run says
};

// End bit is start plus length less one: 5 and 3 give 7, 5 and 0 give 4, and 32767 and 2 give
// 32768 without wrapping round. In the character constants, offset 4 with length 5 covers C1 81 FF
// 40 F9 and reads "Aa  9": FF comes out as a blank, as 40 does. A constant of length 0 is accepted
// at whatever offset it names, even -40. Commands are numbered from 1 with the skipped ones
// counted in, so the notices name 1, 3, 4 and 5.
const entrycase entrycases[] = {
    {"no commands", "", {}, ""},
    {"Move translations", "",
     {{.func = 'M', .intype = 'E', .inloc = 0, .inlen = 10, .outype = 'A'},
      {.func = 'M', .intype = 'A', .inloc = 10, .inlen = 1, .outype = 'E'},
      {.func = 'M', .intype = 'A', .inloc = 11, .inlen = 2, .outype = 'A'},
      {.func = 'M', .intype = 'C', .inloc = 13, .inlen = 3, .outype = 'C'},
      {.func = 'M', .intype = 'A', .inloc = 16, .inlen = 4, .outype = 'C'},
      {.func = 'M', .intype = ' ', .inloc = 20, .inlen = 5, .outype = 'A'},
      {.func = 'M', .intype = 'E', .inloc = -1, .inlen = 0, .outype = 'A', .outlen = 0x120}},
     "    Move:  Input=0  Length=10  Translation=\"Ebcdic to Ascii\"\n"
     "    Move:  Input=10  Length=1  Translation=\"Ascii to Ebcdic\"\n"
     "    Move:  Input=11  Length=2  Translation=\"Ascii cleanup\"\n"
     "    Move:  Input=13  Length=3  Translation=\"Custom\"\n"
     "    Move:  Input=16  Length=4  Translation=\"None\"\n"
     "    Move:  Input=20  Length=5  Translation=\"None\"\n"
     "    Move:  Input=-1  Length=0  Translation=\"Ebcdic to Ascii\"\n"},
    {"Pack and Unpack", "",
     {{.func = 'P', .inloc = 15, .inlen = 7, .outlen = 4},
      {.func = 'U', .inloc = 44, .inlen = 6, .outype = 'E', .outlen = 6},
      {.func = 'U', .inloc = 3, .inlen = 5, .outype = 'A'},
      {.func = 'U', .inloc = 3, .inlen = 5, .outype = 'e'}},
     "    Pack:  Input=15  Length=7\n"
     "    Unpack: Input=44  Length=6  Type=To Ebcdic\n"
     "    Unpack: Input=3  Length=5  Type=To Ascii\n"
     "    Unpack: Input=3  Length=5  Type=To Ascii\n"},
    {"Numeric, one line for a bit field input", "",
     {{.func = 'N', .intype = 12, .inloc = 7, .inlen = 4, .outype = 11, .outlen = 2},
      {.func = 'N', .intype = 9, .inloc = 1, .inlen = 3, .outype = 0, .outlen = 77}},
     "    Numeric:  Input=7  Length=4  Type=\"Floating point\"\n"
     "              Output    Length=2  Type=\"Binary most first\"\n"
     "    Numeric:  Input=1  Length=3  Type=\"Bit field\"\n"},
    {"Bitfield end bits", "",
     {{.func = 'B', .inloc = 5, .inlen = 3, .outype = 10, .outlen = 2},
      {.func = 'B', .inloc = 5, .inlen = 0, .outype = 6, .outlen = 1},
      {.func = 'B', .inloc = 32767, .inlen = 2, .outype = 3, .outlen = 4}},
     "    Bitfield:  Start bit=5 End bit=7  Output length=2 Type=\"Binary least first\"\n"
     "    Bitfield:  Start bit=5 End bit=4  Output length=1 Type=\"Ascii no sign\"\n"
     "    Bitfield:  Start bit=32767 End bit=32768  Output length=4 Type=\"Packed no sign\"\n"},
    {"Select and Delete differ in their word", "NY",
     {{.func = 'S', .intype = 'a', .inloc = 30, .inlen = 2, .outype = 1},
      {.func = 'D', .intype = 'a', .inloc = 30, .inlen = 2, .outype = 1}},
     "    Select:  Input=30  Length=2  Type=\"Ascii\"  Oper=\"LT\"  Constant=A\"NY\"\n"
     "    Delete:  Input=30  Length=2  Type=\"Ascii\"  Oper=\"LT\"  Constant=A\"NY\"\n"},
    {"character constants", std::string("x\"q\"\xC1\x81\xFF\x40\xF9\x00\xC2\x0D\x0A", 13),
     {{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 3, .outype = 2, .outlen = 1},
      {.func = 'S', .intype = 'b', .inloc = 1, .inlen = 5, .outype = 4, .outlen = 4},
      {.func = 'D', .intype = 'b', .inloc = 2, .inlen = 1, .outype = 5, .outlen = 8},
      {.func = 'D', .intype = 'c', .inloc = 3, .inlen = 4, .outype = 6, .outlen = 9},
      {.func = 'S', .intype = 'c', .inloc = 4, .inlen = 0, .outype = 3, .outlen = 12},
      {.func = 'S', .intype = 'a', .inloc = 4, .inlen = 0, .outype = 3, .outlen = -40}},
     "    Select:  Input=0  Length=3  Type=\"Ascii\"  Oper=\"LE\"  Constant=A\"\"q\"\"\n"
     "    Select:  Input=1  Length=5  Type=\"Ebcdic\"  Oper=\"GE\"  Constant=E\"Aa  9\"\n"
     "    Delete:  Input=2  Length=1  Type=\"Ebcdic\"  Oper=\"GT\"  Constant=E\"9\"\n"
     "    Delete:  Input=3  Length=4  Type=\"Hex\"  Oper=\"NE\"  Constant=H\"00 C2 0D 0A\"\n"
     "    Select:  Input=4  Length=0  Type=\"Hex\"  Oper=\"EQ\"  Constant=H\"\"\n"
     "    Select:  Input=4  Length=0  Type=\"Ascii\"  Oper=\"EQ\"  Constant=A\"\"\n"},
    {"a line feed inside a constant is stored as CR LF too", "A\nB\x25",
     {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 3, .outype = 'a', .outlen = 3},
      {.func = 'I', .intype = 'b', .inloc = 3, .inlen = 1, .outype = 'b', .outlen = 1}},
     "    Insert: Constant=A\"A\nB\"\n"
     "    Insert: Constant=E\"\n\"\n"},
    {"numeric constants",
     "--" + fx::numeric(false, "123") + fx::numeric(true, "45") + fx::numeric(false, "") +
         fx::numeric(true, "") + fx::numeric(false, "987654321012345"),
     {{.func = 'S', .intype = 1, .inloc = 20, .inlen = 6, .outype = 3, .outlen = 2},
      {.func = 'D', .intype = 4, .inloc = 0, .inlen = 2, .outype = 1, .outlen = 18},
      {.func = 'S', .intype = 7, .inloc = 1, .inlen = 3, .outype = 2, .outlen = 34},
      {.func = 'S', .intype = 11, .inloc = 1, .inlen = 3, .outype = 6, .outlen = 50},
      {.func = 'D', .intype = 12, .inloc = 9, .inlen = 30, .outype = 5, .outlen = 66}},
     "    Select:  Input=20  Length=6  Type=\"Packed low order sign\"  Oper=\"EQ\"  Constant=123\n"
     "    Delete:  Input=0  Length=2  Type=\"Ascii leading sign\"  Oper=\"LT\"  Constant=-45\n"
     "    Select:  Input=1  Length=3  Type=\"Zoned low order sign\"  Oper=\"LE\"  Constant=0\n"
     "    Select:  Input=1  Length=3  Type=\"Binary most first\"  Oper=\"NE\"  Constant=-0\n"
     "    Delete:  Input=9  Length=30  Type=\"Floating point\"  Oper=\"GT\"  Constant=987654321012345\n"},
    {"numeric digits stored as characters", std::string(1, '\x07') + "000000000000042",
     {{.func = 'S', .intype = 2, .inloc = 0, .inlen = 4, .outype = 3}},
     "    Select:  Input=0  Length=4  Type=\"Packed high order sign\"  Oper=\"EQ\"  Constant=-42\n"},
    {"Inserts", std::string("01234ABC\xD6\xD2\x0D\x0A", 12),
     {{.func = 'I', .intype = 'a', .inloc = 5, .inlen = 3, .outype = 'a', .outlen = 3},
      {.func = 'I', .intype = 'b', .inloc = 8, .inlen = 2, .outype = 'b', .outlen = 2},
      {.func = 'I', .intype = 'c', .inloc = 10, .inlen = 2, .outype = 'a', .outlen = 9},
      {.func = 'I', .intype = 'a', .inloc = -5, .inlen = 0, .outype = 'a', .outlen = 0}},
     "    Insert: Constant=A\"ABC\"\n"
     "    Insert: Constant=E\"OK\"\n"
     "    Insert: Constant=H\"0D 0A\"\n"
     "    Insert: Constant=A\"\"\n"},
    {"letters without an entry give no line, a notice each", "",
     {{.func = 'X', .intype = 1},
      {.func = 'P', .inloc = 1, .inlen = 2},
      {.func = 0},
      {.func = 'm', .intype = 'E', .outype = 'A'},
      {.func = 0xC4},
      {.func = 'U', .inloc = 2, .inlen = 4, .outype = 'E'}},
     "    Pack:  Input=1  Length=2\n"
     "    Unpack: Input=2  Length=4  Type=To Ebcdic\n",
     "\nCommand 1: unknown command X is not carried\n"
     "\nCommand 3: unknown command code 0 is not carried\n"
     "\nCommand 4: unknown command m is not carried\n"
     "\nCommand 5: unknown command code 196 is not carried\n" + converted},
};

// textof gets the expected output as its second argument, so a missing or surplus notice fails the
// case as surely as a wrong line does.
TEST(Convert, ConversionEntries) {
  for (const auto& c : entrycases)
    EXPECT_EQ(textof([&](fx::cmdfile& f) {
                // Both parts must be set together: the offsets in the records are meaningful just
                // for the constants of the same case.
                f.consts = c.consts;
                f.recs = c.recs;
              }, c.said),
              crlf(plaininput + "Conversion:\n" + c.lines))
        << c.name;
}

// Constants longer than a byte-sized length can express: 300 characters as text and 100 bytes as
// hex. Together they fill 400 bytes of the constant area, within the 1000 that the header may
// announce.
TEST(Convert, ConstantsOfAnyLengthAreWrittenWhole) {
  std::string text(300, 'x');
  // A different last character makes a text that loses its end, or repeats an earlier part, differ
  // from the expected one.
  text[299] = 'y';
  std::string hex = "H\"";
  // The blank goes before every pair but the first, so 100 bytes give 100 pairs and 99 blanks, 299
  // characters between the quotes.
  for (int i = 0; i < 100; i++) hex += i ? " AB" : "AB";
  hex += "\"";
  auto got = textof([&](fx::cmdfile& f) {
    // The hex bytes follow the text directly, so the Delete finds them at offset 300, while the
    // Insert takes the 300 bytes from 0 on.
    f.consts = text + std::string(100, '\xAB');
    f.recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 300, .outype = 'a', .outlen = 300},
              {.func = 'D', .intype = 'c', .inloc = 0, .inlen = 100, .outype = 3, .outlen = 300}};
  });
  EXPECT_EQ(got, crlf(plaininput + "Conversion:\n    Insert: Constant=A\"" + text + "\"\n" +
                      "    Delete:  Input=0  Length=100  Type=\"Hex\"  Oper=\"EQ\"  Constant=" + hex + "\n"));
}

// A text many times the room that a part of it is rendered in is written
// part after part, and arrives whole.
TEST(Convert, LongTextIsWrittenWhole) {
  // The expected text is worked out from the fixture's own records and not written as a literal,
  // so the two stay in step when the fixture changes, as long as its records are Inserts of kind
  // 'a' or 'c'.
  auto longest = fx::longconstants();
  std::string entries;
  const char* digits = "0123456789ABCDEF";
  for (const auto& r : longest.recs) {
    // The bytes are taken from the start of the constants and inloc is not looked at: the records
    // of longconstants have to begin at offset 0 for this expectation to hold.
    auto bytes = longest.consts.substr(0, static_cast<std::size_t>(r.inlen));
    entries += "    Insert: Constant=";
    // Kind 'a' appears as plain characters between quotes. The other branch renders hex, so a
    // fixture record of a further kind would need a branch of its own here.
    if (r.intype == 'a') {
      entries += "A\"" + bytes + "\"\n";
      continue;
    }
    entries += "H\"";
    for (std::size_t i = 0; i < bytes.size(); i++) {
      if (i != 0) entries += ' ';
      // The high half of the byte picks the first digit and the low half the second: 4A gives
      // digits[4] and digits[10], "4A".
      entries += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    }
    entries += "\"\n";
  }
  auto got = textof([&](fx::cmdfile& f) {
    f.consts = longest.consts;
    f.recs = longest.recs;
  });
  EXPECT_EQ(got, crlf(plaininput + "Conversion:\n" + entries));
}

// Commands that the text form cannot express. The message is the whole output of the run, not a
// part to search for.
struct refusal {
  const char* name;
  std::string consts;
  std::vector<fx::record> recs;
  std::string message;
};

// A valid command that needs no constants. Placed before a bad one it moves the number in the
// message, which proves that the program counts positions; later tests use it as a small body
// whose line is known.
const fx::record pack = {.func = 'P', .inloc = 1, .inlen = 2};

// The messages fix the order of the checks. Within one command the kind is judged before the
// operator, as kind 'd' with operator 9 shows, and the range of the constant before its content.
// The range is offset plus length against the size of the area: 2 + 2 passes the 3 bytes of "NYX".
// A numeric constant needs its 16 bytes whatever inlen says, so 15 are refused though inlen is 3.
const refusal refusals[] = {
    {"Numeric input type 0", "", {{.func = 'N', .intype = 0, .outype = 4}},
     "\nCommand 1 cannot be converted: unknown numeric type 0\n"},
    {"Numeric input type 13", "", {pack, {.func = 'N', .intype = 13, .outype = 4}},
     "\nCommand 2 cannot be converted: unknown numeric type 13\n"},
    {"Numeric output type 200", "", {{.func = 'N', .intype = 1, .outype = 200}},
     "\nCommand 1 cannot be converted: unknown numeric type 200\n"},
    {"Bit field output type 0", "", {pack, pack, {.func = 'B', .inloc = 1, .inlen = 2, .outype = 0}},
     "\nCommand 3 cannot be converted: unknown numeric type 0\n"},
    {"Select of kind 'd'", "abc", {{.func = 'S', .intype = 'd', .inlen = 1, .outype = 9}},
     "\nCommand 1 cannot be converted: unknown constant kind 100\n"},
    {"Delete of kind 0", "", {{.func = 'D', .intype = 0, .outype = 3}},
     "\nCommand 1 cannot be converted: unknown constant kind 0\n"},
    {"Select of kind 13", "", {{.func = 'S', .intype = 13, .outype = 3}},
     "\nCommand 1 cannot be converted: unknown constant kind 13\n"},
    {"Insert of a numeric kind", std::string(16, '\0'), {{.func = 'I', .intype = 1, .inloc = 0, .inlen = 16}},
     "\nCommand 1 cannot be converted: unknown constant kind 1\n"},
    {"Select operator 7", "NY", {{.func = 'S', .intype = 'a', .inlen = 2, .outype = 7}},
     "\nCommand 1 cannot be converted: unknown operator 7\n"},
    {"Delete operator 0", "NY", {{.func = 'D', .intype = 'c', .inlen = 2, .outype = 0}},
     "\nCommand 1 cannot be converted: unknown operator 0\n"},
    {"Ascii constant past the end", "NYX", {{.func = 'S', .intype = 'a', .inlen = 2, .outype = 3, .outlen = 2}},
     "\nCommand 1 cannot be converted: constant outside the constant area\n"},
    {"Ascii constant before the start", "NYX", {{.func = 'S', .intype = 'b', .inlen = 2, .outype = 3, .outlen = -1}},
     "\nCommand 1 cannot be converted: constant outside the constant area\n"},
    {"numeric constant of 15 bytes", std::string(15, '\0'), {{.func = 'D', .intype = 5, .inlen = 3, .outype = 3}},
     "\nCommand 1 cannot be converted: constant outside the constant area\n"},
    {"Insert past the end", "ABCD", {{.func = 'I', .intype = 'c', .inloc = 2, .inlen = 3, .outype = 'c', .outlen = 3}},
     "\nCommand 1 cannot be converted: constant outside the constant area\n"},
    // The text form would end such a constant at its zero byte.
    {"Ascii constant with a zero byte", std::string("AB\0CD", 5),
     {{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 5, .outype = 3}},
     "\nCommand 1 cannot be converted: constant holds a zero byte\n"},
    {"Ebcdic constant ending in a zero byte", std::string("\xC1\xC2\0", 3),
     {pack, {.func = 'D', .intype = 'b', .inloc = 0, .inlen = 3, .outype = 6}},
     "\nCommand 2 cannot be converted: constant holds a zero byte\n"},
    {"Insert of AB and two zero bytes", std::string("AB\0\0", 4),
     {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 4, .outype = 'a', .outlen = 4}},
     "\nCommand 1 cannot be converted: constant holds a zero byte\n"},
    {"Ebcdic Insert starting with a zero byte", std::string("\0\xC1", 2),
     {{.func = 'I', .intype = 'b', .inloc = 0, .inlen = 2, .outype = 'b', .outlen = 2}},
     "\nCommand 1 cannot be converted: constant holds a zero byte\n"},
    {"a constant outside the area is named before a zero byte", std::string("\0\0", 2),
     {{.func = 'S', .intype = 'a', .inlen = 3, .outype = 3}},
     "\nCommand 1 cannot be converted: constant outside the constant area\n"},
    {"the first reason of the first command is named", "",
     {pack, {.func = 'S', .intype = 'z', .inlen = 5, .outype = 0, .outlen = 99},
      {.func = 'N', .intype = 0}},
     "\nCommand 2 cannot be converted: unknown constant kind 122\n"},
};

// A refusal must leave no trace: the new file keeps its earlier text and the folder holds the same
// two names, so neither an emptied file nor a temporary one goes unnoticed.
TEST(Convert, CommandsThatCannotBeStatedAreRefused) {
  for (const auto& r : refusals) {
    fx::cmdfile f;
    f.consts = r.consts;
    f.recs = r.recs;
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", fx::build(f));
    // An existing file is a sharper test than an absent one, because it also shows a program that
    // empties its output before it has checked the commands.
    fx::writefile(dir / "new.txt", std::string("previous text"));
    auto run = fx::run(CMDMIGR, {"old.cmd", "new.txt"}, dir);
    EXPECT_EQ(run.out, r.message) << r.name;
    EXPECT_EQ(run.status, 1) << r.name;
    EXPECT_EQ(fx::readfile(dir / "new.txt"), "previous text") << r.name;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"})) << r.name;
  }
  // A Numeric with a bit field input has no output type to refuse.
  auto c = convert({.recs = {{.func = 'N', .intype = 9, .outype = 200}}});
  // The same output type 200 is refused in the table above when the input type is 1. With input
  // type 9 the text has no output line, so the value is not needed.
  EXPECT_EQ(c.run.status, 0);
  // Zero bytes stand in Hex and numeric constants as in any other.
  c = convert({.h = {.typeout = 0},
               .consts = std::string(17, '\0'),
               .recs = {{.func = 'S', .intype = 'c', .inlen = 2, .outype = 3},
                        {.func = 'I', .intype = 'c', .inloc = 0, .inlen = 1, .outype = 'c', .outlen = 1},
                        {.func = 'D', .intype = 3, .inlen = 3, .outype = 3, .outlen = 1}}});
  // The three constants lie in 17 zero bytes: the Select takes bytes 0 and 1, the Insert byte 0,
  // and the numeric one bytes 1 to 16, ending exactly at the end of the area. It reads "0" and not
  // "-0", since its sign byte is zero.
  EXPECT_EQ(c.run.out, converted);
  EXPECT_EQ(c.text, crlf(plaininput + "Conversion:\n"
                         "    Select:  Input=0  Length=2  Type=\"Hex\"  Oper=\"EQ\"  Constant=H\"00 00\"\n"
                         "    Insert: Constant=H\"00\"\n"
                         "    Delete:  Input=0  Length=3  Type=\"Packed no sign\"  Oper=\"EQ\"  Constant=0\n"));
}

// The T option of a Move has no place in the text form: each one is named
// after the file has been stored.
TEST(Convert, TOptionIsNamedAsNotCarried) {
  // pad switches the option on and the low byte of outlen is its value: 0x120 is reported as 20
  // and -1 as FF. The Move with outlen 13 has no pad and gets no notice. A pad of 0x80 counts like
  // a pad of 1.
  auto c = convert({.h = {.typeout = 0},
                    .recs = {{.func = 'M', .intype = 'E', .inlen = 4, .pad = 1, .outype = 'A', .outlen = 0x120},
                             pack,
                             {.func = 'M', .intype = ' ', .inlen = 2, .outlen = 13},
                             {.func = 'M', .intype = ' ', .inlen = 2, .pad = 0x80, .outlen = -1}}});
  // The Pack between the Moves is counted, so the last one is command 4. The notices come before
  // the success message and leave the status at 0.
  EXPECT_EQ(c.run.out,
            "\nCommand 1: the T option (T/20) is not carried\n"
            "\nCommand 4: the T option (T/FF) is not carried\n" + converted);
  EXPECT_EQ(c.run.status, 0);
  EXPECT_EQ(c.text, crlf(plaininput + "Conversion:\n"
                         "    Move:  Input=0  Length=4  Translation=\"Ebcdic to Ascii\"\n"
                         "    Pack:  Input=1  Length=2\n"
                         "    Move:  Input=0  Length=2  Translation=\"None\"\n"
                         "    Move:  Input=0  Length=2  Translation=\"None\"\n"));
}

// No old.cmd exists in the folder, yet one name gives the usage text and not an error about
// opening it: the number of names is judged first.
TEST(Convert, UsageWithFewerThanTwoNames) {
  auto dir = fx::scratch();
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"old.cmd"}}) {
    auto r = fx::run(CMDMIGR, args, dir);
    EXPECT_EQ(r.out,
              "\nCommand line format is: cmdmigr old_filename new_filename\n"
              "Several command files are converted with: cmdmigr -r NAME...\n");
    EXPECT_EQ(r.status, 1);
  }
  // Checked after both runs, so nothing may have been created by either of them.
  EXPECT_TRUE(listing(dir).empty());
}

// `cmdmigr *.cmd` in a folder of three command files: the second is the
// first's new file no more; nothing is opened, created or changed.
TEST(Convert, MoreThanTwoNamesAreRefused) {
  auto dir = fx::scratch();
  // A valid image for all three names, which leaves the number of names as the reason for the
  // refusal. Without that check the second file would be taken for the output.
  auto image = fx::str(fx::build({.h = {.typeout = 0}}));
  for (const char* name : {"a.cmd", "b.cmd", "c.cmd"}) fx::writefile(dir / name, image);
  auto r = fx::run(CMDMIGR, {"a.cmd", "b.cmd", "c.cmd"}, dir);
  EXPECT_EQ(r.out,
            "\nCommand line format is: cmdmigr old_filename new_filename\n"
            "Several command files are converted with: cmdmigr -r NAME...\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.cmd", "b.cmd", "c.cmd"}));
  for (const char* name : {"a.cmd", "b.cmd", "c.cmd"}) EXPECT_EQ(fx::readfile(dir / name), image) << name;
}

// Failures to open the old file, each with its own message, and in each case no new file may
// appear. The long name has 5000 characters, more than the usual file systems allow for one name.
TEST(Convert, OldFileThatCannotBeOpenedOrRead) {
  auto dir = fx::scratch();
  fs::create_directory(dir / "folder");
  struct { std::string old, message; } cases[] = {
      {"missing.cmd", "\nError opening input file\n"},
      {std::string(5000, 'n'), "\nError opening input file\n"},
      // A folder is no file: the message points to the folder mode.
      {"folder", "\nfolder is a folder: cmdmigr -r folder converts the command files in it\n"},
  };
  for (const auto& c : cases) {
    auto r = fx::run(CMDMIGR, {c.old, "new.txt"}, dir);
    // Just the first 20 characters label a failure, since one of the names is 5000 characters
    // long.
    EXPECT_EQ(r.out, c.message) << c.old.substr(0, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
  }
}

// Each damage named with its reason, as the folder mode's log names it;
// the new file is left as it was.
TEST(Convert, DamagedFilesAreRefusedAndTheNewFileKept) {
  // The undamaged file that the damages start from: one Insert over its five bytes of constants.
  fx::cmdfile f;
  f.consts = "ABCDE";
  f.recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 5, .outype = 'a', .outlen = 5}};
  // 110 bytes of header, 5 of constants, one record of 10: 125 bytes.
  auto whole = fx::str(fx::build(f));
  // The file as it stands on disk and the text expected between the brackets of the error message.
  struct damage {
    std::string bytes;
    std::string reason;
  };
  // The cuts fall one byte before the end of the header, of the constants and of the records. The
  // announced size is worked out from the header's counts, 110 + 5 + 1 x 10 = 125, so it can be
  // named even when just part of the rest is there.
  std::vector<damage> damaged = {
      {whole.substr(0, 109), "the file has 109 bytes, shorter than its 110-byte header"},
      {whole.substr(0, 114), "the file has 114 bytes, its header announces 125"},
      {whole.substr(0, 124), "the file has 124 bytes, its header announces 125"},
      {"", "the file has 0 bytes, shorter than its 110-byte header"},
  };
  // A header value outside its range, where the file's length is not the point; the image is built
  // in the loop below.
  struct field {
    std::function<void(fx::header&)> set;
    std::string reason;
  };
  // Values just past either end of a range: 1001 and -1 against 0 to 1000, 11 and -1 against 0 to
  // 10. The last three cases switch odelimit on, because the lengths of the field texts are not
  // looked at while fields are not delimited.
  const field fields[] = {
      {[](auto& h) { h.maxcmd = 1001; }, "the header announces 1001 commands, outside 0 to 1000"},
      {[](auto& h) { h.maxcmd = -1; }, "the header announces -1 commands, outside 0 to 1000"},
      {[](auto& h) { h.stringoff = 1001; }, "the header announces 1001 bytes of constants, outside 0 to 1000"},
      {[](auto& h) { h.stringoff = -1; }, "the header announces -1 bytes of constants, outside 0 to 1000"},
      {[](auto& h) { h.dlmlen = 11; }, "the input record delimiter length is 11, outside 0 to 10"},
      {[](auto& h) { h.odlmlen = -1; }, "the output record delimiter length is -1, outside 0 to 10"},
      {[](auto& h) { h.oeoflen = 11; }, "the output file delimiter length is 11, outside 0 to 10"},
      {[](auto& h) { h.odelimit = 1; h.fdprelen = 11; }, "the field prefix length is 11, outside 0 to 10"},
      {[](auto& h) { h.odelimit = 1; h.fdsuflen = 11; }, "the field suffix length is 11, outside 0 to 10"},
      {[](auto& h) { h.odelimit = 1; h.fdseplen = -1; }, "the field separator length is -1, outside 0 to 10"},
  };
  for (const auto& [set, reason] : fields) {
    // A copy for each case, so that one bad value does not carry over into the next case and get
    // named in its place.
    fx::cmdfile g = f;
    set(g.h);
    damaged.push_back({fx::str(fx::build(g)), reason});
  }
  for (const auto& [bytes, reason] : damaged) {
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", bytes);
    fx::writefile(dir / "new.txt", std::string("kept"));
    auto r = fx::run(CMDMIGR, {"old.cmd", "new.txt"}, dir);
    // This message starts without the line feed that the program's other error messages begin
    // with, so the comparison has to be exact.
    EXPECT_EQ(r.out, "Error reading command file (" + reason + ")\n") << reason;
    EXPECT_EQ(r.status, 1) << reason;
    EXPECT_EQ(fx::readfile(dir / "new.txt"), "kept") << reason;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"})) << reason;
  }
}

// The old file is good, so the failure lies with the new name alone: a folder that does not exist,
// or a name too long for the file system. The listing at the end shows that no attempt left a
// file.
TEST(Convert, NewFileThatCannotBeCreated) {
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({}));
  for (const auto& name : {std::string("missing/new.txt"), std::string(5000, 'w'), std::string()}) {
    auto r = fx::run(CMDMIGR, {"old.cmd", name}, dir);
    EXPECT_EQ(r.out, "\nError opening output file\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(listing(dir), std::vector<std::string>{"old.cmd"});
}

// Devices of the test's own, like the machine's full and null devices.
TEST(Convert, FullDeviceIsAWriteError) {
#ifdef _WIN32
  GTEST_SKIP() << "needs device nodes";
#else
  // The full device opens normally and fails writes with "no space left", so the error has to be
  // found while writing or closing. The null device is the counterpart: it takes the same text and
  // the run succeeds.
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({}));
  auto full = fx::devicenode(dir, "full", "/dev/full");
  auto null = fx::devicenode(dir, "null", "/dev/null");
  if (!full || !null) GTEST_SKIP() << "no device node may be made here (not root, or a nodev mount)";
  auto r = fx::run(CMDMIGR, {"old.cmd", "full"}, dir);
  EXPECT_EQ(r.out, "\nError writing output file\n");
  EXPECT_EQ(r.status, 1);
  // The nodes must still be in the folder. Were a temporary file renamed over one of them, or left
  // beside it, a later listing or the second run would show it.
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"full", "null", "old.cmd"}));
  r = fx::run(CMDMIGR, {"old.cmd", "null"}, dir);
  EXPECT_EQ(r.out, converted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"full", "null", "old.cmd"}));
#endif
}

TEST(Convert, ExistingFileIsReplacedKeepingItsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX permission bits";
#else
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  // Longer than the text that replaces it, so remains of the old contents would show in the
  // comparison.
  fx::writefile(dir / "new.txt", std::string(5000, 'z'));
  ::chmod((dir / "new.txt").c_str(), 0640);
  fx::writefile(dir / "tool.txt", std::string("setuid"));
  ::chmod((dir / "tool.txt").c_str(), 06755);
  // The superuser replaces another user's file: it stays that user's.
  bool root = ::geteuid() == 0;
  // Done before the runs and just for the superuser, since giving a file to another user needs
  // that right. As an ordinary user the test still checks the permission bits.
  if (root) ::chown((dir / "new.txt").c_str(), 65534, 65534);
  for (const char* name : {"new.txt", "tool.txt"}) {
    auto r = fx::run(CMDMIGR, {"old.cmd", name}, dir);
    EXPECT_EQ(r.out, converted);
    EXPECT_EQ(fx::readfile(dir / name), crlf(plaininput + "Conversion:\n"));
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, which st_mode
  // also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  ASSERT_EQ(::stat((dir / "tool.txt").c_str(), &st), 0);
  // From 06755 the two set-id bits, 06000, are gone and 0755 is left.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // a text file keeps no set-id bits
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd", "tool.txt"}));
#endif
}

TEST(Convert, NewFileGetsTheModeOfACreatedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX umask and permission bits";
#else
  // A new file starts from 0666 less the mask: 022 gives 0644, 077 gives 0600 and 002 gives 0664.
  // A temporary file made with tighter permissions and then renamed would fail here unless its
  // mode is adjusted.
  for (mode_t mask : {022, 077, 002}) {
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", fx::build({}));
    // The mask belongs to the test process and is inherited by the program it starts. It is put
    // back right after the run, before any check, so that later files and tests are not affected
    // by it.
    mode_t before = ::umask(mask);
    auto r = fx::run(CMDMIGR, {"old.cmd", "new.txt"}, dir);
    ::umask(before);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
#endif
}

TEST(Convert, LinkStaysAndTheFileItNamesIsReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links, which Windows gives only to privileged users";
#else
  // A rename onto the link's own name would replace the link with a plain file. The program has to
  // find the file behind the link and work there, in the folder "real".
  auto dir = fx::scratch();
  fs::create_directory(dir / "real");
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  fx::writefile(dir / "real" / "target.txt", std::string("old contents"));
  fs::create_symlink("real/target.txt", dir / "link.txt");
  // This link names a file that does not exist yet: the run must create it where the link points.
  fs::create_symlink("real/absent.txt", dir / "dangling.txt");
  for (const char* link : {"link.txt", "dangling.txt"}) {
    auto r = fx::run(CMDMIGR, {"old.cmd", link}, dir);
    EXPECT_EQ(r.out, converted) << link;
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(fx::readfile(dir / link), crlf(plaininput + "Conversion:\n")) << link;
  }
  // The dangling link's file has come into being, and no temporary file is left in the folder
  // where the replacement took place.
  EXPECT_EQ(listing(dir / "real"), (std::vector<std::string>{"absent.txt", "target.txt"}));
#endif
}

// No output replaces a binary command file: an existing regular file whose
// first 110 bytes pass the loader's checks of the header fields is left as
// it is, reached by whatever name or link. `cmdmigr *.cmd` in a folder of
// two command files is the common way to meet it.
TEST(Convert, BinaryCommandFileIsNotReplaced) {
  // Both files are valid command files, and the second gets other constants so that its bytes
  // differ: an output mixed up with the input would be seen.
  auto dir = fx::scratch();
  auto image = fx::str(fx::build(fx::packfile()));
  fx::writefile(dir / "a.cmd", image);
  fx::cmdfile other = fx::packfile();
  other.consts = "XYZ";
  auto b = fx::str(fx::build(other));
  // The name given and the file reached are kept apart, because several names lead to the same
  // file.
  struct target {
    std::string name;  // the new file's name as given
    std::string file;  // the file it reaches
    std::string bytes;
  };
  std::vector<target> targets = {
      {"b.cmd", "b.cmd", b},
      {"./b.cmd", "b.cmd", b},
      // The header alone, or more bytes than it announces: the length is not
      // what makes a command file.
      {"header.dat", "header.dat", b.substr(0, 110)},
      {"longer.dat", "longer.dat", b + std::string(3000, 'x')},
  };
#ifndef _WIN32
  // A link to the file and a link to that link, so the check has to follow the chain to its end.
  fs::create_symlink("b.cmd", dir / "link.txt");
  fs::create_symlink("link.txt", dir / "chain.txt");
  targets.push_back({"link.txt", "b.cmd", b});
  targets.push_back({"chain.txt", "b.cmd", b});
#endif
  for (const auto& t : targets) {
    // Targets that stand for themselves are written here; "./b.cmd" and the links rely on the
    // b.cmd written by the first target, which therefore has to come first.
    if (t.name == t.file) fx::writefile(dir / t.file, t.bytes);
    // Taken anew for each target, since the folder grows by a file as the loop goes on.
    auto before = listing(dir);
    auto r = fx::run(CMDMIGR, {"a.cmd", t.name}, dir);
    EXPECT_EQ(r.out, "\nOutput file is a binary command file, not replaced\n") << t.name;
    EXPECT_EQ(r.status, 1) << t.name;
    EXPECT_EQ(fx::readfile(dir / t.file), t.bytes) << t.name;
    EXPECT_EQ(listing(dir), before) << t.name;
  }
  EXPECT_EQ(fx::readfile(dir / "a.cmd"), image);
}

// The old file is loaded and checked before the new one is examined: a
// damaged or inconvertible old file is named as such, and the binary file
// is left as it is.
TEST(Convert, OldFileIsJudgedBeforeTheBinaryOutput) {
  // With b.cmd as the output, a good old file would end in the refusal to replace a binary file.
  // These cases must stop earlier and say why.
  auto dir = fx::scratch();
  auto b = fx::str(fx::build(fx::packfile()));
  fx::writefile(dir / "b.cmd", b);
  fx::writefile(dir / "short.cmd", b.substr(0, 60));
  fx::writefile(dir / "odd.cmd", fx::build({.recs = {{.func = 'N', .intype = 0, .outype = 4}}}));
  struct ordercase {
    const char* old;
    std::string message;
  };
  // The last case gives one name twice: that the two are the same file is found before the new one
  // is recognised as a binary command file.
  const ordercase cases[] = {
      {"missing.cmd", "\nError opening input file\n"},
      {"short.cmd", "Error reading command file (the file has 60 bytes, shorter than its 110-byte header)\n"},
      {"odd.cmd", "\nCommand 1 cannot be converted: unknown numeric type 0\n"},
      {"b.cmd", "\nOld and new file are the same file\n"},
  };
  for (const auto& c : cases) {
    auto r = fx::run(CMDMIGR, {c.old, "b.cmd"}, dir);
    EXPECT_EQ(r.out, c.message) << c.old;
    EXPECT_EQ(r.status, 1) << c.old;
    EXPECT_EQ(fx::readfile(dir / "b.cmd"), b) << c.old;
  }
}

TEST(Convert, ReadOnlyFileIsNotReplaced) {
#ifdef _WIN32
  // Here the read-only attribute says it, which binds every user.
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({}));
  fx::writefile(dir / "new.txt", std::string("read only"));
  // Without the attribute the rest would test nothing, so a failure here ends the test.
  ASSERT_TRUE(::SetFileAttributesW((dir / "new.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  auto r = fx::run(CMDMIGR, {"old.cmd", "new.txt"}, dir);
  // Read before the next statement sets the attributes back to normal, which would hide whether
  // the run had cleared the read-only one.
  EXPECT_EQ(::GetFileAttributesW((dir / "new.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  ::SetFileAttributesW((dir / "new.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(r.out, "\nError opening output file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::readfile(dir / "new.txt"), "read only");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"}));
#else
  // Permission bits do not hold back the superuser, so the program is started as an ordinary user;
  // where that cannot be arranged the test is skipped.
  auto cmd = fx::asuser({CMDMIGR, {"old.cmd", "new.txt"}});
  if (!cmd) GTEST_SKIP() << fx::nouser;
  auto dir = fx::scratch();
  // The folder is open to that user, who could create a file here and rename it over new.txt. The
  // refusal must therefore come from the mode of the file itself.
  fs::permissions(dir, fs::perms::all);
  fx::writefile(dir / "old.cmd", fx::build({}));
  fs::permissions(dir / "old.cmd", fs::perms::all);
  fx::writefile(dir / "new.txt", std::string("read only"));
  fs::permissions(dir / "new.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto r = fx::run(cmd->program, cmd->args, dir);
  EXPECT_EQ(r.out, "\nError opening output file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fx::readfile(dir / "new.txt"), "read only");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"}));
#endif
}

#ifdef _WIN32
// A hidden or system file is replaced by a file that is hidden or system
// too.
TEST(Convert, ReplacedFileKeepsItsVisibility) {
  // Both attributes as a mask: others that the system sets on its own, such as the archive one,
  // are left out of the comparisons.
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  // Each attribute alone and then both, so that neither is kept merely because the other is set.
  for (DWORD attrs : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}, kept}) {
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
    fx::writefile(dir / "new.txt", std::string(5000, 'z'));
    auto path = (dir / "new.txt").wstring();
    // Some file systems accept the call without storing the attributes, so they are read back
    // before the run; otherwise the program would be blamed for the loss.
    if (!::SetFileAttributesW(path.c_str(), attrs) || (::GetFileAttributesW(path.c_str()) & kept) != attrs)
      GTEST_SKIP() << "this file system does not keep the hidden and system attributes";
    auto r = fx::run(CMDMIGR, {"old.cmd", "new.txt"}, dir);
    EXPECT_EQ(r.out, converted) << attrs;
    EXPECT_EQ(fx::readfile(dir / "new.txt"), crlf(plaininput + "Conversion:\n")) << attrs;
    EXPECT_EQ(::GetFileAttributesW(path.c_str()) & kept, attrs) << attrs;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"})) << attrs;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

// A write that stops part way, as on a disk that fills up: the file size
// limit of the process ends it in the text's first part, or for a long text,
// written in parts, after its first parts.
TEST(Convert, InterruptedWriteKeepsTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell and its file size limit";
#else
  // Forty Pack lines of 30 bytes, CR LF included, make 1200 bytes, more than one block whether
  // blocks are counted as 512 or 1024 bytes. The write thus stops inside a short text.
  fx::cmdfile packs;
  packs.recs.assign(40, {.func = 'P', .inloc = 1, .inlen = 2, .outlen = 1});
  // A file and the size limit to run it under, chosen so that its text is longer than the limit.
  struct cutcase {
    fx::cmdfile f;
    int blocks;
  };
  for (const auto& [f, blocks] : {cutcase{packs, 1}, cutcase{fx::longconstants(), 100}}) {
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", fx::build(f));
    std::string previous(3000, 'p');
    fx::writefile(dir / "new.txt", previous);
    // The size limit's signal, ignored and left to its default: neither ends
    // the program.
    for (bool signalled : {false, true}) {
      // Both rounds use the same folder, because the first must have left it as it was. By default
      // the signal for going over the limit ends a process; the program has to report a write
      // error in either setting.
      auto cmd = fx::sizelimited({CMDMIGR, {"old.cmd", "new.txt"}}, signalled, blocks);
      auto r = fx::run(cmd.program, cmd.args, dir);
      EXPECT_EQ(r.out, "\nError writing output file\n") << signalled << blocks;
      EXPECT_EQ(r.status, 1) << signalled << blocks;
      // The old text is compared in full: writing straight into the file would have replaced its
      // beginning before the limit was met.
      EXPECT_EQ(fx::readfile(dir / "new.txt"), previous) << signalled << blocks;
      EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"})) << signalled << blocks;
    }
  }
#endif
}

// The old file through a pipe or an odd descriptor. The header tells how
// many bytes follow and only those are read, so a pipe whose writer stays
// open does not hold the program up; a file that arrives in pieces, with
// pauses between them, is read whole; and standard input may be closed.
TEST(Convert, OldFileThroughPipesAndDescriptors) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell and named pipes";
#else
  // In the scripts "$0" is the program, passed as the argument after the script. In the first case
  // the writer sleeps for 30 seconds but timeout allows 10, so waiting for the end of the pipe
  // would fail; the program's status is saved in st before kill. With standard input closed, the
  // next file opened gets descriptor 0, which must work like another.
  struct { const char* name; std::string script; } cases[] = {
      {"writer stays open",
       "mkfifo p; { cat old.cmd; exec sleep 30; } >p & w=$!; "
       "timeout 10 \"$0\" p new.txt; st=$?; kill $w; exit $st"},
      {"pieces with pauses",
       "mkfifo p; { head -c 50 old.cmd; sleep 0.1; tail -c +51 old.cmd | head -c 61; sleep 0.1; "
       "tail -c +112 old.cmd; } >p & \"$0\" p new.txt"},
      {"standard input closed", "exec \"$0\" old.cmd new.txt <&-"},
  };
  // The file has 110 + 2 + 20 = 132 bytes. The script with pauses sends 50, then 61, then the last
  // 21: the first pause falls inside the header, and the second piece ends one byte into the
  // constants.
  fx::cmdfile f;
  f.h.typeout = 0;
  f.consts = "NY";
  f.recs = {pack, {.func = 'S', .intype = 'a', .inloc = 4, .inlen = 2, .outype = 3}};
  for (const auto& c : cases) {
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", fx::build(f));
    auto r = fx::run("/bin/sh", {"-c", c.script, CMDMIGR}, dir);
    EXPECT_EQ(r.out, converted) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(fx::readfile(dir / "new.txt"),
              crlf(plaininput + "Conversion:\n    Pack:  Input=1  Length=2\n"
                                "    Select:  Input=4  Length=2  Type=\"Ascii\"  Oper=\"EQ\"  Constant=A\"NY\"\n"))
        << c.name;
  }
#endif
}

// Renaming a new file over the one standard output writes to would leave
// standard output writing to the old, unlinked file: the text goes through
// standard output, and the message after it.
TEST(Convert, NewFileThatStandardOutputWritesTo) {
#ifdef _WIN32
  // No /dev/stdout here; cmd.exe sends standard output to the file, and
  // there the message's line ends are CR LF too.
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  const std::string text = crlf(plaininput + "Conversion:\n");
  // The batch file runs inside the scratch folder, so a relative path to the program would no
  // longer lead to it. The quotes allow for blanks in the path.
  const std::string program = "\"" + fs::absolute(CMDMIGR).make_preferred().string() + "\"";
  // Two spellings of one file: the program has to recognise it by what it is and not by comparing
  // names.
  for (std::string name : {"out.txt", ".\\out.txt"}) {
    fx::writefile(dir / "run.bat", "@" + program + " old.cmd " + name + " >out.txt\r\n");
    auto r = fx::run("run.bat", {}, dir);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(fx::readfile(dir / "out.txt"), text + crlf(converted)) << name;
    // With ">>" the earlier line must survive, which shows that the file is not emptied when the
    // text goes through standard output.
    fx::writefile(dir / "out.txt", std::string("before\r\n"));
    fx::writefile(dir / "run.bat", "@" + program + " old.cmd " + name + " >>out.txt\r\n");
    r = fx::run("run.bat", {}, dir);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(fx::readfile(dir / "out.txt"), "before\r\n" + text + crlf(converted)) << name;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"old.cmd", "out.txt", "run.bat"})) << name;
  }
#else
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  const std::string text = crlf(plaininput + "Conversion:\n");
  // A link in the folder that leads to whatever standard output is at the moment, so that the
  // program meets it as an ordinary file name.
  auto link = fx::stdoutlink(dir, "stdout");
  if (!link) GTEST_SKIP() << "no /proc/self/fd/1 to link to";
  // First by way of the link and then by the file's own name; in both cases the shell has opened
  // out.txt as standard output before the program starts.
  for (std::string name : {"stdout", "out.txt"}) {
    auto r = fx::run("/bin/sh", {"-c", "\"$0\" old.cmd " + name + " >out.txt", CMDMIGR}, dir);
    EXPECT_EQ(r.status, 0) << name;
    // The text has CR LF and the message plain line feeds, in one file and in this order. A write
    // that did not share the position of standard output would let one overwrite the other.
    EXPECT_EQ(fx::readfile(dir / "out.txt"), text + converted) << name;
    fx::writefile(dir / "out.txt", std::string("before\n"));
    r = fx::run("/bin/sh", {"-c", "\"$0\" old.cmd " + name + " >>out.txt", CMDMIGR}, dir);
    EXPECT_EQ(r.status, 0) << name;
    // What was in the file before stays in front, followed by the text and the message.
    EXPECT_EQ(fx::readfile(dir / "out.txt"), "before\n" + text + converted) << name;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"old.cmd", "out.txt", "stdout"})) << name;
    EXPECT_TRUE(fs::is_symlink(*link)) << name;
  }
#endif
}

// Where no new file may be made beside it, a writable file is emptied and
// written in place; a file that does not exist cannot be created there.
TEST(Convert, FolderWithoutRoomForANewFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a folder that refuses new files to its user, which wine cannot make: it runs as the POSIX user";
#else
  // Run as an ordinary user, because the superuser could create files in the folder whatever its
  // permissions say.
  auto cmd = fx::asuser({CMDMIGR, {"old.cmd", "new.txt"}});
  auto absent = fx::asuser({CMDMIGR, {"old.cmd", "absent.txt"}});
  if (!cmd || !absent) GTEST_SKIP() << fx::nouser;
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  // Longer than the new text, so a file written in place without being emptied first would keep a
  // tail of p's.
  fx::writefile(dir / "new.txt", std::string(3000, 'p'));
  fs::permissions(dir / "old.cmd", fs::perms::all);
  fs::permissions(dir / "new.txt", fs::perms::all);
  // Read and enter, but no write: names in the folder can be neither added nor renamed, while the
  // files in it, open to everyone, can still be written.
  auto locked = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir, locked);
  auto r = fx::run(cmd->program, cmd->args, dir);
  auto r2 = fx::run(absent->program, absent->args, dir);
  // Write permission returns after both runs and before the checks, so that the folder can be used
  // and cleared normally whatever the checks find.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(r.out, converted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "new.txt"), crlf(plaininput + "Conversion:\n"));
  EXPECT_EQ(r2.out, "\nError opening output file\n");
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"new.txt", "old.cmd"}));
#endif
}

TEST(Convert, PipesAreWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell and /dev/stdout";
#else
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}}));
  if (!fx::stdoutlink(dir, "stdout")) GTEST_SKIP() << "no /proc/self/fd/1 to link to";
  // The link leads to a pipe here, and a pipe cannot be replaced by a rename. The status is that
  // of cat, the last command of the pipeline, so it is the message behind the text that shows the
  // conversion went through.
  auto r = fx::run("/bin/sh", {"-c", "\"$0\" old.cmd stdout | cat", CMDMIGR}, dir);
  EXPECT_EQ(r.out, crlf(plaininput + "Conversion:\n") + converted);
  EXPECT_EQ(r.status, 0);
  // A reader that has gone away is a failed write, not the end of the program.
  auto cmd = fx::brokenpipe({CMDMIGR, {"old.cmd", "stdout"}});
  r = fx::runall(cmd.program, cmd.args, dir);
  // Status 1 is the program's own. A shell would report 141, which is 128 + 13, for a program
  // ended by the broken pipe signal.
  EXPECT_EQ(fx::readfile(dir / "status"), "1\n");
  // The message goes to standard error because standard output is the broken pipe. strerror
  // supplies the wording, which differs between C libraries.
  EXPECT_EQ(r.err, std::string("cmdmigr: write error: ") + std::strerror(EPIPE) + "\n");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"old.cmd", "status", "stdout"}));
#endif
}

#ifndef _WIN32
// Packs enough for a text of about 30 KB, which takes more than one read
// and write wherever it is copied.
fx::cmdfile manypacks() {
  fx::cmdfile f;
  f.h.typeout = 0;
  // 1000 is the greatest number of commands a header may announce, and each gives a line of 30
  // bytes.
  f.recs.assign(1000, pack);
  return f;
}

// Belongs to manypacks and has to change along with it: the same count, and the line that `pack`
// gives.
std::string manypackstext() {
  std::string lines;
  for (int i = 0; i < 1000; i++) lines += "    Pack:  Input=1  Length=2\n";
  return crlf(plaininput + "Conversion:\n" + lines);
}

// Another user's mode-666 file in a sticky folder (as /tmp) may be written
// but not renamed over: the finished text is copied into it, which stays
// that user's file with its permissions, and no temporary file is left.
TEST(Convert, OtherUsersFileInAStickyFolderIsWrittenInPlace) {
  // The test needs two users, the superuser to own the file and an ordinary one to run the
  // program.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give the file to another user than the program's";
  auto cmd = fx::asuser({CMDMIGR, {"old.cmd", "sticky/shared.txt"}});
  if (!cmd) GTEST_SKIP() << fx::nouser;
  auto dir = fx::scratch();
  fs::permissions(dir, fs::perms::all);
  fx::writefile(dir / "old.cmd", fx::build(manypacks()));
  fs::permissions(dir / "old.cmd", fs::perms::all);
  fs::create_directory(dir / "sticky");
  // The sticky bit leaves renaming and deleting to the owner of the file or of the folder.
  // Creating a temporary file works there, so the failure comes late, at the rename.
  fs::permissions(dir / "sticky", fs::perms::all | fs::perms::sticky_bit);
  // 50000 bytes against a text of about 30000: the copy has to cut the file to its new length.
  fx::writefile(dir / "sticky" / "shared.txt", std::string(50000, 'p'));
  ::chmod((dir / "sticky" / "shared.txt").c_str(), 0666);
  auto r = fx::run(cmd->program, cmd->args, dir);
  EXPECT_EQ(r.out, converted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "sticky" / "shared.txt"), manypackstext());
  struct stat st;
  ASSERT_EQ(::stat((dir / "sticky" / "shared.txt").c_str(), &st), 0);
  // The owner is still the superuser. A file created by the program would belong to the user it
  // ran as.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(listing(dir / "sticky"), std::vector<std::string>{"shared.txt"});
}

// Files that may be written but not replaced, made with mounts in a mount
// namespace of the test's own: a file mounted on its own name (the rename
// fails with EBUSY) and a writable file in a folder mounted read-only
// (creating the temporary file fails with EROFS) take the text in place. A
// file that cannot be written, and a new file in a read-only folder, are
// refused as before, and nothing changes.
TEST(Convert, MountedFilesAreWrittenInPlace) {
  // The mount commands for one situation, the output name used in it, and the error expected, if
  // one is.
  struct mountcase {
    const char* name;
    std::string mounts;
    std::string target;
    std::string message;  // empty: converted, in place
  };
  // The folder is first mounted on itself, since the remount can make just that mount read-only
  // and not the file system below it.
  const std::string readonly = "mount --bind ro ro && mount -o remount,bind,ro ro";
  const mountcase cases[] = {
      {"file mounted on its own name", "mount --bind f.txt f.txt", "f.txt", ""},
      {"writable file in a read-only folder",
       "mount --bind ro ro && mount --bind ro/f.txt ro/f.txt && mount -o remount,bind,ro ro", "ro/f.txt", ""},
      {"file mounted read-only", "mount --bind f.txt f.txt && mount -o remount,bind,ro f.txt", "f.txt",
       "\nError opening output file\n"},
      {"new file in a read-only folder", readonly, "ro/new.txt", "\nError opening output file\n"},
  };
  for (const auto& c : cases) {
    auto dir = fx::scratch();
    fx::writefile(dir / "old.cmd", fx::build(manypacks()));
    fs::create_directory(dir / "ro");
    // Longer than the new text, so that a file not cut to length is noticed.
    const std::string previous(50000, 'p');
    fx::writefile(dir / "f.txt", previous);
    fx::writefile(dir / "ro" / "f.txt", previous);
    // Status 77 tells a mount that was not permitted apart from a result of the program, which
    // replaces the shell through exec. The mounts end with the namespace, but text written in
    // place reaches the same file as seen from outside, where the checks read it.
    auto cmd = fx::privatemounts({"/bin/sh", {"-c", "{ " + c.mounts + "; } 2>/dev/null || exit 77; exec \"$0\" old.cmd " + c.target, CMDMIGR}});
    if (!cmd) GTEST_SKIP() << "no mount namespace may be made here (unshare -m, unshare -rm)";
    auto r = fx::run(cmd->program, cmd->args, dir);
    if (r.status == 77) GTEST_SKIP() << "bind mounts are not permitted in a mount namespace here";
    bool written = c.message.empty();
    EXPECT_EQ(r.out, written ? converted : c.message) << c.name;
    EXPECT_EQ(r.status, written ? 0 : 1) << c.name;
    // The new file in the read-only folder must not exist and has nothing to read. Where a
    // conversion is expected the file is read in any case, so that a missing one fails the test.
    if (fs::exists(dir / c.target) || written) {
      EXPECT_EQ(fx::readfile(dir / c.target), written ? manypackstext() : previous) << c.name;
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"f.txt", "old.cmd", "ro"})) << c.name;
    EXPECT_EQ(listing(dir / "ro"), std::vector<std::string>{"f.txt"}) << c.name;
  }
}

// An immutable folder (chattr +i) refuses a new file even to the superuser,
// with EPERM: a writable file in it is written in place, and a new one is
// refused.
TEST(Convert, ImmutableFolderIsWrittenInPlace) {
  // The flag stops names from being added or removed in the folder, but not writing to a file
  // already there.
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build(manypacks()));
  fs::create_directory(dir / "fixed");
  fx::writefile(dir / "fixed" / "f.txt", std::string(50000, 'p'));
  if (std::system(("chattr +i " + (dir / "fixed").string() + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not possible here (no chattr, no permission, or a file system without the flag)";
  auto r = fx::run(CMDMIGR, {"old.cmd", "fixed/f.txt"}, dir);
  auto r2 = fx::run(CMDMIGR, {"old.cmd", "fixed/new.txt"}, dir);
  // Removed after both runs and before the checks, because the folder could not be cleared while
  // the flag is set.
  std::system(("chattr -i " + (dir / "fixed").string()).c_str());
  EXPECT_EQ(r.out, converted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "fixed" / "f.txt"), manypackstext());
  EXPECT_EQ(r2.out, "\nError opening output file\n");
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(listing(dir / "fixed"), std::vector<std::string>{"f.txt"});
}

// Links to the file that is replaced: a chain of six, and relative links
// that stand in other folders, each taken from the folder it stands in.
TEST(Convert, LinkChainsAndRelativeLinksInOtherFolders) {
  // The links are made in the order listed, and each holds its text exactly as given, relative
  // paths included.
  struct linkcase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string given;
  };
  // "../real/target.txt" held by sub/link.txt means real/target.txt in the scratch folder. Taken
  // from the working directory it would lead outside that folder. The third case needs this twice,
  // with a different folder at each step.
  const linkcase cases[] = {
      {"six links in a row",
       {{"l1", "l2"}, {"l2", "l3"}, {"l3", "l4"}, {"l4", "l5"}, {"l5", "l6"}, {"l6", "real/target.txt"}}, "l1"},
      {"a relative link in another folder", {{"sub/link.txt", "../real/target.txt"}}, "sub/link.txt"},
      {"relative links through two folders",
       {{"sub/link.txt", "../other/next.txt"}, {"other/next.txt", "../real/target.txt"}}, "sub/link.txt"},
  };
  for (const auto& c : cases) {
    auto dir = fx::scratch();
    for (const char* d : {"real", "sub", "other"}) fs::create_directory(dir / d);
    fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}, .recs = {pack}}));
    fx::writefile(dir / "real" / "target.txt", std::string("old contents"));
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir / link);
    auto r = fx::run(CMDMIGR, {"old.cmd", c.given}, dir);
    EXPECT_EQ(r.out, converted) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(fx::readfile(dir / "real" / "target.txt"), crlf(plaininput + "Conversion:\n    Pack:  Input=1  Length=2\n"))
        << c.name;
    // Each link must still hold its own text: neither replaced by a file nor pointed elsewhere.
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / link)) << c.name << " " << link;
      EXPECT_EQ(fs::read_symlink(dir / link), fs::path(to)) << c.name << " " << link;
    }
    EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"target.txt"}) << c.name;
  }
}

// The temporary names that cmdmigr tries first (from its process number,
// which the shell knows before it starts the program) are taken: it takes
// another name and leaves the files of those names as they were.
TEST(Convert, TakenTemporaryNamesAreLeftAlone) {
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}, .recs = {pack}}));
  fx::writefile(dir / "new.txt", std::string("old contents"));
  // The function writes a number as six base-36 digits, lowest first: 1000 is 27 x 36 + 28, which
  // gives "sr0000". Because exec keeps the process number, $$ is also the number of the program,
  // and the names for it and for the number after it are taken beforehand.
  const std::string script =
      "name() { v=$1; n=; for i in 1 2 3 4 5 6; do "
      "n=$n$(echo 0123456789abcdefghijklmnopqrstuvwxyz | cut -c$((v % 36 + 1))); v=$((v / 36)); done; "
      "echo .new.txt.cmdmigr-$n; }; "
      "echo taken >\"$(name $$)\"; echo taken >\"$(name $(($$ + 1)))\"; exec \"$0\" old.cmd new.txt";
  auto r = fx::run("/bin/sh", {"-c", script, CMDMIGR}, dir);
  EXPECT_EQ(r.out, converted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx::readfile(dir / "new.txt"), crlf(plaininput + "Conversion:\n    Pack:  Input=1  Length=2\n"));
  auto names = listing(dir);
  // The old file, the new file and the two planted ones. A fifth name would be a temporary file
  // left behind, under the name that was free.
  ASSERT_EQ(names.size(), 4u);
  int planted = 0;
  for (const auto& n : names)
    if (n.starts_with(".new.txt.cmdmigr-")) {
      // The contents show that the planted files were not opened for writing on the way to a free
      // name.
      EXPECT_EQ(fx::readfile(dir / n), "taken\n") << n;
      planted++;
    }
  EXPECT_EQ(planted, 2);
}

// A pipe is never the same file, even as both names: the command file is
// read from it and the text written into it.
TEST(Convert, PipeIsNeverTheSameFile) {
  // For a regular file given twice the program answers that old and new file are the same. Here
  // the text goes into a pipe that nobody reads any more; it is short enough for the pipe's
  // buffer, so the write does not block, and just the message appears in the output.
  auto dir = fx::scratch();
  fx::writefile(dir / "old.cmd", fx::build({.h = {.typeout = 0}, .recs = {pack}}));
  auto r = fx::run("/bin/sh", {"-c", "cat old.cmd | \"$0\" /dev/stdin /dev/stdin", CMDMIGR}, dir);
  EXPECT_EQ(r.out, converted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"old.cmd"});
}

// A signal that ends the program while cmdmigr writes (strace sends it at the
// first write, into the temporary file): the temporary file is removed,
// the program ends by that signal, and an old file is kept. The CPU time
// limit ends a handler that would raise the signal again and again.
TEST(Convert, SignalWhileWritingRemovesTheTemporaryFile) {
  // A trial run, as strace may be installed and still not be allowed to trace, for instance in a
  // container.
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no strace, or it may not trace here (apt-get install strace)";
  struct sigcase {
    const char* name;
    int number;
  };
  // Every catchable signal whose default ends the program, not only the
  // three that stop it.
  const sigcase cases[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"TERM", SIGTERM}, {"QUIT", SIGQUIT},
                           {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"PROF", SIGPROF}};
  for (const auto& c : cases) {
    // Without an old file no new.txt may appear, and with one its contents must stay: both follow
    // from writing to a temporary file and renaming it at the end.
    for (bool old : {false, true}) {
      auto dir = fx::scratch();
      fx::writefile(dir / "old.cmd", fx::build(manypacks()));
      if (old) fx::writefile(dir / "new.txt", std::string("old contents"));
      // Taken before the run, so one comparison covers both rounds and also finds a temporary file
      // that was left.
      auto before = listing(dir);
      auto sent = fx::signalledat({CMDMIGR, {"old.cmd", "new.txt"}}, c.name, 1);
      auto r = fx::run(sent.program, sent.args, dir);
      // Ending by a signal is reported as 128 plus its number, so TERM, 15, gives 143. A program
      // that cleaned up and then left through a normal exit would give another status.
      EXPECT_EQ(r.status, 128 + c.number) << c.name << old;
      EXPECT_EQ(r.out, "") << c.name << old;
      EXPECT_EQ(listing(dir), before) << c.name << old;
      if (old) {
        EXPECT_EQ(fx::readfile(dir / "new.txt"), "old contents") << c.name;
      }
    }
  }
}
#endif

}  // namespace
