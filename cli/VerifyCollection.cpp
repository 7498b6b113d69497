#include "cli/VerifyCollection.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>

#include "catalog/Collection.h"
#include "catalog/HashCache.h"
#include "catalog/Report.h"
#include "catalog/Sort.h"
#include "cli/CliText.h"
#include "ops/ScanCommands.h"

namespace corvane::cli {

namespace {

using catalog::Entry;
using catalog::Status;

// Paths are walked in full and shown as the user gave them.
struct Names {
  std::string cwd;  // with a trailing '/'
  std::string Full(const std::string& given) const {
    std::string full =
        std::filesystem::path(!given.empty() && given[0] == '/' ? given : cwd + given)
            .lexically_normal()
            .string();
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
  }
  std::string Shown(const std::string& full) const {
    return full.compare(0, cwd.size(), cwd) == 0 ? full.substr(cwd.size()) : full;
  }
};

std::string Verdict(const Entry& e) {
  std::string text;
  switch (e.status) {
    case Status::Verified:
    case Status::Duplicate:
      text = e.status == Status::Duplicate
                 ? "duplicate of " + e.duplicateOf + ": " + e.rom->name
                 : "verified: " + e.rom->name;
      if (e.setOrder != ByteOrder::Z64)
        text += std::string(" (the set keeps its images in ") +
                std::string(ByteOrderName(e.setOrder)) + " order)";
      if (e.rom->status == DatStatus::BadDump) text += " (the database lists it as a bad dump)";
      return text;
    case Status::BadDump:
      return "bad dump: the size of " + e.rom->name + " matches but the hashes do not";
    case Status::NotInDat: return "not in the database";
    case Status::NotAnImage: return "not a cartridge image";
    case Status::Unreadable: return e.image.error;
  }
  return "";
}

// Renames on the console: the file named as given.
class RenamePrinter : public VerifySink {
 public:
  RenamePrinter(ConsoleHost& host, std::string shown) : host_(host), shown_(std::move(shown)) {}
  void Problem(const std::string&, const std::string&) override {}
  void Matched(const std::string&, const ScannedImage&, const DatMatch&) override {}
  void Renamed(const std::string& newName) override {
    std::printf("%s: renamed to %s\n", EscapeControls(shown_).c_str(), EscapeControls(newName).c_str());
  }
  void NotRenamed(const std::string& why) override {
    host_.currentFile = shown_;
    host_.Print(why);
    host_.currentFile.clear();
  }

 private:
  ConsoleHost& host_;
  std::string shown_;
};

}  // namespace

int RunCollection(Context& ctx, const DatFile& dat, const CollectionRequest& request) {
  Names names{ctx.originalCwd.empty() || ctx.originalCwd.back() == '/' ? ctx.originalCwd
                                                                      : ctx.originalCwd + "/"};
  catalog::Options options;
  options.recursive = request.recursive;
  options.follow = request.follow;
  options.jobs = ctx.jobs != 0 ? ctx.jobs : MachineCores();
  if (!request.noCache) options.cachePath = catalog::DefaultCachePath();
  options.stopRequested = [] { return ConsoleHost::Interrupted(); };
  // Progress on a terminal only: a log keeps the results.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool drew = false;
  options.tick = [&](const catalog::Progress& p) {
    if (terminal) {
      std::fprintf(stderr, "\rverify: %s   ", catalog::ProgressText(p).c_str());
      std::fflush(stderr);
      drew = true;
    }
    return !ConsoleHost::Interrupted();
  };
  std::vector<std::string> full;
  for (const std::string& p : request.paths) full.push_back(names.Full(p));
  // The run on a context of its own, as the window will make it.
  CommandContext command(ctx.host, ctx.view.settings());
  catalog::Result result;
  catalog::CheckCollectionCommand(command, dat, full, options, &result);
  if (drew) std::fputs("\n", stderr);
  // From here on every file goes by the name the user gave it.
  for (Entry& e : result.entries) {
    e.label = names.Shown(e.label);
    e.duplicateOf = names.Shown(e.duplicateOf);
  }

  if (!result.cacheNote.empty())
    std::fprintf(stderr, "corvane-cli: verify: %s\n", EscapeControls(result.cacheNote).c_str());
  for (const std::string& note : result.notes)
    std::fprintf(stderr, "%s\n", EscapeControls(names.Shown(note)).c_str());

  int worst = kExitDone;
  std::map<Status, std::size_t> counts;
  for (const Entry& e : result.entries) {
    ++counts[e.status];
    const std::string& shown = e.label;
    if (e.status == Status::NotAnImage || e.status == Status::Unreadable) {
      std::fprintf(stderr, "%s: %s\n", EscapeControls(shown).c_str(),
                   EscapeControls(Verdict(e)).c_str());
    } else if (request.json) {
      const bool matched = e.status == Status::Verified || e.status == Status::Duplicate;
      std::printf("{\"Path\":%s,\"Result\":\"%s\",\"Name\":%s,\"Game\":%s,\"SetByteOrder\":%s,"
                  "\"DuplicateOf\":%s}\n",
                  JsonString(shown).c_str(), catalog::StatusName(e.status),
                  JsonString(e.rom ? e.rom->name : "").c_str(),
                  JsonString(e.rom ? e.rom->game : "").c_str(),
                  JsonString(matched ? std::string(ByteOrderName(e.setOrder)) : "").c_str(),
                  JsonString(e.duplicateOf).c_str());
    } else {
      std::printf("%s: %s\n", EscapeControls(shown).c_str(), EscapeControls(Verdict(e)).c_str());
    }
    if (e.status != Status::Verified && e.status != Status::Duplicate) worst = kExitFailed;
  }
  if (result.walkFailed) worst = WorseExit(worst, kExitFailed);
  if (request.missing)
    for (std::size_t g : result.missing)
      std::printf("missing: %s\n", EscapeControls(dat.games[g].name).c_str());
  std::fflush(stdout);

  // Renames: a file that is one verified image takes the database's name.
  if (request.rename) {
    std::map<std::string, std::vector<const Entry*>> byFile;
    for (const Entry& e : result.entries) byFile[e.file].push_back(&e);
    for (const auto& [file, entries] : byFile) {
      const Entry& e = *entries.front();
      if (entries.size() != 1 || e.status != Status::Verified) continue;
      RenamePrinter printer(ctx.host, names.Shown(file));
      if (!RenameVerified(SystemFiles(), file, e.rom->name, printer).IsDone()) worst = kExitFailed;
    }
  }

  if (!request.sortDir.empty()) {
    catalog::SortOptions sort;
    sort.dir = names.Full(request.sortDir);
    sort.move = request.move;
    sort.order = request.order;
    std::error_code ec;
    std::filesystem::create_directories(sort.dir, ec);
    if (ec || !std::filesystem::is_directory(sort.dir, ec)) {
      std::fprintf(stderr, "corvane-cli: verify: %s: cannot be made a folder: %s\n",
                   EscapeControls(request.sortDir).c_str(), PlainReason(ec.value()).c_str());
      worst = WorseExit(worst, kExitFailed);
    } else {
      for (const catalog::SortStep& step : catalog::SortVerified(result, sort)) {
        if (step.why.empty()) {
          std::printf("%s: %s %s\n", EscapeControls(step.entry->label).c_str(),
                      request.move ? "moved to" : "copied to",
                      EscapeControls(names.Shown(step.to)).c_str());
        } else {
          std::fprintf(stderr, "%s: not sorted: %s\n", EscapeControls(step.entry->label).c_str(),
                       EscapeControls(step.why).c_str());
          worst = WorseExit(worst, kExitFailed);
        }
      }
      std::fflush(stdout);
    }
  }

  if (!request.report.empty()) {
    std::string why;
    const std::string text = catalog::ReportText(result, dat, catalog::ReportFormatFor(request.report));
    if (!catalog::WriteTextFile(SystemFiles(), names.Full(request.report), text, &why)) {
      std::fprintf(stderr, "corvane-cli: verify: %s: %s\n", EscapeControls(request.report).c_str(),
                   why.c_str());
      worst = WorseExit(worst, kExitFailed);
    }
  }
  if (!request.fixdat.empty()) {
    std::string why;
    if (!catalog::WriteTextFile(SystemFiles(), names.Full(request.fixdat),
                                catalog::FixdatText(result, dat), &why)) {
      std::fprintf(stderr, "corvane-cli: verify: %s: %s\n", EscapeControls(request.fixdat).c_str(),
                   why.c_str());
      worst = WorseExit(worst, kExitFailed);
    }
  }

  std::fprintf(stderr,
               "verify: %zu files: %zu verified, %zu bad dumps, %zu not in the database, "
               "%zu duplicates, %zu not images, %zu unreadable; %zu games missing\n",
               result.files, counts[Status::Verified], counts[Status::BadDump],
               counts[Status::NotInDat], counts[Status::Duplicate], counts[Status::NotAnImage],
               counts[Status::Unreadable], result.missing.size());
  if (!result.complete) {
    std::fprintf(stderr, "verify: stopped by Ctrl+C before every file was read%s\n",
                 request.report.empty() ? "" : "; the report is marked incomplete");
    worst = kExitCancelled;
  }
  return worst;
}

}  // namespace corvane::cli
