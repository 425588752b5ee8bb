#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "convert.h"
#include "migrmsg.h"
#include "tables.h"
#include "text.h"

filedesc indesc(const cmd& j) {
  return {static_cast<std::uint16_t>(j.reclen), j.blocksize, j.typein, j.blocked, j.dlmlen, j.rectype, j.dlmtxt};
}

filedesc outdesc(const cmd& j) {
  return {0, static_cast<std::uint16_t>(j.oblocksize), j.typeout, j.oblocked, j.odlmlen, j.orectype, j.odlmtxt};
}

namespace {

// The loader keeps every length within its 10-byte text.
void putbytes(buffer& t, const text10& txt, int len) {
  put(t, "H\"");
  puthex(t, std::span(txt).first(static_cast<std::size_t>(len)));
  put(t, '"');
}

void setting(buffer& t, std::string_view key, std::string_view value) { put(t, "    ", key, '=', value, eol); }

void setting(buffer& t, std::string_view key, int value) { put(t, "    ", key, '=', dec{value}, eol); }

void bytesetting(buffer& t, std::string_view key, const text10& txt, int len) {
  put(t, "    ", key, '=');
  putbytes(t, txt, len);
  put(t, eol);
}

// A byte of the text as a text stream of DOS stores it: a line feed, which
// a constant or a record format may hold, as CR LF too.
void putstored(buffer& t, char c) {
  if (c == '\n')
    put(t, "\r\n");
  else
    put(t, c);
}

// The characters of a constant, EBCDIC ones translated (xlate), as stored:
// copied, translated where they lie, and each line feed then made a CR LF
// from the end backwards, in the room for the most there can be.
void putstored(buffer& t, std::span<const std::uint8_t> bytes, bool ebcdic) {
  char* at = reserve(t, 2 * bytes.size());
  if (at == nullptr || bytes.empty()) return;
  std::memcpy(at, bytes.data(), bytes.size());
  if (ebcdic) xlate(std::span(reinterpret_cast<std::uint8_t*>(at), bytes.size()), ebctoasc);
  auto feeds = static_cast<std::size_t>(std::count(at, at + bytes.size(), '\n'));
  char* from = at + bytes.size();
  char* to = from + feeds;
  t.at = to;
  while (from != to) {
    char c = *--from;
    *--to = c;
    if (c == '\n') *--to = '\r';
  }
}

// The record format letter between double quotes.
void formatsetting(buffer& t, std::uint8_t letter) {
  put(t, "    Record format=\"");
  putstored(t, static_cast<char>(letter));
  put(t, '"', eol);
}

void inputsection(buffer& t, const cmd& j) {
  const filedesc in = indesc(j);
  put(t, "Input:", eol);
  setting(t, "Type", in.type == 1 ? "\"DOS\"" : "\"TAPE\"");
  setting(t, "Block size", in.blocksize);
  setting(t, "Record length", static_cast<std::int16_t>(in.reclen));
  if (j.fileskip != 0) setting(t, "File Offset", j.fileskip);
  if (j.blockskip != 0) setting(t, "Block Offset", j.blockskip);
  if (in.rectype != 0) formatsetting(t, in.rectype);
  if (in.dlmlen != 0) bytesetting(t, "Record delimiter", in.dlmtxt, in.dlmlen);
  if (j.dosblk != 0) setting(t, "Dosblock", "Yes");
  if (in.blocked != 0) setting(t, "Blocked", "Yes");
}

void outputsection(buffer& t, const cmd& j) {
  const filedesc out = outdesc(j);
  put(t, "Output:", eol);
  if (out.type == 1) setting(t, "Type", "\"DOS\"");
  if (out.blocksize != 0) setting(t, "Block size", static_cast<std::int16_t>(out.blocksize));
  formatsetting(t, out.rectype);
  if (out.blocked != 0) setting(t, "Blocked", "YES");
  if (out.dlmlen != 0) bytesetting(t, "Record delimiter", out.dlmtxt, out.dlmlen);
  if (j.oeoflen != 0) bytesetting(t, "File delimiter", j.oeoftxt, j.oeoflen);
  if (j.odelimit == 0) return;
  setting(t, "Delimit fields", "YES");
  if (j.fdprelen != 0) bytesetting(t, "Field prefix", j.fdpretext, j.fdprelen);
  if (j.fdsuflen != 0) bytesetting(t, "Field suffix", j.fdsuftext, j.fdsuflen);
  if (j.fdseplen != 0) bytesetting(t, "Field separator", j.fdseptext, j.fdseplen);
}

bool isnumtype(int code) { return !ntypename(code).empty(); }
bool iskind(int code) { return !kindname(code).empty(); }

// The constant of a command, as its text form: A"...", E"..." or H"...".
void putcharconst(buffer& t, int kind, std::span<const std::uint8_t> bytes) {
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

void putnumconstat(buffer& t, const loaded& f, int off) {
  auto c = constant(f, off, numconstsize);
  putnumconst(t, c->first<numconstsize>());
}

// A character constant of the text form ends at its first zero byte, so
// one that holds a zero byte would say less than the binary file. Only
// EBCDIC 0x00 translates to 0x00: the stored bytes decide for both kinds.
bool cutshort(const loaded& f, int kind, int off, int len) {
  if (kind != 'a' && kind != 'b') return false;
  auto bytes = *constant(f, off, len);
  return !bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
}

// Why a command cannot be stated in the text form, or nothing when it can.
std::optional<std::string> unconvertible(const loaded& f, const cbs& c) {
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
      if (!constant(f, c.outlen, isnumtype(c.intype) ? numconstsize : c.inlen)) return outside;
      if (cutshort(f, c.intype, c.outlen, c.inlen)) return zerobyte;
      break;
    case 'I':
      if (!iskind(c.intype)) return kind(c.intype);
      if (!constant(f, c.inloc, c.inlen)) return outside;
      if (cutshort(f, c.intype, c.inloc, c.inlen)) return zerobyte;
      break;
  }
  return std::nullopt;
}

// The entry of one command. Inlined into the loop that puts every entry:
// as a call of its own it takes that loop about a tenth more instructions.
[[gnu::always_inline]] inline void entry(buffer& t, const loaded& f, const cbs& c) {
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
        putnumconstat(t, f, c.outlen);
      else
        putcharconst(t, c.intype, *constant(f, c.outlen, c.inlen));
      put(t, eol);
      break;
    }
    case 'I':
      put(t, "    Insert: Constant=");
      putcharconst(t, c.intype, *constant(f, c.inloc, c.inlen));
      put(t, eol);
      break;
  }
}

}  // namespace

int convertible(const loaded& f, sink& say) {
  auto cmds = commands(f);
  for (std::size_t i = 0; i < cmds.size(); i++) {
    if (auto why = unconvertible(f, cmds[i])) {
      sinkwrite(say, "\nCommand " + std::to_string(i + 1) + " cannot be converted: " + *why + "\n");
      return 1;
    }
  }
  return 0;
}

void writecmd(const loaded& f, buffer& t) {
  inputsection(t, f.j);
  if (f.j.typeout != 0) outputsection(t, f.j);
  put(t, "Conversion:", eol);
  for (const cbs& c : commands(f)) entry(t, f, c);
}

int closingwords(const loaded& f, sink& say, storage& store, bool dry, int& notices) {
  buffer t = bufferto(store, say);
  auto cmds = commands(f);
  notices = 0;
  for (std::size_t i = 0; i < cmds.size(); i++) {
    const cbs& c = cmds[i];
    if (c.func == 'M' && c.pad != 0) {
      put(t, "\nCommand ", dec{static_cast<int>(i + 1)}, ": the T option (T/");
      puttbyte(t, c.outlen);
      put(t, ") is not carried\n");
    } else if (!iscommand(c.func)) {
      // Such a command has no entry in the text.
      put(t, "\nCommand ", dec{static_cast<int>(i + 1)}, ": unknown command ");
      putcode(t, c.func);
      put(t, " is not carried\n");
    } else {
      continue;
    }
    notices++;
  }
  put(t, dry ? migrmsg::wouldconvert : migrmsg::converted);
  // Said on the console, whose failure the program's end names. Words that
  // find no memory are lost: that is said instead.
  if (finish(t) != 0 && t.failed == failure::memory) {
    notices = 0;
    saynomemory(say);
    return 1;
  }
  return 0;
}

int savecmd(const loaded& f, textfile& tf, storage& store, sink& say) {
  sink to = filesink(tf);
  buffer t = bufferto(store, to);
  writecmd(f, t);
  if (finish(t) != 0) {
    droptext(tf);
    if (t.failed == failure::memory)
      saynomemory(say);
    else
      sinkwrite(say, migrmsg::writefailed);
    return 1;
  }
  if (closetext(tf) != 0) {
    // An output that appeared in its place meanwhile was kept: the caller says so.
    if (!tf.appeared) sinkwrite(say, migrmsg::writefailed);
    return 1;
  }
  return 0;
}
