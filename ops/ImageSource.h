// One read pass over an image wherever it is kept: a plain file, a PX file (decoded on the way)
// or a member of an archive. The pass identifies it, keeps the head of the decoded image (for
// the boot chip) and feeds an ImageHasher when asked.
#pragma once

#include "ops/Archive.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/ImageInfo.h"
#include "ops/Hashes.h"

namespace corvane {

class FileSystem;

struct ScannedImage {
  std::string label;   // the path as given, or "ARCHIVE:MEMBER"
  IdentifyResult id;   // of the bytes as stored (a PX file: Compressed, V64)
  std::int64_t storedLength = 0;
  // The image as hashed: a PX file's decoded contents, the bytes as stored otherwise.
  ByteOrder order = ByteOrder::V64;
  std::uint64_t imageLength = 0;
  std::vector<std::uint8_t> head;  // the image's first bytes (4096, or headBytes), in `order`
  std::shared_ptr<ImageHasher> hashes;  // set when hashes were asked for and the pass ended well
  std::string error;  // why the pass failed ("" when it did not)

  bool IsImage() const { return id.kind == ImageKind::Image; }
};

// The error of a pass the user stopped (an archive member's read gives the same).
inline constexpr const char* kScanCancelled = kArchiveCancelled;

struct ScanRequest {
  // Orders to hash the image in besides the stored one; no hashing when `hash` is false.
  bool hash = false;
  std::vector<ByteOrder> orders;
  HashSpread spread = HashSpread::Quickest;
  // Stop once the head is known (identification and boot chip only); for a plain file the rest
  // is not read.
  bool headOnly = false;
  // When set and true, the pass ends early with error "stopped" (a newer request replaced it).
  const std::atomic<bool>* stop = nullptr;
  // When set and it answers true, the pass ends early with error kScanCancelled (Ctrl+C, the
  // Cancel of a window); asked before every block read or expanded, and an archive's later
  // members are not read.
  std::function<bool()> cancelled;
  // The image's first bytes kept in `head`, when more than the 4096 of its boot code (the
  // boot checksum needs 1,052,672).
  std::size_t headBytes = 0;
  // The file system the file is read through; the system's when null.
  FileSystem* files = nullptr;
  // When set, told the count of stored bytes of each block read (for a rate on the way).
  std::function<void(std::size_t)> onRead;
};

// Scans the file at `path`: one result for a plain or PX file, one per regular member for an
// archive (labels "PATH:MEMBER"). A result with `error` set was not read to its end (the file
// cannot be opened, the archive or the PX stream is damaged, a member passes its bound; see
// ForEachArchiveMember). An empty list: the archive holds no file at all.
std::vector<ScannedImage> ScanImages(const std::string& path, const ScanRequest& request);

}  // namespace corvane
