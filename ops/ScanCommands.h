// hash and verify as commands: each reads the context's file (a plain or PX image, or every
// member of an archive) in one pass through the context's file system and hands what it found
// to a sink the shell provides. Neither changes the file, except verify's rename.
#pragma once

#include <string>

#include "core/CommandContext.h"
#include "ops/DatFile.h"
#include "ops/ImageSource.h"

namespace corvane {

// Where a scan command puts its findings. `member` is "" for the file itself and ":MEMBER" for
// an image inside an archive, so that a shell names it as the user gave the file plus `member`.
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  // An image of the file, read to its end, with its hashes.
  virtual void Hashed(const std::string& member, const ScannedImage& image) = 0;
  // An image of the file (or the file itself) that could not be read or is not an image: `why`
  // as the user reads it ("not a cartridge image", "the compressed data is damaged").
  virtual void Problem(const std::string& member, const std::string& why) = 0;
};

class VerifySink : public ScanSink {
 public:
  // An image of the file, looked up in the database.
  virtual void Matched(const std::string& member, const ScannedImage& image,
                       const DatMatch& match) = 0;
  // The file now goes by `newName` (a file name in its folder).
  virtual void Renamed(const std::string& newName) = 0;
  // The rename could not be made; the file keeps its name.
  virtual void NotRenamed(const std::string& why) = 0;
  void Hashed(const std::string&, const ScannedImage&) override {}
};

// The orders hash reads an image in (z64 besides the stored one) and those verify needs (all).
ScanRequest HashRequest(CommandContext& ctx);
ScanRequest VerifyRequest(CommandContext& ctx);

// `hash`: each image of the file hashed in z64 order and as stored, told to `sink`.
// Results: Done when every image was hashed; Failed when any could not be (each told to
// `sink` as a Problem), or when the file is an archive and this build reads none
// ("not available in this build: needs libarchive").
Outcome HashCommand(CommandContext& ctx, ScanSink& sink);

// `verify`: each image of the file looked up in `dat` (in every byte order) and told to `sink`
// as Matched; with `rename` a file whose one image verified takes the database's name
// (RenameVerified). Results: Done when every image verified (and a rename asked for was
// made); Failed otherwise.
Outcome VerifyCommand(CommandContext& ctx, const DatFile& dat, bool rename, VerifySink& sink);

// Turns ScanImages' results for `path` into the sink's calls for verify (without a rename):
// for the collection checker, which scans files itself. false when any image did not verify.
bool VerifyScanned(const std::string& path, const std::vector<ScannedImage>& images,
                   const DatFile& dat, VerifySink& sink, const DatRom** onlyRom);

// Renames the verified file at `path` after the database's `romName` under the image's lock,
// keeping the file's own extension (a .gz file keeps the name's extension too:
// NAME.z64.gz). A name that is not a plain file name (a separator, "..", a control character,
// a bidirectional override) is refused; an existing file is never replaced. Done (with the new
// name told to `sink`, nothing when the name is already right) or Failed (told as NotRenamed).
Outcome RenameVerified(FileSystem& fs, const std::string& path, const std::string& romName,
                       VerifySink& sink);

// true when `name` can be a file name as it is: not empty, ".", "..", no '/' or '\\', no C0 or
// C1 control character, no DEL, no bidirectional mark, embedding, override or isolate.
bool IsPlainFileName(const std::string& name);

}  // namespace corvane
