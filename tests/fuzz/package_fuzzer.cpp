// ReadPackage over a memory file holding the input. The package is read
// twice, once with the source's position at 0 and once in the middle, since
// the position on entry must not matter.
#include <cstring>
#include <memory>

#include "archive/package.h"
#include "base/errors.h"
#include "base/gen_file.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/files.h"

namespace fuzz {

namespace {

struct Outcome {
  uint32_t result;
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size;
};

Outcome Read(uint8_t* data, uint32_t size, uint32_t startPosition) {
  CMFile file;
  if (size) FUZZ_CHECK(file.Attach(data, size));
  file.Seek(startPosition, kSeekSet);
  // A marker, so a failure that writes the out pointer can be told from one that does not.
  uint8_t marker = 0;
  uint8_t* out = &marker;
  uint32_t outSize = 0xA5A5A5A5;
  const uint32_t r = ReadPackage(file, &out, &outSize);
  Outcome o{r, nullptr, 0};
  if (r == 0) {
    FUZZ_CHECK(out != &marker);
    o.bytes.reset(out);
    o.size = outSize;
  } else {
    FUZZ_CHECK(out == &marker || out == nullptr);
    FUZZ_CHECK(outSize == 0xA5A5A5A5);
  }
  return o;
}

}  // namespace

int FuzzPackage(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // A private copy: the input itself is read-only, and an exact-size heap
  // block lets the sanitizer catch any read behind its end.
  testsupport::Bytes copy(data, data + size);
  const uint32_t n = static_cast<uint32_t>(size);

  const Outcome first = Read(copy.data(), n, 0);
  FUZZ_CHECK(first.result == 0 || first.result == orverr::kDataInvalid ||
             first.result == orverr::kNotEnoughMemory);
  if (first.result == 0) {
    FUZZ_CHECK(n >= kPackageHeaderSize);
    const bool lzma = copy[15] == '3';
    const uint32_t capacity = LoadU32(&copy[16]);
    // zlib may stop short of the header's size; LZMA fills it exactly.
    FUZZ_CHECK(lzma ? first.size == capacity : first.size <= capacity);
  }

  const Outcome second = Read(copy.data(), n, n / 2);
  FUZZ_CHECK(second.result == first.result);
  FUZZ_CHECK(second.size == first.size);
  if (first.size) FUZZ_CHECK(std::memcmp(first.bytes.get(), second.bytes.get(), first.size) == 0);
  return 0;
}

}  // namespace fuzz
