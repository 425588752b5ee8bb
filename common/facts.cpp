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

void putnum(std::string& to, long v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  to.append(digits, r.ptr);
}

// A file or tape type: its name, or the stored number.
void puttype(std::string& to, std::int16_t type, bool none) {
  if (none && type == 0)
    to += "none";
  else if (type == 1)
    to += "DOS";
  else if (type == 2)
    to += "tape";
  else
    putnum(to, type);
}

// A record format letter: nothing for 0, the character when it is printable
// and not a blank, else 0x and two digits. A comma or a double quote is the
// one field of a row that CSV must quote.
void putformat(std::string& to, std::uint8_t letter) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (letter == 0) return;
  if (letter == ',')
    to += "\",\"";
  else if (letter == '"')
    to += "\"\"\"\"";
  else if (letter >= 33 && letter <= 126)
    to += static_cast<char>(letter);
  else {
    to += "0x";
    to += hex[letter >> 4];
    to += hex[letter & 15];
  }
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
  puttype(to, f.typein, false);
  to += ',';
  putformat(to, f.rectype);
  to += ',';
  putnum(to, f.reclen);
  to += ',';
  putnum(to, f.blocksize);
  to += ',';
  puttype(to, f.typeout, true);
  to += ',';
  putformat(to, f.orectype);
  to += ',';
  putnum(to, f.outreclen);
  to += ',';
  putnum(to, f.oblocksize);
  to += f.delimited ? ",yes," : ",no,";
  for (int n : {static_cast<int>(f.commands), f.move, f.pack, f.unpack, f.numeric, f.bit, f.select,
                f.delete_, f.insert, f.other}) {
    putnum(to, n);
    to += ',';
  }
  putnum(to, f.constbytes);
}
