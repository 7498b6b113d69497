// corvane-cli hash: CRC-32, MD5 and SHA-1 of each image, in z64 order and as stored.
#include <cinttypes>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/CliText.h"
#include "cli/ScanOutput.h"
#include "ops/Hashes.h"
#include "ops/ScanCommands.h"

namespace corvane::cli {
namespace {

class HashPrinter : public ConsoleScanSink<ScanSink> {
 public:
  HashPrinter(CommandContext& command, bool json) : ConsoleScanSink(command), json_(json) {}

  void Hashed(const std::string& member, const ScannedImage& image) override {
    const std::string label = file_ + member;
    const Digests& z64 = image.hashes->InOrder(ByteOrder::Z64);
    const Digests& stored = image.hashes->AsStored();
    const char* order = ByteOrderName(image.order).data();
    const std::uint64_t size = image.imageLength;
    char line[1024];
    if (json_) {
      std::snprintf(
          line, sizeof line,
          ",\"ByteOrder\":\"%s\",\"Compressed\":%s,\"Size\":%" PRIu64
          ",\"CRC32\":\"%s\",\"MD5\":\"%s\",\"SHA1\":\"%s\",\"FileCRC32\":\"%s\","
          "\"FileMD5\":\"%s\",\"FileSHA1\":\"%s\"}",
          order, image.id.info.Compressed ? "true" : "false", size, z64.Crc32Hex().c_str(),
          z64.Md5Hex().c_str(), z64.Sha1Hex().c_str(), stored.Crc32Hex().c_str(),
          stored.Md5Hex().c_str(), stored.Sha1Hex().c_str());
      PrintResult("{\"Path\":" + JsonString(label) + line);
    } else {
      std::snprintf(
          line, sizeof line,
          "\nByteOrder: %s\nCompressed: %s\nSize: %" PRIu64
          "\nCRC32: %s\nMD5: %s\nSHA1: %s\nFileCRC32: %s\nFileMD5: %s\nFileSHA1: %s\n",
          order, image.id.info.Compressed ? "yes" : "no", size, z64.Crc32Hex().c_str(),
          z64.Md5Hex().c_str(), z64.Sha1Hex().c_str(), stored.Crc32Hex().c_str(),
          stored.Md5Hex().c_str(), stored.Sha1Hex().c_str());
      PrintRecord("Path: " + EscapeControls(label) + line);
    }
  }

 private:
  bool json_;
};

int Run(Context& ctx, std::vector<std::string>& args) {
  const bool json = TakeFlag(args, "--json");
  if (!TakeJobsOption(ctx, args)) return kExitUsage;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  if (!HashesAvailable()) {
    std::fprintf(stderr, "corvane-cli: hash: not available in this build: needs OpenSSL\n");
    return kExitFailed;
  }
  ctx.outcomeLines = false;
  return ForEachFile(ctx, kCmdHash, args, [&](CommandContext& command) {
    HashPrinter printer(command, json);
    return HashCommand(command, printer);
  });
}

Registrar reg{{"hash", "CRC-32, MD5 and SHA-1 of each image, as dump databases list them",
               "hash [--json] [-j N] FILE...",
               "Computes, in one read of each image FILE, the CRC-32, MD5 and SHA-1 of the image\n"
               "in z64 order (CRC32, MD5, SHA1: the order dump databases use) and of the file as\n"
               "stored (FileCRC32, FileMD5, FileSHA1), with its byte order and size. A\n"
               "compressed image is hashed as the image it decodes to; images inside a .zip, .7z\n"
               "or .gz file are read from it directly, each shown as ARCHIVE:MEMBER.\n"
               "  --json   one JSON object per line per image, for scripts\n"
               "  -j N     files read at once (default: one per core)",
               11, Run}};

}  // namespace
}  // namespace corvane::cli
