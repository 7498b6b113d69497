// The persistent hash cache: what one read of a file found (each image's digests in the
// orders the databases use, its header fields), kept in SQLite under the file's identity, so
// that a collection checked again reads only what changed. Nothing of SQLite shows here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Collection.h"

namespace corvane::catalog {

// A file as the cache knows it: any change of these is a different file.
struct FileKey {
  std::string path;  // absolute
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtimeNs = 0, ctimeNs = 0;
};

// $XDG_CACHE_HOME/corvane/hashes.sqlite, or ~/.cache/corvane/hashes.sqlite; "" when neither
// can be named.
std::string DefaultCachePath();

class HashCache {
 public:
  HashCache();
  ~HashCache();
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  // Opens (or creates, its folder too) the cache at `path`. A file that is damaged or not a
  // cache of ours is replaced by an empty one and *note says so ("the hash cache PATH was
  // damaged or not ours; it was made anew"). false when no cache can be used (*note says why);
  // the run then goes on without one.
  bool Open(const std::string& path, std::string* note);
  bool IsOpen() const;

  // What the cache holds for `key`; nullopt when nothing (or the file changed). A row whose
  // own check fails is taken as not there.
  std::optional<std::vector<ImageRecord>> Find(const FileKey& key);
  // Keeps `images` for `key`, replacing what the cache held for that path. Records with an
  // error are never kept (a read may fail for a passing reason).
  void Store(const FileKey& key, const std::vector<ImageRecord>& images);

 private:
  bool Prepare();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
};

}  // namespace corvane::catalog
