// Every text of the image commands that a user reads, pinned as a literal: a typo fails here.
#include <gtest/gtest.h>

#include <string>

#include "ops/BootChecksum.h"
#include "ops/Ips.h"
#include "ops/Resize.h"

namespace corvane {
namespace {

TEST(OpsTexts, EveryUserVisibleTextReadsAsWritten) {
  const std::pair<std::string, const char*> texts[] = {
      {opsmsg::kShortLength, "Error : Short Length File"},
      {opsmsg::kValidChecksum, "Valid Checksum Found\n\nChecksum = 0x%08X:0x%08X"},
      {opsmsg::kInvalidChecksum,
       "Invalid Checksum Found\n\nOriginal\t\t0x%08X:0x%08X\nCalculated\t0x%08X:0x%08X\n\n"
       "Do You Want to Update the Checksum ?"},
      {opsmsg::kSelectIpsFile, "Select IPS File"},
      {opsmsg::kInvalidIpsFile, "Invalid IPS File Selected"},
      {opsmsg::kIpsPatched, "IPS Patching Successfull"},
      {opsmsg::kSameSize, "New File Size is the Same as the Original"},
      {opsmsg::kIncreaseSize, "About to Increase File Size\nAre You Sure ?"},
      {opsmsg::kDecreaseSize, "About to Decrease File Size\nAre You Sure ?"},
      {BootChipName(BootChip::Cic6101), "6101"},
      {BootChipName(BootChip::Cic6102), "6102/7101"},
      {BootChipName(BootChip::Cic6103), "6103/7103"},
      {BootChipName(BootChip::Cic6105), "6105/7105"},
      {BootChipName(BootChip::Cic6106), "6106/7106"},
      {BootChipName(BootChip::Cic7102), "7102"},
      {BootChipName(BootChip::Unknown), "unknown"},
  };
  for (const auto& [text, literal] : texts) EXPECT_EQ(text, literal);
}

}  // namespace
}  // namespace corvane
