// Verified files copied (or moved) into a folder under their database names, in the order the
// set keeps (or one asked for), never replacing a file there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/Collection.h"

namespace corvane::catalog {

struct SortOptions {
  std::string dir;                  // the folder sorted into (it must exist)
  bool move = false;                // the source is deleted once its copy is checked on disk
  std::optional<ByteOrder> order;   // the order to write; unset: the order the set keeps
  FileSystem* files = nullptr;      // the system's when null
};

struct SortStep {
  const Entry* entry = nullptr;
  std::string to;   // the path written ("" when nothing was)
  std::string why;  // "" when done; else why not ("a file of that name exists; it was not
                    // replaced", "inside an archive", ...)
};

// Sorts every verified entry of `result` (duplicates and the rest are left where they are).
// Each copy is written to a new temporary in the folder, forced to disk, read back and checked
// against the digest the database gives, and only then given its name (never over an existing
// file); a move deletes the source after that, under the source's lock.
std::vector<SortStep> SortVerified(const Result& result, const SortOptions& options);

}  // namespace corvane::catalog
