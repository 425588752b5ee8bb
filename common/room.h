// The storage a run renders in: its own, grown when a line needs more than
// it has, freed with the run.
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
std::span<char> resize(storage& s, std::size_t n, std::size_t keep = 0);

// The storage a text is put in: it passes through the same few pages of
// memory, however long it is, in writes of about this size.
constexpr std::size_t workroomsize = 20480;

// The storage of a thread of the folder mode, which writes file after file:
// most texts in one write.
constexpr std::size_t folderroomsize = (std::size_t{256} << 10) + 4096;
