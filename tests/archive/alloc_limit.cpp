#include "tests/archive/alloc_limit.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace {

std::atomic<size_t> g_failFrom{SIZE_MAX};

}  // namespace

namespace testsupport {

NothrowAllocationLimit::NothrowAllocationLimit(size_t failFrom) {
  g_failFrom = failFrom;
}

NothrowAllocationLimit::~NothrowAllocationLimit() {
  g_failFrom = SIZE_MAX;
}

}  // namespace testsupport

// As the library's own version does, on top of the throwing form, so the
// matching operator delete[] stays the library's.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= g_failFrom) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
