#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "convert.h"
#include "tables.h"

filedesc in;
filedesc out;
std::int32_t fileskip;
std::int16_t blockskip;
std::int16_t dosblk;
std::int16_t odelimit;
std::int16_t oeoflen, prelen, suflen, seplen;
text10 oeoftxt, pretext, suftext, septext;

void setdesc() {
  in = filedesc{static_cast<std::uint16_t>(j.reclen), j.blocksize, j.typein, j.blocked,
                j.dlmlen, j.rectype, j.dlmtxt};
  out = filedesc{0, static_cast<std::uint16_t>(j.oblocksize), j.typeout, j.oblocked,
                 j.odlmlen, j.orectype, j.odlmtxt};
  fileskip = j.fileskip;
  blockskip = j.blockskip;
  dosblk = j.dosblk;
  odelimit = static_cast<std::int16_t>(j.odelimit);
  oeoflen = j.oeoflen;
  oeoftxt = j.oeoftxt;
  prelen = j.fdprelen;
  pretext = j.fdpretext;
  suflen = j.fdsuflen;
  suftext = j.fdsuftext;
  seplen = j.fdseplen;
  septext = j.fdseptext;
}

namespace {

// Every line of the text command file ends in CR LF, on every system.
constexpr std::string_view eol = "\r\n";

// The loader keeps every length within its 10-byte text.
void putbytes(cursor& t, const text10& txt, int len) {
  put(t, "H\"");
  puthex(t, std::span(txt).first(static_cast<std::size_t>(len)));
  put(t, '"');
}

void setting(cursor& t, std::string_view key, std::string_view value) { put(t, "    ", key, '=', value, eol); }

void setting(cursor& t, std::string_view key, int value) { put(t, "    ", key, '=', dec{value}, eol); }

void bytesetting(cursor& t, std::string_view key, const text10& txt, int len) {
  put(t, "    ", key, '=');
  putbytes(t, txt, len);
  put(t, eol);
}

// A byte of the text as a text stream of DOS stores it: a line feed, which
// a constant or a record format may hold, as CR LF too.
void putstored(cursor& t, char c) {
  if (c == '\n')
    put(t, eol);
  else
    put(t, c);
}

// The characters of a constant, EBCDIC ones translated, as stored. The
// room for them is checked once, at its largest: every byte a CR LF.
void putstored(cursor& t, std::span<const std::uint8_t> bytes, bool ebcdic) {
  if (2 * bytes.size() > room(t)) {
    for (std::uint8_t b : bytes) putstored(t, static_cast<char>(ebcdic ? ebctoasc[b] : b));
    return;
  }
  char* at = t.at;
  for (std::uint8_t b : bytes) {
    auto c = static_cast<char>(ebcdic ? ebctoasc[b] : b);
    if (c == '\n') *at++ = '\r';
    *at++ = c;
  }
  t.at = at;
}

// The record format letter between double quotes.
void formatsetting(cursor& t, std::uint8_t letter) {
  put(t, "    Record format=\"");
  putstored(t, static_cast<char>(letter));
  put(t, '"', eol);
}

void inputsection(cursor& t) {
  put(t, "Input:", eol);
  setting(t, "Type", in.type == 1 ? "\"DOS\"" : "\"TAPE\"");
  setting(t, "Block size", in.blocksize);
  setting(t, "Record length", static_cast<std::int16_t>(in.reclen));
  if (fileskip != 0) setting(t, "File Offset", fileskip);
  if (blockskip != 0) setting(t, "Block Offset", blockskip);
  if (in.rectype != 0) formatsetting(t, in.rectype);
  if (in.dlmlen != 0) bytesetting(t, "Record delimiter", in.dlmtxt, in.dlmlen);
  if (dosblk != 0) setting(t, "Dosblock", "Yes");
  if (in.blocked != 0) setting(t, "Blocked", "Yes");
}

void outputsection(cursor& t) {
  put(t, "Output:", eol);
  if (out.type == 1) setting(t, "Type", "\"DOS\"");
  if (out.blocksize != 0) setting(t, "Block size", static_cast<std::int16_t>(out.blocksize));
  formatsetting(t, out.rectype);
  if (out.blocked != 0) setting(t, "Blocked", "YES");
  if (out.dlmlen != 0) bytesetting(t, "Record delimiter", out.dlmtxt, out.dlmlen);
  if (oeoflen != 0) bytesetting(t, "File delimiter", oeoftxt, oeoflen);
  if (odelimit == 0) return;
  setting(t, "Delimit fields", "YES");
  if (prelen != 0) bytesetting(t, "Field prefix", pretext, prelen);
  if (suflen != 0) bytesetting(t, "Field suffix", suftext, suflen);
  if (seplen != 0) bytesetting(t, "Field separator", septext, seplen);
}

cursor rendered;    // the text of the last render

bool isnumtype(int code) { return !ntypename(code).empty(); }
bool iskind(int code) { return !kindname(code).empty(); }

// The constant of a command, as its text form: A"...", E"..." or H"...".
void putcharconst(cursor& t, int kind, std::span<const std::uint8_t> bytes) {
  if (kind == 'c') {
    put(t, "H\"");
    puthex(t, bytes);
    put(t, '"');
    return;
  }
  put(t, kind == 'a' ? "A\"" : "E\"");
  putstored(t, bytes, kind == 'b');
  put(t, '"');
}

void putnumconstat(cursor& t, int off) {
  auto c = constant(off, numconstsize);
  putnumconst(t, c->first<numconstsize>());
}

// A character constant of the text form ends at its first zero byte, so
// one that holds a zero byte would say less than the binary file. Only
// EBCDIC 0x00 translates to 0x00: the stored bytes decide for both kinds.
bool cutshort(int kind, int off, int len) {
  if (kind != 'a' && kind != 'b') return false;
  auto bytes = *constant(off, len);
  return !bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
}

// Why a command cannot be stated in the text form, or nothing when it can.
std::optional<std::string> unconvertible(const cbs& c) {
  auto numeric = [](int t) { return "unknown numeric type " + std::to_string(t); };
  auto kind = [](int t) { return "unknown constant kind " + std::to_string(t); };
  constexpr const char* outside = "constant outside the constant area";
  constexpr const char* zerobyte = "constant holds a zero byte";
  switch (c.func) {
    case 'N':
      if (!isnumtype(c.intype)) return numeric(c.intype);
      if (c.intype != 9 && !isnumtype(c.outype)) return numeric(c.outype);
      break;
    case 'B':
      if (!isnumtype(c.outype)) return numeric(c.outype);
      break;
    case 'S':
    case 'D':
      if (!isnumtype(c.intype) && !iskind(c.intype)) return kind(c.intype);
      if (opername(c.outype).empty()) return "unknown operator " + std::to_string(c.outype);
      if (!constant(c.outlen, isnumtype(c.intype) ? numconstsize : c.inlen)) return outside;
      if (cutshort(c.intype, c.outlen, c.inlen)) return zerobyte;
      break;
    case 'I':
      if (!iskind(c.intype)) return kind(c.intype);
      if (!constant(c.inloc, c.inlen)) return outside;
      if (cutshort(c.intype, c.inloc, c.inlen)) return zerobyte;
      break;
  }
  return std::nullopt;
}

// The entry of one command. Inlined into the loop that puts every entry:
// as a call of its own it takes that loop about a tenth more instructions.
[[gnu::always_inline]] inline void entry(cursor& t, const cbs& c) {
  switch (c.func) {
    case 'M': {
      auto name = transname(c.intype, c.outype);
      put(t, "    Move:  Input=", dec{c.inloc}, "  Length=", dec{c.inlen}, "  Translation=\"",
          name.empty() ? "None" : name, '"', eol);
      break;
    }
    case 'P':
      put(t, "    Pack:  Input=", dec{c.inloc}, "  Length=", dec{c.inlen}, eol);
      break;
    case 'U':
      put(t, "    Unpack: Input=", dec{c.inloc}, "  Length=", dec{c.inlen}, "  Type=",
          c.outype == 'E' ? "To Ebcdic" : "To Ascii", eol);
      break;
    case 'N':
      put(t, "    Numeric:  Input=", dec{c.inloc}, "  Length=", dec{c.inlen}, "  Type=\"",
          ntypename(c.intype), '"', eol);
      if (c.intype != 9)
        put(t, "              Output    Length=", dec{c.outlen}, "  Type=\"", ntypename(c.outype), '"', eol);
      break;
    case 'B':
      put(t, "    Bitfield:  Start bit=", dec{c.inloc}, " End bit=", dec{c.inloc + c.inlen - 1},
          "  Output length=", dec{c.outlen}, " Type=\"", ntypename(c.outype), '"', eol);
      break;
    case 'S':
    case 'D': {
      bool num = isnumtype(c.intype);
      put(t, c.func == 'S' ? "    Select:  Input=" : "    Delete:  Input=", dec{c.inloc}, "  Length=",
          dec{c.inlen}, "  Type=\"", num ? ntypename(c.intype) : kindname(c.intype), "\"  Oper=\"",
          opername(c.outype), "\"  Constant=");
      if (num)
        putnumconstat(t, c.outlen);
      else
        putcharconst(t, c.intype, *constant(c.outlen, c.inlen));
      put(t, eol);
      break;
    }
    case 'I':
      put(t, "    Insert: Constant=");
      putcharconst(t, c.intype, *constant(c.inloc, c.inlen));
      put(t, eol);
      break;
  }
}

// The room an entry takes at its longest, a constant taking three
// characters a byte.
std::size_t entryroom() { return 200 + 3 * constarea().size(); }

// The two sections take less than this.
constexpr std::size_t sectionroom = 1000;

// Room for the whole text: the two sections, and each entry at its longest.
// Only the bytes written are ever touched.
std::size_t textroom() { return sectionroom + commands().size() * entryroom(); }

void render(std::span<char> room, int (*write)(std::string_view part)) {
  cursor t = cursorover(room);
  t.write = write;
  inputsection(t);
  if (out.type != 0) outputsection(t);
  put(t, "Conversion:", eol);
  const std::size_t longest = entryroom();
  for (const cbs& c : commands()) {
    makeroom(t, longest);
    entry(t, c);
  }
  rendered = t;
}

textfile* saving;  // the file a text is being saved in

int writesaving(std::string_view part) { return writetext(*saving, part); }

}  // namespace

int convertible() {
  auto cmds = commands();
  for (std::size_t i = 0; i < cmds.size(); i++) {
    if (auto why = unconvertible(cmds[i])) {
      conwrite("\nCommand " + std::to_string(i + 1) + " cannot be converted: " + *why + "\n");
      return 1;
    }
  }
  return 0;
}

int rendercmd(std::string_view& text) {
  if (convertible() != 0) return 1;
  // A room that proves too small after all is doubled.
  std::size_t n = textroom();
  for (render(sized(workroom, n), nullptr); rendered.over; render(sized(workroom, n), nullptr)) n *= 2;
  text = ::text(rendered);
  return 0;
}

std::string_view closingwords() {
  auto cmds = commands();
  // The longest notice takes 50 bytes.
  cursor t = cursorover(sized(workroom, 64 * cmds.size() + 64));
  for (std::size_t i = 0; i < cmds.size(); i++) {
    const cbs& c = cmds[i];
    if (c.func != 'M' || c.pad == 0) continue;
    put(t, "\nCommand ", dec{static_cast<int>(i + 1)}, ": the T option (T/");
    puttbyte(t, c.outlen);
    put(t, ") is not carried\n");
  }
  put(t, "\nCommand file converted\n");
  return text(t);
}

int writecmd(int (*write)(std::string_view part)) {
  // Room for one part and for the sections or an entry at their longest
  // after it: no line is ever cut.
  render(sized(workroom, partbytes + sectionroom + entryroom()), write);
  return writelast(rendered);
}

int savecmd(textfile& tf) {
  saving = &tf;
  int failed = writecmd(writesaving);
  saving = nullptr;
  if (failed != 0) {
    droptext(tf);
    conwrite("\nError writing output file\n");
    return 1;
  }
  if (closetext(tf) != 0) {
    conwrite("\nError writing output file\n");
    return 1;
  }
  return 0;
}
