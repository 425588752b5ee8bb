#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "cmdfile.h"
#include "report.h"
#include "tables.h"
#include "text.h"

namespace {

const cbs& current(const report& rp) { return rp.file.cb.at(static_cast<std::size_t>(rp.curcmd)); }

// Input positions of a field given in bytes.
void bytefield(report& rp, int loc, int len) {
  rp.inbeg = loc + 1;
  rp.inend = loc + len;
}

// Input positions of a field given in half-bytes: the bytes it touches,
// negative where it begins or ends in the middle of a byte. The end is
// counted from the begin byte as if the field started on a byte boundary.
void halffield(report& rp, int loc, int len) {
  rp.inbeg = loc / 2 + 1;
  rp.inend = rp.inbeg + (len + 1) / 2 - 1;
  if (loc % 2 != 0) rp.inbeg = -rp.inbeg;
  if ((loc + len) % 2 != 0) rp.inend = -rp.inend;
}

void noinfield(report& rp) { rp.inbeg = rp.inend = 0; }

void outfield(report& rp, int n) {
  rp.outbeg = rp.outpos;
  rp.outend = rp.outpos + n - 1;
  rp.outpos += n;
}

void nooutfield(report& rp) { rp.outbeg = rp.outend = 0; }

void puttype(buffer& to, std::uint8_t code) {
  auto name = ntypename(code);
  if (!name.empty()) {
    put(to, name);
    return;
  }
  put(to, "Unknown type ", dec{code});
}

// The characters of a constant, EBCDIC ones translated (xlate). A zero
// byte ends the line there.
// A command file from elsewhere may carry escape sequences, which a
// terminal would obey: shown() keeps them from one.
void putchars(report& rp, std::span<const std::uint8_t> bytes, bool ebcdic) {
  buffer& to = rp.prt.out;
  char* at = reserve(to, bytes.size());
  if (at == nullptr || bytes.empty()) return;
  std::memcpy(at, bytes.data(), bytes.size());
  std::span<std::uint8_t> text(reinterpret_cast<std::uint8_t*>(at), bytes.size());
  if (ebcdic) xlate(text, ebctoasc);
  if (rp.termsafe)
    for (std::uint8_t& b : text) b = static_cast<std::uint8_t>(shown(rp, b));
  if (const void* zero = std::memchr(at, 0, bytes.size())) cutline(rp.prt, static_cast<const char*>(zero));
  to.at = at + bytes.size();
}

void putoutside(buffer& to, int len, int off) {
  put(to, "(outside the constant area: ", dec{len}, " bytes at ", dec{off}, ')');
}

// The text of a character constant of `kind`, `len` bytes at `off` of the
// constant area, behind its kind word. Only bytes inside the loaded area
// are ever shown.
void putconst(report& rp, std::uint8_t kind, int off, int len) {
  buffer& to = rp.prt.out;
  auto word = kindname(kind);
  if (word.empty()) {
    put(to, "Unknown constant kind ");
    putcode(to, kind);
    return;
  }
  put(to, word, ' ');
  auto bytes = constant(rp.file, off, len);
  if (!bytes) {
    putoutside(to, len, off);
    return;
  }
  if (kind == 'c') {
    puthex(to, *bytes);
    return;
  }
  put(to, '"');
  putchars(rp, *bytes, kind == 'b');
  put(to, '"');
}

// The signed decimal number of a numeric constant, leading zeros dropped.
void putnumtext(const report& rp, buffer& to, int off) {
  auto bytes = constant(rp.file, off, numconstsize);
  if (!bytes) {
    putoutside(to, numconstsize, off);
    return;
  }
  putnumconst(to, bytes->first<numconstsize>());
}

// A bit number whole: its magnitude in at least two columns, then "-" when
// it is negative or a blank.
void putbitnum(buffer& to, int bit) {
  int mag = bit < 0 ? -bit : bit;
  if (mag < 10) put(to, ' ');
  put(to, dec{mag}, bit < 0 ? '-' : ' ');
}

void prtconst(report& rp) {
  const cbs& c = current(rp);
  bytefield(rp, c.inloc, c.inlen);
  putconst(rp, c.intype, c.outlen, c.inlen);
}

void prtnumconst(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  halffield(rp, c.inloc, c.inlen);
  put(desc, ' ');
  putnumtext(rp, desc, c.outlen);
  put(desc, "  (");
  puttype(desc, c.intype);
  put(desc, ')');
}

}  // namespace

void prtmove(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  bytefield(rp, c.inloc, c.inlen);
  outfield(rp, c.inlen);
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

void prtpack(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  bytefield(rp, c.inloc, c.inlen);
  outfield(rp, (c.inlen + 1) / 2);
  put(desc, "Pack Ascii/Ebcdic numeric string");
}

void prtunpack(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  halffield(rp, c.inloc, c.inlen);
  outfield(rp, c.inlen);
  put(desc, "Unpack numeric string to ", c.outype == 'E' ? "Ebcdic" : "Ascii");
}

void prtnumeric(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  halffield(rp, c.inloc, c.inlen);
  puttype(desc, c.intype);
  // A bit field input makes no output field of its own.
  if (c.intype == 9) {
    nooutfield(rp);
    return;
  }
  put(desc, " to ");
  puttype(desc, c.outype);
  outfield(rp, c.outlen);
}

void prtbits(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  outfield(rp, c.outlen);
  // The bit numbers stand in the description, not in the Input columns.
  noinfield(rp);
  put(desc, "Bits ");
  putbitnum(desc, c.inloc + 1);
  put(desc, "- ");
  putbitnum(desc, c.inloc + c.inlen);
  put(desc, "to ");
  puttype(desc, c.outype);
}

void prtselect(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  put(desc, c.func == 'S' ? "Select " : "Delete ");
  if (auto oper = opername(c.outype); !oper.empty()) put(desc, oper, ' ');
  // Kinds 'a' to 'c' lie above 'Z'; numeric type codes, and bytes of 128 and
  // above taken as signed, below it.
  if (static_cast<std::int8_t>(c.intype) >= 'Z')
    prtconst(rp);
  else
    prtnumconst(rp);
  nooutfield(rp);
}

void prtinsert(report& rp) {
  const cbs& c = current(rp);
  buffer& desc = rp.prt.out;
  noinfield(rp);
  outfield(rp, c.outlen);
  put(desc, "Insert ");
  putconst(rp, c.outype, c.inloc, c.outlen);
}

void prtunknown(report& rp) {
  noinfield(rp);
  nooutfield(rp);
  put(rp.prt.out, "Unknown command ");
  putcode(rp.prt.out, current(rp).func);
}
