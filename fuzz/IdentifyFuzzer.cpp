// IdentifyImage on the input as a file, then on the same bytes padded to the length of a BIOS
// file (the BIOS check wants exactly that length; the padding keeps the inputs small).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ImageInfo.h"
#include "core/Layout.h"
#include "fuzz/FuzzSupport.h"

namespace {

using corvane::IdentifyImage;
using corvane::IdentifyResult;
using corvane::ImageKind;

void CheckResult(const IdentifyResult& r) {
  FUZZ_CHECK(r.opened);  // a regular file we just wrote
  FUZZ_CHECK(r.kind == ImageKind::Invalid || r.kind == ImageKind::Image ||
             r.kind == ImageKind::IpsPatch || r.kind == ImageKind::Bios);
  const corvane::ImageInfo& info = r.info;
  for (const std::string* text : {&info.Title, &info.Maker, &info.CartridgeId, &info.SizeMbit,
                                  &info.Territory, &info.FileSize}) {
    // Header bytes are Latin-1: shown as UTF-8 and typed back, they are the same bytes.
    FUZZ_CHECK(corvane::Utf8ToLatin1(corvane::Latin1ToUtf8(*text)) == *text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = corvane::fuzz::ScratchPath("image.v64");
  corvane::fuzz::WriteWholeFile(path, data, size);
  CheckResult(IdentifyImage(path));

  if (static_cast<std::int64_t>(size) < corvane::bios::kLength) {
    FUZZ_CHECK(::truncate(path.c_str(), corvane::bios::kLength) == 0);
    CheckResult(IdentifyImage(path));
  }
  return 0;
}
