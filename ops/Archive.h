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

// false in a build without libarchive: archives are then not opened ("not available in this
// build: needs libarchive").
bool ArchivesAvailable();

// true when the file's first bytes are those of a zip, 7z or gzip file (by content, not name).
// `fs`: the file system the file is read through (the system's when null).
bool LooksLikeArchive(const std::string& path, FileSystem* fs = nullptr);

// Streams one member: calls `sink` with its bytes. false with `why` set when the data is damaged
// or cannot be read (the sink may have seen part of it).
using MemberReader = std::function<bool(const ChunkSink& sink, std::string* why)>;
// Called for each regular member in archive order, with its name (for a .gz file: the name in
// its header, else the archive's name without ".gz"). Return false to stop.
using MemberVisitor = std::function<bool(const std::string& member, const MemberReader& read)>;

// Visits the members of the archive at `path`. Returns false with `why` set when the archive
// cannot be opened or its directory is damaged; members visited before that stay visited.
bool ForEachArchiveMember(const std::string& path, const MemberVisitor& visit, std::string* why);
// The same, the archive read through `fs` (opened once, read with ReadAt).
bool ForEachArchiveMember(FileSystem& fs, const std::string& path, const MemberVisitor& visit,
                          std::string* why);

}  // namespace corvane
