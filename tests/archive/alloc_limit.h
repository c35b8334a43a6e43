// Allocation failure on demand, for the out-of-memory paths of the code under
// test: while a NothrowAllocationLimit lives, every array allocation made
// without throwing (new (std::nothrow) T[n]) of at least `failFrom` bytes
// answers null. Other allocations are untouched. The program that uses it
// links alloc_limit.cpp, which replaces that one operator new.
#ifndef ORVSFX_TESTS_CONTAINER_ALLOC_LIMIT_H
#define ORVSFX_TESTS_CONTAINER_ALLOC_LIMIT_H

#include <cstddef>

namespace testsupport {

class NothrowAllocationLimit {
 public:
  explicit NothrowAllocationLimit(size_t failFrom);
  ~NothrowAllocationLimit();
  NothrowAllocationLimit(const NothrowAllocationLimit&) = delete;
  NothrowAllocationLimit& operator=(const NothrowAllocationLimit&) = delete;
};

}  // namespace testsupport

#endif  // ORVSFX_TESTS_CONTAINER_ALLOC_LIMIT_H
