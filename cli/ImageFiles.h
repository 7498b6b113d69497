// The file loop of the commands that read images without changing them (hash, verify): each
// FILE selected in turn and scanned, an archive's images one by one.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "ops/Archive.h"
#include "ops/ImageSource.h"

namespace corvane::cli {

// The name of `image` as the user gave its file, with the archive member behind it.
inline std::string ImageLabel(const std::string& file, const std::string& path,
                              const ScannedImage& image) {
  return file + image.label.substr(std::min(image.label.size(), path.size()));
}

// Runs `each(file, path, images)` for every FILE that can be selected and read; it returns that
// file's exit status. Ctrl+C stops the image being read within a block ("stopped") and skips
// the files not yet begun. Returns the worst status.
using ScannedFileFn = std::function<int(const std::string& file, const std::string& path,
                                        const std::vector<ScannedImage>& images)>;
inline int ScanEachFile(Context& ctx, const std::vector<std::string>& files,
                        const ScanRequest& request, const ScannedFileFn& each) {
  int worst = kExitDone;
  ScanRequest polled = request;
  if (!polled.cancelled) polled.cancelled = [] { return ConsoleHost::Interrupted(); };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    if (ConsoleHost::Interrupted()) {
      worst = WorseExit(worst, SkipTheRest(ctx, files, i));
      break;
    }
    if (!SelectFile(ctx, file)) {
      worst = WorseExit(worst, kExitFailed);
      continue;
    }
    const std::string path = ctx.view.SelectedPath();
    if (ctx.view.kind() == ImageKind::Invalid && LooksLikeArchive(path) && !ArchivesAvailable()) {
      ctx.host.Print("not available in this build: needs libarchive");
      worst = WorseExit(worst, kExitFailed);
      continue;
    }
    worst = WorseExit(worst, each(file, path, ScanImages(path, polled)));
  }
  ctx.host.currentFile.clear();
  return worst;
}

}  // namespace corvane::cli
