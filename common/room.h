// The room a run renders in: storage of its own, grown when a piece of a text
// needs more than it has, freed with the run.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

struct storage {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// At least `n` bytes of `s`, of which the first `keep` are kept; the rest
// is undefined. Empty when the memory cannot be had, `s` then unchanged.
std::span<char> sized(storage& s, std::size_t n, std::size_t keep = 0);

// What a render returns when its room could not be had: the program says
// "Data memory allocation failed".
constexpr int nomemory = 2;

// The text a run writes out goes in parts of about this many bytes: it
// passes through the same few pages of memory, however long it is.
constexpr std::size_t partbytes = 16384;

// A part is written out between lines once it fills its room but for this:
// the room holds a part and the line that follows it, which is seldom
// longer. A longer one makes the room grow.
constexpr std::size_t linespare = 4096;
constexpr std::size_t workroomsize = partbytes + linespare;

// The room of a thread of the folder mode, which writes file after file:
// most texts in one part, one write each.
constexpr std::size_t folderroomsize = (std::size_t{256} << 10) + linespare;
