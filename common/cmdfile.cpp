#include "cmdfile.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "platform.h"

namespace {

// Little-endian fields, read byte by byte from a span already known to be
// long enough.
std::uint16_t u16(std::span<const std::uint8_t> b, int off) {
  return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
}

// Bytes FE FF give -2: a length with its top bit set arrives negative, which hdrfits then refuses.
std::int16_t s16(std::span<const std::uint8_t> b, int off) {
  return static_cast<std::int16_t>(u16(b, off));
}

std::int32_t s32(std::span<const std::uint8_t> b, int off) {
  // Both halves are widened to unsigned before the shift, since a high half of 0x8000 or more
  // would not fit a signed int.
  auto v = static_cast<std::uint32_t>(u16(b, off)) |
           static_cast<std::uint32_t>(u16(b, off + 2)) << 16;
  return static_cast<std::int32_t>(v);
}

// Copies the full field whatever the text's length; the length travels in a header field of its
// own.
text10 t10(std::span<const std::uint8_t> b, int off) {
  text10 t;
  std::copy_n(b.begin() + off, maxtext, t.begin());
  return t;
}

// The fields lie back to back over bytes 0 to 109. blocksize and odelimit are read unsigned: 40000
// read with s16 would be -25536.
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

// Takes the record as it is; its offsets and lengths are not checked here, so constant() checks a
// range when it is used.
cbs decodecbs(std::span<const std::uint8_t> b) {
  return cbs{b[0], b[1], s16(b, 2), s16(b, 4), b[6], b[7], s16(b, 8)};
}

bool inrange(int v, int hi) { return v >= 0 && v <= hi; }

// A header field with the limit the loader holds it to.
struct limit {
  std::int16_t cmd::*field;
  int hi;
  bool delimited;  // checked only while output fields are delimited
  const char* what;
};

// The buffers hold at most maxcmds records and maxstrings bytes, and every
// reader of a delimiter text stops at its 10 bytes: a header that claims
// more is refused before anything is copied.
constexpr std::array<limit, 8> limits = {{
    {&cmd::maxcmd, maxcmds, false, "the header announces %d commands"},
    {&cmd::stringoff, maxstrings, false, "the header announces %d bytes of constants"},
    {&cmd::dlmlen, maxtext, false, "the input record delimiter length is %d"},
    {&cmd::odlmlen, maxtext, false, "the output record delimiter length is %d"},
    {&cmd::oeoflen, maxtext, false, "the output file delimiter length is %d"},
    {&cmd::fdprelen, maxtext, true, "the field prefix length is %d"},
    {&cmd::fdsuflen, maxtext, true, "the field suffix length is %d"},
    {&cmd::fdseplen, maxtext, true, "the field separator length is %d"},
}};

// 0 when the header lies inside the limits; otherwise 1, and `why` says
// which field does not.
int hdrfits(const cmd& h, std::string* why) {
  for (const limit& l : limits) {
    // With odelimit 0 these three lengths may hold anything, so code that uses them must test
    // odelimit first.
    if (l.delimited && h.odelimit == 0) continue;
    int v = h.*l.field;
    if (inrange(v, l.hi)) continue;
    if (why != nullptr) {
      std::string what = l.what;
      // Each text in the table must contain "%d": without it find gives npos and replace throws.
      what.replace(what.find("%d"), 2, std::to_string(v));
      *why = what + ", outside 0 to " + std::to_string(l.hi);
    }
    return 1;
  }
  return 0;
}

void tellshort(std::string* why, std::size_t got, long want) {
  if (why == nullptr) return;
  *why = "the file has " + std::to_string(got) + " bytes, ";
  *why += want == hdrsize ? "shorter than its " + std::to_string(hdrsize) + "-byte header"
                          : "its header announces " + std::to_string(want);
}

}  // namespace

// `size` is set only on success. With 3 commands and 20 bytes of constants it is 110 + 20 + 3 * 10
// = 160.
int cmdsize(std::span<const std::uint8_t> header, long& size, std::string* why) {
  if (header.size() < static_cast<std::size_t>(hdrsize)) {
    tellshort(why, header.size(), hdrsize);
    return 1;
  }
  cmd h = decodehdr(header.first(hdrsize));
  if (hdrfits(h, why) != 0) return 1;
  size = hdrsize + h.stringoff + static_cast<long>(h.maxcmd) * cbssize;
  return 0;
}

// Looks at the header alone: a file cut short inside its records still passes here and is refused
// by decodecmd.
bool holdscmd(int dirfd, const std::string& name, bool follow) {
  std::array<std::uint8_t, hdrsize> head;
  long size;
  return readstartat(dirfd, name, head, follow) == hdrsize && cmdsize(head, size) == 0;
}

// Every check comes before the first write, so a refused image leaves `f` as it was. Bytes past
// the announced size are ignored, and array entries past the new counts keep their old contents.
int decodecmd(loaded& f, std::span<const std::uint8_t> image, std::string* why) {
  long size;
  if (cmdsize(image, size, why) != 0) return 1;
  if (image.size() < static_cast<std::size_t>(size)) {
    tellshort(why, image.size(), size);
    return 1;
  }
  f.j = decodehdr(image.first(hdrsize));
  auto rest = image.subspan(hdrsize);
  std::copy_n(rest.begin(), f.j.stringoff, f.strings.begin());
  rest = rest.subspan(static_cast<std::size_t>(f.j.stringoff));
  for (int i = 0; i < f.j.maxcmd; i++)
    f.cb[static_cast<std::size_t>(i)] = decodecbs(rest.subspan(static_cast<std::size_t>(i) * cbssize, cbssize));
  return 0;
}

bool textstart(std::span<const std::uint8_t> head) {
  constexpr std::string_view tag = "Input:";
  auto at = [&](std::size_t i, char c) { return head.size() > i && head[i] == static_cast<std::uint8_t>(c); };
  for (std::size_t i = 0; i < tag.size(); i++)
    if (!at(i, tag[i])) return false;
  return at(tag.size(), '\n') || (at(tag.size(), '\r') && at(tag.size() + 1, '\n'));
}

int restorecmd(loaded& f, int cmdfile, std::span<char> image, sink& say, long long length, textnote* text) {
  // The header says how many bytes follow; only those are read, so a file
  // that goes on (or a pipe that stays open) is never read past them. A
  // regular file of known length is read in one go, as far as any file of
  // the format can reach.
  std::span<std::uint8_t> whole(reinterpret_cast<std::uint8_t*>(image.data()), image.size());
  std::string why;
  long want = length >= 0 ? static_cast<long>(std::min<long long>(length, maximage)) : hdrsize;
  long got = readin(cmdfile, whole.first(static_cast<std::size_t>(std::max(want, 0L))));
  long size = -1;
  if (got >= hdrsize && cmdsize(whole.first(hdrsize), size, &why) != 0) size = -1;
  if (got >= 0 && got < hdrsize) tellshort(&why, static_cast<std::size_t>(got), hdrsize);
  if (size > got && got == want) {
    long rest = readin(cmdfile, whole.subspan(static_cast<std::size_t>(got), static_cast<std::size_t>(size - got)));
    got = rest < 0 ? -1 : got + rest;
  }
  if (got < 0) why = "a read failed";
  closein(cmdfile);
  if (size < 0 || got < 0 || decodecmd(f, whole.first(static_cast<std::size_t>(got)), &why) != 0) {
    // Only a refused file is looked at as text: a binary one may begin so.
    if (text != nullptr && got > 0 && textstart(whole.first(static_cast<std::size_t>(got)))) {
      sinkwrite(say, text->message(*text->name));
      text->said = true;
      return 1;
    }
    std::string msg = "Error reading command file";
    if (!why.empty()) msg += " (" + why + ")";
    sinkwrite(say, msg + "\n");
    return 1;
  }
  return 0;
}

// The view points into `f`, so it lasts no longer than `f` and changes with the next load. The
// upper bound rests on hdrfits having passed.
std::span<const cbs> commands(const loaded& f) {
  return std::span(f.cb).first(static_cast<std::size_t>(std::max<int>(f.j.maxcmd, 0)));
}

std::span<const std::uint8_t> constarea(const loaded& f) {
  return std::span(f.strings).first(static_cast<std::size_t>(std::max<int>(f.j.stringoff, 0)));
}

// An empty constant is valid at any offset; nullopt means out of range. With 20 bytes of
// constants, offset 16 and length 4 fit, length 5 does not.
std::optional<std::span<const std::uint8_t>> constant(const loaded& f, int off, int len) {
  if (len <= 0) return std::span<const std::uint8_t>();
  if (off < 0 || off + len > f.j.stringoff) return std::nullopt;
  return std::span<const std::uint8_t>(f.strings).subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

int makeworkspace(workspace& w, std::size_t storesize) {
  static_assert(workroomsize >= maximage, "the work room holds the command file's bytes");
  // Allocated once and reused by later loads, with nothrow so that lack of memory becomes the
  // return value 1.
  if (!w.file) w.file.reset(new (std::nothrow) loaded);
  return w.file && !resize(w.store, std::max(storesize, workroomsize)).empty() ? 0 : 1;
}

int loadinto(workspace& w, int cmdfile, sink& say, long long length, textnote* text) {
  if (makeworkspace(w) != 0) {
    closein(cmdfile);
    saynomemory(say);
    return 1;
  }
  return restorecmd(*w.file, cmdfile, resize(w.store, maximage), say, length, text);
}
