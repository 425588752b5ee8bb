// Writes command files for the benchmarks.
//   mkcmd big FILE         the largest file the format allows: 1000 command
//                          records of every kind and 1000 bytes of constants
//   mkcmd folder DIR N [PER]
//                          N smaller files of varying size in a tree under
//                          DIR, which is made (with its parents) when it is
//                          missing: PER files (default 100) to a subfolder
//                          d0, d1 ..., or with PER 0 all of them in DIR
//                          itself; every tenth file cut short
// Every whole file is one that both programs read whole and convert without
// refusal; a cut file is refused by both as a damaged one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace {

constexpr int maxcmds = 1000;
constexpr int maxstrings = 1000;

// The constant area: numeric constants first, then Ascii, Ebcdic and Hex
// constants of a few bytes each, filling exactly `size` bytes.
struct constants {
  std::vector<std::uint8_t> area;
  std::vector<int> numeric;            // offsets of 16-byte numeric constants
  std::vector<std::pair<int, int>> a;  // offset, length of Ascii texts
  std::vector<std::pair<int, int>> e;  // Ebcdic texts
  std::vector<std::pair<int, int>> h;  // Hex bytes
};

constants makeconstants(int size) {
  constants c;
  int nnum = size / 64;
  for (int i = 0; i < nnum; i++) {
    c.numeric.push_back(static_cast<int>(c.area.size()));
    c.area.push_back(i % 2);  // sign
    unsigned long v = 1000003UL * static_cast<unsigned long>(i + 1);
    std::size_t digits = c.area.size();
    c.area.resize(digits + 15, 0);
    for (int d = 14; d >= 0 && v != 0; d--, v /= 10) c.area[digits + d] = v % 10;
  }
  static const char ebcdic[] = "\xC1\xC2\xC3\xF1\xF2\xF3\xD6\xD2\xE2\xE3";  // ABC123OKST
  for (int k = 0; static_cast<int>(c.area.size()) < size; k++) {
    int room = size - static_cast<int>(c.area.size());
    int len = std::min(room, 3 + k % 6);
    int off = static_cast<int>(c.area.size());
    for (int i = 0; i < len; i++) {
      switch (k % 3) {
        case 0: c.area.push_back(static_cast<std::uint8_t>('A' + (k + i) % 26)); break;
        case 1: c.area.push_back(static_cast<std::uint8_t>(ebcdic[(k + i) % 10])); break;
        default: c.area.push_back(static_cast<std::uint8_t>((k * 37 + i * 11) & 0xFF)); break;
      }
    }
    (k % 3 == 0 ? c.a : k % 3 == 1 ? c.e : c.h).push_back({off, len});
  }
  return c;
}

struct rec {
  int func, intype, inloc, inlen, pad, outype, outlen;
};

// Command record i of a file, cycling through every kind and every code.
rec makerec(int i, const constants& c) {
  static const int moves[][2] = {{'E', 'A'}, {'A', 'E'}, {'A', 'A'}, {'C', 'C'}, {' ', ' '}, {'A', 'C'}};
  int loc = (i * 7) % 4000;
  int round = i / 12;  // each round of twelve records takes the next codes
  int type = 1 + round % 12;
  int oper = 1 + round % 6;
  switch (i % 12) {
    case 0:
    case 1: {
      const auto& m = moves[round % 6];
      return {'M', m[0], loc, 1 + i % 20, i % 5 == 0, m[1], 0x0100 + i % 256};
    }
    case 2: return {'P', 0, loc, 1 + i % 15, 0, 0, 1 + i % 8};
    case 3: return {'U', 0, loc, 1 + i % 15, 0, i % 2 ? 'E' : 'A', 2 + i % 16};
    case 4: return {'N', type, loc, 1 + i % 16, 0, 1 + (round + 5) % 12, 1 + i % 9};
    case 5: return {'B', 0, i % 64, 1 + i % 16, 0, type, 1 + i % 4};
    case 6:
    case 7: {
      int func = i % 12 == 6 ? 'S' : 'D';
      if (c.numeric.empty() || i % 24 < 12) {
        const auto& list = round % 3 == 0 ? c.a : round % 3 == 1 ? c.e : c.h;
        int kind = "abc"[round % 3];
        auto [off, len] = list[round % list.size()];
        return {func, kind, loc, len, 0, oper, off};
      }
      return {func, type, loc, 1 + i % 16, 0, oper, c.numeric[round % c.numeric.size()]};
    }
    default: {
      int kind = "abc"[i % 3];
      const auto& list = kind == 'a' ? c.a : kind == 'b' ? c.e : c.h;
      auto [off, len] = list[round % list.size()];
      return {'I', kind, off, len, 0, kind, len};
    }
  }
}

fx::cmdfile makefile(int ncmds, int nstrings) {
  constants c = makeconstants(nstrings);
  fx::cmdfile f;
  f.h = {.fileskip = 512, .blockskip = 4, .blocksize = 32000, .reclen = 4000, .typein = 1,
         .typeout = 1, .dosblk = 1, .blocked = 1, .odelimit = 1, .oblocksize = 16000,
         .oblocked = 1, .rectype = 'V', .orectype = 'V', .dlmtxt = "\r\n", .odlmtxt = "\r\n",
         .oeoftxt = "\x1A", .fdpretext = "\"", .fdsuftext = "\"", .fdseptext = "\t"};
  f.consts.assign(c.area.begin(), c.area.end());
  for (int i = 0; i < ncmds; i++) {
    rec r = makerec(i, c);
    auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
    f.recs.push_back({u8(r.func), u8(r.intype), s16(r.inloc), s16(r.inlen), u8(r.pad), u8(r.outype),
                      s16(r.outlen)});
  }
  return f;
}

// Writes `f`, its last `cut` bytes left out.
int save(const std::string& name, const fx::cmdfile& f, std::size_t cut = 0) {
  try {
    auto bytes = fx::build(f);
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    fx::writefile(name, bytes);
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

constexpr const char* usage = "usage: mkcmd big FILE | mkcmd folder DIR N [PER]\n";

// A whole count of at least `least`, or -1.
int count(const char* s, int least = 1) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < least || v > 10000000) return -1;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (argc == 2 && (what == "--help" || what == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (what == "big" && argc == 3) {
    if (save(argv[2], makefile(maxcmds, maxstrings)) == 0) return 0;
    std::fprintf(stderr, "mkcmd: cannot write %s\n", argv[2]);
    return 1;
  }
  bool folder = what == "folder" && (argc == 4 || argc == 5);
  int n = folder ? count(argv[3]) : -1;
  int per = folder && argc == 5 ? count(argv[4], 0) : 100;
  if (n > 0 && per >= 0) {
    std::error_code ec;
    std::string top = argv[2];
    if (per == 0 && !std::filesystem::create_directories(top, ec) && ec) {
      std::fprintf(stderr, "mkcmd: cannot make %s\n", top.c_str());
      return 1;
    }
    for (int k = 0; k < n; k++) {
      // Sizes from a handful of commands up to the largest file.
      int ncmds = 1 + (k * 97) % maxcmds;
      int nstrings = 64 + (k * 131) % (maxstrings - 63);
      std::string dir = per == 0 ? top : top + "/d" + std::to_string(k / per);
      if (per != 0 && k % per == 0 && !std::filesystem::create_directories(dir, ec) && ec) {
        std::fprintf(stderr, "mkcmd: cannot make %s\n", dir.c_str());
        return 1;
      }
      std::string name = dir + "/file" + std::to_string(k) + ".cmd";
      // A tenth of the files end inside their command records.
      std::size_t cut = k % 10 == 9 ? 7 : 0;
      if (save(name, makefile(ncmds, nstrings), cut) != 0) {
        std::fprintf(stderr, "mkcmd: cannot write %s\n", name.c_str());
        return 1;
      }
    }
    return 0;
  }
  std::fputs(usage, stderr);
  return 2;
}
