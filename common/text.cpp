#include "text.h"

#include <algorithm>

buffer bufferto(storage& store, sink& to) {
  auto space = resize(store, std::max(store.size, workroomsize));
  buffer b;
  b.begin = b.at = b.line = space.data();
  b.end = space.data() + space.size();
  b.store = &store;
  b.to = &to;
  if (space.empty()) b.failed = failure::memory;
  return b;
}

namespace {

// The whole lines go to the sink (unless it has failed: then they are
// dropped), and the line being put moves to the front.
void flush(buffer& b) {
  if (b.line == b.begin) return;
  std::string_view whole(b.begin, static_cast<std::size_t>(b.line - b.begin));
  if (b.failed == failure::none && sinkwrite(*b.to, whole) != 0) b.failed = failure::write;
  auto rest = static_cast<std::size_t>(b.at - b.line);
  std::memmove(b.begin, b.line, rest);
  b.at = b.begin + rest;
  b.line = b.begin;
}

void fail(buffer& b, failure why) {
  if (b.failed == failure::none) b.failed = why;
}

}  // namespace

int makeroom(buffer& b, std::size_t n) {
  flush(b);
  if (n <= static_cast<std::size_t>(b.end - b.at)) return 0;
  // After a failure the text is lost: the room is used again from its
  // start, for pieces that fit it, so that the writers go on harmlessly.
  if (b.failed != failure::none) {
    b.at = b.line = b.begin;
    return n <= static_cast<std::size_t>(b.end - b.at) ? 0 : 1;
  }
  auto used = static_cast<std::size_t>(b.at - b.begin);
  auto bigger = resize(*b.store, std::max(2 * b.store->size, used + n), used);
  if (bigger.empty()) {
    fail(b, failure::memory);
    b.at = b.line = b.begin;
    return 1;
  }
  b.begin = b.line = bigger.data();
  b.at = b.begin + used;
  b.end = b.begin + bigger.size();
  return 0;
}

int finish(buffer& b) {
  b.line = b.at;
  flush(b);
  return b.failed == failure::none ? 0 : 1;
}

void putslow(buffer& b, std::string_view s) {
  if (makeroom(b, s.size()) != 0) return;
  copyshort(b.at, s.data(), s.size());
  b.at += s.size();
}

void putslow(buffer& b, char ch) {
  if (makeroom(b, 1) == 0) *b.at++ = ch;
}
