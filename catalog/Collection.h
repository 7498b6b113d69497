// Whole collections checked against a dump database: folders walked, every image and archive
// member hashed on all cores (or taken from the hash cache), each told verified, bad dump, not
// in the database or a duplicate, and the database's games that no file matched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/CommandContext.h"
#include "core/FileIo.h"
#include "core/ImageInfo.h"
#include "ops/BootChecksum.h"
#include "ops/DatFile.h"
#include "ops/Hashes.h"

namespace corvane::catalog {

// What is known of one image (a file, or a member of an archive), read now or from the cache.
struct ImageRecord {
  std::string member;  // "" for the file itself, ":MEMBER" inside an archive
  ImageKind kind = ImageKind::Invalid;
  bool compressed = false;
  ByteOrder order = ByteOrder::Z64;  // as stored
  std::uint64_t length = 0;          // of the image (a PX file: decoded)
  bool hashed = false;               // stored and z64 are set
  bool hasV64 = false;               // v64 is set too (hashed for sets kept in that order)
  Digests stored, z64, v64;
  std::string title, cartridgeId;  // header bytes (Latin-1)
  BootChip chip = BootChip::Unknown;
  int checksumValid = -1;  // the boot checksum pair: 1 valid, 0 not, -1 not known (too short)
  std::string error;  // why it could not be read to its end ("" when it was)
};

enum class Status {
  Verified,
  BadDump,     // the size matches a database entry, the hashes do not
  NotInDat,
  Duplicate,   // verified, but an earlier file already is that entry
  NotAnImage,
  Unreadable,  // cannot be opened or read, or damaged
};

// "verified", "bad dump", "not in the database", "duplicate", "not an image", "unreadable".
const char* StatusName(Status status);

struct Entry {
  std::string file;   // the file on disk, as the walk reached it (the PATH given + the rest)
  std::string label;  // file + member
  ImageRecord image;
  Status status = Status::NotInDat;
  const DatRom* rom = nullptr;        // Verified, Duplicate: matched; BadDump: same size
  ByteOrder setOrder = ByteOrder::Z64;  // Verified, Duplicate: the order the set keeps
  std::string duplicateOf;            // Duplicate: the label of the first file of that entry
  bool fromCache = false;
};

struct Progress {
  std::size_t filesDone = 0, files = 0;
  std::uint64_t bytesRead = 0;  // stored bytes read from disk (cached files read none)
  double seconds = 0;
};

struct Options {
  bool recursive = false;  // folders below the folders given
  bool follow = false;     // symbolic links followed (loops told once and not entered)
  unsigned jobs = 1;       // files read at once
  // The hash cache file ("" for none).
  std::string cachePath;
  // Asked often, from the workers too; true stops the run at once (the result is then
  // incomplete).
  std::function<bool()> stopRequested;
  // Called on the calling thread about ten times a second while the workers read, and once at
  // the end: the place to show progress and let a window's events run. false stops the run.
  std::function<bool(const Progress&)> tick;
  // The file system image data is read through.
  FileSystem* files = nullptr;
};

struct Result {
  std::vector<Entry> entries;        // in path order
  std::vector<std::string> notes;    // "PATH: why" for folders and links not walked
  bool walkFailed = false;           // a folder or a file could not be reached (not a link left
                                     // alone as asked, nor a loop)
  std::vector<std::size_t> missing;  // indexes of dat.games no file matched (not the nodump ones)
  std::string cacheNote;             // said once: a damaged or foreign cache made anew
  bool complete = true;              // false when stopped before every file was read
  std::size_t files = 0;             // files reached by the walk
};

// Every regular file under `paths` (folders walked as `options` say, in name order), and the
// notes for what was not walked: "PATH: symbolic link, not followed (give --follow)", "PATH:
// symbolic link loop, not entered", "PATH: cannot be read: permission denied".
std::vector<std::string> WalkPaths(const std::vector<std::string>& paths, const Options& options,
                                   std::vector<std::string>* notes, bool* failed = nullptr);

// Checks the files under `paths` against `dat`.
Result CheckCollection(const DatFile& dat, const std::vector<std::string>& paths,
                       const Options& options);

// "12/200 files, 845 MiB/s".
std::string ProgressText(const Progress& progress);

// The check as a command for either shell: the context's file system, progress as the status
// text of pane 0 with the host's events let run, the host's Ctrl+C or stop request as Cancel
// (unless `options` brings its own tick and stop). Done when every image verified; Failed when
// any did not or a folder could not be read; Cancelled when stopped (the result then says it
// is incomplete).
Outcome CheckCollectionCommand(CommandContext& ctx, const DatFile& dat,
                               const std::vector<std::string>& paths, Options options,
                               Result* result);

}  // namespace corvane::catalog
