// ParseContainer over a memory file holding the input (an unpacked chunk
// sequence), then the name check and the path join on every entry it made:
// names come from the payload, so they are fuzzed here too.
#include <cwchar>
#include <memory>

#include "archive/container.h"
#include "archive/file_entries.h"
#include "base/errors.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/files.h"

namespace fuzz {

int FuzzContainer(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  testsupport::Bytes copy(data, data + size);
  CMFile file;
  if (size) FUZZ_CHECK(file.Attach(copy.data(), static_cast<uint32_t>(size)));
  SfxContext ctx;
  const int r = ParseContainer(file, ctx);
  FUZZ_CHECK(r == 0 || r == -1 || r == static_cast<int>(orverr::kInvalidParameter) ||
             r == static_cast<int>(orverr::kFileInvalid) ||
             r == static_cast<int>(orverr::kNotEnoughMemory));
  FUZZ_CHECK(ctx.CommandLine() != nullptr);

  for (const FileEntry& entry : ctx.entries) {
    FUZZ_CHECK(entry.name != nullptr);
    FUZZ_CHECK(entry.time >= 0 && entry.time <= 0xFFFFFFFFll);
    const uint32_t check = CheckEntryName(entry.name);
    FUZZ_CHECK(check == 0 || check == orverr::kInvalidName);
    if (check) continue;
    // An accepted name is placed inside the folder, behind one separator.
    std::unique_ptr<wchar_t[]> path(JoinEntryPath(L"dir", entry.name));
    FUZZ_CHECK(path != nullptr);
    FUZZ_CHECK(std::wcsncmp(path.get(), L"dir", 3) == 0);
    FUZZ_CHECK(path[3] == L'\\' || path[3] == L'/');
    FUZZ_CHECK(path[4] != L'\\' && path[4] != L'/');
  }
  return 0;
}

}  // namespace fuzz
