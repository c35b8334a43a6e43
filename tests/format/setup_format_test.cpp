#include "format/setup_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const uint8_t* bytes, size_t size) {
  return std::string(bytes, bytes + size);
}

// The magics are what files already carry: a change would orphan every setup
// file and stub ever made.
TEST(SetupFormatTest, MagicsAreTheFileFormats) {
  EXPECT_EQ(Text(kBinaryBlockMagic, kMagicSize), "ORVSignd");
  EXPECT_EQ(Text(kTextBlockMagic, kMagicSize), "ORVSignA");
  EXPECT_EQ(Text(kDigestBlockMagic, kMagicSize), "ORV_MD5a");
  EXPECT_EQ(Text(kTrailerMagic, kTrailerMagicSize), "ORVsetupSelfExt2");
}

// Each block is its magic(s) around the signature or digest, raw or in hex.
TEST(SetupFormatTest, BlockSizesFollowTheirParts) {
  EXPECT_EQ(kBinaryBlockSize, 48u);
  EXPECT_EQ(kTextBlockSize, 2 * kMagicSize + 2 * kSignatureSize);
  EXPECT_EQ(kDigestBlockSize, 2 * kMagicSize + 2 * 16);
  EXPECT_EQ(kTrailerSize, 20u);
}

TEST(SetupFormatTest, ContainerOrderAndNames) {
  std::string order;
  for (const char* tag : kContainerOrder) order += std::string(tag) + " ";
  EXPECT_EQ(order, "MODE ORVB CMDL CMDP LIST ");
  EXPECT_EQ(std::string(kModeExtract, kModeExtractSize), "extract");
  EXPECT_EQ(std::string(kSetupProgramFileName), "setup.ovr");
  EXPECT_EQ(std::string(kSetupRunCopyFileName), "orvex.setup");
  EXPECT_EQ(std::wstring(kSetupProgramFileNameW), L"setup.ovr");
  EXPECT_EQ(std::wstring(kSetupRunCopyFileNameW), L"orvex.setup");
}

}  // namespace
