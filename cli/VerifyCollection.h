// verify over folders and collections: the catalog's check, its lines on the console, and the
// report, fixdat and renames it asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "ops/DatFile.h"

namespace corvane::cli {

struct CollectionRequest {
  std::vector<std::string> paths;  // as given
  bool recursive = false, follow = false, missing = false, noCache = false, rename = false;
  bool json = false;
  std::string report, fixdat;  // as given; "" for none
  std::string sortDir;         // as given; "" for none
  bool move = false;
  std::optional<ByteOrder> order;  // --order
};

// Checks the collection; the exit status (0: every image verified, 1: anything else, 3: stopped
// by Ctrl+C).
int RunCollection(Context& ctx, const DatFile& dat, const CollectionRequest& request);

}  // namespace corvane::cli
