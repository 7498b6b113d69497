#include "ops/ScanCommands.h"

#include <cctype>
#include <cerrno>
#include <cstdint>

#include "core/FileIo.h"
#include "core/ImageLock.h"
#include "core/JsonText.h"
#include "ops/Archive.h"
#include "ops/Convert.h"

namespace corvane {

namespace {

std::string MemberOf(const std::string& path, const ScannedImage& image) {
  return image.label.size() > path.size() ? image.label.substr(path.size()) : "";
}

// The file's images, or false after telling the sink why there are none to read.
bool Scan(CommandContext& ctx, const ScanRequest& request, ScanSink& sink,
          std::vector<ScannedImage>* images) {
  if (!ctx.HasFile()) return false;
  if (ctx.kind == ImageKind::Invalid && !ArchivesAvailable() && LooksLikeArchive(ctx.path, &ctx.files)) {
    sink.Problem("", "not available in this build: needs libarchive");
    return false;
  }
  *images = ScanImages(ctx.path, request);
  return true;
}

bool Readable(const ScannedImage& image, const std::string& member, ScanSink& sink) {
  if (image.error.empty() && image.IsImage() && image.hashes) return true;
  sink.Problem(member, !image.error.empty() ? image.error : "not a cartridge image");
  return false;
}

// Done when all went well; Cancelled when the user stopped the reading; Failed otherwise.
Outcome Ending(const std::vector<ScannedImage>& images, bool all) {
  for (const ScannedImage& image : images)
    if (image.error == kScanCancelled) return Outcome::Cancelled();
  return all ? Outcome::Done() : Outcome::Failed();
}

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

std::string StemOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsGzip(const std::string& name) {
  std::string ext = ExtensionOf(name);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".gz";
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = at(i);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    std::size_t hidden = 0;
    if (HiddenCodePoint(name, i, &hidden) != 0) return false;
  }
  return true;
}

ScanRequest HashRequest(CommandContext& ctx) {
  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::Z64};
  request.files = &ctx.files;
  request.cancelled = [&host = ctx.host] { return host.StopRequested(); };
  return request;
}

ScanRequest VerifyRequest(CommandContext& ctx) {
  ScanRequest request;
  request.hash = true;
  // The two orders dump databases keep this console's images in.
  request.orders = {ByteOrder::Z64, ByteOrder::V64};
  request.files = &ctx.files;
  request.cancelled = [&host = ctx.host] { return host.StopRequested(); };
  return request;
}

Outcome HashCommand(CommandContext& ctx, ScanSink& sink) {
  std::vector<ScannedImage> images;
  if (!Scan(ctx, HashRequest(ctx), sink, &images)) return Outcome::Failed();
  bool all = true;
  for (const ScannedImage& image : images) {
    const std::string member = MemberOf(ctx.path, image);
    if (!Readable(image, member, sink)) {
      all = false;
      continue;
    }
    sink.Hashed(member, image);
  }
  return Ending(images, all);
}

bool VerifyScanned(const std::string& path, const std::vector<ScannedImage>& images,
                   const DatFile& dat, VerifySink& sink, const DatRom** onlyRom) {
  bool all = true;
  for (const ScannedImage& image : images) {
    const std::string member = MemberOf(path, image);
    if (!Readable(image, member, sink)) {
      all = false;
      continue;
    }
    const DatMatch match = MatchImage(dat, image.imageLength, [&](ByteOrder o) -> const Digests* {
      if (o != image.order && o != ByteOrder::Z64 && o != ByteOrder::V64) return nullptr;
      return &image.hashes->InOrder(o);
    });
    if (match.verdict == DatVerdict::Verified && onlyRom) *onlyRom = match.rom;
    if (match.verdict != DatVerdict::Verified) all = false;
    sink.Matched(member, image, match);
  }
  return all;
}

Outcome VerifyCommand(CommandContext& ctx, const DatFile& dat, bool rename, VerifySink& sink) {
  std::vector<ScannedImage> images;
  if (!Scan(ctx, VerifyRequest(ctx), sink, &images)) return Outcome::Failed();
  const DatRom* onlyRom = nullptr;
  bool all = VerifyScanned(ctx.path, images, dat, sink, &onlyRom);
  if (rename && onlyRom) {
    if (images.size() != 1) {
      sink.NotRenamed("not renamed: the archive holds more than one file");
      all = false;
    } else {
      const Outcome renamed = RenameVerified(ctx.files, ctx.path, onlyRom->name, sink);
      if (!renamed.IsDone()) all = false;
      if (renamed.refresh == ListRefresh::SelectName)
        return Ending(images, all).Refresh(ListRefresh::SelectName, renamed.select);
    }
  }
  return Ending(images, all);
}

Outcome RenameVerified(FileSystem& fs, const std::string& path, const std::string& romName,
                       VerifySink& sink) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string oldName = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsPlainFileName(romName)) {
    sink.NotRenamed("not renamed: the database name is not a plain file name");
    return Outcome::Failed();
  }
  const std::string newName =
      IsGzip(oldName) ? romName + ExtensionOf(oldName) : StemOf(romName) + ExtensionOf(oldName);
  if (newName == oldName) return Outcome::Done();
  // Both names are locked for the rename: no other run changes or takes either meanwhile.
  if (!RenameNoReplace(fs, path, folder + newName)) {
    const int err = errno;
    sink.NotRenamed("not renamed to " + newName + ": " +
                    (err == EEXIST ? std::string("a file of that name exists; it was not replaced")
                                   : PlainReason(err)));
    return Outcome::Failed();
  }
  sink.Renamed(newName);
  return Outcome::Done().Refresh(ListRefresh::SelectName, newName);
}

}  // namespace corvane
