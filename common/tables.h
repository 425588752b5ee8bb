// Names of the codes of the command file, the EBCDIC to ASCII table and the
// small conversions that show constants as text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Translates the bytes in place, each taken as an unsigned index.
void xlate(std::span<std::uint8_t> text, const std::array<std::uint8_t, 256>& table);

// The numeric constant as `len` (1 to 16) characters: the sign character
// ('-' or '0') followed by the last len - 1 digit bytes, each OR 0x30.
std::string intasl(std::span<const std::uint8_t, 16> iu, int len);
