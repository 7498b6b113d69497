#include "core/RegistrySettingsStore.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/FileIo.h"
#include "core/WinText.h"

namespace corvane {

namespace {

// One value as stored: its registry type and bytes; false when absent.
bool ReadValue(const std::string& key, const std::string& name, DWORD* type,
               std::vector<BYTE>* data) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(key).c_str(), 0, KEY_QUERY_VALUE, &h) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring wname = WideFromUtf8(name);
  DWORD size = 0;
  LONG r = ::RegQueryValueExW(h, wname.c_str(), nullptr, type, nullptr, &size);
  if (r == ERROR_SUCCESS) {
    data->resize(size);
    r = ::RegQueryValueExW(h, wname.c_str(), nullptr, type, data->data(), &size);
    data->resize(size);
  }
  ::RegCloseKey(h);
  return r == ERROR_SUCCESS;
}

std::wstring WideOf(const std::vector<BYTE>& data) {
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// QSettings' text form of a string: one that begins with "@" is stored as "@@...", and
// "@Invalid()" stands for no value.
std::string FromStoredText(const std::string& text, bool* isValue) {
  *isValue = true;
  if (text.rfind("@@", 0) == 0) return text.substr(1);
  if (text == "@Invalid()") *isValue = false;
  return text;
}

// An integer as QString::toInt(&ok, 0) reads one: optional sign, 0x for hex, a leading 0 for
// octal, spaces around it; false when that is not all there is.
bool ParseInt(std::string text, int* value) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text.erase(0, start);
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::string key) : key_(std::move(key)) {}

std::string RegistrySettingsStore::SubKey(const std::string& section) const {
  return section.empty() ? key_ : key_ + "\\" + section;
}

int RegistrySettingsStore::GetInt(const std::string& section, const std::string& name, int def) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadValue(SubKey(section), name, &type, &data)) return def;
  switch (type) {
    case REG_DWORD:
      if (data.size() < 4) return def;
      return static_cast<int>(*reinterpret_cast<const DWORD*>(data.data()));
    case REG_QWORD: {
      if (data.size() < 8) return def;
      const long long v = *reinterpret_cast<const long long*>(data.data());
      return v < INT32_MIN || v > INT32_MAX ? def : static_cast<int>(v);
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
      bool isValue = false;
      int value = def;
      const std::string text = FromStoredText(Utf8FromWide(WideOf(data)), &isValue);
      return isValue && ParseInt(text, &value) ? value : def;
    }
    default: return def;
  }
}

std::string RegistrySettingsStore::GetString(const std::string& section, const std::string& name,
                                             const std::string& def) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadValue(SubKey(section), name, &type, &data)) return def;
  switch (type) {
    case REG_DWORD:
      return data.size() < 4 ? def
                             : std::to_string(static_cast<int>(*reinterpret_cast<const DWORD*>(data.data())));
    case REG_QWORD:
      return data.size() < 8 ? def : std::to_string(*reinterpret_cast<const long long*>(data.data()));
    case REG_SZ:
    case REG_EXPAND_SZ: {
      bool isValue = false;
      std::string text = FromStoredText(Utf8FromWide(WideOf(data)), &isValue);
      return isValue ? text : def;
    }
    default: return def;
  }
}

namespace {
LONG WriteValue(const std::string& key, const std::string& name, DWORD type, const void* data,
                DWORD size) {
  HKEY h = nullptr;
  LONG r = ::RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(key).c_str(), 0, nullptr, 0,
                             KEY_SET_VALUE, nullptr, &h, nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = ::RegSetValueExW(h, WideFromUtf8(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
  ::RegCloseKey(h);
  return r;
}
}  // namespace

void RegistrySettingsStore::WriteInt(const std::string& section, const std::string& name,
                                     int value) {
  const DWORD dword = static_cast<DWORD>(value);
  const LONG r = WriteValue(SubKey(section), name, REG_DWORD, &dword, sizeof dword);
  error_ = r == ERROR_SUCCESS ? "" : ErrorText(ErrnoFromWin32(static_cast<DWORD>(r)));
}

void RegistrySettingsStore::WriteString(const std::string& section, const std::string& name,
                                        const std::string& value) {
  const std::wstring text = WideFromUtf8(value.rfind('@', 0) == 0 ? "@" + value : value);
  const LONG r = WriteValue(SubKey(section), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  error_ = r == ERROR_SUCCESS ? "" : ErrorText(ErrnoFromWin32(static_cast<DWORD>(r)));
}

}  // namespace corvane
