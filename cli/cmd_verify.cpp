// corvane-cli verify: checks each image against a dump database (No-Intro / clrmamepro DAT).
#include <cstdio>
#include <filesystem>

#include "cli/Cli.h"
#include "cli/CliText.h"
#include "core/ByteOrder.h"
#include "cli/ScanOutput.h"
#include "ops/DatFile.h"
#include "ops/Hashes.h"
#include "ops/ScanCommands.h"
#ifdef CORVANE_WITH_CATALOG
#include "cli/VerifyCollection.h"
#endif

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

class VerifyPrinter : public ConsoleScanSink<VerifySink> {
 public:
  VerifyPrinter(CommandContext& command, bool json) : ConsoleScanSink(command), json_(json) {}

  void Matched(const std::string& member, const ScannedImage&, const DatMatch& match) override {
    const std::string label = file_ + member;
    std::string result;
    switch (match.verdict) {
      case DatVerdict::Verified:
        result = "verified: " + match.rom->name;
        if (match.order != ByteOrder::Z64)
          result += std::string(" (the set keeps its images in ") +
                    std::string(ByteOrderName(match.order)) + " order)";
        if (match.rom->status == DatStatus::BadDump)
          result += " (the database lists it as a bad dump)";
        break;
      case DatVerdict::BadDump:
        result = "bad dump: the size of " + match.rom->name + " matches but the hashes do not";
        break;
      case DatVerdict::NotInDatabase: result = "not in the database"; break;
    }
    if (json_) {
      const char* verdict = match.verdict == DatVerdict::Verified ? "verified"
                            : match.verdict == DatVerdict::BadDump ? "bad dump"
                                                                   : "not in the database";
      PrintResult("{\"Path\":" + JsonString(label) + ",\"Result\":\"" + verdict +
                  "\",\"Name\":" + JsonString(match.rom ? match.rom->name : "") +
                  ",\"Game\":" + JsonString(match.rom ? match.rom->game : "") +
                  ",\"SetByteOrder\":" +
                  JsonString(match.verdict == DatVerdict::Verified
                                 ? std::string(ByteOrderName(match.order))
                                 : std::string()) +
                  "}");
    } else {
      PrintResult(EscapeControls(label) + ": " + EscapeControls(result));
    }
  }

  void Renamed(const std::string& newName) override {
    if (json_) {
      host_.Print("renamed to " + newName);  // standard output keeps one object per line
    } else {
      PrintResult(EscapeControls(file_) + ": renamed to " + EscapeControls(newName));
    }
  }

  void NotRenamed(const std::string& why) override { host_.Print(why); }

 private:
  bool json_;
};

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string datPath;
  bool missing = false;
  const bool given = TakeValueOption(args, "--dat", &datPath, &missing);
  const bool rename = TakeFlag(args, "--rename");
  const bool json = TakeFlag(args, "--json");
  // The collection checker's options.
  const bool recursive = TakeFlag(args, "--recursive");
  const bool follow = TakeFlag(args, "--follow");
  const bool listMissing = TakeFlag(args, "--missing");
  const bool noCache = TakeFlag(args, "--no-cache");
  std::string report, fixdat;
  bool reportMissing = false, fixdatMissing = false;
  const bool reportGiven = TakeValueOption(args, "--report", &report, &reportMissing);
  const bool fixdatGiven = TakeValueOption(args, "--fixdat", &fixdat, &fixdatMissing);
  std::string sortDir, orderName;
  bool sortMissing = false, orderMissing = false;
  const bool sortGiven = TakeValueOption(args, "--sort", &sortDir, &sortMissing);
  const bool orderGiven = TakeValueOption(args, "--order", &orderName, &orderMissing);
  const bool move = TakeFlag(args, "--move");
  if (missing || !given) return ctx.Usage("--dat DATFILE is required");
  if (reportMissing || (reportGiven && report.empty())) return ctx.Usage("--report takes FILE.csv or FILE.json");
  if (fixdatMissing || (fixdatGiven && fixdat.empty())) return ctx.Usage("--fixdat takes a FILE");
  if (sortMissing || (sortGiven && sortDir.empty())) return ctx.Usage("--sort takes a DIR");
  if ((move || orderGiven) && !sortGiven) return ctx.Usage("--move and --order go with --sort DIR");
  const std::optional<ByteOrder> order = orderGiven ? ByteOrderFromName(orderName) : std::nullopt;
  if (orderGiven && (orderMissing || !order))
    return ctx.Usage("--order takes v64, z64 or n64, not " + orderName);
  if (!TakeJobsOption(ctx, args)) return kExitUsage;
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
  if (!LoadDatFile(SystemFiles(), datFull, &dat, &why)) {
    std::fprintf(stderr, "corvane-cli: verify: %s: %s\n", EscapeControls(datPath).c_str(),
                 why.c_str());
    return kExitFailed;
  }
  bool collection =
      recursive || follow || listMissing || noCache || reportGiven || fixdatGiven || sortGiven;
  for (const std::string& operand : args) {
    std::error_code ec;
    collection = collection || fs::is_directory(fs::path(ctx.originalCwd) / operand, ec);
  }
  if (collection) {
#ifdef CORVANE_WITH_CATALOG
    CollectionRequest request;
    request.paths = args;
    request.recursive = recursive;
    request.follow = follow;
    request.missing = listMissing;
    request.noCache = noCache;
    request.rename = rename;
    request.json = json;
    request.report = report;
    request.fixdat = fixdat;
    request.sortDir = sortDir;
    request.move = move;
    request.order = order;
    return RunCollection(ctx, dat, request);
#else
    std::fprintf(stderr, "corvane-cli: verify: folders and collections: not available in this "
                         "build: needs SQLite\n");
    return kExitFailed;
#endif
  }
  ctx.outcomeLines = false;
  return ForEachFile(ctx, kCmdVerify, args, [&](CommandContext& command) {
    VerifyPrinter printer(command, json);
    return VerifyCommand(command, dat, rename, printer);
  });
}

Registrar reg{{"verify", "check each image against a dump database (DAT file)",
               "verify --dat DATFILE [--recursive] [--follow] [--missing] [--report FILE]\n"
               "       [--fixdat FILE] [--sort DIR [--move] [--order v64|z64|n64]] [--no-cache]\n"
               "       [--rename] [--json] [-j N] PATH...",
               "Hashes each image and looks it up in DATFILE, a No-Intro (Logiqx XML, BigEndian\n"
               "or ByteSwapped) or clrmamepro DAT. Says per image 'verified: NAME', 'not in the\n"
               "database', 'bad dump: the size of NAME matches but the hashes do not' or, for a\n"
               "second file of one entry, 'duplicate of FILE: NAME'. An image in any byte order\n"
               "matches either set, and the result names the order the set keeps. Images\n"
               "inside a .zip, .7z or .gz file are read from it directly. A PATH that is a\n"
               "folder is a collection: its files are checked on all cores, hashes kept in\n"
               "the cache ($XDG_CACHE_HOME/corvane/hashes.sqlite), and a line of totals ends.\n"
               "  --recursive     folders inside the folders too\n"
               "  --follow        follow symbolic links found in folders (loops are skipped)\n"
               "  --missing       list the database's games that no file matched\n"
               "  --report FILE   write a report, CSV or (FILE.json) JSON, one row per image\n"
               "  --fixdat FILE   write a DAT of the missing games\n"
               "  --sort DIR      copy each verified file into DIR under its database name, in\n"
               "                  the order the set keeps; a file there is never replaced\n"
               "  --move          with --sort: delete each source once its copy is checked\n"
               "  --order ORDER   with --sort: write v64, z64 or n64 order (and that extension)\n"
               "  --no-cache      neither read nor keep hashes in the cache\n"
               "  --rename        rename each verified file to the database's name, keeping the\n"
               "                  file's own extension; an existing file is never replaced\n"
               "  --json          one JSON object per line per image, for scripts\n"
               "  -j N            files read at once (default: one per core)\n"
               "Exit status 0 when every image verified, 1 otherwise, 3 when Ctrl+C stopped it.",
               12, Run}};

}  // namespace
}  // namespace corvane::cli
