#include "fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/FileIo.h"

namespace corvane::fuzz {

namespace {

std::string MakeScratchDir() {
  std::string base;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
    base = tmp;
  } else {
    struct stat st {};
    base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : "/tmp";
  }
  std::string pattern = base + "/corvane-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a scratch folder under %s: %s\n", base.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  return pattern;
}

void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

}  // namespace

const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string* dir = [] {
    auto* made = new std::string(MakeScratchDir());
    std::atexit(RemoveScratchDir);
    return made;
  }();
  return *dir;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FileSystem& fs = SystemFiles();
  const int fd = CreateForWrite(fs, path, 0600);
  if (fd < 0) CheckFailed(("create " + path + ": " + ErrorText(errno)).c_str(), __FILE__, __LINE__);
  const bool ok = WriteFully(fs, fd, data, size);
  const int err = errno;
  fs.Close(fd);
  if (!ok) CheckFailed(("write " + path + ": " + ErrorText(err)).c_str(), __FILE__, __LINE__);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  ReadOnlyFile file;
  if (!file.Open(path)) CheckFailed(("open " + path).c_str(), __FILE__, __LINE__);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size())
    CheckFailed(("read " + path).c_str(), __FILE__, __LINE__);
  return bytes;
}

void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace corvane::fuzz
