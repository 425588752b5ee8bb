// The text engine: a cursor that puts the pieces of a text (characters,
// texts, whole numbers, hexadecimal) into a room, and writes the text out in
// parts to its sink as it is rendered.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "room.h"
#include "sink.h"

// Each piece goes at `at`, which moves on past it.
// - A cursor with storage (every renderer's) never cuts a piece: a piece
//   longer than the room left makes the room grow, the text so far kept.
//   With a sink it writes its text out in parts between lines (endpart), so
//   that the room holds one part and one line at a time.
// - A cursor over a fixed room cuts a piece that does not fit at `end` and
//   sets `over`: the room is never written past.
struct cursor {
  char* begin = nullptr;
  char* at = nullptr;
  char* end = nullptr;
  bool over = false;
  storage* st = nullptr;  // the room, grown as needed
  sink* to = nullptr;     // where the parts go
  bool failed = false;    // a part could not be written: nothing more is
  bool nomem = false;     // the room could not grow: the text is cut
  std::size_t part = 0;   // with a sink: a part is written once it holds this many bytes
};

inline cursor cursorover(std::span<char> room) {
  return {room.data(), room.data(), room.data() + room.size()};
}

// A cursor over the work room `st` that writes out to `to`, in parts that
// fill the room but for one line (a room larger than the work room gives
// larger parts); `nomem` set when even the work room cannot be had.
cursor cursorto(storage& st, sink& to);

// The text put so far, since the last part was written.
inline std::string_view text(const cursor& c) {
  return {c.begin, static_cast<std::size_t>(c.at - c.begin)};
}

// The room left after `at`.
inline std::size_t room(const cursor& c) { return static_cast<std::size_t>(c.end - c.at); }

// Room for `n` more bytes: grows the storage, or tells that it cannot.
bool grow(cursor& c, std::size_t n);

// Between lines: the part put so far is written once it is whole.
void writeout(cursor& c);
inline void endpart(cursor& c) {
  if (c.to != nullptr && static_cast<std::size_t>(c.at - c.begin) >= c.part) writeout(c);
}

// At the end of the text: the last part is written. 0, or 1 when a part
// could not be written or had to be cut.
int writelast(cursor& c);

// `n` bytes from `from` to `to`. The pieces of a line are short: up to 32
// bytes they are copied in two fixed-size moves, which may overlap, where
// a plain copy of a size known only at run time would be a loop of single
// bytes inlined at every call.
[[gnu::always_inline]] inline void copyshort(char* to, const char* from, std::size_t n) {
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

// Room for `n` bytes at `at`, grown when needed; otherwise false, with
// `over` set.
inline bool fits(cursor& c, std::size_t n) {
  if (n <= room(c) || grow(c, n)) return true;
  c.over = true;
  return false;
}

// A piece that does not fit the room left: after the room has grown, or
// cut at its end. Kept out of line, so that the common case is a compare
// and a copy wherever a piece is put.
void putlong(cursor& c, std::string_view s);
void putlong(cursor& c, char ch);

[[gnu::always_inline]] inline void put(cursor& c, std::string_view s) {
  if (s.size() > room(c)) {
    putlong(c, s);
    return;
  }
  copyshort(c.at, s.data(), s.size());
  c.at += s.size();
}

[[gnu::always_inline]] inline void put(cursor& c, char ch) {
  if (c.at == c.end) {
    putlong(c, ch);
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
  if (room(c) >= decroom || grow(c, decroom)) {
    c.at = place(c.at, d);
    return;
  }
  std::array<char, decroom> digits;
  char* end = place(digits.data(), d);
  for (const char* p = digits.data(); p != end; p++) put(c, *p);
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
inline char* place(char* at, const char (&s)[n]) {
  copyshort(at, s, n - 1);
  return at + n - 1;
}

template <typename... Pieces>
  requires(sizeof...(Pieces) > 1)
[[gnu::always_inline]] inline void put(cursor& c, const Pieces&... pieces) {
  std::size_t n = (piecesize(pieces) + ...);
  if (n > room(c) && !grow(c, n)) {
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

// The numeric constant as a decimal number: an optional minus sign and its
// digits without leading zeros, the last digit always kept.
std::string numconst(std::span<const std::uint8_t, 16> iu);
void putnumconst(cursor& c, std::span<const std::uint8_t, 16> iu);
