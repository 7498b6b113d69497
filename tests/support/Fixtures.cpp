#include "tests/support/Fixtures.h"

#ifndef _WIN32
#include "tests/support/RunProcess.h"
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace corvane::test {

namespace fs = std::filesystem;

std::string Crc32Hex(const Bytes& b) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx",
                static_cast<unsigned long>(crc32(crc32(0, Z_NULL, 0), b.data(),
                                                 static_cast<uInt>(b.size()))));
  return text;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen() >> 24);
  return out;
}

Bytes SwapPairs(Bytes data) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  return data;
}

Bytes MakeIntelImage(std::size_t size, const HeaderFields& f, std::uint32_t seed) {
  Bytes image = RandomBytes(size, seed);
  Bytes header(64, 0);
  header[0] = 0x80;
  header[1] = 0x37;
  header[2] = 0x12;
  header[3] = 0x40;
  std::string title = f.title;
  title.resize(20, ' ');
  for (int i = 0; i < 20; ++i) header[32 + i] = static_cast<std::uint8_t>(title[i]);
  header[59] = static_cast<std::uint8_t>(f.maker);
  header[60] = f.id.size() > 0 ? static_cast<std::uint8_t>(f.id[0]) : 0;
  header[61] = f.id.size() > 1 ? static_cast<std::uint8_t>(f.id[1]) : 0;
  header[62] = static_cast<std::uint8_t>(f.territory);
  for (std::size_t i = 0; i < header.size() && i < image.size(); ++i) image[i] = header[i];
  return image;
}

Bytes MakeV64Image(std::size_t size, const HeaderFields& fields, std::uint32_t seed) {
  return SwapPairs(MakeIntelImage(size, fields, seed));
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
#ifdef _WIN32
  std::string pattern;
  for (unsigned n = ::GetTickCount();; ++n) {
    pattern = (fs::temp_directory_path() /
               ("corvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(n)))
                  .string();
    if (fs::create_directory(pattern)) break;
  }
#else
  std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
#endif
  // Resolve links so that paths compare equal to what the process's cwd reports.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only entries made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& data) const {
  fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  WriteFileBytes(p.string(), data);
  return p.string();
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  return Write(name, Bytes(text.begin(), text.end()));
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

void RunWithoutPrivileges(const std::function<void()>& body) {
#ifdef _WIN32
  body();  // the tests run as an ordinary user there
#else
  if (::geteuid() != 0) {
    body();
    return;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(2);
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const int code = WaitForExit(pid, kProcessBoundSeconds, "the run as the user nobody");
  ASSERT_GE(code, 0);
  ASSERT_LT(code, 128) << "the unprivileged run ended by signal " << code - 128;
  EXPECT_NE(code, 2) << "could not drop to the user nobody";
  EXPECT_EQ(code, 0) << "the unprivileged run failed (see its output above)";
#endif
}

void OpenToEveryone(const fs::path& dir) {
  fs::permissions(dir, fs::perms::all, fs::perm_options::add);
}

std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvane::test
