// Caps a single allocation at fuzz::kFuzzAllocationLimit in every program
// that runs the fuzz targets, so that sizes taken from hostile headers (up to
// 4 GiB) take the code's out-of-memory paths instead of the host's memory.
//
// Under AddressSanitizer the allocator does it (its options below, which the
// ASAN_OPTIONS variable can still override); elsewhere a replaced operator
// new refuses larger requests. The plain C allocator stays as it is there:
// only the codecs use it, for their small working state.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/fuzz/fuzz_targets.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVSFX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVSFX_FUZZ_ASAN 1
#endif

#ifdef ORVSFX_FUZZ_ASAN

// 32 = kFuzzAllocationLimit in MiB.
static_assert(fuzz::kFuzzAllocationLimit == size_t{32} << 20, "keep the option in step");
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=32:allocator_may_return_null=1";
}

#else

namespace {

void* CappedAlloc(std::size_t size) {
  if (size > fuzz::kFuzzAllocationLimit) return nullptr;
  return std::malloc(size ? size : 1);
}

void* CappedAllocOrThrow(std::size_t size) {
  void* p = CappedAlloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return CappedAllocOrThrow(size);
}
void* operator new[](std::size_t size) {
  return CappedAllocOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CappedAlloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CappedAlloc(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

#endif
