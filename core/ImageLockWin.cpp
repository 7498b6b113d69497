// The image lock on Windows: a lock file opened with no sharing at all, in the user's own
// local application data, so a second run's open fails with a sharing violation; the system
// deletes it when the handle closes, whatever way the process ends.
#include <windows.h>

#include <io.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/FileIo.h"
#include "core/ImageLock.h"
#include "core/Path.h"
#include "core/WinText.h"

namespace corvane {

namespace {

std::wstring LockFolder(std::string* why) {
  wchar_t* base = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base) != S_OK) {
    if (base) ::CoTaskMemFree(base);
    *why = "no lock can be made: the local application data folder is not known";
    return L"";
  }
  std::wstring folder = std::wstring(base) + L"\\PELTRIX\\Corvane\\locks";
  ::CoTaskMemFree(base);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *why = "no lock can be made in " + Utf8FromWide(folder) + ": " + ec.message();
    return L"";
  }
  return folder;
}

// Names differ only in case on Windows, and links lead to their target: both give one lock.
std::wstring CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::u8path(path);
  std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  std::wstring text = ec ? p.wstring() : real.wstring();
  ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::uint64_t Fnv1a(const std::wstring& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (wchar_t c : text) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string BeingChangedText(const std::string& fileName) {
  return fileName + " is being changed by another Corvane run.";
}

ImageLock::~ImageLock() { Release(); }

void ImageLock::Release() {
  if (fd_ >= 0) ::_close(fd_);  // closing the handle ends the lock and deletes its file
  fd_ = -1;
}

namespace {
std::wstring LockPathFor(const std::string& path, std::string* why) {
  const std::wstring folder = LockFolder(why);
  if (folder.empty()) return L"";
  wchar_t name[40];
  std::swprintf(name, 40, L"image-%016llx.lock",
                static_cast<unsigned long long>(Fnv1a(CanonicalPath(path))));
  return folder + L"\\" + name;
}
}  // namespace

std::string LockFileFor(const std::string& path, std::string* why) {
  return Utf8FromWide(LockPathFor(path, why));
}

bool ImageLock::Acquire(const std::string& path, std::string* why) {
  Release();
  const std::wstring lockPath = LockPathFor(path, why);
  if (lockPath.empty()) return false;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  // Only a sharing violation is another run's lock. Access denied is a lock file we may not
  // open, or for a moment one whose run has just ended and whose file is being deleted.
  for (int attempt = 0; attempt < 20; ++attempt) {
    h = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (error != ERROR_ACCESS_DENIED) break;
    ::Sleep(10);
  }
  if (h == INVALID_HANDLE_VALUE) {
    *why = error == ERROR_SHARING_VIOLATION
               ? BeingChangedText(FileNameOf(path))
               : "no lock can be made for " + FileNameOf(path) + ": " +
                     PlainReason(ErrnoFromWin32(error));
    return false;
  }
  fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), O_RDWR);
  if (fd_ < 0) {
    ::CloseHandle(h);
    *why = "no lock can be made for " + FileNameOf(path) + ": too many open files";
    return false;
  }
  return true;
}

}  // namespace corvane
