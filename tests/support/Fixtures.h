// Fixture builders: small images and directory trees made in the test, never shipped binaries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

using Bytes = std::vector<std::uint8_t>;

// Header fields in the cartridge's own reading order; the builders lay them out per byte order.
struct HeaderFields {
  std::string title = "TEST IMAGE";  // up to 20 characters, padded with spaces
  char maker = 'N';
  std::string id = "TE";
  char territory = 'E';
};

// A V64-order image of `size` bytes: 37 80 40 12, the fields swapped in pairs, and the rest
// filled with a repeatable pattern from `seed` (every pair swapped like the header).
Bytes MakeV64Image(std::size_t size, const HeaderFields& fields = {}, std::uint32_t seed = 1);
// The same image in Intel byte order (80 37 12 40, no pair swapped).
Bytes MakeIntelImage(std::size_t size, const HeaderFields& fields = {}, std::uint32_t seed = 1);
// Swaps every byte pair (a final odd byte stays).
Bytes SwapPairs(Bytes data);
// Pseudo-random bytes, repeatable from `seed`.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
// zlib's CRC32 of `b` as eight lower-case hex digits.
std::string Crc32Hex(const Bytes& b);

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `data` to `name` inside the directory (parents created); returns the full path.
  std::string Write(const std::string& name, const Bytes& data) const;
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);

// Sets the process's current directory for a scope and restores it afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

// Runs `body` as an ordinary user. Root may write read-only files, so a test of what a
// read-only file refuses forks, drops to the user "nobody" (65534) in the child and runs `body`
// there; the child's failures fail the test. Anyone else runs `body` directly. Files `body`
// needs must be reachable by that user (see OpenToEveryone).
void RunWithoutPrivileges(const std::function<void()>& body);
// Lets every user enter and write `dir` (for RunWithoutPrivileges).
void OpenToEveryone(const std::filesystem::path& dir);

// Names of the regular files and directories in `dir`, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

}  // namespace corvane::test
