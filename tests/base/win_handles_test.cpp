#include "base/win_handles.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(WinHandlesTest, ReleasingKeepsTheCallersLastError) {
  CHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid());
  SetLastError(ERROR_FILE_INVALID);
  event.reset();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  EXPECT_FALSE(event.valid());

  CFindHandle find;
  SetLastError(ERROR_BAD_EXE_FORMAT);
  find.reset();  // nothing held: nothing closed, nothing changed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(WinHandlesTest, OwnershipMovesAndReleases) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CHandle first(raw);
  CHandle second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), raw);
  HANDLE released = second.release();
  EXPECT_FALSE(second.valid());
  // Still open: the holder let go without closing.
  EXPECT_EQ(WaitForSingleObject(released, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(released);
}

}  // namespace
