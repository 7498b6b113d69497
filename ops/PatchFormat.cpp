#include "ops/PatchFormat.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/ByteOrder.h"
#include "core/FileIo.h"
#include "core/ImageLock.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "core/SafeRewrite.h"
#include "core/Writeback.h"
#include "ops/Bps.h"
#include "ops/Ips.h"
#include "ops/Vcdiff.h"

namespace corvane {

PatchFormat PatchFormatOf(const unsigned char* first, std::size_t have) {
  if (have >= 5 && std::memcmp(first, "PATCH", 5) == 0) return PatchFormat::Ips;
  if (have >= 4 && std::memcmp(first, "BPS1", 4) == 0) return PatchFormat::Bps;
  if (have >= 3 && first[0] == 0xD6 && first[1] == 0xC3 && first[2] == 0xC4)
    return PatchFormat::Vcdiff;
  return PatchFormat::Unknown;
}

namespace {

std::string Hex(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// The image's bytes, and the order they are in now: they are converted in place while the
// orders are tried, and put back in the image's own order at the end.
struct Image {
  ByteVec bytes;
  ByteOrder own = ByteOrder::V64;
  ByteOrder now = ByteOrder::V64;
  void To(ByteOrder order) {
    ConvertByteOrder(bytes.data(), bytes.size(), now, order);
    now = order;
  }
};

// The image's own order first, then the others.
std::vector<ByteOrder> OrdersToTry(ByteOrder own) {
  std::vector<ByteOrder> orders{own};
  for (ByteOrder o : kAllByteOrders)
    if (o != own) orders.push_back(o);
  return orders;
}

std::string OrderNote(ByteOrder used, ByteOrder own) {
  if (used == own) return "";
  return "\n\nThe patch was made for the " + std::string(ByteOrderName(used)) +
         " byte order: it was applied in that order and the result converted back to " +
         std::string(ByteOrderName(own)) + ".";
}

std::string Size(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// Writes the result out in the image's own order, up to where it is final, and forces it to
// disk in stretches as it goes, so that the disk works while the patch is still being applied.
// The result itself stays in the order the patch was made for: a later action may copy from it.
class ResultWriter {
 public:
  ResultWriter(FileSystem& fs, int fd, ByteOrder used, ByteOrder own)
      : fs_(fs), fd_(fd), used_(used), own_(own), writeback_(fs, fd) {}
  // Writes result[written so far, to); false with errno set on a failed write.
  bool WriteTo(const ByteVec& result, std::size_t to) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;  // whole words: each piece converts alone
    while (written_ < to) {
      const std::size_t n = std::min(kPiece, to - written_);
      const unsigned char* from = result.data() + written_;
      if (used_ != own_) {
        piece_.assign(from, from + n);
        ConvertByteOrder(piece_.data(), n, used_, own_);
        from = piece_.data();
      }
      if (!WriteFully(fs_, fd_, from, n)) return false;
      writeback_.Wrote(n);
      written_ += n;
    }
    return true;
  }
  bool Finish() { return writeback_.Finish(); }

 private:
  FileSystem& fs_;
  const int fd_;
  const ByteOrder used_, own_;
  Writeback writeback_;
  std::size_t written_ = 0;
  ByteVec piece_;
};

}  // namespace

Outcome ApplyDeltaPatch(CommandContext& ctx, const std::string& patchPath,
                        const ReadOnlyFile& patch, PatchFormat format) {
  FileSystem& fs = ctx.files;
  const std::string& image = ctx.path;
  const bool bps = format == PatchFormat::Bps;
  const std::string invalid = bps ? opsmsg::kInvalidBpsFile : opsmsg::kInvalidXdeltaFile;
  const std::string kind = bps ? "BPS" : "xdelta";

  // The whole patch is read and checked before anything else.
  if (patch.Size() > kMaxPatchedSize)
    return ShowFailure(ctx, invalid + "\n\nThe patch is larger than 1 GiB." +
                                opsmsg::kNothingChanged);
  ByteVec patchBytes;
  if (!ReadLargeFile(patch, &patchBytes)) {
    const int err = errno;
    return ShowFailure(ctx, std::string(msg::kErrorOpeningFile) + FileNameOf(patchPath) + ": " +
                                PlainReason(err ? err : EIO) + opsmsg::kNothingChanged);
  }
  BpsHeader bpsHeader;
  VcdiffPatch vcdiff;
  std::uint64_t targetSize = 0;
  if (bps) {
    switch (ReadBps(patchBytes, &bpsHeader)) {
      case BpsRead::Ok: break;
      case BpsRead::NotBps:
      case BpsRead::Malformed:
        return ShowFailure(ctx, invalid + "\n\nIts header cannot be right." +
                                    opsmsg::kNothingChanged);
      case BpsRead::CutShort:
        return ShowFailure(ctx, invalid + "\n\nThe patch ends before its last checksum: it is "
                                          "incomplete." + opsmsg::kNothingChanged);
      case BpsRead::Damaged:
        return ShowFailure(ctx, invalid + "\n\nThe patch's own CRC32 does not hold (stored " +
                                    Hex(bpsHeader.patchCrc) + ", found " +
                                    Hex(bpsHeader.patchCrcFound) + "): it is damaged." +
                                    opsmsg::kNothingChanged);
    }
    targetSize = bpsHeader.targetSize;
  } else {
    std::string detail;
    switch (ReadVcdiff(patchBytes, &vcdiff, &detail, kMaxPatchedSize)) {
      case VcdiffRead::Ok: break;
      case VcdiffRead::TooLarge:
        return ShowFailure(ctx, "The patch " + detail + "; at most 1 GiB is supported." +
                                    opsmsg::kNothingChanged);
      case VcdiffRead::NotVcdiff:
      case VcdiffRead::Malformed:
        return ShowFailure(ctx, invalid + "\n\nThe patch cannot be read: " + detail + "." +
                                    opsmsg::kNothingChanged);
      case VcdiffRead::CutShort:
        return ShowFailure(ctx, invalid + "\n\nThe patch " + detail + ": it is incomplete." +
                                    opsmsg::kNothingChanged);
      case VcdiffRead::Unsupported:
        if (detail == "liblzma") return ShowFailure(ctx, "not available in this build: needs liblzma");
        return ShowFailure(ctx, "This xdelta patch needs " + detail +
                                    ", which this program cannot read." + opsmsg::kNothingChanged);
    }
    targetSize = vcdiff.targetSize;
  }
  if (targetSize > static_cast<std::uint64_t>(kMaxPatchedSize))
    return ShowFailure(ctx, "The patch would make an image of " + Size(targetSize) +
                                "; at most 1 GiB is supported." + opsmsg::kNothingChanged);

  ImageLock lock;
  if (Outcome taken = TakeImageToPatch(ctx, patchPath, lock); !taken.IsDone()) return taken;
  const bool backups = ctx.settings.CreateBackups != 0;

  Image img;
  {
    ReadOnlyFile in(fs);
    if (!in.Open(image)) return ReportOpenFailure(ctx, image, errno);
    if (in.Size() > kMaxPatchedSize)
      return ShowFailure(ctx, "The image is larger than 1 GiB: it cannot be patched here." +
                                  std::string(opsmsg::kNothingChanged));
    if (!ReadLargeFile(in, &img.bytes)) return ReportOpenFailure(ctx, image, errno ? errno : EIO);
  }
  const std::optional<ByteOrder> sig = ByteOrderOfSignature(img.bytes.data(), img.bytes.size());
  img.own = img.now = sig.value_or(ByteOrder::V64);

  ByteVec result;
  ByteOrder used = img.own;
  bool matched = false;
  // The new contents go to a temporary file beside the image; it replaces the image only once
  // the result is complete and checked, and goes away otherwise.
  Replacement next(ctx);
  std::optional<ResultWriter> writer;
  auto writeFailed = [&](int err) {
    return ShowFailure(ctx, std::string(kErrorWritingOutput) + FileNameOf(image) + ": " +
                                PlainReason(err) + kLeftAsItWas)
        .Refresh(ListRefresh::KeepSelection);
  };
  const std::uint32_t ownCrc = Crc32(img.bytes.data(), img.bytes.size());
  if (bps) {
    std::string crcs;  // the image's CRC32 in each order, for the refusal
    if (bpsHeader.sourceSize == img.bytes.size()) {
      for (ByteOrder o : OrdersToTry(img.own)) {
        img.To(o);
        const std::uint32_t crc = o == img.own ? ownCrc : Crc32(img.bytes.data(), img.bytes.size());
        if (o != img.own) crcs += std::string(crcs.empty() ? " (" : ", ") + "in " +
                                  std::string(ByteOrderName(o)) + " order " + Hex(crc);
        if (crc == bpsHeader.sourceCrc) {
          used = o;
          matched = true;
          break;
        }
      }
      if (!crcs.empty() && !matched) crcs += ")";
    }
    if (!matched) {
      return ShowFailure(ctx, "This BPS patch is not for this image.\n\nThe patch expects an "
                              "image of " + Size(bpsHeader.sourceSize) + " with CRC32 " +
                                  Hex(bpsHeader.sourceCrc) + ";\nthis image has " +
                                  Size(img.bytes.size()) + " with CRC32 " + Hex(ownCrc) + crcs +
                                  "." + opsmsg::kNothingChanged);
    }
    if (Outcome made = next.Create(image); !made.IsDone()) return made.Refresh(ListRefresh::KeepSelection);
    writer.emplace(fs, next.fd(), used, img.own);
    std::size_t where = 0;
    std::uint32_t found = 0;
    switch (ApplyBps(patchBytes, bpsHeader, img.bytes.data(), img.bytes.size(), &result, &where,
                     &found, [&](std::size_t to) { return writer->WriteTo(result, to); })) {
      case BpsApply::Ok: break;
      case BpsApply::Stopped: return writeFailed(errno);
      case BpsApply::Malformed:
        return ShowFailure(ctx, invalid + "\n\nThe action at byte " + std::to_string(where) +
                                    " of the patch reaches outside the image." +
                                    opsmsg::kNothingChanged);
      case BpsApply::TargetCrc:
        return ShowFailure(ctx, "The patched image's CRC32 is " + Hex(found) +
                                    ", but the patch expects " + Hex(bpsHeader.targetCrc) +
                                    ".\nNothing was written.");
    }
  } else {
    std::string detail;
    bool tooShort = false;
    for (ByteOrder o : OrdersToTry(img.own)) {
      img.To(o);
      std::size_t window = 0;
      const VcdiffApply r =
          ApplyVcdiff(vcdiff, img.bytes.data(), img.bytes.size(), &result, &window, &detail);
      if (r == VcdiffApply::Ok) {
        used = o;
        matched = true;
        break;
      }
      if (r == VcdiffApply::Malformed)
        return ShowFailure(ctx, invalid + "\n\nThe patch cannot be applied: " + detail + "." +
                                    opsmsg::kNothingChanged);
      if (r == VcdiffApply::SourceShort) {
        tooShort = true;
        break;  // the size is the same in every order
      }
      if (!vcdiff.checked) break;
    }
    if (!matched) {
      const std::string found = Size(img.bytes.size()) + " with CRC32 " + Hex(ownCrc);
      return ShowFailure(
          ctx, tooShort ? "This xdelta patch is not for this image.\n\nThe patch reads " +
                              Size(vcdiff.sourceNeeded) + " of its original (its CRC32 is not "
                              "recorded);\nthis image has " + found + "." + opsmsg::kNothingChanged
                        : "This xdelta patch is not for this image, or it is damaged.\n\nIts "
                          "window checksums do not hold in any byte order (v64, z64, n64). The "
                          "image it was made from has at least " + Size(vcdiff.sourceNeeded) +
                              " (its CRC32 is not recorded);\nthis image has " + found + "." +
                              opsmsg::kNothingChanged);
    }
  }
  img.bytes.clear();
  img.bytes.shrink_to_fit();
  if (!writer) {
    if (Outcome made = next.Create(image); !made.IsDone()) return made.Refresh(ListRefresh::KeepSelection);
    writer.emplace(fs, next.fd(), used, img.own);
  }
  if (!writer->WriteTo(result, result.size()) || !writer->Finish()) return writeFailed(errno);
  if (Outcome done = next.Commit(image, backups); !done.IsDone())
    return done.Refresh(ListRefresh::KeepSelection);
  ctx.host.MessageBox(std::string(bps ? opsmsg::kBpsPatched : opsmsg::kXdeltaPatched) +
                          OrderNote(used, img.own),
                      MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
