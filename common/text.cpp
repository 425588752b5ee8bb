#include "text.h"

#include <algorithm>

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

}  // namespace

cursor cursorto(storage& st, sink& to) {
  auto room = sized(st, std::max(st.size, workroomsize));
  cursor c = cursorover(room);
  c.st = &st;
  c.to = &to;
  c.nomem = room.empty();
  c.part = room.size() - std::min(room.size(), linespare);
  return c;
}

bool grow(cursor& c, std::size_t n) {
  if (c.st == nullptr || c.nomem) return false;
  std::size_t used = static_cast<std::size_t>(c.at - c.begin);
  auto bigger = sized(*c.st, std::max(2 * c.st->size, used + n), used);
  if (bigger.empty()) {
    c.nomem = true;
    return false;
  }
  c.begin = bigger.data();
  c.at = c.begin + used;
  c.end = c.begin + bigger.size();
  return true;
}

void putlong(cursor& c, std::string_view s) {
  if (!fits(c, s.size())) s = s.substr(0, room(c));
  copyshort(c.at, s.data(), s.size());
  c.at += s.size();
}

void putlong(cursor& c, char ch) {
  if (fits(c, 1)) *c.at++ = ch;
}

void writeout(cursor& c) {
  if (!c.failed && c.at != c.begin && sinkwrite(*c.to, text(c)) != 0) c.failed = true;
  c.at = c.begin;
}

int writelast(cursor& c) {
  if (c.to != nullptr) writeout(c);
  return c.failed || c.over ? 1 : 0;
}

void puthex(cursor& c, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // The whole text when it fits, checked once; otherwise digit by digit up
  // to the end of the room.
  if (fits(c, bytes.size() * 3 - 1)) {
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

// The sign and the digits of intasl(iu, 16), leading zeros dropped but the
// last digit kept.
void putnumconst(cursor& c, std::span<const std::uint8_t, 16> iu) {
  if (iu[0] != 0) put(c, '-');
  std::size_t first = 1;
  while (first < 15 && (iu[first] | 0x30) == '0') first++;
  for (std::size_t i = first; i < 16; i++) put(c, static_cast<char>(iu[i] | 0x30));
}

std::string numconst(std::span<const std::uint8_t, 16> iu) {
  std::string digits(16, ' ');
  cursor c = cursorover(digits);
  putnumconst(c, iu);
  digits.resize(text(c).size());
  return digits;
}
