// corvane-cli hash: CRC-32, MD5 and SHA-1 of each image, in z64 order and as stored.
#include <cinttypes>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/CliText.h"
#include "cli/ImageFiles.h"
#include "ops/Hashes.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  const bool json = TakeFlag(args, "--json");
  if (!TakeOperands(ctx, args)) return kExitUsage;
  if (!HashesAvailable()) {
    std::fprintf(stderr, "corvane-cli: hash: not available in this build: needs OpenSSL\n");
    return kExitFailed;
  }
  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::Z64};
  bool first = true;
  return ScanEachFile(ctx, args, request, [&](const std::string& file, const std::string& path,
                                              const std::vector<ScannedImage>& images) {
    int code = kExitDone;
    for (const ScannedImage& image : images) {
      const std::string label = ImageLabel(file, path, image);
      ctx.host.currentFile = label;
      if (!image.error.empty() || !image.IsImage() || !image.hashes) {
        ctx.host.Print(!image.error.empty() ? image.error : "not a cartridge image");
        code = kExitFailed;
        continue;
      }
      const Digests& z64 = image.hashes->InOrder(ByteOrder::Z64);
      const Digests& stored = image.hashes->AsStored();
      const char* order = ByteOrderName(image.order).data();
      const std::uint64_t size = image.imageLength;
      if (json) {
        std::printf(
            "{\"Path\":%s,\"ByteOrder\":\"%s\",\"Compressed\":%s,\"Size\":%" PRIu64
            ",\"CRC32\":\"%s\",\"MD5\":\"%s\",\"SHA1\":\"%s\",\"FileCRC32\":\"%s\","
            "\"FileMD5\":\"%s\",\"FileSHA1\":\"%s\"}\n",
            JsonString(label).c_str(), order, image.id.info.Compressed ? "true" : "false", size,
            z64.Crc32Hex().c_str(), z64.Md5Hex().c_str(), z64.Sha1Hex().c_str(),
            stored.Crc32Hex().c_str(), stored.Md5Hex().c_str(), stored.Sha1Hex().c_str());
      } else {
        if (!first) std::printf("\n");
        std::printf(
            "Path: %s\nByteOrder: %s\nCompressed: %s\nSize: %" PRIu64
            "\nCRC32: %s\nMD5: %s\nSHA1: %s\nFileCRC32: %s\nFileMD5: %s\nFileSHA1: %s\n",
            EscapeControls(label).c_str(), order, image.id.info.Compressed ? "yes" : "no", size,
            z64.Crc32Hex().c_str(), z64.Md5Hex().c_str(), z64.Sha1Hex().c_str(),
            stored.Crc32Hex().c_str(), stored.Md5Hex().c_str(), stored.Sha1Hex().c_str());
      }
      std::fflush(stdout);
      first = false;
    }
    return code;
  });
}

Registrar reg{{"hash", "CRC-32, MD5 and SHA-1 of each image, as dump databases list them",
               "hash [--json] FILE...",
               "Computes, in one read of each image FILE, the CRC-32, MD5 and SHA-1 of the image\n"
               "in z64 order (CRC32, MD5, SHA1: the order dump databases use) and of the file as\n"
               "stored (FileCRC32, FileMD5, FileSHA1), with its byte order and size. A\n"
               "compressed image is hashed as the image it decodes to; images inside a .zip, .7z\n"
               "or .gz file are read from it directly, each shown as ARCHIVE:MEMBER.\n"
               "  --json   one JSON object per line per image, for scripts",
               11, Run}};

}  // namespace
}  // namespace corvane::cli
