// One hashing pass (ScanImages) over the input as a file: plain images of each order, PX
// streams and archives, however damaged. Every pass ends; a pass that ended well has its hashes,
// and the image's hashes agree whichever order they were computed from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ByteOrder.h"
#include "fuzz/FuzzSupport.h"
#include "ops/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static const std::string path = fuzz::ScratchPath("scan.bin");
  fuzz::WriteWholeFile(path, data, size);
  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::V64, ByteOrder::Z64, ByteOrder::N64};
  for (const ScannedImage& image : ScanImages(path, request)) {
    FUZZ_CHECK(image.head.size() <= 4096);
    FUZZ_CHECK(image.head.size() <= image.imageLength);
    if (!image.error.empty() || !image.IsImage()) continue;
    FUZZ_CHECK(image.hashes != nullptr);
    FUZZ_CHECK(image.hashes->Length() == image.imageLength);
    FUZZ_CHECK(image.hashes->AsStored() == image.hashes->InOrder(image.order));
  }
  ScanRequest head;
  head.headOnly = true;
  for (const ScannedImage& image : ScanImages(path, head)) FUZZ_CHECK(image.hashes == nullptr);
  return 0;
}
