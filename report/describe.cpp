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
std::string codetext(std::uint8_t code) {
  if (code > ' ' && code < 0x7F) return std::string(1, static_cast<char>(code));
  return "code " + std::to_string(code);
}

std::string typetext(std::uint8_t code) {
  auto name = ntypename(code);
  if (name.empty()) return "Unknown type " + std::to_string(code);
  return std::string(name);
}

// A character of a constant as the report shows it. A command file from
// elsewhere may carry escape sequences, which a terminal would obey.
char shown(std::uint8_t b) {
  if (termsafe && (b < 0x20 || b == 0x7F)) return '?';
  return static_cast<char>(b);
}

// The text of a character constant of `kind`, `len` bytes at `off` of the
// constant area, behind its kind word. Only bytes inside the loaded area
// are ever shown.
std::string consttext(std::uint8_t kind, int off, int len) {
  auto word = kindname(kind);
  if (word.empty()) return "Unknown constant kind " + codetext(kind);
  std::string text = std::string(word) + " ";
  auto bytes = constant(off, len);
  if (!bytes) {
    return text + "(outside the constant area: " + std::to_string(len) + " bytes at " +
           std::to_string(off) + ")";
  }
  if (kind == 'c') return text + bintohex(*bytes);
  text += '"';
  for (std::uint8_t b : *bytes) text += shown(kind == 'b' ? ebctoasc[b] : b);
  return text + '"';
}

// The signed decimal number of a numeric constant, leading zeros dropped.
std::string numtext(int off) {
  auto bytes = constant(off, numconstsize);
  if (!bytes) return "(outside the constant area: 16 bytes at " + std::to_string(off) + ")";
  std::array<std::uint8_t, numconstsize> iu;
  std::copy(bytes->begin(), bytes->end(), iu.begin());
  return numconst(iu);
}

// A bit number whole: its magnitude in at least two columns, then "-" when
// it is negative or a blank.
std::string bitnum(int bit) {
  std::string digits = std::to_string(bit < 0 ? -bit : bit);
  if (digits.size() < 2) digits.insert(0, 1, ' ');
  return digits + (bit < 0 ? '-' : ' ');
}

void prtconst() {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  desc += consttext(c.intype, c.outlen, c.inlen);
}

void prtnumconst() {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  desc += " " + numtext(c.outlen) + "  (" + typetext(c.intype) + ")";
}

}  // namespace

void prtmove() {
  const cbs& c = current();
  bytefield(c.inloc, c.inlen);
  outfield(c.inlen);
  desc = "Move ";
  if (auto name = transname(c.intype, c.outype); !name.empty())
    desc += "with " + std::string(name) + " translation";
  else if (c.intype == ' ')
    desc += "with no translation";
  if (c.pad != 0) desc += " (T/" + tbyte(c.outlen) + ")";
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
  desc = std::string("Unpack numeric string to ") + (c.outype == 'E' ? "Ebcdic" : "Ascii");
}

void prtnumeric() {
  const cbs& c = current();
  halffield(c.inloc, c.inlen);
  desc = typetext(c.intype);
  // A bit field input makes no output field of its own.
  if (c.intype == 9) {
    nooutfield();
    return;
  }
  desc += " to " + typetext(c.outype);
  outfield(c.outlen);
}

void prtbits() {
  const cbs& c = current();
  outfield(c.outlen);
  // The bit numbers stand in the description, not in the Input columns.
  inbeg = inend = 0;
  desc = "Bits " + bitnum(c.inloc + 1) + "- " + bitnum(c.inloc + c.inlen) + "to " + typetext(c.outype);
}

void prtselect() {
  const cbs& c = current();
  desc = c.func == 'S' ? "Select " : "Delete ";
  if (auto oper = opername(c.outype); !oper.empty()) desc += std::string(oper) + " ";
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
  desc = "Insert " + consttext(c.outype, c.inloc, c.outlen);
}

void prtunknown() {
  inbeg = inend = 0;
  nooutfield();
  desc = "Unknown command " + codetext(current().func);
}
