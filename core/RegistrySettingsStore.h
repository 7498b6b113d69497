// The per-user settings on Windows without Qt, for the console tool: the very registry values
// the desktop program's QSettings(NativeFormat, UserScope, "PELTRIX", "Corvane") keeps, under
// HKEY_CURRENT_USER\Software\PELTRIX\Corvane with each section as a subkey. Integers are
// REG_DWORD and text REG_SZ, as QSettings writes them; what QSettings reads back is read
// here too (a number stored as text, a text that begins with "@" written as "@@").
#pragma once
#ifdef _WIN32

#include <string>

#include "core/Settings.h"

namespace corvane {

class RegistrySettingsStore : public SettingsStore {
 public:
  // `key` below HKEY_CURRENT_USER; tests give one of their own.
  explicit RegistrySettingsStore(std::string key = DefaultKey());

  static std::string DefaultKey() { return "Software\\PELTRIX\\Corvane"; }
  // "HKEY_CURRENT_USER\Software\PELTRIX\Corvane", for messages.
  std::string Location() const { return "HKEY_CURRENT_USER\\" + key_; }

  int GetInt(const std::string& section, const std::string& name, int def) override;
  std::string GetString(const std::string& section, const std::string& name,
                        const std::string& def) override;
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteString(const std::string& section, const std::string& name,
                   const std::string& value) override;

  // Whether the last write reached the registry; LastError() is its cause, "" after one that did.
  bool ok() const { return error_.empty(); }
  const std::string& LastError() const { return error_; }

 private:
  std::string SubKey(const std::string& section) const;
  std::string key_;
  std::string error_;
};

}  // namespace corvane

#endif
