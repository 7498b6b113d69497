// corvane-cli verify: checks each image against a dump database (No-Intro / clrmamepro DAT).
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "cli/Cli.h"
#include "cli/CliText.h"
#include "cli/ImageFiles.h"
#include "core/FileIo.h"
#include "ops/Convert.h"
#include "ops/DatFile.h"
#include "ops/Hashes.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

// A name from the database may be anything: only a plain file name is taken.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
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

// Renames the verified file at `path` after the database's name, keeping its own extension
// (a .gz file keeps the name's extension too: NAME.z64.gz). Prints what happened; false when
// it could not be done.
bool RenameVerified(Context& ctx, const std::string& path, const std::string& romName, bool json) {
  const fs::path p(path);
  const std::string oldName = p.filename().string();
  if (!IsPlainName(romName)) {
    ctx.host.Print("not renamed: the database name is not a plain file name");
    return false;
  }
  const std::string newName =
      IsGzip(oldName) ? romName + ExtensionOf(oldName) : StemOf(romName) + ExtensionOf(oldName);
  if (newName == oldName) return true;
  const std::string newPath = (p.parent_path() / newName).string();
  if (!RenameNoReplace(SystemFiles(), path, newPath)) {
    const int err = errno;
    ctx.host.Print("not renamed to " + newName + ": " +
                   (err == EEXIST ? std::string("a file of that name exists; it was not replaced")
                                  : PlainReason(err)));
    return false;
  }
  if (json) {
    ctx.host.Print("renamed to " + newName);  // standard output keeps one object per line
  } else {
    std::printf("%s: renamed to %s\n", EscapeControls(ctx.host.currentFile).c_str(),
                EscapeControls(newName).c_str());
  }
  return true;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string datPath;
  bool missing = false;
  const bool given = TakeValueOption(args, "--dat", &datPath, &missing);
  const bool rename = TakeFlag(args, "--rename");
  const bool json = TakeFlag(args, "--json");
  if (missing || !given) return ctx.Usage("--dat DATFILE is required");
  if (!TakeOperands(ctx, args)) return kExitUsage;
  if (!HashesAvailable()) {
    std::fprintf(stderr, "corvane-cli: verify: not available in this build: needs OpenSSL\n");
    return kExitFailed;
  }
  if (!DatFilesAvailable()) {
    std::fprintf(stderr, "corvane-cli: verify: not available in this build: needs pugixml\n");
    return kExitFailed;
  }
  DatFile dat;
  std::string why;
  const std::string datFull = (fs::path(ctx.originalCwd) / datPath).string();
  if (!LoadDatFile(datFull, &dat, &why)) {
    std::fprintf(stderr, "corvane-cli: verify: %s: %s\n", EscapeControls(datPath).c_str(),
                 why.c_str());
    return kExitFailed;
  }

  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::V64, ByteOrder::Z64, ByteOrder::N64};
  return ScanEachFile(ctx, args, request, [&](const std::string& file, const std::string& path,
                                              const std::vector<ScannedImage>& images) {
    int worst = kExitDone;
    std::size_t verifiedImages = 0;
    const DatRom* onlyRom = nullptr;
    for (const ScannedImage& image : images) {
      const std::string label = ImageLabel(file, path, image);
      ctx.host.currentFile = label;
      if (!image.error.empty() || !image.IsImage() || !image.hashes) {
        ctx.host.Print(!image.error.empty() ? image.error : "not a cartridge image");
        worst = WorseExit(worst, kExitFailed);
        continue;
      }
      const DatMatch match = MatchImage(dat, image.imageLength, [&](ByteOrder o) {
        return &image.hashes->InOrder(o);
      });
      std::string result;
      switch (match.verdict) {
        case DatVerdict::Verified:
          result = "verified: " + match.rom->name;
          if (match.order != ByteOrder::Z64)
            result += std::string(" (the set keeps its images in ") +
                      std::string(ByteOrderName(match.order)) + " order)";
          ++verifiedImages;
          onlyRom = match.rom;
          break;
        case DatVerdict::BadDump:
          result = "bad dump: the size of " + match.rom->name + " matches but the hashes do not";
          break;
        case DatVerdict::NotInDatabase: result = "not in the database"; break;
      }
      if (match.verdict != DatVerdict::Verified) worst = WorseExit(worst, kExitFailed);
      if (json) {
        const char* verdict = match.verdict == DatVerdict::Verified ? "verified"
                              : match.verdict == DatVerdict::BadDump ? "bad dump"
                                                                     : "not in the database";
        std::printf("{\"Path\":%s,\"Result\":\"%s\",\"Name\":%s,\"Game\":%s,\"SetByteOrder\":%s}\n",
                    JsonString(label).c_str(), verdict,
                    JsonString(match.rom ? match.rom->name : "").c_str(),
                    JsonString(match.rom ? match.rom->game : "").c_str(),
                    JsonString(match.verdict == DatVerdict::Verified
                                   ? std::string(ByteOrderName(match.order))
                                   : std::string())
                        .c_str());
      } else {
        std::printf("%s: %s\n", EscapeControls(label).c_str(), EscapeControls(result).c_str());
      }
      std::fflush(stdout);
    }
    if (rename && verifiedImages > 0) {
      ctx.host.currentFile = file;
      if (images.size() != 1) {
        ctx.host.Print("not renamed: the archive holds more than one file");
        worst = WorseExit(worst, kExitFailed);
      } else if (!RenameVerified(ctx, path, onlyRom->name, json)) {
        worst = WorseExit(worst, kExitFailed);
      }
    }
    return worst;
  });
}

Registrar reg{{"verify", "check each image against a dump database (DAT file)",
               "verify --dat DATFILE [--rename] [--json] FILE...",
               "Hashes each image FILE and looks it up in DATFILE, a No-Intro or clrmamepro XML\n"
               "DAT. Says per image 'verified: NAME', 'not in the database' or 'bad dump: the\n"
               "size of NAME matches but the hashes do not'. A set that keeps its images in\n"
               "another byte order is matched too, and the result names that order. Images\n"
               "inside a .zip, .7z or .gz file are read from it directly.\n"
               "  --rename   rename each verified file to the database's name, keeping the\n"
               "             file's own extension; an existing file is never replaced\n"
               "  --json     one JSON object per line per image, for scripts\n"
               "Exit status 0 when every image verified, 1 otherwise.",
               12, Run}};

}  // namespace
}  // namespace corvane::cli
