// Archives that expand far beyond their size, built in memory in a blink: the deflate stream of a
// run of zeros is one compressed mebibyte repeated, so a member of gigabytes costs megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"

namespace corvane::test {

struct ZipMember {
  std::string name;
  Bytes head;                  // the member's first bytes
  std::uint64_t zeros = 0;     // then this many zero bytes
  std::int64_t declared = -1;  // the size its headers give (-1: the true one); below 4 GiB
};

// A zip file (deflate, no zip64) of `members`, with local headers and a central directory.
Bytes ZipOf(const std::vector<ZipMember>& members);
// A gzip file of `head` then `zeros` zero bytes.
Bytes GzipOf(const Bytes& head, std::uint64_t zeros);

}  // namespace corvane::test
