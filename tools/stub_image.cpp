#include "tools/stub_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/errors.h"
#include "tools/host_files.h"
#include "tools/tool_errors.h"

namespace {

constexpr uint32_t kSectionHeaderSize = 40;

// Reads a little-endian 16-bit value at `at` when it lies inside the image.
bool ReadLe16(const uint8_t* image, size_t size, uint64_t at, uint32_t* value) {
  if (at + 2 > size) return false;
  *value = LoadLe16(image + at);
  return true;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

uint32_t NotAProgram(std::string* error, const std::string& why) {
  return Fail(error, orverr::kBadFormat, "is not a Windows program (" + why + ")");
}

// The section table's offset and entry count, or a message.
uint32_t FindSectionTable(const uint8_t* image, size_t size, uint64_t* table, uint32_t* count,
                          std::string* error) {
  if (size < 0x40 || image[0] != 'M' || image[1] != 'Z') {
    return NotAProgram(error, "it does not start with \"MZ\"");
  }
  const uint64_t h = LoadLe32(image + 0x3C);
  if (h + 24 > size || std::memcmp(image + h, "PE\0\0", 4) != 0) {
    return NotAProgram(error, "no PE header where its MZ header points");
  }
  uint32_t sections = 0, optionalSize = 0, magic = 0;
  ReadLe16(image, size, h + 6, &sections);
  ReadLe16(image, size, h + 20, &optionalSize);
  if (optionalSize < 2 || !ReadLe16(image, size, h + 24, &magic) ||
      (magic != 0x10B && magic != 0x20B)) {
    return NotAProgram(error, "no PE32 or PE32+ optional header");
  }
  *table = h + 24 + optionalSize;
  *count = sections;
  if (*table + static_cast<uint64_t>(sections) * kSectionHeaderSize > size) {
    return NotAProgram(error, "its section table runs past the end of the file");
  }
  return 0;
}

// Checks the header of the table at `table` (the whole table lies inside the image).
uint32_t CheckTableHeader(const uint8_t* table, std::string* error) {
  if (std::memcmp(table, kEmbeddedKeyMagic, sizeof kEmbeddedKeyMagic) != 0) {
    return Fail(error, orverr::kBadFormat,
                "has a .orvkeys section that does not start with \"ORVsfxPublicKeys\"");
  }
  const uint32_t version = LoadLe32(table + 16);
  if (version != kEmbeddedKeyTableVersion) {
    return Fail(error, orverr::kBadFormat,
                "has a key table of version " + std::to_string(version) +
                    "; this tool reads version " + std::to_string(kEmbeddedKeyTableVersion));
  }
  if (LoadLe32(table + 20) != kEmbeddedKeySlots || LoadLe32(table + 24) != sizeof(DsaPublicKey)) {
    return Fail(error, orverr::kBadFormat,
                "has a key table with " + Hex(LoadLe32(table + 20)) + " keys of " +
                    Hex(LoadLe32(table + 24)) + " bytes, not 4 of 404");
  }
  return 0;
}

}  // namespace

uint32_t ReadStubKeyTable(const uint8_t* image, size_t size, StubKeyTable* out,
                          std::string* error) {
  uint64_t table = 0;
  uint32_t count = 0;
  uint32_t r = FindSectionTable(image, size, &table, &count, error);
  if (r) return r;
  const uint8_t* found = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* header = image + table + static_cast<uint64_t>(i) * kSectionHeaderSize;
    if (std::memcmp(header, kEmbeddedKeySection, sizeof kEmbeddedKeySection) != 0) continue;
    if (found) return Fail(error, orverr::kBadFormat, "has two .orvkeys sections");
    const uint64_t loaded = LoadLe32(header + 8);
    const uint64_t rawSize = LoadLe32(header + 16);
    const uint64_t rawOffset = LoadLe32(header + 20);
    if (loaded < sizeof(EmbeddedKeyTable) || rawSize < sizeof(EmbeddedKeyTable) ||
        rawOffset + sizeof(EmbeddedKeyTable) > size) {
      return Fail(error, orverr::kBadFormat, "has a .orvkeys section too small for the key table");
    }
    found = image + rawOffset;
  }
  if (!found) {
    return Fail(error, orverr::kBadFormat,
                "is a Windows program without orvsfx's key table (no .orvkeys section): not an "
                "orvsfx stub");
  }
  if ((r = CheckTableHeader(found, error))) return r;
  out->offset = static_cast<uint32_t>(found - image);
  std::memcpy(out->keys, found + 32, sizeof out->keys);
  return 0;
}

bool StubKeysUnfilled(const DsaPublicKey keys[kEmbeddedKeySlots]) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(keys);
  for (size_t i = 0; i < sizeof(DsaPublicKey) * kEmbeddedKeySlots; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

uint32_t FillStubKeys(uint8_t* image, size_t size, const DsaPublicKey keys[kEmbeddedKeySlots],
                      std::string* error) {
  StubKeyTable table;
  const uint32_t r = ReadStubKeyTable(image, size, &table, error);
  if (r) return r;
  std::memcpy(image + table.offset + offsetof(EmbeddedKeyTable, keys), keys,
              sizeof(DsaPublicKey) * kEmbeddedKeySlots);
  return 0;
}

std::string InstalledStubPath(const std::string& arch) {
  const char* dir = std::getenv("ORVSFX_STUB_DIR");
  if (dir && *dir) return std::string(dir) + "/" + arch + "/orvsfx-stub.exe";
  const std::string own = OwnProgramFolder();
  return own.empty() ? "" : own + "../share/orvsfx/" + arch + "/orvsfx-stub.exe";
}
