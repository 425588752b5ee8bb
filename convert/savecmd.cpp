#include <algorithm>
#include <array>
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

// The loader keeps every length within its 10-byte text.
std::string bytestring(const text10& txt, int len) {
  return "H\"" + bintohex(std::span(txt).first(static_cast<std::size_t>(len))) + "\"";
}

void setting(std::string& t, std::string_view key, std::string_view value) {
  t.append("    ").append(key).append("=").append(value).append("\n");
}

void inputsection(std::string& t) {
  t += "Input:\n";
  setting(t, "Type", in.type == 1 ? "\"DOS\"" : "\"TAPE\"");
  setting(t, "Block size", std::to_string(in.blocksize));
  setting(t, "Record length", std::to_string(static_cast<std::int16_t>(in.reclen)));
  if (fileskip != 0) setting(t, "File Offset", std::to_string(fileskip));
  if (blockskip != 0) setting(t, "Block Offset", std::to_string(blockskip));
  if (in.rectype != 0) setting(t, "Record format", std::string{'"', char(in.rectype), '"'});
  if (in.dlmlen != 0) setting(t, "Record delimiter", bytestring(in.dlmtxt, in.dlmlen));
  if (dosblk != 0) setting(t, "Dosblock", "Yes");
  if (in.blocked != 0) setting(t, "Blocked", "Yes");
}

void outputsection(std::string& t) {
  t += "Output:\n";
  if (out.type == 1) setting(t, "Type", "\"DOS\"");
  if (out.blocksize != 0)
    setting(t, "Block size", std::to_string(static_cast<std::int16_t>(out.blocksize)));
  setting(t, "Record format", std::string{'"', char(out.rectype), '"'});
  if (out.blocked != 0) setting(t, "Blocked", "YES");
  if (out.dlmlen != 0) setting(t, "Record delimiter", bytestring(out.dlmtxt, out.dlmlen));
  if (oeoflen != 0) setting(t, "File delimiter", bytestring(oeoftxt, oeoflen));
  if (odelimit == 0) return;
  setting(t, "Delimit fields", "YES");
  if (prelen != 0) setting(t, "Field prefix", bytestring(pretext, prelen));
  if (suflen != 0) setting(t, "Field suffix", bytestring(suftext, suflen));
  if (seplen != 0) setting(t, "Field separator", bytestring(septext, seplen));
}

bool isnumtype(int code) { return !ntypename(code).empty(); }
bool iskind(int code) { return !kindname(code).empty(); }

// The constant of a command, as its text form: A"...", E"..." or H"...".
std::string charconst(int kind, std::span<const std::uint8_t> bytes) {
  if (kind == 'c') return "H\"" + bintohex(bytes) + "\"";
  std::vector<std::uint8_t> text(bytes.begin(), bytes.end());
  if (kind == 'b') xlate(text, ebctoasc);
  return (kind == 'a' ? "A\"" : "E\"") + std::string(text.begin(), text.end()) + "\"";
}

std::string numconstat(int off) {
  auto c = constant(off, numconstsize);
  return numconst(c->first<numconstsize>());
}

// A character constant of the text form ends at its first zero byte, so
// one that holds a zero byte would say less than the binary file. Only
// EBCDIC 0x00 translates to 0x00: the stored bytes decide for both kinds.
bool cutshort(int kind, int off, int len) {
  if (kind != 'a' && kind != 'b') return false;
  auto bytes = *constant(off, len);
  return std::find(bytes.begin(), bytes.end(), 0) != bytes.end();
}

// Why a command cannot be stated in the text form, or nothing when it can.
std::optional<std::string> unconvertible(const cbs& c) {
  auto numeric = [](int t) { return "unknown numeric type " + std::to_string(t); };
  auto kind = [](int t) { return "unknown constant kind " + std::to_string(t); };
  const std::string outside = "constant outside the constant area";
  const std::string zerobyte = "constant holds a zero byte";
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

std::string n(int v) { return std::to_string(v); }

void entry(std::string& t, const cbs& c) {
  switch (c.func) {
    case 'M': {
      auto name = transname(c.intype, c.outype);
      t += "    Move:  Input=" + n(c.inloc) + "  Length=" + n(c.inlen) + "  Translation=\"" +
           std::string(name.empty() ? "None" : name) + "\"\n";
      break;
    }
    case 'P':
      t += "    Pack:  Input=" + n(c.inloc) + "  Length=" + n(c.inlen) + "\n";
      break;
    case 'U':
      t += "    Unpack: Input=" + n(c.inloc) + "  Length=" + n(c.inlen) +
           "  Type=" + (c.outype == 'E' ? "To Ebcdic" : "To Ascii") + "\n";
      break;
    case 'N':
      t += "    Numeric:  Input=" + n(c.inloc) + "  Length=" + n(c.inlen) + "  Type=\"" +
           std::string(ntypename(c.intype)) + "\"\n";
      if (c.intype != 9)
        t += "              Output    Length=" + n(c.outlen) + "  Type=\"" +
             std::string(ntypename(c.outype)) + "\"\n";
      break;
    case 'B':
      t += "    Bitfield:  Start bit=" + n(c.inloc) + " End bit=" + n(c.inloc + c.inlen - 1) +
           "  Output length=" + n(c.outlen) + " Type=\"" + std::string(ntypename(c.outype)) + "\"\n";
      break;
    case 'S':
    case 'D': {
      bool num = isnumtype(c.intype);
      std::string_view type = num ? ntypename(c.intype) : kindname(c.intype);
      std::string value = num ? numconstat(c.outlen) : charconst(c.intype, *constant(c.outlen, c.inlen));
      t += std::string(c.func == 'S' ? "    Select:" : "    Delete:") + "  Input=" + n(c.inloc) +
           "  Length=" + n(c.inlen) + "  Type=\"" + std::string(type) + "\"  Oper=\"" +
           std::string(opername(c.outype)) + "\"  Constant=" + value + "\n";
      break;
    }
    case 'I':
      t += "    Insert: Constant=" + charconst(c.intype, *constant(c.inloc, c.inlen)) + "\n";
      break;
  }
}

}  // namespace

int rendercmd(std::string& text) {
  auto cmds = commands();
  for (std::size_t i = 0; i < cmds.size(); i++) {
    if (auto why = unconvertible(cmds[i])) {
      conwrite("\nCommand " + std::to_string(i + 1) + " cannot be converted: " + *why + "\n");
      return 1;
    }
  }
  text.clear();
  inputsection(text);
  if (out.type != 0) outputsection(text);
  text += "Conversion:\n";
  for (const cbs& c : cmds) entry(text, c);
  return 0;
}

std::string notcarried() {
  std::string notes;
  auto cmds = commands();
  for (std::size_t i = 0; i < cmds.size(); i++) {
    const cbs& c = cmds[i];
    if (c.func != 'M' || c.pad == 0) continue;
    notes += "\nCommand " + std::to_string(i + 1) + ": the T option (T/" + tbyte(c.outlen) +
             ") is not carried\n";
  }
  return notes;
}

int savecmd(textfile& tf, const std::string& text) {
  if (writetext(tf, text) != 0) {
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
