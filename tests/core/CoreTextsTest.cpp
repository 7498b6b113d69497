// Every text of the core that a user reads, pinned as a literal: a typo fails here.
#include <gtest/gtest.h>

#include <string>

#include "core/DialogRules.h"
#include "core/Host.h"
#include "core/Messages.h"
#include "core/Outcome.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "core/Settings.h"

namespace corvane {
namespace {

TEST(CoreTexts, EveryUserVisibleTextReadsAsWritten) {
  const std::pair<std::string, const char*> texts[] = {
      {kCaption, "Corvane"},
      {msg::kErrorOpeningFile, "Error Opening File\n"},
      {msg::kErrorCreatingOutput, "Error Creating Output File\n"},
      {msg::kUnableToModifyBackup, "Unable to Modify a Backup ROM"},
      {msg::kUnableToCompressBackup, "Unable to Compress a Backup ROM"},
      {msg::kUnableToDecompressBackup, "Unable to Decompress a Backup ROM"},
      {msg::kReady, "Ready"},
      {msg::kInvalidImage, "Invalid Image"},
      {msg::kIpsPatchFile, "IPS Patch File"},
      {msg::kBiosFile, "BIOS File"},
      {kErrorWritingOutput, "Error Writing Output File\n"},
      {kResizeSizeMessage, "New Size MUST be a Multiple of 2\nand between 2 - 256"},
      {kReceiveSizeLabels[0], "64 MBit"},
      {kReceiveSizeLabels[1], "128 MBit"},
      {kReceiveSizeLabels[2], "192 MBit"},
      {kReceiveSizeLabels[3], "256 MBit"},
      {ProgressCaptionText(kCaptionSending), "Sending File"},
      {ProgressCaptionText(kCaptionTruncating), "Truncating File"},
      {ProgressCaptionText(kCaptionPadding), "Padding File"},
      {ProgressCaptionText(kCaptionReceiving), "Receiving File"},
      {ProgressCaptionText(kCaptionCompressing), "Compressing File"},
      {ProgressCaptionText(kCaptionDecompressing), "Decompressing File"},
      {ProgressCaptionText(kCaptionFlipping), "Byte Flipping"},
      {ProgressCaptionText(kCaptionSendingCompressed), "Sending Compressed File"},
      {PortLabelFor(888), "LPT1\tPort 0x378"},
      {PortLabelFor(632), "LPT2\tPort 0x278"},
      {PortLabelFor(956), "LPT3\tPort 0x3BC"},
      {PortLabelFor(444), "TEST\tPort 0x1BC"},
      {OutcomeKindName(OutcomeKind::Done), "done"},
      {OutcomeKindName(OutcomeKind::Failed), "failed"},
      {OutcomeKindName(OutcomeKind::Cancelled), "cancelled"},
      {OutcomeKindName(OutcomeKind::AnsweredNo), "answered No"},
  };
  for (const auto& [text, literal] : texts) EXPECT_EQ(text, literal);
}

}  // namespace
}  // namespace corvane
