// Names of the codes of the command file, the EBCDIC to ASCII table and the
// small conversions that show constants as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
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

// The letters that name a command: Move, Pack, Unpack, Numeric, Bits,
// Select, Delete and Insert.
constexpr bool iscommand(int func) {
  return func > 0 && std::string_view("MPUNBSDI").find(static_cast<char>(func)) != std::string_view::npos;
}

// The table stands behind an identification text so that it can be found,
// and checked, in the program image.
struct trantable {
  std::array<char, 32> id;
  std::array<std::uint8_t, 256> table;
};
extern const trantable ebctoascid;
inline const std::array<std::uint8_t, 256>& ebctoasc = ebctoascid.table;

// The small conversions. Each writes into a buffer its caller gives and is
// inlined, since the programs run them for every constant they show.

// The digit of a half-byte value 0 to 15: '0' to '9', 'A' to 'F'.
constexpr char hexdigit(int v) {
  int c = v | 0x30;
  return static_cast<char>(c > '9' ? c + 7 : c);
}

// The two hexadecimal digits of each byte value.
inline constexpr auto hexpairs = [] {
  std::array<char, 512> t{};
  for (int i = 0; i < 256; i++) {
    t[static_cast<std::size_t>(2 * i)] = hexdigit(i >> 4);
    t[static_cast<std::size_t>(2 * i + 1)] = hexdigit(i & 0x0F);
  }
  return t;
}();

// The bytes as hexadecimal text at `hex`: two upper-case digits a byte, one
// blank between bytes. Returns the count of characters written, 3 x bytes - 1
// (0 for no bytes); `hex` holds that many.
inline std::size_t bintohex(std::span<const std::uint8_t> bin, char* hex) {
  if (bin.empty()) return 0;
  char* at = hex;
  std::memcpy(at, &hexpairs[2 * std::size_t{bin[0]}], 2);
  at += 2;
  for (std::size_t i = 1; i < bin.size(); i++) {
    *at++ = ' ';
    std::memcpy(at, &hexpairs[2 * std::size_t{bin[i]}], 2);
    at += 2;
  }
  return static_cast<std::size_t>(at - hex);
}

// Translates the bytes in place, each taken as an unsigned index.
inline void xlate(std::span<std::uint8_t> text, const std::array<std::uint8_t, 256>& table) {
  for (auto& b : text) b = table[b];
}

// The numeric constant `iu` as `len` (1 to 16, held to that) characters at
// `loc`: the sign character ('-' or '0') followed by the last len - 1 digit
// bytes, each OR 0x30.
inline void intasl(std::span<const std::uint8_t, 16> iu, char* loc, int len) {
  len = len < 1 ? 1 : len > 16 ? 16 : len;
  for (int i = len - 1; i >= 1; i--) loc[i] = static_cast<char>(iu[static_cast<std::size_t>(16 - len + i)] | 0x30);
  loc[0] = iu[0] != 0 ? '-' : '0';
}
