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
void addcode(std::string& to, std::uint8_t code) {
  if (code > ' ' && code < 0x7F) {
    to.push_back(static_cast<char>(code));
    return;
  }
  to.append("code ");
  adddec(to, code);
}

void addtype(std::string& to, std::uint8_t code) {
  auto name = ntypename(code);
  if (!name.empty()) {
    to.append(name);
    return;
  }
  to.append("Unknown type ");
  adddec(to, code);
}

// A character of a constant as the report shows it. A command file from
// elsewhere may carry escape sequences, which a terminal would obey.
char shown(std::uint8_t b) {
  if (termsafe && (b < 0x20 || b == 0x7F)) return '?';
  return static_cast<char>(b);
}

void addoutside(std::string& to, int len, int off) {
  to.append("(outside the constant area: ");
  adddec(to, len);
  to.append(" bytes at ");
  adddec(to, off);
  to.push_back(')');
}

// The text of a character constant of `kind`, `len` bytes at `off` of the
// constant area, behind its kind word. Only bytes inside the loaded area
// are ever shown.
void addconst(std::string& to, std::uint8_t kind, int off, int len) {
  auto word = kindname(kind);
  if (word.empty()) {
    to.append("Unknown constant kind ");
    addcode(to, kind);
    return;
  }
  to.append(word).push_back(' ');
  auto bytes = constant(off, len);
  if (!bytes) {
    addoutside(to, len, off);
    return;
  }
  if (kind == 'c') {
    addhex(to, *bytes);
    return;
  }
  to.push_back('"');
  for (std::uint8_t b : *bytes) to.push_back(shown(kind == 'b' ? ebctoasc[b] : b));
  to.push_back('"');
}

// The signed decimal number of a numeric constant, leading zeros dropped.
void addnumtext(std::string& to, int off) {
  auto bytes = constant(off, numconstsize);
  if (!bytes) {
    addoutside(to, numconstsize, off);
    return;
  }
  addnumconst(to, bytes->first<numconstsize>());
}

// A bit number whole: its magnitude in at least two columns, then "-" when
// it is negative or a blank.
void addbitnum(std::string& to, int bit) {
  int mag = bit < 0 ? -bit : bit;
  if (mag < 10) to.push_back(' ');
  adddec(to, mag);
  to.push_back(bit < 0 ? '-' : ' ');
}

void prtconst() {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  addconst(desc, c.intype, c.outlen, c.inlen);
}

void prtnumconst() {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  desc.push_back(' ');
  addnumtext(desc, c.outlen);
  desc.append("  (");
  addtype(desc, c.intype);
  desc.push_back(')');
}

}  // namespace

void prtmove() {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  outfield(c.inlen);
  desc = "Move ";
  if (auto name = transname(c.intype, c.outype); !name.empty())
    desc.append("with ").append(name).append(" translation");
  else if (c.intype == ' ')
    desc.append("with no translation");
  if (c.pad != 0) {
    desc.append(" (T/");
    addtbyte(desc, c.outlen);
    desc.push_back(')');
  }
}

void prtpack() {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  outfield((c.inlen + 1) / 2);
  desc = "Pack Ascii/Ebcdic numeric string";
}

void prtunpack() {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  outfield(c.inlen);
  desc = "Unpack numeric string to ";
  desc.append(c.outype == 'E' ? "Ebcdic" : "Ascii");
}

void prtnumeric() {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  desc.clear();
  addtype(desc, c.intype);
  // A bit field input makes no output field of its own.
  if (c.intype == 9) {
    nooutfield();
    return;
  }
  desc.append(" to ");
  addtype(desc, c.outype);
  outfield(c.outlen);
}

void prtbits() {
  const cbs& c = current();
  outfield(c.outlen);
  // The bit numbers stand in the description, not in the Input columns.
  inbeg = inend = 0;
  desc = "Bits ";
  addbitnum(desc, c.inloc + 1);
  desc.append("- ");
  addbitnum(desc, c.inloc + c.inlen);
  desc.append("to ");
  addtype(desc, c.outype);
}

void prtselect() {
  const cbs& c = current();
  desc = c.func == 'S' ? "Select " : "Delete ";
  if (auto oper = opername(c.outype); !oper.empty()) desc.append(oper).push_back(' ');
  // Kinds 'a' to 'c' lie above 'Z'; numeric type codes, and bytes of 128 and
  // above taken as signed, below it.
  if (static_cast<std::int8_t>(c.intype) >= 'Z')
    prtconst();
  else
    prtnumconst();
  nooutfield();
}

void prtinsert() {
  const cbs& c = current();
  inbeg = inend = 0;
  outfield(c.outlen);
  desc = "Insert ";
  addconst(desc, c.outype, c.inloc, c.outlen);
}

void prtunknown() {
  inbeg = inend = 0;
  nooutfield();
  desc = "Unknown command ";
  addcode(desc, current().func);
}
