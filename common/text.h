// The text engine: a buffer that the pieces of a text (characters, texts,
// whole numbers, hexadecimal) are put into, and that hands its whole lines
// to its sink whenever it is full.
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
#include "tables.h"

// What made a buffer fail first. After a failure nothing more reaches the
// sink: the text is lost, and the code that ends it says why.
enum class failure : unsigned char { none, memory, write };

// Each piece goes at `at`, which moves on past it. The writers only put;
// when a piece does not fit, the buffer hands the whole lines before `line`
// to its sink and moves the line being put to the front; when that is not
// enough (a line longer than the storage) the storage grows, the text kept.
struct buffer {
  char* begin = nullptr;
  char* at = nullptr;
  char* end = nullptr;
  char* line = nullptr;      // the start of the line being put; before it, whole lines
  storage* store = nullptr;  // what the bytes lie in, grown when a line needs it
  sink* to = nullptr;        // where whole lines go
  failure failed = failure::none;
};

// A buffer over `store` (the work room at least) whose lines go to `to`;
// failed at once (memory) when even the work room cannot be had.
buffer bufferto(storage& store, sink& to);

// Room for `n` more bytes at `at`: whole lines flushed, or the storage
// grown. 0, or 1 when the memory cannot be had (failed then says so).
// The one place that decides when bytes go to the sink.
int makeroom(buffer& b, std::size_t n);

// `n` bytes of room at `at`, for a writer that puts its bytes itself and
// then moves `at`; nullptr when they cannot be had.
inline char* reserve(buffer& b, std::size_t n) {
  if (n <= static_cast<std::size_t>(b.end - b.at) || makeroom(b, n) == 0) return b.at;
  return nullptr;
}

// The end of the text: what is left goes to the sink. 0, or 1 when the text
// could not be had or written whole; `failed` tells which.
int finish(buffer& b);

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

// A piece that does not fit the room left, put once room is made. Kept out
// of line, so that the common case is a compare and a copy wherever a piece
// is put.
void putslow(buffer& b, std::string_view s);
void putslow(buffer& b, char ch);

[[gnu::always_inline]] inline void put(buffer& b, std::string_view s) {
  if (s.size() > static_cast<std::size_t>(b.end - b.at)) {
    putslow(b, s);
    return;
  }
  copyshort(b.at, s.data(), s.size());
  b.at += s.size();
}

[[gnu::always_inline]] inline void put(buffer& b, char ch) {
  if (b.at == b.end) {
    putslow(b, ch);
    return;
  }
  *b.at++ = ch;
}

// The end of a line, CR LF on every system: what comes before it is whole
// and may go to the sink.
struct lineend {};
inline constexpr lineend eol{};

inline void put(buffer& b, lineend) {
  put(b, std::string_view("\r\n"));
  b.line = b.at;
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
[[gnu::always_inline]] inline char* digitsbefore(char* end, unsigned n) {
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
[[gnu::always_inline]] inline std::size_t digitcount(unsigned n) {
  std::size_t k = 1;
  while (k < powers10.size() && n >= powers10[k]) k++;
  return k;
}

// A whole number as a piece of a line: in decimal, "-" before it when
// negative.
struct dec {
  int value;
};

// Each piece written at `at`, with room for it known; returns its end.
[[gnu::always_inline]] inline char* writeat(char* at, dec d) {
  auto mag = static_cast<unsigned>(d.value);
  if (d.value < 0) {
    *at++ = '-';
    mag = 0 - mag;
  }
  char* end = at + digitcount(mag);
  digitsbefore(end, mag);
  return end;
}
[[gnu::always_inline]] inline char* writeat(char* at, char ch) {
  *at = ch;
  return at + 1;
}
[[gnu::always_inline]] inline char* writeat(char* at, std::string_view s) {
  copyshort(at, s.data(), s.size());
  return at + s.size();
}
template <std::size_t n>
[[gnu::always_inline]] inline char* writeat(char* at, const char (&s)[n]) {
  copyshort(at, s, n - 1);
  return at + n - 1;
}
[[gnu::always_inline]] inline char* writeat(char* at, lineend) {
  std::memcpy(at, "\r\n", 2);
  return at + 2;
}

// The room a number may take: "-2147483648".
constexpr std::size_t decroom = 11;

inline void put(buffer& b, dec d) {
  if (char* at = reserve(b, decroom)) b.at = writeat(at, d);
}

// The most bytes each piece takes. A text written in the program is a
// piece whose length is known when the program is compiled: it is never
// measured at run time.
inline std::size_t piecesize(char) { return 1; }
inline std::size_t piecesize(std::string_view s) { return s.size(); }
inline std::size_t piecesize(dec) { return decroom; }
inline std::size_t piecesize(lineend) { return 2; }
template <std::size_t n>
constexpr std::size_t piecesize(const char (&)[n]) {
  return n - 1;
}

// Several texts and characters in a row: the room for them all is made
// once. A line end, always the last of them, makes the line whole.
template <typename... Pieces>
  requires(sizeof...(Pieces) > 1)
[[gnu::always_inline]] inline void put(buffer& b, const Pieces&... pieces) {
  std::size_t n = (piecesize(pieces) + ...);
  if (n > static_cast<std::size_t>(b.end - b.at) && makeroom(b, n) != 0) return;
  char* at = b.at;
  ((at = writeat(at, pieces)), ...);
  b.at = at;
  if constexpr ((std::is_same_v<Pieces, lineend> || ...)) b.line = at;
}

// The bytes in hexadecimal (bintohex).
inline void puthex(buffer& b, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (char* at = reserve(b, bytes.size() * 3 - 1)) b.at = at + bintohex(bytes, at);
}

// A byte code as both programs show it: the character when it is a
// visible one, otherwise "code" and its value.
inline void putcode(buffer& b, std::uint8_t code) {
  if (code > ' ' && code < 0x7F)
    put(b, static_cast<char>(code));
  else
    put(b, "code ", dec{code});
}

// The byte of a Move's T option, the low-order byte of its outlen field, as
// two upper-case hexadecimal digits.
inline void puttbyte(buffer& b, std::int16_t outlen) {
  put(b, std::string_view(&hexpairs[2 * std::size_t{static_cast<std::uint8_t>(outlen & 0xFF)}], 2));
}

// The numeric constant as a decimal number (intasl): an optional minus
// sign and its digits without leading zeros, the last digit always kept.
inline void putnumconst(buffer& b, std::span<const std::uint8_t, 16> iu) {
  std::array<char, 16> loc;
  intasl(iu, loc.data(), 16);
  std::size_t first = 1;
  while (first < 15 && loc[first] == '0') first++;
  std::string_view digits(loc.data() + first, 16 - first);
  if (loc[0] == '-')
    put(b, '-', digits);
  else
    put(b, digits);
}
