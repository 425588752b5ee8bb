#include "facts.h"

#include <algorithm>
#include <charconv>

int outreclen(const loaded& f) {
  const cmd& j = f.j;
  int len = 0;
  for (const cbs& c : commands(f)) {
    switch (c.func) {
      case 'M': len += c.inlen; break;
      case 'U': len += c.outlen / 2; break;
      case 'S':
      case 'D': break;
      default: len += c.outlen; break;
    }
  }
  if (j.odelimit != 0)
    len += (j.fdprelen + j.fdsuflen + j.fdseplen) * std::max<int>(j.maxcmd, 0) - j.fdseplen;
  if (j.orectype == 'V') len += j.odlmlen;
  return len;
}

namespace {

void count(cmdfacts& f, std::uint8_t letter) {
  switch (letter) {
    case 'M': f.move++; break;
    case 'P': f.pack++; break;
    case 'U': f.unpack++; break;
    case 'N': f.numeric++; break;
    case 'B': f.bit++; break;
    case 'S': f.select++; break;
    case 'D': f.delete_++; break;
    case 'I': f.insert++; break;
    default: f.other++; break;
  }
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

cmdfacts factsof(const loaded& f) {
  const cmd& j = f.j;
  cmdfacts t;
  t.typein = j.typein;
  t.rectype = j.rectype;
  t.reclen = j.reclen;
  t.blocksize = j.blocksize;
  t.typeout = j.typeout;
  t.orectype = j.orectype;
  t.outreclen = outreclen(f);
  t.oblocksize = j.oblocksize;
  t.delimited = j.odelimit != 0;
  t.commands = j.maxcmd;
  for (const cbs& c : commands(f)) count(t, c.func);
  t.constbytes = j.stringoff;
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
