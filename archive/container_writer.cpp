#include "archive/container_writer.h"

#include "base/byte_order.h"
#include "format/setup_format.h"

const char kBuilderVersion[] = "orvsfx builder 1";

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  out->insert(out->end(), bytes, bytes + sizeof bytes);
}

void AppendChunk(std::vector<uint8_t>* out, const char* tag, const void* body, uint32_t length) {
  out->insert(out->end(), tag, tag + 4);
  AppendU32(out, length);
  const uint8_t* p = static_cast<const uint8_t*>(body);
  if (length) out->insert(out->end(), p, p + length);
}

void AppendChunk(std::vector<uint8_t>* out, const char* tag, const std::vector<uint8_t>& body) {
  AppendChunk(out, tag, body.data(), static_cast<uint32_t>(body.size()));
}

void AppendChunk(std::vector<uint8_t>* out, const char* tag, const std::string& body) {
  AppendChunk(out, tag, body.data(), static_cast<uint32_t>(body.size()));
}

std::vector<uint8_t> BuildContainerChunks(const ContainerContents& contents) {
  std::vector<uint8_t> out;
  AppendChunk(&out, kTagMode, contents.mode);
  if (!contents.builderVersion.empty()) AppendChunk(&out, kTagBuilder, contents.builderVersion);
  AppendChunk(&out, kTagCommandLine, contents.commandLine);
  std::vector<uint8_t> pointer;
  AppendU32(&pointer, contents.setupProgramOffset);
  AppendU32(&pointer, contents.setupProgramLength);
  AppendChunk(&out, kTagSetupProgram, pointer);
  std::vector<uint8_t> list;
  for (const ContainerEntry& e : contents.entries) {
    std::vector<uint8_t> file;
    AppendChunk(&file, kTagName, e.name);
    std::vector<uint8_t> ptrl;
    AppendU32(&ptrl, e.offset);
    AppendU32(&ptrl, e.length);
    AppendU32(&ptrl, e.time);
    AppendChunk(&file, kTagPointer, ptrl);
    AppendChunk(&list, kTagFile, file);
  }
  AppendChunk(&out, kTagList, list);
  return out;
}
