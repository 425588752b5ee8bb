// What reaches a terminal: the folder mode's log keeps well-formed UTF-8
// text whole and writes every other byte that a terminal could obey, C1
// controls included, as \xHH; cmdprint's report on a terminal shows such
// bytes of names, constants and format letters as "?".
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "folder.h"
#include "folderfixture.h"
#include "report_helpers.h"

namespace fs = std::filesystem;

namespace {

using fx::banner, fx::unchained;

// A byte string and the log's form of it. A hex escape is split from a
// following letter or digit ("\x9B" "2J"), which would otherwise join it.
struct escapecase {
  const char* name;
  std::string in;
  std::string out;
};

const escapecase escapecases[] = {
    {"plain ASCII", "plain name-1.cmd", "plain name-1.cmd"},
    {"ASCII controls and the backslash", "\t\n\r\x01\x1B\x7F\\", "\\t\\n\\r\\x01\\x1B\\x7F\\\\"},
    // Well-formed sequences of two, three and four bytes stay whole.
    {"Cyrillic er, D1 80", "\xD1\x80", "\xD1\x80"},
    {"e acute", "\xC3\xA9", "\xC3\xA9"},
    {"U+00A0, the first after the C1 controls", "\xC2\xA0", "\xC2\xA0"},
    {"U+07FF", "\xDF\xBF", "\xDF\xBF"},
    {"U+0800, the first of three bytes", "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"U+1000", "\xE1\x80\x80", "\xE1\x80\x80"},
    {"U+D7FF, below the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"U+E000, above the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"U+10000, the first of four bytes", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"G clef", "\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
    {"U+40000", "\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
    {"U+10FFFF, the last", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"mixed", "a-\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82-\xE5\x91\xBD.cmd",
     "a-\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82-\xE5\x91\xBD.cmd"},
    // The C1 controls U+0080 to U+009F: both bytes escaped.
    {"U+0080", "\xC2\x80", "\\xC2\\x80"},
    {"U+0085", "x\xC2\x85y", "x\\xC2\\x85y"},
    {"U+009B, the CSI", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
    {"U+009F", "\xC2\x9F", "\\xC2\\x9F"},
    // Bytes that begin no sequence.
    {"a lone 9B, the 8-bit CSI", "\x9B" "2J", "\\x9B2J"},
    {"lone continuation bytes", "a\x80" "b\xBF", "a\\x80b\\xBF"},
    {"a continuation byte after a whole sequence", "\xD1\x80\x80", "\xD1\x80\\x80"},
    {"C0 and C1 only begin overlong forms", "\xC0\x80\xC1\xBF", "\\xC0\\x80\\xC1\\xBF"},
    {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"overlong of three bytes", "\xE0\x80\x80", "\\xE0\\x80\\x80"},
    {"overlong U+07FF of three bytes", "\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},
    {"overlong of four bytes", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
    {"the first surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"the last surrogate", "\xED\xBF\xBF", "\\xED\\xBF\\xBF"},
    {"U+110000, above the last", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"F5 and above begin nothing", "\xF5\x80\x80\x80\xF8\xFE\xFF", "\\xF5\\x80\\x80\\x80\\xF8\\xFE\\xFF"},
    // Truncated sequences: at the end, before ASCII, before another lead.
    {"two-byte lead at the end", "a\xD1", "a\\xD1"},
    {"three-byte sequence cut at the end", "\xE2\x82", "\\xE2\\x82"},
    {"four-byte sequence cut at the end", "\xF0\x9D\x84", "\\xF0\\x9D\\x84"},
    {"two-byte lead before ASCII", "\xD1" "A", "\\xD1A"},
    {"three-byte sequence cut before ASCII", "\xE2\x82" "A", "\\xE2\\x82A"},
    {"four-byte sequence cut before ASCII", "\xF0\x9D" ".cmd", "\\xF0\\x9D.cmd"},
    {"a lead before a whole sequence", "\xD1\xD1\x80", "\\xD1\xD1\x80"},
    {"a cut sequence before a whole one", "\xE2\x82\xE2\x82\xAC", "\\xE2\\x82\xE2\x82\xAC"},
    {"Latin-1 text", "caf\xE9", "caf\\xE9"},
};

TEST(Escaping, LogFormOfBytes) {
  for (const auto& c : escapecases) {
    EXPECT_EQ(logtext(c.in), c.out) << c.name;
    // Put behind what a line already holds, which stays as it is.
    std::string line = "ok\t";
    appendlog(line, c.in);
    EXPECT_EQ(line, "ok\t" + c.out) << c.name;
  }
}

// Long plain runs on both sides of an escape are copied whole.
TEST(Escaping, LongRunsAroundEscapes) {
  std::string a(5000, 'a'), b(3000, '\xD1');
  for (std::size_t i = 1; i < b.size(); i += 2) b[i] = '\x80';
  EXPECT_EQ(logtext(a + "\xC2\x9B" + b + "\x9B" + a), a + "\\xC2\\x9B" + b + "\\x9B" + a);
}

// The code point that `s` begins with and its length, worked out from the
// bits of its bytes; length 0 when it begins no well-formed character
// (RFC 3629: the shortest form, no surrogate, nothing above U+10FFFF).
struct decoded {
  char32_t cp = 0;
  std::size_t len = 0;
};

decoded decode(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || s.size() < n) return {};
  char32_t cp = n == 1 ? b0 : b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {};
    cp = cp << 6 | (b & 0x3F);
  }
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, n};
}

// The log's form by that decoding: a character that a terminal shows as
// itself stays, every other byte is escaped.
std::string byhand(std::string_view s) {
  std::string t;
  for (std::size_t at = 0; at < s.size();) {
    decoded d = decode(s.substr(at));
    bool keep = d.len > 0 && d.cp >= 0x20 && d.cp != 0x7F && d.cp != '\\' && !(d.cp >= 0x80 && d.cp <= 0x9F);
    if (keep) {
      t.append(s.substr(at, d.len));
      at += d.len;
      continue;
    }
    auto c = static_cast<unsigned char>(s[at++]);
    char e[8];
    std::snprintf(e, sizeof e, "\\x%02X", c);
    t += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : e;
  }
  return t;
}

// Every string of one and two bytes, and every one of three and four bytes
// made of the bytes at the edges of the ranges.
TEST(Escaping, EveryShortStringAsItsDecodingSays) {
  std::string s;
  for (int a = 0; a < 256; a++) {
    s.assign(1, static_cast<char>(a));
    ASSERT_EQ(logtext(s), byhand(s)) << a;
    for (int b = 0; b < 256; b++) {
      s.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(logtext(s), byhand(s)) << a << " " << b;
    }
  }
  const unsigned char edges[] = {0x00, 0x09, 0x1F, 0x20, 0x41, 0x5C, 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  for (unsigned char a : edges)
    for (unsigned char b : edges)
      for (unsigned char c : edges) {
        s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        ASSERT_EQ(logtext(s), byhand(s)) << s;
        for (unsigned char d : edges) {
          s.push_back(static_cast<char>(d));
          ASSERT_EQ(logtext(s), byhand(s)) << s;
          s.pop_back();
        }
      }
}

// The title's name and the constants' bytes on a terminal: the sequences
// that the log escapes are "?" a byte, the rest of the name stays whole.
struct titlecase {
  const char* name;
  std::string cmdname;
  std::string shown;
};

const titlecase titlecases[] = {
    {"ASCII", "orders.cmd", "orders.cmd"},
    {"a backslash stays", "back\\slash.cmd", "back\\slash.cmd"},
    {"ASCII controls", "e\x1B]0;x\x07\x7F", "e?]0;x??"},
    {"Cyrillic", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.cmd", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.cmd"},
    {"four bytes", "\xF0\x9D\x84\x9E.cmd", "\xF0\x9D\x84\x9E.cmd"},
    {"a lone CSI", "e\x9B" "2J.cmd", "e?2J.cmd"},
    {"a C1 control", "c1\xC2\x85.cmd", "c1??.cmd"},
    {"U+00A0 stays", "nb\xC2\xA0.cmd", "nb\xC2\xA0.cmd"},
    {"overlong", "\xC0\xAF.cmd", "??.cmd"},
    {"surrogate", "\xED\xA0\x80.cmd", "???.cmd"},
    {"above U+10FFFF", "\xF4\x90\x80\x80.cmd", "????.cmd"},
    {"cut before ASCII", "\xE2\x82" "A.cmd", "??A.cmd"},
    {"cut at the end", "a.cmd\xF0\x9D\x84", "a.cmd???"},
    {"Latin-1", "caf\xE9.cmd", "caf?.cmd"},
};

TEST(Escaping, TitleOnATerminal) {
  const std::string title = "Quorbeld Record Conversion: Command file = ";
  fx::cmdfile f = fx::packfile();
  for (const auto& c : titlecases) {
    std::string shown = rx::render(f, c.cmdname, true);
    EXPECT_NE(shown.find(title + c.shown + "\r\n"), std::string::npos) << c.name << "\n" << shown;
    // Into a file the name goes as it is.
    std::string filed = rx::render(f, c.cmdname, false);
    EXPECT_NE(filed.find(title + c.cmdname + "\r\n"), std::string::npos) << c.name;
  }
}

// A constant and the record format letters are single bytes: on a terminal
// 0x80 to 0x9F are "?" there, the bytes above them stay.
TEST(Escaping, ConstantsAndFormatLettersOnATerminal) {
  fx::cmdfile f;
  f.h.rectype = 0x85;
  f.h.orectype = 0x9B;
  f.consts = "\x85\x9B" "[2J\x80\x9F\xA0\xE9\xFF";
  f.recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 10, .outype = 'a', .outlen = 10}};
  std::string shown = rx::render(f, "t.cmd", true);
  EXPECT_NE(shown.find(fx::cleared({{15, "Record Format"}, {32, "?"}, {42, "?"}}) + "\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Insert Ascii \"??[2J??\xA0\xE9\xFF\"\r\n"), std::string::npos) << shown;
  for (char b : {'\x80', '\x85', '\x9B', '\x9F'}) EXPECT_EQ(shown.find(b), std::string::npos);
  std::string filed = rx::render(f, "t.cmd", false);
  EXPECT_NE(filed.find(fx::cleared({{15, "Record Format"}, {32, "\x85"}, {42, "\x9B"}}) + "\r\n"), std::string::npos);
  EXPECT_NE(filed.find("Insert Ascii \"\x85\x9B[2J\x80\x9F\xA0\xE9\xFF\"\r\n"), std::string::npos);
}

#ifndef _WIN32
// A name as the shell's printf writes it: each byte in octal.
std::string octal(const std::string& s) {
  std::string t = "\"$(printf '";
  for (unsigned char c : s) {
    char e[8];
    std::snprintf(e, sizeof e, "\\%03o", c);
    t += e;
  }
  return t + "')\"";
}

// A real terminal (`script` gives the program one): the title, the format
// letters and the constant reach it without C1 controls. The terminal shows
// each line feed as CR LF, so the report's CR LF arrives as CR CR LF.
TEST(Escaping, ReportOnATerminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script (package bsdutils) to give the program a terminal";
  auto dir = fx::scratch();
  fx::cmdfile f;
  f.h.rectype = 0x9B;
  f.h.orectype = 0x85;
  f.consts = "\x9B" "2J\x85\xE9";
  f.recs = {{.func = 'I', .intype = 'a', .inloc = 0, .inlen = 5, .outype = 'a', .outlen = 5}};
  const std::string name = "e\x9B" "2J-\xC2\x85-\xD1\x80.cmd";
  fx::writefile(dir / name, fx::build(f));
  auto r = fx::run("/usr/bin/script", {"-qec", std::string(CMDPRINT) + " " + octal(name) + " CON", "typescript"},
                   dir, "", unchained);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Command file = e?2J-??" "-\xD1\x80.cmd\r\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(fx::cleared({{15, "Record Format"}, {32, "?"}, {42, "?"}}) + "\r\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Insert Ascii \"?2J?\xE9\"\r\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x9B'), std::string::npos);
  EXPECT_EQ(r.out.find('\x85'), std::string::npos);
}

// A folder run on files so named: each name and output as \xHH where the
// bytes are no well-formed text or a C1 control; a report's title names
// the file as its line does.
TEST(Escaping, FolderRunLog) {
  struct named {
    std::string name;  // of the command file in t, without .cmd
    std::string shown;
  };
  const std::vector<named> names = {
      {"a\x9B" "2J", "a\\x9B2J"},
      {"b\xC2\x85", "b\\xC2\\x85"},
      {"c\xC0\xAF", "c\\xC0\\xAF"},
      {"d\xE2\x82", "d\\xE2\\x82"},
      {"e\xED\xA0\x80", "e\\xED\\xA0\\x80"},
      {"f\xF4\x90\x80\x80", "f\\xF4\\x90\\x80\\x80"},
      {"g-\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82", "g-\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
      {"h\xFF", "h\\xFF"},
  };
  for (const fx::program& p : fx::both) {
    SCOPED_TRACE(p.path);
    auto dir = fx::scratch();
    fs::create_directory(dir / "t");
    std::string want;
    for (const auto& n : names) {
      fx::writefile(dir / "t" / (n.name + ".cmd"), fx::pack);
      want += "ok\tt/" + n.shown + ".cmd\tt/" + n.shown + p.ext + "\t" + p.done + "\n";
    }
    want += "8 files: 8 written, 0 failed, 0 skipped\n";
    auto r = fx::run(p.path, {"-r", "t"}, dir, "", unchained);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
    for (const auto& n : names) {
      auto out = fx::readfile(dir / "t" / (n.name + p.ext));
      EXPECT_EQ(out, fx::packout(p, "t/" + n.shown + ".cmd")) << n.shown;
    }
  }
}

// The pointer to the folder mode names a folder as the log does.
TEST(Escaping, FolderPointerMessage) {
  auto dir = fx::scratch();
  const std::string name = "d\x9B" "2J-\xC2\x85-\xD1\x80";
  const std::string shown = "d\\x9B2J-\\xC2\\x85-\xD1\x80";
  fs::create_directory(dir / name);
  auto r = fx::run(CMDMIGR, {name, "new.txt"}, dir);
  EXPECT_EQ(r.out, "\n" + shown + " is a folder: cmdmigr -r " + shown + " converts the command files in it\n");
  EXPECT_EQ(r.status, 1);
  r = fx::run(CMDPRINT, {name, "out.prn"}, dir, "", unchained);
  EXPECT_EQ(r.out, banner + shown + " is a folder: cmdprint -r " + shown + " prints the command files in it\n");
  EXPECT_EQ(r.status, 1);
}
#endif

}  // namespace
