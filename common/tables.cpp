#include "tables.h"

#include <algorithm>
#include <cstring>

const trantable ebctoascid = {
    {'>', 'T', 'R', 'A', 'N', 'T', 'A', 'B', 'L', '<', 'E', 'b', 'c', 'd', 'i', 'c',
     ' ', 't', 'o', ' ', 'A', 's', 'c', 'i', 'i', ' ', 'T', 'a', 'b', 'l', 'e', '\0'},
    {
        0x00, 0x01, 0x02, 0x03, 0x20, 0x09, 0x20, 0x7F, 0x20, 0x20, 0x20, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
        0x10, 0x11, 0x12, 0x20, 0x20, 0x0D, 0x08, 0x20, 0x18, 0x19, 0x20, 0x20, 0x1C, 0x1D, 0x1E, 0x1F,
        0x20, 0x20, 0x1C, 0x20, 0x20, 0x0A, 0x20, 0x1B, 0x20, 0x20, 0x20, 0x20, 0x20, 0x05, 0x06, 0x07,
        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x04, 0x20, 0x20, 0x20, 0x20, 0x20, 0x15, 0x20, 0x20,
        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x2E, 0x3C, 0x28, 0x2B, 0x20,
        0x26, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
        0x2D, 0x2F, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
        0x20, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x20, 0x7B, 0x20, 0x20, 0x20, 0x20,
        0x20, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x20, 0x7D, 0x20, 0x20, 0x20, 0x20,
        0x20, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x20, 0x5B, 0x20, 0x5B, 0x20, 0x20,
        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x5D, 0x20, 0x20,
        0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        0x5C, 0x20, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    },
};

namespace {

constexpr char hexdigit(int v) {
  int c = v | 0x30;
  return static_cast<char>(c > '9' ? c + 7 : c);
}

// The two hexadecimal digits of each byte value.
constexpr auto hexpairs = [] {
  std::array<char, 512> t{};
  for (int i = 0; i < 256; i++) {
    t[static_cast<std::size_t>(2 * i)] = hexdigit(i >> 4);
    t[static_cast<std::size_t>(2 * i + 1)] = hexdigit(i & 0x0F);
  }
  return t;
}();

// Room for the largest text a command file can give rendered whole (1000
// commands, each with a constant of up to 1000 bytes at three characters a
// byte), kept in the program for the work room, so that no render asks the
// system for memory. The programs, which write their output in parts, touch
// only its first few pages: what is not touched costs nothing.
// It lies after all the other zero-initialized data of the program and of
// its runtime, in the section for large data that the linker puts last, so
// that the small variables share the few pages they need instead of lying
// on both sides of it (three pages fewer touched by a run). Only GCC for
// x86-64 ELF keeps that section without bytes in the file.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define AFTERALLDATA [[gnu::section(".lbss")]]
#else
#define AFTERALLDATA
#endif
constexpr std::size_t firstroom = std::size_t{4} << 20;
AFTERALLDATA alignas(4096) char firstarea[firstroom];  // on a page of its own: its pages are the output's alone

}  // namespace

storage workroom = {firstarea, firstroom};

std::span<char> sized(storage& s, std::size_t n) {
  if (s.size >= n) return {s.data, n};
  if (s.data != firstarea) delete[] s.data;
  s.data = new char[n];
  s.size = n;
  return {s.data, n};
}

void writeout(cursor& c) {
  if (!c.failed && c.at != c.begin && c.write(text(c)) != 0) c.failed = true;
  c.at = c.begin;
}

int writelast(cursor& c) {
  writeout(c);
  return c.failed || c.over ? 1 : 0;
}

void puthex(cursor& c, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // The whole text when it fits, checked once; otherwise digit by digit up
  // to the end of the room.
  if (bytes.size() * 3 - 1 <= room(c)) {
    char* at = c.at;
    for (std::size_t i = 0; i < bytes.size(); i++) {
      if (i != 0) *at++ = ' ';
      std::memcpy(at, &hexpairs[2 * std::size_t{bytes[i]}], 2);
      at += 2;
    }
    c.at = at;
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); i++) {
    if (i != 0) put(c, ' ');
    put(c, hexdigit(bytes[i] >> 4));
    put(c, hexdigit(bytes[i] & 0x0F));
  }
}

std::string bintohex(std::span<const std::uint8_t> bytes) {
  std::string hex(bytes.size() * 3, ' ');
  cursor c = cursorover(hex);
  puthex(c, bytes);
  hex.resize(text(c).size());
  return hex;
}

void puttbyte(cursor& c, std::int16_t outlen) {
  std::array<std::uint8_t, 1> low = {static_cast<std::uint8_t>(outlen & 0xFF)};
  puthex(c, low);
}

void xlate(std::span<std::uint8_t> text, const std::array<std::uint8_t, 256>& table) {
  for (auto& b : text) b = table[b];
}

std::string intasl(std::span<const std::uint8_t, 16> iu, int len) {
  len = std::clamp(len, 1, 16);
  std::string loc(static_cast<std::size_t>(len), '0');
  for (int i = len - 1; i >= 1; i--) loc[i] = static_cast<char>(iu[16 - len + i] | 0x30);
  loc[0] = iu[0] != 0 ? '-' : '0';
  return loc;
}

// The sign and the digits of intasl(iu, 16), leading zeros dropped but the
// last digit kept.
void putnumconst(cursor& c, std::span<const std::uint8_t, 16> iu) {
  if (iu[0] != 0) put(c, '-');
  std::size_t first = 1;
  while (first < 15 && (iu[first] | 0x30) == '0') first++;
  for (std::size_t i = first; i < 16; i++) put(c, static_cast<char>(iu[i] | 0x30));
}

std::string numconst(std::span<const std::uint8_t, 16> iu) {
  std::string text(16, ' ');
  cursor c = cursorover(text);
  putnumconst(c, iu);
  text.resize(static_cast<std::size_t>(c.at - c.begin));
  return text;
}
