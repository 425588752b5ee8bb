#include "cmdfile.h"

#include <algorithm>
#include <cstdio>

#include "platform.h"
#include "tables.h"

cmd j;
std::array<cbs, maxcmds> cb;
std::array<std::uint8_t, maxstrings> strings;

namespace {

// Little-endian fields, read byte by byte from a span already known to be
// long enough.
std::uint16_t u16(std::span<const std::uint8_t> b, int off) {
  return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
}

std::int16_t s16(std::span<const std::uint8_t> b, int off) {
  return static_cast<std::int16_t>(u16(b, off));
}

std::int32_t s32(std::span<const std::uint8_t> b, int off) {
  auto v = static_cast<std::uint32_t>(u16(b, off)) |
           static_cast<std::uint32_t>(u16(b, off + 2)) << 16;
  return static_cast<std::int32_t>(v);
}

text10 t10(std::span<const std::uint8_t> b, int off) {
  text10 t;
  std::copy_n(b.begin() + off, maxtext, t.begin());
  return t;
}

cmd decodehdr(std::span<const std::uint8_t> b) {
  cmd h;
  h.fileskip = s32(b, 0);
  h.blockskip = s16(b, 4);
  h.blocksize = u16(b, 6);
  h.reclen = s16(b, 8);
  h.typein = s16(b, 10);
  h.typeout = s16(b, 12);
  h.dosblk = s16(b, 14);
  h.maxcmd = s16(b, 16);
  h.dlmlen = s16(b, 18);
  h.odlmlen = s16(b, 20);
  h.oeoflen = s16(b, 22);
  h.spanned = s16(b, 24);
  h.blocked = s16(b, 26);
  h.stringoff = s16(b, 28);
  h.odelimit = u16(b, 30);
  h.oblocksize = s16(b, 32);
  h.oblocked = s16(b, 34);
  h.ospanned = s16(b, 36);
  h.select = s16(b, 38);
  h.delete_ = s16(b, 40);
  h.rectype = b[42];
  h.orectype = b[43];
  h.dlmtxt = t10(b, 44);
  h.odlmtxt = t10(b, 54);
  h.oeoftxt = t10(b, 64);
  h.fdpretext = t10(b, 74);
  h.fdsuftext = t10(b, 84);
  h.fdseptext = t10(b, 94);
  h.fdprelen = s16(b, 104);
  h.fdsuflen = s16(b, 106);
  h.fdseplen = s16(b, 108);
  return h;
}

cbs decodecbs(std::span<const std::uint8_t> b) {
  return cbs{b[0], b[1], s16(b, 2), s16(b, 4), b[6], b[7], s16(b, 8)};
}

bool inrange(int v, int hi) { return v >= 0 && v <= hi; }

// The buffers hold at most maxcmds records and maxstrings bytes, and every
// reader of a delimiter text stops at its 10 bytes: a header that claims
// more is refused before anything is copied.
bool hdrfits(const cmd& h) {
  bool fits = inrange(h.maxcmd, maxcmds) && inrange(h.stringoff, maxstrings) &&
              inrange(h.dlmlen, maxtext) && inrange(h.odlmlen, maxtext) &&
              inrange(h.oeoflen, maxtext);
  if (fits && h.odelimit != 0)
    fits = inrange(h.fdprelen, maxtext) && inrange(h.fdsuflen, maxtext) &&
           inrange(h.fdseplen, maxtext);
  return fits;
}

}  // namespace

int decodecmd(std::span<const std::uint8_t> image) {
  if (image.size() < static_cast<std::size_t>(hdrsize)) return 1;
  j = decodehdr(image.first(hdrsize));
  if (!hdrfits(j)) return 1;
  auto rest = image.subspan(hdrsize);
  if (rest.size() < static_cast<std::size_t>(j.stringoff)) return 1;
  std::copy_n(rest.begin(), j.stringoff, strings.begin());
  rest = rest.subspan(j.stringoff);
  if (rest.size() < static_cast<std::size_t>(j.maxcmd) * cbssize) return 1;
  for (int i = 0; i < j.maxcmd; i++)
    cb[i] = decodecbs(rest.subspan(static_cast<std::size_t>(i) * cbssize, cbssize));
  return 0;
}

long cmdsize(std::span<const std::uint8_t> header) {
  if (header.size() < static_cast<std::size_t>(hdrsize)) return -1;
  cmd h = decodehdr(header.first(hdrsize));
  if (!hdrfits(h)) return -1;
  return hdrsize + h.stringoff + static_cast<long>(h.maxcmd) * cbssize;
}

int restorecmd(int cmdfile) {
  // The header says how many bytes follow; only those are read, so a file
  // that goes on (or a pipe that stays open) is never read past them.
  // The bytes are needed only until they are decoded: they go where the
  // output is rendered next, whose pages are written anyway.
  auto room = sized(workroom, maximage);
  std::span<std::uint8_t> whole(reinterpret_cast<std::uint8_t*>(room.data()), room.size());
  long got = readin(cmdfile, whole.first(hdrsize));
  long size = got == hdrsize ? cmdsize(whole.first(hdrsize)) : -1;
  if (size > hdrsize) {
    long rest = readin(cmdfile, whole.subspan(hdrsize, static_cast<std::size_t>(size - hdrsize)));
    got = rest < 0 ? -1 : got + rest;
  }
  closein(cmdfile);
  if (size < 0 || got < 0 || decodecmd(whole.first(static_cast<std::size_t>(got))) != 0) {
    conwrite("Error reading command file\n");
    return 1;
  }
  return 0;
}

std::span<const cbs> commands() {
  return std::span(cb).first(static_cast<std::size_t>(std::max<int>(j.maxcmd, 0)));
}

std::span<const std::uint8_t> constarea() {
  return std::span(strings).first(static_cast<std::size_t>(std::max<int>(j.stringoff, 0)));
}

std::optional<std::span<const std::uint8_t>> constant(int off, int len) {
  if (len <= 0) return std::span<const std::uint8_t>();
  if (off < 0 || off + len > j.stringoff) return std::nullopt;
  return std::span<const std::uint8_t>(strings).subspan(off, len);
}
