// Images inside .zip, .7z and .gz files, read straight from the archive (libarchive) without
// unpacking anything to disk. Nothing of libarchive shows in this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane {

class FileSystem;

// Receives bytes in order; false stops the reading (not an error).
using ChunkSink = std::function<bool(const std::uint8_t* data, std::size_t n)>;
// Asked before each block of a member is expanded; true stops the reading (Ctrl+C, Cancel).
using CancelCheck = std::function<bool()>;

// The most a member is expanded to, whatever its archive declares: sixteen times the largest
// cartridge (64 MiB), so no image is refused, and a bomb stops after a few seconds of work.
inline constexpr std::uint64_t kMaxArchiveMember = std::uint64_t{1} << 30;

// A member's read error when `cancelled` answered true.
inline constexpr const char* kArchiveCancelled = "cancelled";

// false in a build without libarchive: archives are then not opened ("not available in this
// build: needs libarchive").
bool ArchivesAvailable();

// true when the file's first bytes are those of a zip, 7z or gzip file (by content, not name).
// `fs`: the file system the file is read through (the system's when null).
bool LooksLikeArchive(const std::string& path, FileSystem* fs = nullptr);

// Streams one member: calls `sink` with its bytes, in blocks of at most 64 KiB. false with `why`
// set when
//   - the data is damaged or cannot be read (libarchive's words);
//   - the member declares more than the cap ("it is larger than 1 GiB (N bytes), the most read
//     from an archive"): nothing is read;
//   - its data runs past the size it declares ("it expands past the N bytes the archive
//     declares for it: the archive is damaged") or, declaring none, past the cap ("it expands
//     to more than 1 GiB, the most read from an archive");
//   - `cancelled` said so before a block ("stopped").
// The sink may have seen part of the member, never a byte past its bound. After the last three
// the walk ends: the archive's later members are not visited (reaching them could mean
// expanding the rest of this one).
using MemberReader = std::function<bool(const ChunkSink& sink, std::string* why)>;
// Called for each regular member in archive order, with its name (for a .gz file: the name in
// its header, else the archive's name without ".gz"). Return false to stop.
using MemberVisitor = std::function<bool(const std::string& member, const MemberReader& read)>;

// Visits the members of the archive at `path`, each expanded to at most `cap` bytes, asking
// `cancelled` (when set) before every block. Returns false with `why` set when the archive
// cannot be opened or its directory is damaged; members visited before that stay visited.
bool ForEachArchiveMember(const std::string& path, const MemberVisitor& visit, std::string* why,
                          const CancelCheck& cancelled = {},
                          std::uint64_t cap = kMaxArchiveMember);
// The same, the archive read through `fs` (opened once, read with ReadAt).
bool ForEachArchiveMember(FileSystem& fs, const std::string& path, const MemberVisitor& visit,
                          std::string* why, const CancelCheck& cancelled = {},
                          std::uint64_t cap = kMaxArchiveMember);

}  // namespace corvane
