#include <array>
#include <optional>
#include <span>

#include "cmdfile.h"
#include "report.h"
#include "tables.h"

namespace {

const cbs& current() { return cb.at(static_cast<std::size_t>(curcmd)); }

// Input positions of a field given in bytes.
void bytefield(int loc, int len) {
  inbeg = loc + 1;
  inend = loc + len;
}

// Input positions of a field given in half-bytes: the bytes it touches,
// negative where it begins or ends in the middle of a byte. The end is
// counted from the begin byte as if the field started on a byte boundary.
void halffield(int loc, int len) {
  inbeg = loc / 2 + 1;
  inend = inbeg + (len + 1) / 2 - 1;
  if (loc % 2 != 0) inbeg = -inbeg;
  if ((loc + len) % 2 != 0) inend = -inend;
}

void outfield(int n) {
  outbeg = outpos;
  outend = outpos + n - 1;
  outpos += n;
}

void nooutfield() { outbeg = outend = 0; }

// A byte code as the report shows it: the character when it is a visible
// one, otherwise its value.
void putcode(cursor& to, std::uint8_t code) {
  if (code > ' ' && code < 0x7F) {
    put(to, static_cast<char>(code));
    return;
  }
  put(to, "code ", dec{code});
}

void puttype(cursor& to, std::uint8_t code) {
  auto name = ntypename(code);
  if (!name.empty()) {
    put(to, name);
    return;
  }
  put(to, "Unknown type ", dec{code});
}

// A character of a constant as the report shows it. A command file from
// elsewhere may carry escape sequences, which a terminal would obey.
char shown(std::uint8_t b) {
  if (termsafe && (b < 0x20 || b == 0x7F)) return '?';
  return static_cast<char>(b);
}

// The characters of a constant, EBCDIC ones translated. A zero byte ends
// the line there. The room is checked once for them all.
void putchars(cursor& to, std::span<const std::uint8_t> bytes, bool ebcdic) {
  if (bytes.size() > room(to)) {
    // Cut at the end of the room: the report is rendered again.
    to.at = to.end;
    to.over = true;
    return;
  }
  char* at = to.at;
  for (std::uint8_t b : bytes) {
    char c = shown(ebcdic ? ebctoasc[b] : b);
    if (c == '\0') cutline(at);
    *at++ = c;
  }
  to.at = at;
}

void putoutside(cursor& to, int len, int off) {
  put(to, "(outside the constant area: ", dec{len}, " bytes at ", dec{off}, ')');
}

// The text of a character constant of `kind`, `len` bytes at `off` of the
// constant area, behind its kind word. Only bytes inside the loaded area
// are ever shown.
void putconst(cursor& to, std::uint8_t kind, int off, int len) {
  auto word = kindname(kind);
  if (word.empty()) {
    put(to, "Unknown constant kind ");
    putcode(to, kind);
    return;
  }
  put(to, word, ' ');
  auto bytes = constant(off, len);
  if (!bytes) {
    putoutside(to, len, off);
    return;
  }
  if (kind == 'c') {
    puthex(to, *bytes);
    return;
  }
  put(to, '"');
  putchars(to, *bytes, kind == 'b');
  put(to, '"');
}

// The signed decimal number of a numeric constant, leading zeros dropped.
void putnumtext(cursor& to, int off) {
  auto bytes = constant(off, numconstsize);
  if (!bytes) {
    putoutside(to, numconstsize, off);
    return;
  }
  putnumconst(to, bytes->first<numconstsize>());
}

// A bit number whole: its magnitude in at least two columns, then "-" when
// it is negative or a blank.
void putbitnum(cursor& to, int bit) {
  int mag = bit < 0 ? -bit : bit;
  if (mag < 10) put(to, ' ');
  put(to, dec{mag}, bit < 0 ? '-' : ' ');
}

void prtconst(cursor& desc) {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  putconst(desc, c.intype, c.outlen, c.inlen);
}

void prtnumconst(cursor& desc) {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  put(desc, ' ');
  putnumtext(desc, c.outlen);
  put(desc, "  (");
  puttype(desc, c.intype);
  put(desc, ')');
}

}  // namespace

void prtmove(cursor& desc) {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  outfield(c.inlen);
  put(desc, "Move ");
  if (auto name = transname(c.intype, c.outype); !name.empty())
    put(desc, "with ", name, " translation");
  else if (c.intype == ' ')
    put(desc, "with no translation");
  if (c.pad != 0) {
    put(desc, " (T/");
    puttbyte(desc, c.outlen);
    put(desc, ')');
  }
}

void prtpack(cursor& desc) {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  outfield((c.inlen + 1) / 2);
  put(desc, "Pack Ascii/Ebcdic numeric string");
}

void prtunpack(cursor& desc) {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  outfield(c.inlen);
  put(desc, "Unpack numeric string to ", c.outype == 'E' ? "Ebcdic" : "Ascii");
}

void prtnumeric(cursor& desc) {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  puttype(desc, c.intype);
  // A bit field input makes no output field of its own.
  if (c.intype == 9) {
    nooutfield();
    return;
  }
  put(desc, " to ");
  puttype(desc, c.outype);
  outfield(c.outlen);
}

void prtbits(cursor& desc) {
  const cbs& c = current();
  outfield(c.outlen);
  // The bit numbers stand in the description, not in the Input columns.
  inbeg = inend = 0;
  put(desc, "Bits ");
  putbitnum(desc, c.inloc + 1);
  put(desc, "- ");
  putbitnum(desc, c.inloc + c.inlen);
  put(desc, "to ");
  puttype(desc, c.outype);
}

void prtselect(cursor& desc) {
  const cbs& c = current();
  put(desc, c.func == 'S' ? "Select " : "Delete ");
  if (auto oper = opername(c.outype); !oper.empty()) put(desc, oper, ' ');
  // Kinds 'a' to 'c' lie above 'Z'; numeric type codes, and bytes of 128 and
  // above taken as signed, below it.
  if (static_cast<std::int8_t>(c.intype) >= 'Z')
    prtconst(desc);
  else
    prtnumconst(desc);
  nooutfield();
}

void prtinsert(cursor& desc) {
  const cbs& c = current();
  inbeg = inend = 0;
  outfield(c.outlen);
  put(desc, "Insert ");
  putconst(desc, c.outype, c.inloc, c.outlen);
}

void prtunknown(cursor& desc) {
  inbeg = inend = 0;
  nooutfield();
  put(desc, "Unknown command ");
  putcode(desc, current().func);
}
