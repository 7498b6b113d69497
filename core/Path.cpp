#include "core/Path.h"

namespace corvane {

namespace {
#ifdef _WIN32
// Windows takes both separators, and a drive's "C:" ends a name as a separator would.
constexpr const char* kSeparators = "\\/:";
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
#endif

// Index just past the last separator (0 when there is none).
std::size_t NameStart(const std::string& path) {
  std::size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? 0 : slash + 1;
}

// Length of the root the path begins with: "/" (1), and on Windows "C:\" (3), "C:" (2) or "\" (1).
std::size_t RootLength(const std::string& path) {
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
#endif
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}
}  // namespace

std::string FileNameOf(const std::string& path) { return path.substr(NameStart(path)); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t start = NameStart(path);
  if (start == 0) return ".";
  const std::size_t root = RootLength(path);
  if (start <= root) return path.substr(0, root);
  return path.substr(0, start - 1);
}

std::string ExtensionOf(const std::string& path) {
  const std::string name = FileNameOf(path);
  std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  const std::size_t start = NameStart(path);
  std::string name = path.substr(start);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return path.substr(0, start) + name + "." + extension;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
#ifdef _WIN32
  if (dir.size() == 2 && dir[1] == ':') return dir + name;  // "C:" + "GAME": the drive's folder
#endif
  return IsSeparator(dir.back()) ? dir + name : dir + kSeparator + name;
}

}  // namespace corvane
