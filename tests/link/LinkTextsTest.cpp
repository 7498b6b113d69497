// Every text the link shows, against its literal.
#include <gtest/gtest.h>

#include <string>

#include "link/PortSelect.h"
#include "link/Transfer.h"

namespace corvane::test {
namespace {

TEST(LinkTextsTest, EveryTextIsExact) {
  struct Row {
    const char* constant;
    const char* literal;
  };
  const Row rows[] = {
      {linkmsg::kGettingSync, "Getting Sync..."},
      {linkmsg::kSendingHeader, "Sending Header..."},
      {linkmsg::kSendingFileLength, "Sending File Length..."},
      {linkmsg::kSendingFileName, "Sending File Name..."},
      {linkmsg::kSendingRomImage, "Sending ROM Image..."},
      {linkmsg::kDecompressingFile, "Decompressing File..."},
      {linkmsg::kSendingSizeInformation, "Sending Size Information..."},
      {linkmsg::kCheckingSync, "Checking Sync..."},
      {linkmsg::kReceivingRomImage, "Receiving ROM Image..."},
      {linkmsg::kSendCancelled, "Send Cancelled"},
      {linkmsg::kSendHeaderFailure, "Error Sending\nERROR : Send Header Failure!"},
      {linkmsg::kFileSizeFailure, "Error Sending\nERROR : File Size Failure!"},
      {linkmsg::kSendFileNameFailure, "Error Sending\nERROR : File Name Failure!"},
      {linkmsg::kWriteDataFailure, "Error Sending\nERROR :Write Data Failure!"},
      {linkmsg::kUnpackFailure, "Error Sending\nERROR : The compressed image cannot be unpacked: "},
      {linkmsg::kReceiveCancelled, "Receive Cancelled"},
      {linkmsg::kExpandedHeaderFailure, "Error Receiving\nERROR : Expanded Header Failure!"},
      {linkmsg::kRomSizeFailure, "Error Receiving\nERROR : ROM Size Failure!"},
      {linkmsg::kSyncFailure, "Error Receiving\nERROR : Sync Failure!"},
      {linkmsg::kReceiveFailure, "Error Receiving\nERROR : Receive Faulure!"},
      {linkmsg::kWaitForUnitCh, "Wait for Unit to Finish Reading.\nHold Down CH on Unit and Click OK."},
      {linkmsg::kWaitForUnit, "Wait for Unit to Finish Reading, then Click OK."},
      {linkmsg::kReadHeaderFailure, "Error Receiving\nERROR : Read Header Failure!"},
      {linkmsg::kReceiveFileNameFailure, "Error Receiving\nERROR : File Name Failure!"},
      {linkmsg::kReceiveDataFailure, "Error Receiving\nERROR : Receive Data Failure!"},
      {BiosVariantName(1), "Bung < 1.30"},
      {BiosVariantName(2), "Bung > 1.30"},
      {BiosVariantName(3), "Vellum"},
      {BiosVariantName(4), "SPC-64"},
      {BiosVariantName(0), "unknown"},
      {BiosVariantName(9), "unknown"},
  };
  for (const Row& r : rows) EXPECT_EQ(std::string(r.constant), r.literal);
}

}  // namespace
}  // namespace corvane::test
