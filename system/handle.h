// An open folder's descriptor with one owner: closed once, when its owner
// ends or lets it go, moved from owner to owner and never copied.
#pragma once

#include <utility>

#include "platform.h"

struct handle {
  int fd = -1;  // the descriptor, -1 when the handle holds none

  handle() = default;
  explicit handle(int d) : fd(d) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& h) noexcept : fd(std::exchange(h.fd, -1)) {}
  handle& operator=(handle&& h) noexcept {
    if (this != &h) reset(std::exchange(h.fd, -1));
    return *this;
  }
  ~handle() { reset(); }

  // True when it holds a descriptor.
  explicit operator bool() const { return fd >= 0; }
  // Closes what it holds and takes `d` instead.
  void reset(int d = -1) {
    if (fd >= 0) closefolder(fd);
    fd = d;
  }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd, -1); }
};
