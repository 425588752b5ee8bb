/*
 * Reuses a buffer that is large enough, else swaps in a larger one.
 */
#include "room.h"

#include <algorithm>
#include <new>

std::span<char> resize(storage& s, std::size_t n, std::size_t keep) {
  if (s.size >= n) return {s.data.get(), n};
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[n]);
  if (!bigger) return {};
  // Must precede the move, which frees the old block.
  if (keep != 0) std::copy_n(s.data.get(), std::min(keep, s.size), bigger.get());
  s.data = std::move(bigger);
  s.size = n;
  return {s.data.get(), n};
}
