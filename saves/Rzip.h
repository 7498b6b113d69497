// RetroArch's RZIP container, in which it keeps compressed save files (the "SaveRAM
// compression" option). Layout, all numbers least significant byte first:
//   offset 0   8 bytes  '#' 'R' 'Z' 'I' 'P' 'v' 0x01 '#'  (0x01: the format's version)
//   offset 8   4 bytes  uncompressed chunk size (RetroArch writes 131,072)
//   offset 12  8 bytes  total uncompressed size
//   offset 20  chunks:  4 bytes compressed size, then that many bytes: one whole zlib stream
//                       of chunk-size bytes (the last chunk: what is left)
// A file that does not start with the magic is plain data to RetroArch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "saves/SaveData.h"

namespace corvane::saves {

inline constexpr std::size_t kRzipHeaderSize = 20;
inline constexpr std::size_t kRzipChunkSize = 131072;
// Nothing this program reads unpacks to more: the combined file is 296,960 bytes.
inline constexpr std::size_t kRzipMaxSize = 1 << 20;

// Whether the first bytes are the RZIP magic of version 1.
bool IsRzip(const std::uint8_t* p, std::size_t n);

// Unpacks an RZIP file. false with *why set ("its chunk 2 is cut short", ...) when the header
// or a chunk is damaged, a chunk unpacks to other than its share, or the total size is 0 or
// above `maxSize`; *out is then empty. Bytes after the last chunk are ignored, as RetroArch
// ignores them.
bool RzipUnpack(const SaveBytes& in, SaveBytes* out, std::string* why,
                std::size_t maxSize = kRzipMaxSize);

// `data` in RZIP chunks of 131,072 bytes, each deflated at level 6 as RetroArch does.
SaveBytes RzipPack(const SaveBytes& data);

}  // namespace corvane::saves
