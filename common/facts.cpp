#include "facts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

namespace {

// Where each letter is counted: the counts of cmdfacts in a row, the other
// letters last.
enum : std::uint8_t { smove, spack, sunpack, snumeric, sbit, sselect, sdelete, sinsert, sother, slots };

// What a record of one letter puts out, as masks of its stored lengths (all
// ones where a length counts: its output length, its input length, half its
// output length), and where the letter is counted.
struct letterway {
  std::int16_t out, in, half;
  std::uint8_t slot;
};

// Looked up and masked, not switched on: the letters of a file come in no
// order a branch predictor learns, and every file of a table goes through
// them.
constexpr std::array<letterway, 256> ways = [] {
  std::array<letterway, 256> w{};
  w.fill({-1, 0, 0, sother});
  w['M'] = {0, -1, 0, smove};
  w['P'].slot = spack;
  w['U'] = {0, 0, -1, sunpack};  // two digits to a byte
  w['N'].slot = snumeric;
  w['B'].slot = sbit;
  w['S'] = {0, 0, 0, sselect};
  w['D'] = {0, 0, 0, sdelete};
  w['I'].slot = sinsert;
  return w;
}();

// What record `c` adds to the output record length.
int putlength(const cbs& c, letterway w) {
  return (c.outlen & w.out) + (c.inlen & w.in) + ((c.outlen / 2) & w.half);
}

using counts = std::array<int, slots>;

// Record `c` counted in `row`, its length added to `len`.
void take(const cbs& c, counts& row, int& len) {
  letterway w = ways[c.func];
  len += putlength(c, w);
  row[w.slot]++;
}

// What the field and record delimiters of the output description add.
int delimiters(const cmd& j) {
  int len = 0;
  if (j.odelimit != 0)
    len += (j.fdprelen + j.fdsuflen + j.fdseplen) * std::max<int>(j.maxcmd, 0) - j.fdseplen;
  if (j.orectype == 'V') len += j.odlmlen;
  return len;
}

// The text of a row's facts is made in place and appended whole: a number
// takes 11 bytes at most, its comma besides.
constexpr std::size_t factsmost = 20 * 12;
using factstext = std::array<char, factsmost>;

char* putnum(char* at, long v) {
  return std::to_chars(at, at + 12, v).ptr;
}

char* puttext(char* at, std::string_view s) {
  return std::copy(s.begin(), s.end(), at);
}

// A file or tape type: its name, or the stored number.
char* puttype(char* at, std::int16_t type, bool none) {
  if (none && type == 0) return puttext(at, "none");
  if (type == 1) return puttext(at, "DOS");
  if (type == 2) return puttext(at, "tape");
  return putnum(at, type);
}

// A record format letter: nothing for 0, the character when it is printable
// and not a blank, else 0x and two digits. A comma or a double quote is the
// one field of a row that CSV must quote.
char* putformat(char* at, std::uint8_t letter) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (letter == 0) return at;
  if (letter == ',') return puttext(at, "\",\"");
  if (letter == '"') return puttext(at, "\"\"\"\"");
  if (letter >= 33 && letter <= 126) {
    *at = static_cast<char>(letter);
    return at + 1;
  }
  at = puttext(at, "0x");
  *at++ = hex[letter >> 4];
  *at++ = hex[letter & 15];
  return at;
}

}  // namespace

int outreclen(const loaded& f) {
  int len = 0;
  for (const cbs& c : commands(f)) len += putlength(c, ways[c.func]);
  return len + delimiters(f.j);
}

cmdfacts factsof(const loaded& f) {
  const cmd& j = f.j;
  cmdfacts t;
  t.typein = j.typein;
  t.rectype = j.rectype;
  t.reclen = j.reclen;
  t.blocksize = j.blocksize;
  t.typeout = j.typeout;
  t.orectype = j.orectype;
  t.oblocksize = j.oblocksize;
  t.delimited = j.odelimit != 0;
  t.commands = j.maxcmd;
  t.constbytes = j.stringoff;
  // Two rows of counts, a record and the next in rows of their own, so
  // that a run of one letter does not wait on its own count.
  std::array<counts, 2> n{};
  std::span<const cbs> all = commands(f);
  int len = 0;
  std::size_t i = 0;
  for (; i + 2 <= all.size(); i += 2) {
    take(all[i], n[0], len);
    take(all[i + 1], n[1], len);
  }
  if (i < all.size()) take(all[i], n[0], len);
  t.outreclen = len + delimiters(j);
  auto total = [&](int slot) { return n[0][slot] + n[1][slot]; };
  t.move = total(smove);
  t.pack = total(spack);
  t.unpack = total(sunpack);
  t.numeric = total(snumeric);
  t.bit = total(sbit);
  t.select = total(sselect);
  t.delete_ = total(sdelete);
  t.insert = total(sinsert);
  t.other = total(sother);
  return t;
}

void appendfacts(std::string& to, const cmdfacts& f) {
  factstext text;
  char* at = puttype(text.data(), f.typein, false);
  *at++ = ',';
  at = putformat(at, f.rectype);
  *at++ = ',';
  at = putnum(at, f.reclen);
  *at++ = ',';
  at = putnum(at, f.blocksize);
  *at++ = ',';
  at = puttype(at, f.typeout, true);
  *at++ = ',';
  at = putformat(at, f.orectype);
  *at++ = ',';
  at = putnum(at, f.outreclen);
  *at++ = ',';
  at = putnum(at, f.oblocksize);
  at = puttext(at, f.delimited ? ",yes," : ",no,");
  for (int n : {static_cast<int>(f.commands), f.move, f.pack, f.unpack, f.numeric, f.bit, f.select,
                f.delete_, f.insert, f.other}) {
    at = putnum(at, n);
    *at++ = ',';
  }
  at = putnum(at, f.constbytes);
  to.append(text.data(), at);
}
