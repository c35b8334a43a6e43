#include "base/unique.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>

#include "base/posix_handles.h"
#endif

namespace {

// Counts closes, and clobbers errno as a failing close would.
struct CountingTraits {
  using Type = int;
  static int closes;
  static Type Invalid() { return 0; }
  static void Close(Type) {
    ++closes;
    errno = EBADF;
  }
};
int CountingTraits::closes = 0;
using CCounted = CUnique<CountingTraits>;

TEST(UniqueTest, ClosesOnceWhateverPathTheValueTakes) {
  CountingTraits::closes = 0;
  {
    CCounted a(7);
    CCounted b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 7);
    CCounted c;
    c = std::move(b);
    EXPECT_EQ(CountingTraits::closes, 0);
    c.reset(8);  // the old value goes
    EXPECT_EQ(CountingTraits::closes, 1);
    *c.put() = 9;  // so does the one put() replaces
    EXPECT_EQ(CountingTraits::closes, 2);
    EXPECT_EQ(c.release(), 9);  // released: never closed here
    CCounted d(10);
  }
  EXPECT_EQ(CountingTraits::closes, 3);
}

TEST(UniqueTest, ReleasingKeepsTheCallersErrno) {
  CCounted held(1);
  errno = ENOSPC;
  held.reset();
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(held);
}

TEST(UniqueTest, StdioFileClosesAndKeepsErrno) {
  CStdioFile f(std::tmpfile());
  ASSERT_TRUE(f.valid());
  errno = EACCES;
  f.reset();
  EXPECT_EQ(errno, EACCES);
}

#ifndef _WIN32
TEST(UniqueTest, FileDescriptorIsClosed) {
  int raw;
  {
    CFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    raw = fd.get();
    errno = ENOENT;
  }
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}
#endif

}  // namespace
