#include "core/Path.h"

namespace corvane {

namespace {
// Index just past the last separator (0 when there is none).
std::size_t NameStart(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

std::string FileNameOf(const std::string& path) { return path.substr(NameStart(path)); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t start = NameStart(path);
  if (start == 0) return ".";
  if (start == 1) return "/";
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
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace corvane
