// Well-formed UTF-8 text (RFC 3629), as the log and a terminal take it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// What a byte that begins a character of two to four bytes allows: the
// character's length and the range of its second byte (the others are
// 0x80 to 0xBF). A byte that begins none has length 0.
struct leadbyte {
  unsigned char len = 0, lo = 0, hi = 0;
};

inline constexpr auto leadbytes = [] {
  std::array<leadbyte, 256> t{};
  for (std::size_t c = 0xC2; c <= 0xDF; c++) t[c] = {2, 0x80, 0xBF};
  t[0xC2].lo = 0xA0;  // C2 80 to C2 9F are the C1 controls
  t[0xE0] = {3, 0xA0, 0xBF};  // no overlong forms
  for (std::size_t c = 0xE1; c <= 0xEF; c++) t[c] = {3, 0x80, 0xBF};
  t[0xED].hi = 0x9F;  // ED A0 to ED BF are the surrogates
  t[0xF0] = {4, 0x90, 0xBF};
  for (std::size_t c = 0xF1; c <= 0xF3; c++) t[c] = {4, 0x80, 0xBF};
  t[0xF4] = {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return t;
}();

// The length of the character of two to four bytes that `s` begins with:
// 0 when it begins none whole, or one that is a C1 control (U+0080 to
// U+009F), which a terminal would obey.
inline std::size_t wholechar(std::string_view s) {
  const leadbyte& l = leadbytes[static_cast<unsigned char>(s[0])];
  if (l.len == 0 || s.size() < l.len) return 0;
  auto second = static_cast<unsigned char>(s[1]);
  if (second < l.lo || second > l.hi) return 0;
  for (std::size_t i = 2; i < l.len; i++)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return l.len;
}
