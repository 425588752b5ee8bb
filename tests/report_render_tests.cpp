// The report rendered in memory: the number writer, the describers and their
// positions, the header block and the page breaks.
//
// Command lines are written out in full. Their columns: number 0-2, ")" 3,
// input begin 5-9 and end 11-15, output begin 18-22 and end 24-28, each
// followed by the column that takes a "-", description from 30.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmdfile.h"
#include "examples.h"
#include "fixture.h"
#include "platform.h"
#include "report.h"
#include "report_helpers.h"

namespace {

using fx::cleared;

// Marks where the command lines begin. The helpers search a report for this exact line, so a
// change to the heading text or its trailing blanks in the report must be made here too, or the
// lookups find nothing.
const std::string heading2 =
    "       Beg   End    Beg   End                                                  ";

using rx::render;

// The report cut at its line ends; the last piece is what follows the last
// line end.
std::vector<std::string> lines(const std::string& report) {
  // The line ends themselves are dropped, but a form feed stays at the front of the piece after
  // it, so the first line of page 2 reads as "\f" followed by its page header.
  std::vector<std::string> v;
  std::size_t at = 0;
  // Only the pair CR LF cuts; a lone CR or LF stays inside its line. Going on from end + 2 steps
  // over both bytes, so two line ends in a row give an empty piece rather than being merged.
  for (std::size_t end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2)
    v.push_back(report.substr(at, end - at));
  // Pushed even when nothing is left, so the result has at least one piece and back() is valid for
  // an empty report as well.
  v.push_back(report.substr(at));
  return v;
}

// The command lines of a one-page report.
std::vector<std::string> cmdlines(const fx::cmdfile& f, bool termsafe = false) {
  // Renders the file and keeps what lies between the second heading row and the closing piece.
  // This works for one page only: on a longer report the form feed, page header and blank line of
  // page 2 would come out among the command lines.
  auto v = lines(render(f, "t.cmd", termsafe));
  // The report closes with a form feed and 0x1A without a line end behind them, so the two bytes
  // form the last piece on their own.
  EXPECT_EQ(v.back(), "\f\x1A");
  auto head = std::find(v.begin(), v.end(), heading2);
  EXPECT_NE(head, v.end());
  // The + 1 leaves out the heading row and the - 1 the closing piece. A file without records gives
  // an empty vector.
  return std::vector<std::string>(head + 1, v.end() - 1);
}

// Each buffer starts as letters, so the letters left over show which columns putnum did not touch.
// It writes no padding before the digits, nothing at all for 0, and changes the column behind the
// field only to put a "-" there.
TEST(Putnum, RightAlignedSignBehindStarsWhenTooLong) {
  struct numcase {
    int value;
    int width;
    std::string field;  // the field and the column after it, starting as "abcdef"[0..width]
  };
  // Worked through: -12 in width 5 puts its digits in columns 3 and 4 and the sign in column 5,
  // giving "abc12-". 1000 does not fit in width 3, so stars fill the field and "d" behind it
  // survives; -123 in width 2 gets the stars and still its sign.
  const numcase cases[] = {
      {7, 3, "ab7d"},  {42, 5, "abc42f"}, {0, 5, "abcdef"},  {-12, 5, "abc12-"},
      {123, 2, "**c"}, {1000, 3, "***d"}, {-7, 1, "7-"},     {65535, 5, "65535f"},
      {-123, 2, "**-"}, {-99, 2, "99-"},  {100000, 5, "*****f"},
  };
  for (const auto& c : cases) {
    // One character more than the width, to have room for the sign column.
    std::string buf = std::string("abcdef").substr(0, static_cast<std::size_t>(c.width) + 1);
    putnum(buf, 0, c.value, c.width);
    EXPECT_EQ(buf, c.field) << c.value << " in " << c.width;
  }
}

// Against std::to_chars as the reference, at every width the report puts
// numbers in: 3 and 4 for the command number, 5 for the positions.
TEST(Putnum, AsToCharsWritesThemAtEveryWidthUsed) {
  // The run up to 120000 either side of 0 has numbers of one to six digits, so each width is tried
  // with numbers that fit and numbers that do not. The extremes of int are added because the
  // magnitude of INT_MIN cannot be held in an int.
  std::vector<int> values;
  for (int i = -120000; i <= 120000; i++) values.push_back(i);
  values.insert(values.end(), {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 999999999, 1000000000});
  for (int width : {3, 4, 5}) {
    for (int v : values) {
      // Starts blank, like a cleared report line, with one column more than the width for the
      // sign.
      std::string want(static_cast<std::size_t>(width) + 1, ' ');
      // The one place where the reference would differ: to_chars writes "0", while putnum leaves
      // the field blank.
      if (v != 0) {
        // Room enough, since the longest magnitude here, 2147483648, has ten digits and the sign
        // is taken off before.
        std::array<char, 16> digits;
        // Widened to long long before the negation, because -INT_MIN overflows an int. The
        // distance from the start of the array to the returned pointer is the number of digits.
        auto n = static_cast<std::size_t>(
            std::to_chars(digits.data(), digits.data() + digits.size(), v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v)).ptr -
            digits.data());
        // A number with too many digits becomes a field full of stars, never its low-order digits:
        // 120000 in width 5 is "*****". One that fits is right-aligned by starting at width - n.
        if (n > static_cast<std::size_t>(width))
          want.replace(0, static_cast<std::size_t>(width), static_cast<std::size_t>(width), '*');
        else
          want.replace(static_cast<std::size_t>(width) - n, n, digits.data(), n);
        // Done after the field is filled, so a negative number keeps its sign behind stars too.
        if (v < 0) want.back() = '-';
      }
      std::string got(static_cast<std::size_t>(width) + 1, ' ');
      putnum(got, 0, v, width);
      // ASSERT, not EXPECT, so that a broken putnum stops at the first wrong pair instead of
      // reporting up to some 720000 of them.
      ASSERT_EQ(got, want) << v << " in " << width;
    }
  }
}

// A sign that has no column is dropped and the string is not made longer: the digit goes to column
// 1, the "x" before it stays, and the size is still 2.
TEST(Putnum, StaysInsideItsBuffer) {
  std::string buf = "xy";
  putnum(buf, 0, -5, 2);  // the sign would fall at column 2, outside
  EXPECT_EQ(buf, "x5");
}

// One command file and the command lines it must give. The whole list is compared, so a line too
// many or too few fails as well as a wrong one.
struct desccase {
  const char* name;
  // The constant area. Records of Select, Delete and Insert point into it by offsets counted from
  // 0.
  std::string consts;
  std::vector<fx::record> recs;
  // One line for each record, in record order. Output positions run on from one record to the
  // next, so a later line also checks the length given to the earlier ones.
  std::vector<std::string> want;
  bool termsafe = false;  // rendered as for a terminal
};

using R = fx::record;

// Input runs from inloc + 1 to inloc + inlen, so inloc 4 and inlen 3 show 5 to 7, and the output
// field has the same length. The text depends on the pair of intype and outype, but a blank intype
// means no translation even with outype "Q". A nonzero pad adds the T option with the low byte of
// outlen as two hex digits: 13 gives 0D, 0x12A gives 2A.
const desccase movecases[] = {
    {"Ebcdic to Ascii", "", {R{.func = 'M', .intype = 'E', .inloc = 0, .inlen = 10, .outype = 'A'}},
     {"  1)     1    10      1    10 Move with Ebcdic to Ascii translation"}},
    {"Ascii to Ebcdic", "", {R{.func = 'M', .intype = 'A', .inloc = 4, .inlen = 3, .outype = 'E'}},
     {"  1)     5     7      1     3 Move with Ascii to Ebcdic translation"}},
    {"Ascii cleanup", "", {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 1, .outype = 'A'}},
     {"  1)     1     1      1     1 Move with Ascii cleanup translation"}},
    {"Custom", "", {R{.func = 'M', .intype = 'C', .inloc = 0, .inlen = 2, .outype = 'C'}},
     {"  1)     1     2      1     2 Move with Custom translation"}},
    {"blank input type with T option",
     "",
     {R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 2, .pad = 1, .outype = 'Q', .outlen = 13}},
     {"  1)     1     2      1     2 Move with no translation (T/0D)"}},
    {"a T flag of 2", "",
     {R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 4, .pad = 2, .outype = ' ', .outlen = 0x2A}},
     {"  1)     1     4      1     4 Move with no translation (T/2A)"}},
    {"a T flag of 1 shows the low byte of outlen", "",
     {R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 4, .pad = 1, .outype = ' ', .outlen = 0x12A}},
     {"  1)     1     4      1     4 Move with no translation (T/2A)"}},
    {"unlisted pair keeps the trailing blank", "",
     {R{.func = 'M', .intype = 'E', .inloc = 0, .inlen = 2, .outype = 'E'}},
     {"  1)     1     2      1     2 Move "}},
    {"unlisted pair with T option: two blanks", "",
     {R{.func = 'M', .intype = 'E', .inloc = 0, .inlen = 2, .pad = 1, .outype = 'E', .outlen = 0x0120}},
     {"  1)     1     2      1     2 Move  (T/20)"}},
    {"T byte shown only with pad set", "",
     {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 2, .outype = 'A', .outlen = 0x1234}},
     {"  1)     1     2      1     2 Move with Ascii cleanup translation"}},
    {"positions past 32767 are not folded into 16 bits", "",
     {R{.func = 'M', .intype = ' ', .inloc = 32767, .inlen = 1, .outype = ' '},
      R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 32767, .outype = ' '}},
     {"  1) 32768 32768      1     1 Move with no translation",
      "  2)     1 32767      2 32768 Move with no translation"}},
};

// The output length comes from inlen, not from outlen: 7 gives 7 / 2 + 1 = 4 although outlen is
// 99, and 4 gives 2. With inlen 0 the output end works out as 0, which the number writer leaves
// blank, and the next record still begins at 1.
const desccase packcases[] = {
    {"odd length packs into half plus one", "", {R{.func = 'P', .inloc = 15, .inlen = 7, .outlen = 99}},
     {"  1)    16    22      1     4 Pack Ascii/Ebcdic numeric string"}},
    {"even length", "", {R{.func = 'P', .inloc = 0, .inlen = 4}},
     {"  1)     1     4      1     2 Pack Ascii/Ebcdic numeric string"}},
    {"length 0 ends before it begins", "",
     {R{.func = 'P', .inloc = 9, .inlen = 0}, R{.func = 'P', .inloc = 0, .inlen = 2}},
     {"  1)    10     9      1       Pack Ascii/Ebcdic numeric string",
      "  2)     1     2      1     1 Pack Ascii/Ebcdic numeric string"}},
};

// Here inloc and inlen count half bytes. Offset 0 and length 5 take bytes 1 and 2 and the first
// half of byte 3, shown as "3-"; a "-" behind the begin means that the field starts in the second
// half of its byte. The output has one character for each half byte, so 5, whatever outlen says.
const desccase unpackcases[] = {
    {"ends in a half byte", "", {R{.func = 'U', .inloc = 0, .inlen = 5, .outype = 'A', .outlen = 2}},
     {"  1)     1     3-     1     5 Unpack numeric string to Ascii"}},
    {"begins and ends in a half byte", "", {R{.func = 'U', .inloc = 1, .inlen = 4, .outype = 'E'}},
     {"  1)     1-    2-     1     4 Unpack numeric string to Ebcdic"}},
    {"any other set is Ascii", "", {R{.func = 'U', .inloc = 0, .inlen = 4, .outype = 'e'}},
     {"  1)     1     2      1     4 Unpack numeric string to Ascii"}},
};

// The input is counted in half bytes as for Unpack, but the output length is outlen: 7 gives 1 to
// 7. Input type 9 is the exception: it takes no output, so its outlen of 9 is ignored and the Move
// after it begins at 1. Codes outside 1 to 12 have no name and are shown as numbers, unsigned, as
// 200 and 255 show.
const desccase numericcases[] = {
    {"two types", "", {R{.func = 'N', .intype = 1, .inloc = 6, .inlen = 5, .outype = 6, .outlen = 7}},
     {"  1)     4     6-     1     7 Packed low order sign to Ascii no sign"}},
    {"begins in a half byte", "",
     {R{.func = 'N', .intype = 2, .inloc = 1, .inlen = 3, .outype = 12, .outlen = 8}},
     {"  1)     1-    2      1     8 Packed high order sign to Floating point"}},
    {"bit field input has no output field", "",
     {R{.func = 'N', .intype = 9, .inloc = 0, .inlen = 4, .outype = 4, .outlen = 9},
      R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 3, .outype = 'A'}},
     {"  1)     1     2              Bit field",
      "  2)     1     3      1     3 Move with Ascii cleanup translation"}},
    {"longest names", "",
     {R{.func = 'N', .intype = 2, .inloc = 0, .inlen = 2, .outype = 8, .outlen = 1}},
     {"  1)     1     1      1     1 Packed high order sign to Zoned high order sign"}},
    {"unknown type codes", "",
     {R{.func = 'N', .intype = 0, .inloc = 0, .inlen = 2, .outype = 13, .outlen = 1},
      R{.func = 'N', .intype = 200, .inloc = 0, .inlen = 2, .outype = 255, .outlen = 1}},
     {"  1)     1     1      1     1 Unknown type 0 to Unknown type 13",
      "  2)     1     1      2     2 Unknown type 200 to Unknown type 255"}},
};

// Bits shows its input as bit numbers in the description and leaves the input columns blank. The
// numbers run from inloc + 1 to inloc + inlen, so 9 and 3 give 10 - 12. Each is at least two
// columns wide and grows when longer. A negative sign takes the blank behind the number: a start
// of -5 gives "5--". Unlike the position columns, a 0 is shown as a digit.
const desccase bitscases[] = {
    {"from bit 1", "", {R{.func = 'B', .inloc = 0, .inlen = 8, .outype = 11, .outlen = 2}},
     {"  1)                  1     2 Bits  1 -  8 to Binary most first"}},
    {"bit numbers of one digit", "", {R{.func = 'B', .inloc = 0, .inlen = 8, .outype = 10, .outlen = 2}},
     {"  1)                  1     2 Bits  1 -  8 to Binary least first"}},
    {"bit numbers of two digits keep the column", "",
     {R{.func = 'B', .inloc = 9, .inlen = 3, .outype = 10, .outlen = 2}},
     {"  1)                  1     2 Bits 10 - 12 to Binary least first"}},
    {"two-digit end", "", {R{.func = 'B', .inloc = 3, .inlen = 10, .outype = 10, .outlen = 1}},
     {"  1)                  1     1 Bits  4 - 13 to Binary least first"}},
    {"end bit 0 shows the digit", "", {R{.func = 'B', .inloc = 0, .inlen = 0, .outype = 10, .outlen = 1}},
     {"  1)                  1     1 Bits  1 -  0 to Binary least first"}},
    {"start bit 0 and a negative end", "",
     {R{.func = 'B', .inloc = -1, .inlen = 0, .outype = 10, .outlen = 1}},
     {"  1)                  1     1 Bits  0 -  1-to Binary least first"}},
    {"negative start", "", {R{.func = 'B', .inloc = -6, .inlen = 9, .outype = 10, .outlen = 1}},
     {"  1)                  1     1 Bits  5--  3 to Binary least first"}},
    {"three-digit numbers are shown whole", "",
     {R{.func = 'B', .inloc = 150, .inlen = 30, .outype = 10, .outlen = 1},
      R{.func = 'B', .inloc = 99, .inlen = 101, .outype = 10, .outlen = 1}},
     {"  1)                  1     1 Bits 151 - 180 to Binary least first",
      "  2)                  2     2 Bits 100 - 200 to Binary least first"}},
    {"five-digit and negative numbers too", "",
     {R{.func = 'B', .inloc = 32767, .inlen = 32767, .outype = 10, .outlen = 1},
      R{.func = 'B', .inloc = -200, .inlen = 0, .outype = 10, .outlen = 1},
      R{.func = 'B', .inloc = 22, .inlen = -25, .outype = 10, .outlen = 1}},
     {"  1)                  1     1 Bits 32768 - 65534 to Binary least first",
      "  2)                  2     2 Bits 199-- 200-to Binary least first",
      "  3)                  3     3 Bits 23 -  3-to Binary least first"}},
    {"unknown output type", "", {R{.func = 'B', .inloc = 0, .inlen = 8, .outype = 0, .outlen = 1}},
     {"  1)                  1     1 Bits  1 -  8 to Unknown type 0"}},
};

// Constant area offsets: 0 "ABC", 3 EBCDIC "AB 1a" and a byte that maps to a
// blank, 9 hex 0D 0A, 11 numeric +123, 27 numeric -5, 43 numeric 0,
// 59 numeric -0, 75 a tab and 0x01.
const std::string consts = std::string("ABC") + "\xC1\xC2\x40\xF1\x81\xFF" + "\r\n" +
                           fx::numeric(false, "123") + fx::numeric(true, "5") +
                           fx::numeric(false, "0") + fx::numeric(true, "0") + "\t\x01";

// For Select and Delete, outlen is the offset of the constant and inlen its length; outype 1 to 6
// stands for LT, LE, EQ, GE, GT and NE. A numeric constant takes 16 bytes whatever inlen is, and
// only then is the input counted in half bytes. The area check goes by offset plus length: 15 + 3
// = 18 is outside 17 bytes, 0 + 17 just fits. No output field is given, so those columns stay
// blank.
const desccase selectcases[] = {
    {"Ascii", consts, {R{.func = 'S', .intype = 'a', .inloc = 30, .inlen = 3, .outype = 3, .outlen = 0}},
     {"  1)    31    33              Select EQ Ascii \"ABC\""}},
    {"Hex", consts, {R{.func = 'D', .intype = 'c', .inloc = 0, .inlen = 2, .outype = 6, .outlen = 9}},
     {"  1)     1     2              Delete NE Hex 0D 0A"}},
    {"Ebcdic through the table, upper half included", consts,
     {R{.func = 'S', .intype = 'b', .inloc = 0, .inlen = 6, .outype = 1, .outlen = 3}},
     {"  1)     1     6              Select LT Ebcdic \"AB 1a \""}},
    {"Ascii control bytes shown as they are", consts,
     {R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 2, .outype = 2, .outlen = 75}},
     {"  1)     1     2              Select LE Ascii \"\t\x01\""}},
    {"operator outside 1 to 6 left out", consts,
     {R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 1, .outype = 0, .outlen = 0},
      R{.func = 'D', .intype = 'a', .inloc = 0, .inlen = 1, .outype = 7, .outlen = 1}},
     {"  1)     1     1              Select Ascii \"A\"",
      "  2)     1     1              Delete Ascii \"B\""}},
    {"a zero byte ends the line, as it ends every line of the report", std::string("A\0B\xC1\x00\xC2", 6),
     {R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 3, .outype = 3, .outlen = 0},
      R{.func = 'D', .intype = 'b', .inloc = 9, .inlen = 3, .outype = 3, .outlen = 3},
      R{.func = 'D', .intype = 'c', .inloc = 0, .inlen = 3, .outype = 3, .outlen = 0}},
     {"  1)     1     3              Select EQ Ascii \"A",
      "  2)    10    12              Delete EQ Ebcdic \"A",
      "  3)     1     3              Delete EQ Hex 41 00 42"}},
    {"empty constants", consts,
     {R{.func = 'S', .intype = 'a', .inloc = 4, .inlen = 0, .outype = 4, .outlen = 0},
      R{.func = 'S', .intype = 'b', .inloc = 4, .inlen = 0, .outype = 5, .outlen = 0},
      R{.func = 'S', .intype = 'c', .inloc = 4, .inlen = 0, .outype = 3, .outlen = 0}},
     {"  1)     5     4              Select GE Ascii \"\"",
      "  2)     5     4              Select GT Ebcdic \"\"",
      "  3)     5     4              Select EQ Hex "}},
    {"numeric constants on half-byte fields", consts,
     {R{.func = 'S', .intype = 1, .inloc = 3, .inlen = 5, .outype = 3, .outlen = 11},
      R{.func = 'D', .intype = 6, .inloc = 0, .inlen = 3, .outype = 1, .outlen = 27},
      R{.func = 'S', .intype = 3, .inloc = 1, .inlen = 4, .outype = 2, .outlen = 43},
      R{.func = 'S', .intype = 12, .inloc = 6, .inlen = 5, .outype = 6, .outlen = 59}},
     {"  1)     2-    4              Select EQ  123  (Packed low order sign)",
      "  2)     1     2-             Delete LT  -5  (Ascii no sign)",
      "  3)     1-    2-             Select LE  0  (Packed no sign)",
      "  4)     4     6-             Select NE  -0  (Floating point)"}},
    {"numeric kinds outside 1 to 12", consts,
     {R{.func = 'S', .intype = 0, .inloc = 0, .inlen = 2, .outype = 3, .outlen = 11},
      R{.func = 'S', .intype = 13, .inloc = 0, .inlen = 2, .outype = 3, .outlen = 11},
      R{.func = 'D', .intype = 200, .inloc = 0, .inlen = 2, .outype = 3, .outlen = 27}},
     {"  1)     1     1              Select EQ  123  (Unknown type 0)",
      "  2)     1     1              Select EQ  123  (Unknown type 13)",
      "  3)     1     1              Delete EQ  -5  (Unknown type 200)"}},
    {"character kinds without a text", consts,
     {R{.func = 'S', .intype = 'Z', .inloc = 0, .inlen = 2, .outype = 3, .outlen = 0},
      R{.func = 'D', .intype = 0x7F, .inloc = 0, .inlen = 2, .outype = 0, .outlen = 0}},
     {"  1)     1     2              Select EQ Unknown constant kind Z",
      "  2)     1     2              Delete Unknown constant kind code 127"}},
    {"constants outside the loaded area", "ABCDEFGHIJKLMNOPQ",
     {R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 3, .outype = 3, .outlen = 15},
      R{.func = 'S', .intype = 'c', .inloc = 0, .inlen = 1, .outype = 3, .outlen = -1},
      R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 17, .outype = 3, .outlen = 0},
      R{.func = 'S', .intype = 1, .inloc = 0, .inlen = 2, .outype = 3, .outlen = 2}},
     {"  1)     1     3              Select EQ Ascii (outside the constant area: 3 bytes at 15)",
      "  2)     1     1              Select EQ Hex (outside the constant area: 1 bytes at -1)",
      "  3)     1    17              Select EQ Ascii \"ABCDEFGHIJKLMNOPQ\"",
      "  4)     1     1              Select EQ  (outside the constant area: 16 bytes at 2)  (Packed low order sign)"}},
};

// Insert reads its record differently: the kind is outype, the length outlen and the offset inloc,
// while intype and inlen have no effect. So inloc 5 with outlen 3 picks "FGH" out of "ABCDEFGH".
// The field keeps its length in the output even if the kind is unknown or the constant lies
// outside: the failed one of 5 bytes fills 1 to 5 and the next begins at 6.
const desccase insertcases[] = {
    {"kind and length from outype and outlen", "ABCDEFGH",
     {R{.func = 'I', .intype = 'c', .inloc = 5, .inlen = 99, .outype = 'a', .outlen = 3}},
     {"  1)                  1     3 Insert Ascii \"FGH\""}},
    {"a blank inside a constant, on a terminal", "a b",
     {R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 3, .outype = 'a', .outlen = 3}},
     {"  1)                  1     3 Insert Ascii \"a b\""}, true},
    {"Hex after an output field", ",",
     {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 11, .outype = 'A'},
      R{.func = 'I', .intype = 'c', .inloc = 0, .inlen = 1, .outype = 'c', .outlen = 1},
      R{.func = 'P', .inloc = 0, .inlen = 1}},
     {"  1)     1    11      1    11 Move with Ascii cleanup translation",
      "  2)                 12    12 Insert Hex 2C",
      "  3)     1     1     13    13 Pack Ascii/Ebcdic numeric string"}},
    {"Ebcdic", "\xC8\xC9",
     {R{.func = 'I', .intype = 'b', .inloc = 0, .inlen = 2, .outype = 'b', .outlen = 2}},
     {"  1)                  1     2 Insert Ebcdic \"HI\""}},
    {"unknown kinds", "AB",
     {R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 2, .outype = 'Z', .outlen = 2},
      R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 2, .outype = 1, .outlen = 2}},
     {"  1)                  1     2 Insert Unknown constant kind Z",
      "  2)                  3     4 Insert Unknown constant kind code 1"}},
    {"outside the loaded area", "ABCD",
     {R{.func = 'I', .intype = 'a', .inloc = 2, .inlen = 2, .outype = 'a', .outlen = 5},
      R{.func = 'I', .intype = 'a', .inloc = 2, .inlen = 2, .outype = 'a', .outlen = 2}},
     {"  1)                  1     5 Insert Ascii (outside the constant area: 5 bytes at 2)",
      "  2)                  6     7 Insert Ascii \"CD\""}},
};

// An unknown command shows no positions at all, even with lengths set in its record. Command
// letters are case sensitive, so "m" is not Move. Characters that would be hard to see, such as a
// blank or a zero byte, appear as their code instead.
const desccase othercases[] = {
    {"unknown letters never repeat the previous command", "",
     {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 4, .outype = 'A'},
      R{.func = 'X', .intype = 'A', .inloc = 0, .inlen = 4, .outype = 'A', .outlen = 4},
      R{.func = 0, .inloc = 0, .inlen = 4}, R{.func = 'm', .inlen = 4}},
     {"  1)     1     4      1     4 Move with Ascii cleanup translation",
      "  2)                          Unknown command X",
      "  3)                          Unknown command code 0",
      "  4)                          Unknown command m"}},
    {"a blank is a code, not a letter", "", {R{.func = ' ', .inlen = 4}},
     {"  1)                          Unknown command code 32"}},
};

// Uses the fixture's default header, under which fields are not delimited, so the first output
// field of a table begins at 1. EXPECT lets the remaining cases run after a mismatch, and the case
// name in the message tells which one failed.
void check(const desccase& c) {
  fx::cmdfile f;
  f.consts = c.consts;
  f.recs = c.recs;
  EXPECT_EQ(cmdlines(f, c.termsafe), c.want) << c.name;
}

TEST(Describe, Move) { for (const auto& c : movecases) check(c); }
TEST(Describe, Pack) { for (const auto& c : packcases) check(c); }
TEST(Describe, Unpack) { for (const auto& c : unpackcases) check(c); }
TEST(Describe, Numeric) { for (const auto& c : numericcases) check(c); }
TEST(Describe, Bits) { for (const auto& c : bitscases) check(c); }
// The two commands share one table because they read their records alike and differ only in the
// word that opens the description.
TEST(Describe, SelectAndDelete) { for (const auto& c : selectcases) check(c); }
TEST(Describe, Insert) { for (const auto& c : insertcases) check(c); }
TEST(Describe, UnknownLetters) { for (const auto& c : othercases) check(c); }

// Output positions of absurd files have more digits than their columns.
TEST(Describe, PositionsTooLongForTheirColumnsShowStars) {
  fx::cmdfile f;
  // Four fields of 30000 bring the output end to 120000, the first position with six digits. The
  // third still fits with 60001 to 90000; the fourth begins at 90001 but its end turns to stars.
  f.recs.assign(4, R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = 30000});
  // A negative length moves the running position backwards: the end is 120001 - 32768 - 1 = 87232,
  // so the next record has a begin that fits its column again. The input end is the length itself,
  // -32768, with its sign behind.
  f.recs.push_back(R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = -32768});
  f.recs.push_back(R{.func = 'M', .intype = ' ', .inloc = 0, .inlen = -32768});
  auto v = cmdlines(f);
  // Must stop the test on a mismatch, as the lines below index into the vector.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[2], "  3)     1 30000  60001 90000 Move with no translation");
  EXPECT_EQ(v[3], "  4)     1 30000  90001 ***** Move with no translation");
  // Begin 120001, end 87232; then begin 87233, end 54464.
  EXPECT_EQ(v[4], "  5)     1 32768- ***** 87232 Move with no translation");
  EXPECT_EQ(v[5], "  6)     1 32768- 87233 54464 Move with no translation");
}

// On a terminal a constant's control bytes would be obeyed, not shown.
TEST(Describe, ControlBytesOfConstantsOnATerminal) {
  fx::cmdfile f;
  // Ascii: ESC ] 0 ; x BEL, a tab, DEL, a zero byte, an upper-half byte;
  // Ebcdic: 0x27 (ESC), 0x05 (tab), 0xC1 (A).
  f.consts = std::string("\x1B]0;x\x07\t\x7F\0\xE9", 10) + "\x27\x05\xC1";
  // The first record covers the ten Ascii bytes at offset 0 and the second the three Ebcdic ones
  // at offset 10. The third shows ESC and "]" again as hex, where nothing needs replacing because
  // the digits are plain text.
  f.recs = {R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 10, .outype = 3, .outlen = 0},
            R{.func = 'I', .intype = 'b', .inloc = 10, .inlen = 3, .outype = 'b', .outlen = 3},
            R{.func = 'D', .intype = 'c', .inloc = 0, .inlen = 2, .outype = 3, .outlen = 0}};
  auto report = render(f, "t.cmd", true);
  auto v = lines(report);
  auto head = std::find(v.begin(), v.end(), heading2);
  ASSERT_NE(head, v.end());
  // A "?" stands for each control byte, DEL included, while 0xE9 passes unchanged. The zero byte
  // also turns into a "?" and so does not end the line here. Ebcdic is translated first and judged
  // by the result. The form feed and 0x1A that close the report are its own and stay.
  EXPECT_EQ(std::vector<std::string>(head + 1, v.end()),
            (std::vector<std::string>{"  1)     1    10              Select EQ Ascii \"?]0;x????\xE9\"",
                                      "  2)                  1     3 Insert Ebcdic \"??A\"",
                                      "  3)     1     2              Delete EQ Hex 1B 5D", "\f\x1A"}));
  // Into a file, a pipe or NUL the bytes stay as they are.
  EXPECT_NE(render(f).find(std::string("Ascii \"\x1B]0;x\x07\t\x7F", 15)), std::string::npos);
}

// Checks the two "-" columns apart from any description. The twelve characters from column 5 are
// begin, its sign column, end and its sign column.
TEST(Describe, HalfByteFields) {
  struct halfcase {
    std::int16_t inloc, inlen;
    const char* cols;  // columns 5 to 16
  };
  // In half bytes, offset 0 and length 4 fill bytes 1 and 2. Length 3 stops halfway through byte 2
  // and puts a "-" behind the end; offset 1 with length 3 starts halfway through byte 1 and puts
  // it behind the begin.
  const halfcase cases[] = {
      {0, 4, "    1     2 "}, {0, 3, "    1     2-"}, {1, 3, "    1-    2 "},
      {1, 4, "    1-    2-"}, {6, 5, "    4     6-"}, {7, 4, "    4-    5-"},
  };
  for (const auto& c : cases) {
    fx::cmdfile f;
    f.recs = {R{.func = 'U', .inloc = c.inloc, .inlen = c.inlen}};
    auto v = cmdlines(f);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].substr(5, 12), c.cols) << c.inloc << "," << c.inlen;
  }
}

// The line comes to 145 characters: 30 columns, 14 for the words and the opening quote, 100 for
// the constant and 1 for the closing quote. A buffer of fixed line width would cut it.
TEST(Describe, LongDescriptionsAreWrittenWhole) {
  fx::cmdfile f;
  f.consts = std::string(100, 'x');
  f.recs = {R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 100, .outype = 'a', .outlen = 100}};
  EXPECT_EQ(cmdlines(f),
            std::vector<std::string>{"  1)                  1   100 Insert Ascii \"" + std::string(100, 'x') + "\""});
}

// Prefix, suffix and separator are one byte each. The first Move has its prefix at 1, its data at
// 2 to 6, its suffix at 7 and its separator at 8. Select adds nothing, so the next prefix is at 9
// and the data at 10. The bit field and the unknown command hold no data but still take three
// delimiter bytes each, 13 to 15 and 16 to 18, which puts the Insert at 20.
TEST(OutputPosition, DelimitersAroundEveryFieldButSelectAndDelete) {
  fx::cmdfile f;
  f.h.odelimit = 1;
  f.h.fdpretext = "<";
  f.h.fdsuftext = ">";
  f.h.fdseptext = ",";
  f.consts = "A";
  f.recs = {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 5, .outype = 'A'},
            R{.func = 'S', .intype = 'a', .inloc = 0, .inlen = 1, .outype = 3, .outlen = 0},
            R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 1, .outype = 'A'},
            R{.func = 'N', .intype = 9, .inloc = 0, .inlen = 2},
            R{.func = 'Q'},
            R{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 1, .outype = 'a', .outlen = 1}};
  EXPECT_EQ(cmdlines(f), (std::vector<std::string>{
                             "  1)     1     5      2     6 Move with Ascii cleanup translation",
                             "  2)     1     1              Select EQ Ascii \"A\"",
                             "  3)     1     1     10    10 Move with Ascii cleanup translation",
                             "  4)     1     1              Bit field",
                             "  5)                          Unknown command Q",
                             "  6)                 20    20 Insert Ascii \"A\""}));
}

// The delimiter texts are set but odelimit is not, so the second field follows the first directly,
// at 6.
TEST(OutputPosition, DelimiterLengthsUnusedWhenFieldsAreNotDelimited) {
  fx::cmdfile f;
  f.h.fdpretext = "<<";
  f.h.fdsuftext = ">";
  f.h.fdseptext = ",";
  f.recs = {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 5, .outype = 'A'},
            R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 5, .outype = 'A'}};
  EXPECT_EQ(cmdlines(f), (std::vector<std::string>{
                             "  1)     1     5      1     5 Move with Ascii cleanup translation",
                             "  2)     1     5      6    10 Move with Ascii cleanup translation"}));
}

// The header block: lines 2 to the blank line before the headings.
std::vector<std::string> block(const fx::cmdfile& f) {
  // Skips the page header and the blank line under it in front, and at the back the blank line and
  // the first heading row that stand before the second one. That leaves 8 lines, or 10 when the
  // fields are delimited.
  auto v = lines(render(f));
  auto head = std::find(v.begin(), v.end(), heading2);
  EXPECT_NE(head, v.end());
  return std::vector<std::string>(v.begin() + 2, head - 2);
}

// The output record length of 12 is not stored in the header: it is the Move's 10 bytes plus the 2
// of odlmtxt, which count because orectype is "V". Input numbers end at column 34 and output
// numbers at column 43. The block size of 40000 must come out positive although it is past 32767.
TEST(HeaderBlock, WholeBlockWithoutDelimiters) {
  fx::cmdfile f;
  f.h.reclen = 80;
  f.h.rectype = 'F';
  f.h.orectype = 'V';
  f.h.odlmtxt = "\r\n";
  f.h.blocksize = 40000;
  f.h.oblocksize = 800;
  f.recs = {R{.func = 'M', .intype = 'A', .inloc = 0, .inlen = 10, .outype = 'A'}};
  auto want = std::vector<std::string>{
      "Quorbeld Record Conversion: Command file = t.cmd",
      " ",
      cleared({{30, "Input"}, {39, "Output"}}),
      cleared({{15, "File Type"}, {31, "DOS"}, {41, "DOS"}}),
      cleared({{15, "Record Format"}, {32, "F"}, {42, "V"}}),
      cleared({{15, "Record Length"}, {33, "80"}, {42, "12"}}),
      cleared({{15, "Block Length"}, {30, "40000"}, {41, "800"}}),
      " "};
  EXPECT_EQ(block(f), want);
  // The blank line of the block and the one before the headings.
  auto v = lines(render(f));
  // These fixed indexes count from the page header at 0, with the title at 2, so they hold only
  // for a block without the delimiter line.
  EXPECT_EQ(v[9], " ");
  EXPECT_EQ(v[10], " ");
  EXPECT_EQ(v[11], "     ---Input---  --Output---                                                  ");
}

// Each case changes a few header fields and checks a single line of the block: 3 is the file type,
// 4 the record format, 5 the record length and 6 the block length. Only type 2 is TAPE. A negative
// number has its sign in the column behind the field, 35 for input and 44 for output, so -3 is
// "3-" from column 34.
TEST(HeaderBlock, FileTypesFormatsAndNumbers) {
  struct headcase {
    const char* name;
    std::function<void(fx::header&)> set;
    int line;  // index in the block
    std::string want;
  };
  const headcase cases[] = {
      {"tapes", [](fx::header& h) { h.typein = 2; h.typeout = 2; }, 3,
       cleared({{15, "File Type"}, {31, "TAPE"}, {41, "TAPE"}})},
      {"every other type is DOS", [](fx::header& h) { h.typein = 0; h.typeout = 0; }, 3,
       cleared({{15, "File Type"}, {31, "DOS"}, {41, "DOS"}})},
      {"type 3 is DOS", [](fx::header& h) { h.typein = 3; h.typeout = -2; }, 3,
       cleared({{15, "File Type"}, {31, "DOS"}, {41, "DOS"}})},
      {"tape in, DOS out", [](fx::header& h) { h.typein = 2; h.typeout = 1; }, 3,
       cleared({{15, "File Type"}, {31, "TAPE"}, {41, "DOS"}})},
      {"DOS in, tape out", [](fx::header& h) { h.typein = 1; h.typeout = 2; }, 3,
       cleared({{15, "File Type"}, {31, "DOS"}, {41, "TAPE"}})},
      {"record format 0 leaves its column blank", [](fx::header& h) { h.orectype = 'U'; }, 4,
       cleared({{15, "Record Format"}, {42, "U"}})},
      {"both formats 0", [](fx::header&) {}, 4, cleared({{15, "Record Format"}})},
      {"negative lengths carry their sign behind",
       [](fx::header& h) { h.reclen = -3; h.oblocksize = -12; }, 5,
       cleared({{15, "Record Length"}, {34, "3-"}})},
      {"negative output block length", [](fx::header& h) { h.oblocksize = -12; }, 6,
       cleared({{15, "Block Length"}, {42, "12-"}})},
      {"lengths 0 are blank", [](fx::header& h) { h.reclen = 0; }, 5, cleared({{15, "Record Length"}})},
      {"five digits kept", [](fx::header& h) { h.reclen = 32767; h.blocksize = 65535; }, 6,
       cleared({{15, "Block Length"}, {30, "65535"}})},
  };
  for (const auto& c : cases) {
    fx::cmdfile f;
    c.set(f.h);
    auto b = block(f);
    // Guards the index below; a block that came out too short fails with the name of the case.
    ASSERT_GT(b.size(), static_cast<std::size_t>(c.line)) << c.name;
    EXPECT_EQ(b[static_cast<std::size_t>(c.line)], c.want) << c.name;
  }
}

// The output record length is summed over the records from their stored lengths, separately from
// the output positions on the command lines, so the two can differ for the same file.
TEST(HeaderBlock, OutputRecordLengthFromStoredLengths) {
  struct lencase {
    const char* name;
    std::function<void(fx::cmdfile&)> set;
    std::string cols;  // columns 39 to 44
  };
  // In the second case the Move gives 10, two records with 3 delimiter bytes each give 6, and the
  // separator that would follow the last is taken off: 15. The Select counts for its delimiters
  // here. In the mixed case 7 / 2 = 3, -5 / 2 = -2, then 20, 4, 2, 1000, nothing for Delete and 30
  // for the unknown command make 1057. Without records only the separator is taken off, so two
  // bytes of it give -2.
  const lencase cases[] = {
      {"no records", [](fx::cmdfile&) {}, "      "},
      {"Move by inlen, Select by nothing, delimiters less one separator",
       [](fx::cmdfile& f) {
         f.h.odelimit = 1;
         f.h.fdpretext = "<";
         f.h.fdsuftext = ">";
         f.h.fdseptext = ",";
         f.consts = "A";
         f.recs = {R{.func = 'M', .inlen = 10, .outlen = 99},
                   R{.func = 'S', .intype = 'a', .inlen = 1, .outype = 3, .outlen = 0}};
       },
       "   15 "},
      {"V adds the output record delimiter",
       [](fx::cmdfile& f) {
         f.h.orectype = 'V';
         f.h.odlmtxt = "\r\n";
         f.recs = {R{.func = 'M', .inlen = 10}};
       },
       "   12 "},
      {"v is not V",
       [](fx::cmdfile& f) {
         f.h.orectype = 'v';
         f.h.odlmtxt = "\r\n";
         f.recs = {R{.func = 'M', .inlen = 10}};
       },
       "   10 "},
      {"Unpack by half its outlen toward zero, others by outlen",
       [](fx::cmdfile& f) {
         f.recs = {R{.func = 'U', .inlen = 3, .outlen = 7}, R{.func = 'U', .outlen = -5},
                   R{.func = 'P', .inlen = 9, .outlen = 20}, R{.func = 'N', .intype = 9, .outlen = 4},
                   R{.func = 'B', .outlen = 2}, R{.func = 'I', .outlen = 1000},
                   R{.func = 'D', .outlen = 50}, R{.func = 'X', .outlen = 30}};
       },
       " 1057 "},
      {"negative length",
       [](fx::cmdfile& f) {
         f.h.odelimit = 1;
         f.h.fdseptext = ";;";
       },
       "    2-"},
      {"more digits than the field: stars, not the low-order digits",
       [](fx::cmdfile& f) { f.recs.assign(4, R{.func = 'M', .inlen = 30000}); },
       "***** "},
      {"a negative one keeps its sign behind",
       [](fx::cmdfile& f) { f.recs.assign(4, R{.func = 'M', .inlen = -30000}); },
       "*****-"},
  };
  for (const auto& c : cases) {
    fx::cmdfile f;
    c.set(f);
    auto b = block(f);
    ASSERT_GT(b.size(), 5u);
    // Five columns for the digits and one for the sign.
    EXPECT_EQ(b[5].substr(39, 6), c.cols) << c.name;
    // Stars or a sign must not make the line longer, or the columns would shift.
    EXPECT_EQ(b[5].size(), 79u);
  }
}

// A delimiter is set between slashes if its bytes are all printable, 0x20 to 0x7E; a single other
// byte turns the whole of it into hex, so "A\r" reads 41 0D. An empty one shows nothing behind its
// colon. Ten zero bytes appear in full, so a zero does not end a delimiter.
TEST(HeaderBlock, FieldDelimiterLine) {
  struct delimcase {
    std::string pre, suf, sep, want;
  };
  const delimcase cases[] = {
      {",", "", " ", "Field delimiters - Prefix:/,/  Suffix:  Seperator:/ /"},
      {"\r\n", "\t", "A\r", "Field delimiters - Prefix:0D 0A  Suffix:09  Seperator:41 0D"},
      {"~ ", "\x7F", "\x1F", "Field delimiters - Prefix:/~ /  Suffix:7F  Seperator:1F"},
      {"", "", "", "Field delimiters - Prefix:  Suffix:  Seperator:"},
      {std::string(10, '\x80'), std::string(10, '\xFF'), std::string(10, '\0'),
       "Field delimiters - Prefix:80 80 80 80 80 80 80 80 80 80"
       "  Suffix:FF FF FF FF FF FF FF FF FF FF"
       "  Seperator:00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    fx::cmdfile f;
    // A value other than 1, to show that the line does not depend on odelimit being exactly 1.
    f.h.odelimit = 0x8000;
    f.h.fdpretext = c.pre;
    f.h.fdsuftext = c.suf;
    f.h.fdseptext = c.sep;
    auto b = block(f);
    // The usual 8 lines plus the delimiter line and a blank one behind it.
    ASSERT_EQ(b.size(), 10u);
    EXPECT_EQ(b[7], " ");
    EXPECT_EQ(b[8], c.want);
    EXPECT_EQ(b[9], " ");
  }
}

// The title grows with the name and is neither cut nor wrapped, so the name still sits on the
// third line of the report.
TEST(HeaderBlock, LongNamesWholeInTheTitle) {
  fx::cmdfile f;
  std::string name(300, 'n');
  auto v = lines(render(f, name));
  EXPECT_EQ(v[2], "Quorbeld Record Conversion: Command file = " + name);
}

// The number starts at column 75 and is not right-aligned, so the line grows with its digits: 76
// characters for page 1, 77 for page 12.
std::string pageheader(int n) { return std::string(70, ' ') + "Page " + std::to_string(n); }

// Each Move puts out one byte, so the output position of a record equals its number. The page
// tests can read a line's place off both.
std::vector<fx::record> moves(int n) {
  return std::vector<fx::record>(static_cast<std::size_t>(n), R{.func = 'M', .intype = 'A', .inlen = 1, .outype = 'A'});
}

// Compares the report byte for byte, so line ends, the blanks in otherwise empty lines and the
// closing bytes are pinned here. With no records the headings are followed at once by the form
// feed and 0x1A.
TEST(Pages, EmptyFileIsOnePage) {
  fx::cmdfile f;
  f.h.reclen = 0;
  std::string want = pageheader(1) + "\r\n \r\n" +
                     "Quorbeld Record Conversion: Command file = t.cmd\r\n \r\n" +
                     cleared({{30, "Input"}, {39, "Output"}}) + "\r\n" +
                     cleared({{15, "File Type"}, {31, "DOS"}, {41, "DOS"}}) + "\r\n" +
                     cleared({{15, "Record Format"}}) + "\r\n" + cleared({{15, "Record Length"}}) + "\r\n" +
                     cleared({{15, "Block Length"}}) + "\r\n \r\n \r\n" +
                     cleared({{5, "---Input---"}, {18, "--Output---"}}) + "\r\n" + heading2 + "\r\n\f\x1A";
  EXPECT_EQ(render(f), want);
}

// The first page has 57 lines in all. Without delimiters 13 of them come before the first command
// line, which leaves 44; the delimiter line and its blank make that 15 and leave 42. One record
// more than fits is used to force a second page.
TEST(Pages, FirstPageHolds44CommandLinesOr42WithDelimiters) {
  for (bool delimited : {false, true}) {
    int first = delimited ? 42 : 44;
    fx::cmdfile f;
    f.h.odelimit = delimited ? 1 : 0;
    f.recs = moves(first + 1);
    auto r = render(f);
    auto v = lines(r);
    // Page 1: header line, 55 further lines counted, the last a command line.
    ASSERT_EQ(v[56].substr(0, 4), delimited ? " 42)" : " 44)");
    EXPECT_EQ(v[57], "\f" + pageheader(2));
    EXPECT_EQ(v[58], " ");
    EXPECT_EQ(v[59].substr(0, 4), delimited ? " 43)" : " 45)");
    EXPECT_EQ(v[60], "\f\x1A");
    // One form feed opens page 2 and one closes the report; none stands before page 1.
    EXPECT_EQ(std::count(r.begin(), r.end(), '\f'), 2);
  }
}

// A later page also has 57 lines, but only its header and a blank line come before the commands,
// hence 55. The headings are not repeated. Page 2 runs from index 57 to 113 and ends with record
// 99, and record 100 opens page 3.
TEST(Pages, LaterPagesHold55CommandLines) {
  fx::cmdfile f;
  f.recs = moves(44 + 55 + 1);
  auto v = lines(render(f));
  EXPECT_EQ(v[57], "\f" + pageheader(2));
  EXPECT_EQ(v[59].substr(0, 4), " 45)");
  EXPECT_EQ(v[113].substr(0, 4), " 99)");
  EXPECT_EQ(v[114], "\f" + pageheader(3));
  EXPECT_EQ(v[115], " ");
  EXPECT_EQ(v[116].substr(0, 4), "100)");
  EXPECT_EQ(v[117], "\f\x1A");
}

// Checks the places where a number gains a digit: command 1000 pushes the ")" from column 3 to 4
// without moving the positions, and page numbers go past 9.
TEST(Pages, ThousandRecordsAndTwoDigitPageNumbers) {
  fx::cmdfile f;
  f.recs = moves(1000);
  auto r = render(f);
  auto v = lines(r);
  // 44 on page 1, 55 on each of pages 2 to 18 (935), 21 on page 19.
  // The 1000th number takes column 4; the rest of the line stays in place.
  EXPECT_EQ(v[v.size() - 3].substr(0, 30), "999)     1     1    999   999 ");
  EXPECT_EQ(v[v.size() - 2], "1000)    1     1   1000  1000 Move with Ascii cleanup translation");
  // Counted from the end: the closing piece, 21 command lines, a blank line and then the page
  // header make it the 24th piece from the back.
  EXPECT_EQ(v[v.size() - 24], "\f" + pageheader(19));
  EXPECT_EQ(pageheader(12).size(), 77u);
  EXPECT_NE(r.find("\r\n\f" + pageheader(12) + "\r\n \r\n"), std::string::npos);
}

// Guards against state left over from one report to the next, such as a page or line count or an
// output position. With 60 records the report reaches page 2, so the page break is repeated too.
TEST(Render, TwiceGivesTheSameBytes) {
  fx::cmdfile f;
  f.recs = moves(60);
  auto first = render(f);
  auto second = render(f);
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::count(second.begin(), second.end(), '\f'), 2);
}

// A report of any length passes through the work room in parts: the
// storage never grows for lines that fit in it.
TEST(Render, LongReportTakesOnlyTheWorkRoom) {
  // These two tests decode the file and call renderto themselves rather than use render, because
  // they need the outcome and a sink of their own.
  auto file = std::make_unique<loaded>();
  ASSERT_EQ(decodecmd(*file, fx::build(fx::longconstants())), 0);
  std::string out;
  sink to = memorysink(out);
  auto o = rx::renderto(*file, "t.cmd", false, to);
  EXPECT_EQ(o.finished, 0);
  // Makes the next check mean something: with more than twenty times the room written, a room that
  // held the whole report would have had to grow.
  EXPECT_GT(out.size(), 20 * workroomsize);
  EXPECT_EQ(o.room, workroomsize);
}

// A write that fails ends the report: the result says so, and nothing is
// written after it.
TEST(Render, FailedWriteEndsTheReport) {
#ifdef _WIN32
  // Device nodes such as /dev/full do not exist on Windows, so the body is compiled only
  // elsewhere.
  GTEST_SKIP() << "needs device nodes";
#else
  auto dir = fx::scratch();
  // On Linux, /dev/full accepts being opened and fails each write as if the disk were full. That
  // gives a write error without filling anything.
  auto node = fx::devicenode(dir, "full", "/dev/full");
  if (!node) GTEST_SKIP() << "no device node may be made here (not root, or a nodev mount)";
  auto file = std::make_unique<loaded>();
  // The same long file as above. Being many times the size of the work room, it has to be written
  // out in parts, so the failure comes while there is still report left to render.
  ASSERT_EQ(decodecmd(*file, fx::build(fx::longconstants())), 0);
  device full;
  // Opening has to succeed, so that the error can only come from the writing.
  ASSERT_EQ(opendev(full, node->string()), 0);
  sink to = devicesink(full);
  auto o = rx::renderto(*file, "t.cmd", false, to);
  // A finish of 1 reports the failure, where the full report above gave 0; the reason must be the
  // write and not another kind of failure.
  EXPECT_EQ(o.finished, 1);
  EXPECT_EQ(o.failed, failure::write);
  closedev(full);
#endif
}

}  // namespace
