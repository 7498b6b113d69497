// std::filesystem paths from our UTF-8 strings. On POSIX a path is its bytes. On Windows the
// standard library reads a narrow string in the ANSI code page, which would turn every name
// outside it into another one, so the text is handed over as UTF-8 (path::string() already
// gives UTF-8 back).
#pragma once

#include <filesystem>
#include <string>

namespace corvane {

inline std::filesystem::path FsPath(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

}  // namespace corvane
