// The owner of a folder's descriptor: it closes the descriptor once, when
// it ends or is given another, and a move hands it on.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <utility>

#include "fixture.h"
#include "handle.h"

namespace {

// The descriptor is open in this process.
bool isopen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int opened() { return openfolder(-1, fx::scratch().string(), true); }

TEST(Handle, ClosesOnceWhenItEnds) {
  int fd = opened();
  ASSERT_TRUE(isopen(fd));
  {
    handle h(fd);
    EXPECT_TRUE(h);
  }
  EXPECT_FALSE(isopen(fd));
}

TEST(Handle, MovedOnTheNewOwnerCloses) {
  int fd = opened();
  ASSERT_TRUE(isopen(fd));
  handle b;
  {
    handle a(fd);
    b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(a.fd, -1);
  }
  EXPECT_TRUE(isopen(fd));
  handle c(std::move(b));
  EXPECT_EQ(c.fd, fd);
  EXPECT_FALSE(b);
  c.reset();
  EXPECT_FALSE(isopen(fd));
  EXPECT_FALSE(c);
}

TEST(Handle, GivenAnotherClosesTheFirst) {
  int first = opened(), second = opened();
  ASSERT_TRUE(isopen(first));
  ASSERT_TRUE(isopen(second));
  handle h(first);
  h = handle(second);
  EXPECT_FALSE(isopen(first));
  EXPECT_TRUE(isopen(second));
  // Moved onto itself it keeps what it holds.
  handle& same = h;
  h = std::move(same);
  EXPECT_TRUE(isopen(second));
  int given = h.release();
  EXPECT_EQ(given, second);
  EXPECT_FALSE(h);
  h.reset();
  EXPECT_TRUE(isopen(second));
  closefolder(given);
}

}  // namespace
