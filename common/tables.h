// Names of the codes of the command file, the EBCDIC to ASCII table and the
// small conversions that show constants as text.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

constexpr int ntypes = 12;

// Numeric type names, entry t - 1 for type code t.
constexpr std::array<std::string_view, ntypes> ntype = {
    "Packed low order sign", "Packed high order sign", "Packed no sign",
    "Ascii leading sign",    "Ascii trailing sign",    "Ascii no sign",
    "Zoned low order sign",  "Zoned high order sign",  "Bit field",
    "Binary least first",    "Binary most first",      "Floating point",
};

constexpr std::array<std::string_view, 6> opers = {"LT", "LE", "EQ", "GE", "GT", "NE"};

// Each lookup handles every code: an unknown one gives an empty name.
constexpr std::string_view ntypename(int code) {
  return code >= 1 && code <= ntypes ? ntype[code - 1] : std::string_view();
}

constexpr std::string_view opername(int code) {
  return code >= 1 && code <= static_cast<int>(opers.size()) ? opers[code - 1]
                                                               : std::string_view();
}

// The translation of a Move, by its pair of codes.
constexpr std::string_view transname(int intype, int outype) {
  if (intype == 'E' && outype == 'A') return "Ebcdic to Ascii";
  if (intype == 'A' && outype == 'E') return "Ascii to Ebcdic";
  if (intype == 'A' && outype == 'A') return "Ascii cleanup";
  if (intype == 'C' && outype == 'C') return "Custom";
  return {};
}

// The constant kinds 'a', 'b' and 'c'.
constexpr std::string_view kindname(int kind) {
  if (kind == 'a') return "Ascii";
  if (kind == 'b') return "Ebcdic";
  if (kind == 'c') return "Hex";
  return {};
}

// The table stands behind an identification text so that it can be found,
// and checked, in the program image.
struct trantable {
  std::array<char, 32> id;
  std::array<std::uint8_t, 256> table;
};
extern const trantable ebctoascid;
inline const std::array<std::uint8_t, 256>& ebctoasc = ebctoascid.table;

// A text rendered straight into storage sized for it beforehand. Each piece
// goes at `at`, which moves on past it. A piece that does not fit is cut at
// `end` and `over` is set: the storage is never written past, and the
// renderer tries again with more room.
// A text that is written out as it is rendered has a `write`: the room then
// holds one part of it at a time (see makeroom).
struct cursor {
  char* begin = nullptr;
  char* at = nullptr;
  char* end = nullptr;
  bool over = false;
  int (*write)(std::string_view part) = nullptr;  // 0, or 1 when the part could not be written
  bool failed = false;                             // a write failed; nothing more is written
};

// The text a cursor writes out goes in parts of about this many bytes: it
// passes through the same few pages of memory, however long it is.
constexpr std::size_t partbytes = 16384;

// Storage for a whole rendered output: grown to the room a render asks
// for, never cleared, and kept for the rest of the program, whose end frees
// it.
struct storage {
  char* data = nullptr;
  std::size_t size = 0;
};

// At least `n` bytes of `s`; what they hold is undefined.
std::span<char> sized(storage& s, std::size_t n);

// The room the program works in, taken by the steps that follow one another:
// the command file's bytes until they are decoded, then the output rendered
// from them. Each step overwrites what the one before left there.
extern storage workroom;

inline cursor cursorover(std::span<char> room) {
  return {room.data(), room.data(), room.data() + room.size(), false};
}

// The text put so far.
inline std::string_view text(const cursor& c) {
  return {c.begin, static_cast<std::size_t>(c.at - c.begin)};
}

// The room left after `at`.
inline std::size_t room(const cursor& c) { return static_cast<std::size_t>(c.end - c.at); }

// A cursor that writes out: the text put so far is written (unless a write
// has failed already) and the room is empty again.
void writeout(cursor& c);

// A cursor that writes out, at the end of its text: the last part is
// written. 0, or 1 when a part could not be written or had to be cut.
int writelast(cursor& c);

// At least `n` bytes of room for what comes next, between lines. A cursor
// that writes out makes it by writing the part put so far once less is
// left; any other has all its room from the start.
inline void makeroom(cursor& c, std::size_t n) {
  if (c.write != nullptr && room(c) < n) writeout(c);
}

// `n` bytes from `from` to `to`. The pieces of a line are short: up to 32
// bytes they are copied in two fixed-size moves, which may overlap, where
// a plain copy of a size known only at run time would be a loop of single
// bytes inlined at every call.
inline void copyshort(char* to, const char* from, std::size_t n) {
  auto two = [&](auto size) {
    std::memcpy(to, from, size);
    std::memcpy(to + n - size, from + n - size, size);
  };
  if (n > 32)
    std::memcpy(to, from, n);
  else if (n >= 16)
    two(std::integral_constant<std::size_t, 16>());
  else if (n >= 8)
    two(std::integral_constant<std::size_t, 8>());
  else if (n >= 4)
    two(std::integral_constant<std::size_t, 4>());
  else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

inline void put(cursor& c, std::string_view s) {
  if (s.size() > room(c)) {
    s = s.substr(0, room(c));
    c.over = true;
  }
  copyshort(c.at, s.data(), s.size());
  c.at += s.size();
}

inline void put(cursor& c, char ch) {
  if (c.at == c.end) {
    c.over = true;
    return;
  }
  *c.at++ = ch;
}

// The two decimal digits of each number from 0 to 99.
inline constexpr auto digitpairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; i++) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The decimal digits of `n` in the bytes that end at `end`, two at a time
// from the right; returns where they begin.
inline char* digitsbefore(char* end, unsigned n) {
  for (; n >= 100; n /= 100) {
    end -= 2;
    std::memcpy(end, &digitpairs[2 * std::size_t{n % 100}], 2);
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, &digitpairs[2 * std::size_t{n}], 2);
  } else {
    *--end = static_cast<char>('0' + n);
  }
  return end;
}

// The numbers of 1, 2, ... 10 digits begin at these.
inline constexpr std::array<unsigned, 10> powers10 = {1, 10, 100, 1000, 10000, 100000, 1000000,
                                                      10000000, 100000000, 1000000000};

// The count of decimal digits of `n`.
inline std::size_t digitcount(unsigned n) {
  std::size_t k = 1;
  while (k < powers10.size() && n >= powers10[k]) k++;
  return k;
}

// A whole number as a piece of a line: in decimal, "-" before it when
// negative.
struct dec {
  int value;
};

inline char* place(char* at, dec d) {
  auto mag = static_cast<unsigned>(d.value);
  if (d.value < 0) {
    *at++ = '-';
    mag = 0 - mag;
  }
  char* end = at + digitcount(mag);
  digitsbefore(end, mag);
  return end;
}

// The room a number may take: "-2147483648".
constexpr std::size_t decroom = 11;

inline void put(cursor& c, dec d) {
  if (room(c) >= decroom) {
    c.at = place(c.at, d);
    return;
  }
  std::array<char, decroom> text;
  char* end = place(text.data(), d);
  for (const char* p = text.data(); p != end; p++) put(c, *p);
}

// Several texts and characters in a row: the room for them all is checked
// once, and only when they do not all fit are they put one by one.
// A text written in the program is a piece whose length is known when the
// program is compiled: it is never measured at run time.
inline std::size_t piecesize(char) { return 1; }
inline std::size_t piecesize(std::string_view s) { return s.size(); }
inline std::size_t piecesize(dec) { return decroom; }
template <std::size_t n>
constexpr std::size_t piecesize(const char (&)[n]) {
  return n - 1;
}
inline char* place(char* at, char ch) {
  *at = ch;
  return at + 1;
}
inline char* place(char* at, std::string_view s) {
  copyshort(at, s.data(), s.size());
  return at + s.size();
}
template <std::size_t n>
char* place(char* at, const char (&s)[n]) {
  copyshort(at, s, n - 1);
  return at + n - 1;
}

template <typename... Pieces>
  requires(sizeof...(Pieces) > 1)
void put(cursor& c, const Pieces&... pieces) {
  if ((piecesize(pieces) + ...) > room(c)) {
    (put(c, pieces), ...);
    return;
  }
  char* at = c.at;
  ((at = place(at, pieces)), ...);
  c.at = at;
}

// Two upper-case hexadecimal digits per byte, one blank between bytes.
std::string bintohex(std::span<const std::uint8_t> bytes);
void puthex(cursor& c, std::span<const std::uint8_t> bytes);

// The byte of a Move's T option, the low-order byte of its outlen field, as
// two upper-case hexadecimal digits.
void puttbyte(cursor& c, std::int16_t outlen);

// Translates the bytes in place, each taken as an unsigned index.
void xlate(std::span<std::uint8_t> text, const std::array<std::uint8_t, 256>& table);

// The numeric constant as `len` (1 to 16) characters: the sign character
// ('-' or '0') followed by the last len - 1 digit bytes, each OR 0x30.
std::string intasl(std::span<const std::uint8_t, 16> iu, int len);

// The numeric constant as a decimal number: an optional minus sign and its
// digits without leading zeros, the last digit always kept.
std::string numconst(std::span<const std::uint8_t, 16> iu);
void putnumconst(cursor& c, std::span<const std::uint8_t, 16> iu);
