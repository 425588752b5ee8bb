// The facts of a loaded command file as a table row shows them, and the CSV
// fields and header row of that table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmdfile.h"
#include "csv.h"
#include "facts.h"
#include "fixture.h"

namespace {

std::unique_ptr<loaded> load(const fx::cmdfile& f) {
  auto lf = std::make_unique<loaded>();
  std::vector<std::uint8_t> image = fx::build(f);
  if (decodecmd(*lf, image) != 0) return nullptr;
  return lf;
}

std::string row(const cmdfacts& t) {
  std::string s;
  appendfacts(s, t);
  return s;
}

// Fields of a row split at its commas, a quoted field taken whole.
std::vector<std::string> fields(std::string_view row) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); i++) {
    char c = row[i];
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
      out.back() += '"';
      i++;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Every record length that the output record length adds up is a different
// one, so that a record counted with the wrong length shows.
fx::cmdfile everyletter() {
  fx::cmdfile f;
  f.h = {.blocksize = 0, .reclen = 80, .typein = 1, .typeout = 1, .rectype = 'F', .orectype = 'F'};
  f.consts = "AB";
  f.recs = {{.func = 'M', .inloc = 1, .inlen = 5, .outlen = 100},
            {.func = 'P', .inlen = 9, .outlen = 3},
            {.func = 'U', .inlen = 9, .outlen = 7},
            {.func = 'N', .inlen = 9, .outlen = 40},
            {.func = 'B', .inlen = 9, .outlen = 200},
            {.func = 'S', .inlen = 9, .outlen = 1000},
            {.func = 'D', .inlen = 9, .outlen = 2000},
            {.func = 'I', .inloc = 0, .inlen = 2, .outlen = 2}};
  return f;
}

fx::cmdfile tapeandothers() {
  fx::cmdfile f;
  f.h = {.blocksize = 40000, .reclen = -5, .typein = 2, .typeout = 2, .oblocksize = -1,
         .rectype = ' ', .orectype = 0x80};
  f.recs = {{.func = 'X', .inlen = 9, .outlen = 4},
            {.func = 'm', .inlen = 9, .outlen = 20},
            {.func = 0, .inlen = 9, .outlen = 0},
            {.func = 'M', .inlen = -3, .outlen = 50}};
  return f;
}

fx::cmdfile delimitedvariable() {
  fx::cmdfile f;
  f.h = {.blocksize = 65535, .reclen = 0, .typein = -7, .typeout = 3, .odelimit = 0x8000,
         .oblocksize = 32767, .rectype = 0, .orectype = 'V', .odlmtxt = "\r\n",
         .fdpretext = "<", .fdsuftext = ">", .fdseptext = ";;"};
  f.recs = {{.func = 'P', .inlen = 9, .outlen = 3}, {.func = 'U', .inlen = 9, .outlen = -3}};
  return f;
}

fx::cmdfile quotedletters() {
  fx::cmdfile f;
  f.h = {.reclen = 80, .typein = 0, .typeout = 0, .odelimit = 1, .rectype = ',', .orectype = '"',
         .odlmtxt = "\n", .fdseptext = ";"};
  f.consts = "xyz";
  return f;
}

// 1000 records, a hundred of each letter in turn, every length 1.
fx::cmdfile largest() {
  fx::cmdfile f;
  f.h = {.reclen = 1000, .typein = 1, .typeout = 0, .rectype = 'F', .orectype = 'F'};
  f.consts = std::string(1000, 'c');
  const std::string letters = "MPUNBSDIXZ";
  for (int i = 0; i < 1000; i++)
    f.recs.push_back({.func = static_cast<std::uint8_t>(letters[static_cast<std::size_t>(i % 10)]),
                      .inlen = 1, .outlen = 1});
  return f;
}

// An odd count of records: the last one is counted, and adds its length.
fx::cmdfile oddcount() {
  fx::cmdfile f;
  f.h = {.reclen = 10, .typein = 1, .typeout = 1, .rectype = 'F', .orectype = 'F'};
  f.recs = {{.func = 'N', .inlen = 4, .outlen = 6},
            {.func = 'N', .inlen = 4, .outlen = 6},
            {.func = 'U', .inlen = 9, .outlen = 9}};
  return f;
}

struct filecase {
  const char* name;
  fx::cmdfile (*file)();
  int outreclen;
  std::string row;
};

// The output record length, by hand:
// everyletter: M 5 (its input length) + P 3 + U 7/2 = 3 + N 40 + B 200 + I 2,
//   S and D nothing: 253.
// tapeandothers: X 4 + m 20 + letter 0 adds 0 + M -3: 21.
// delimitedvariable: P 3 + U -3/2 = -1, then the delimiters (1 + 1 + 2) * 2
//   records - 2 = 6, then V's record delimiter 2: 10.
// quotedletters: no records; the separator (0 + 0 + 1) * 0 - 1: -1; the
//   record delimiter counts only for V.
// largest: each ten records M 1, P 1, U 1/2 = 0, N 1, B 1, S 0, D 0, I 1,
//   X 1, Z 1: 7, times a hundred: 700.
// odd count: N 6 + N 6 + U 9/2 = 4: 16.
const std::vector<filecase> files = {
    {"every letter once", everyletter, 253, "DOS,F,80,0,DOS,F,253,0,no,8,1,1,1,1,1,1,1,1,0,2"},
    {"tape, other letters", tapeandothers, 21, "tape,0x20,-5,40000,tape,0x80,21,-1,no,4,1,0,0,0,0,0,0,0,3,0"},
    {"delimited, variable", delimitedvariable, 10, "-7,,0,65535,3,V,10,32767,yes,2,0,1,1,0,0,0,0,0,0,0"},
    {"comma and quote letters", quotedletters, -1, "0,\",\",80,0,none,\"\"\"\",-1,0,yes,0,0,0,0,0,0,0,0,0,0,3"},
    {"odd count", oddcount, 16, "DOS,F,10,0,DOS,F,16,0,no,3,0,0,1,2,0,0,0,0,0,0"},
    {"largest", largest, 700, "DOS,F,1000,0,none,F,700,0,no,1000,100,100,100,100,100,100,100,100,200,1000"},
};

TEST(Facts, OfLoadedFiles) {
  for (const filecase& c : files) {
    auto lf = load(c.file());
    ASSERT_NE(lf, nullptr) << c.name;
    cmdfacts t = factsof(*lf);
    EXPECT_EQ(outreclen(*lf), c.outreclen) << c.name;
    EXPECT_EQ(t.outreclen, c.outreclen) << c.name;
    EXPECT_EQ(row(t), c.row) << c.name;
    EXPECT_EQ(fields(row(t)).size(), 20u) << c.name;
  }
}

TEST(Facts, FieldsOfAStructInHeaderOrder) {
  cmdfacts t = {.typein = 1, .rectype = 'A', .reclen = 2, .blocksize = 3, .typeout = 2,
                .orectype = 'B', .outreclen = 4, .oblocksize = 5, .delimited = true,
                .commands = 6, .move = 7, .pack = 8, .unpack = 9, .numeric = 10, .bit = 11,
                .select = 12, .delete_ = 13, .insert = 14, .other = 15, .constbytes = 16};
  EXPECT_EQ(row(t), "DOS,A,2,3,tape,B,4,5,yes,6,7,8,9,10,11,12,13,14,15,16");
  std::string s = "ok,";
  appendfacts(s, t);
  EXPECT_EQ(s.substr(0, 7), "ok,DOS,") << "appended, not replaced";
}

TEST(Facts, TypesByName) {
  struct typecase {
    std::int16_t type;
    const char* in;
    const char* out;
  };
  const typecase types[] = {{1, "DOS", "DOS"},   {2, "tape", "tape"},       {0, "0", "none"},
                            {3, "3", "3"},       {-1, "-1", "-1"},          {32767, "32767", "32767"},
                            {-32768, "-32768", "-32768"}};
  for (const typecase& c : types) {
    cmdfacts t = {.typein = c.type, .typeout = c.type};
    std::vector<std::string> f = fields(row(t));
    ASSERT_EQ(f.size(), 20u) << c.type;
    EXPECT_EQ(f[0], c.in) << c.type;
    EXPECT_EQ(f[4], c.out) << c.type;
  }
}

TEST(Facts, FormatLettersPrintableOrInHex) {
  struct lettercase {
    std::uint8_t letter;
    std::string field;  // as the row holds it
  };
  const lettercase letters[] = {{0, ""},          {'F', "F"},        {'!', "!"},        {'~', "~"},
                                {' ', "0x20"},    {0x7F, "0x7F"},    {0x09, "0x09"},    {0x01, "0x01"},
                                {0xAB, "0xAB"},   {0xFF, "0xFF"},    {',', "\",\""},    {'"', "\"\"\"\""},
                                {'\'', "'"},      {'=', "="}};
  for (const lettercase& c : letters) {
    cmdfacts in = {.rectype = c.letter};
    EXPECT_EQ(row(in), "0," + c.field + ",0,0,none,,0,0,no,0,0,0,0,0,0,0,0,0,0,0") << int(c.letter);
    cmdfacts out = {.orectype = c.letter};
    EXPECT_EQ(row(out), "0,,0,0,none," + c.field + ",0,0,no,0,0,0,0,0,0,0,0,0,0,0") << int(c.letter);
  }
}

TEST(Facts, NotLoadedIsEveryFieldEmpty) {
  std::vector<std::string> f = fields(nofacts);
  ASSERT_EQ(f.size(), 20u);
  for (const std::string& s : f) EXPECT_EQ(s, "");
}

TEST(Csv, HeaderRow) {
  EXPECT_EQ(csvheader,
            "status,path,output,notices,input_type,input_format,input_record_length,"
            "input_block_length,output_type,output_format,output_record_length,output_block_length,"
            "delimited,commands,move,pack,unpack,numeric,bit,select,delete,insert,other,"
            "constant_bytes,message");
  std::vector<std::string> h = fields(csvheader);
  ASSERT_EQ(h.size(), 25u);
  EXPECT_EQ(h[4], "input_type");
  EXPECT_EQ(h[23], "constant_bytes");
  EXPECT_EQ(h[24], "message");
}

TEST(Csv, FieldsQuotedOnlyWhereTheyMustBe) {
  using namespace std::string_literals;
  struct fieldcase {
    std::string field;
    std::string shown;
  };
  const fieldcase cases[] = {
      {"", ""},
      {"plain.cmd", "plain.cmd"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"\"\"", "\"\"\"\"\"\""},
      {"end\"", "\"end\"\"\""},
      {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},
      {"\r\n", "\"\r\n\""},
      {"x, \"y\"\n", "\"x, \"\"y\"\"\n\""},
      {"tab\there", "tab\there"},
      {" spaced ", " spaced "},
      {"semi;colon", "semi;colon"},
      {"'quote", "'quote"},
      {"back\\tslash", "back\\tslash"},
      {"=SUM(A1)", "=SUM(A1)"},
      {"+1", "+1"},
      {"-1", "-1"},
      {"@x", "@x"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"nul\0byte"s, "nul\0byte"s},
      {"Command 3 cannot be converted: a, b", "\"Command 3 cannot be converted: a, b\""},
  };
  for (const fieldcase& c : cases) {
    std::string to = "ok,";
    appendcsv(to, c.field);
    EXPECT_EQ(to, "ok," + c.shown) << c.field;
    // A field the log escaped holds no line end: whether it needs quotes
    // is told by its commas and double quotes alone.
    if (c.field.find_first_of("\r\n") == std::string::npos) {
      EXPECT_EQ(quotesescaped(c.field), c.shown != c.field) << c.field;
    }
  }
}

}  // namespace
