#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/CompressCommands.h"
#include "compress/PxCodec.h"

namespace corvane {
namespace {

// Every text the compress layer shows, against the exact words the user reads.
TEST(CompressTexts, EveryTextIsPinned) {
  struct Row {
    std::string text;
    const char* literal;
  };
  const std::vector<Row> rows = {
      {msg::kCompressing, "Compressing..."},
      {msg::kDecompressing, "Decompressing..."},
      {msg::kCompressAborted, "Compress File Aborted"},
      {msg::kDecompressAborted, "Decompress Operation Aborted"},
      {PxFailureText(PxFailure::None), "no error"},
      {PxFailureText(PxFailure::OpenSource), "the file cannot be opened for reading"},
      {PxFailureText(PxFailure::SourceTooShort), "the file is too short to hold an image"},
      {PxFailureText(PxFailure::SourceTooLong),
       "the image is 4 GiB or larger, more than the PX format can hold"},
      {PxFailureText(PxFailure::ReadSource), "the file could not be read to its end"},
      {PxFailureText(PxFailure::CreateDestination), "the output file cannot be created"},
      {PxFailureText(PxFailure::WriteDestination),
       "the output file could not be written (is the disk full?)"},
      {PxFailureText(PxFailure::StreamSetup), "the compressor could not be started"},
      {PxFailureText(PxFailure::DamagedData), "the compressed data is damaged"},
      {PxFailureText(PxFailure::TruncatedData),
       "the compressed data is damaged: the file ends too early"},
      {PxFailureText(PxFailure::SinkFailed), "the data could not be passed on"},
      {PxFailureText(static_cast<PxFailure>(99)), "unknown error"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, row.literal);
}

}  // namespace
}  // namespace corvane
