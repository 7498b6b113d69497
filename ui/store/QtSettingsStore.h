// The real per-user store: QSettings in the native format, user scope, organisation PELTRIX,
// application Corvane (the registry on Windows, ~/.config/PELTRIX/Corvane.conf on Linux).
#pragma once

#include <memory>
#include <string>

#include "core/Settings.h"

namespace corvane {

class QtSettingsStore : public SettingsStore {
 public:
  QtSettingsStore();
  ~QtSettingsStore() override;

  int GetInt(const std::string& section, const std::string& name, int def) override;
  std::string GetString(const std::string& section, const std::string& name,
                        const std::string& def) override;
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteString(const std::string& section, const std::string& name,
                   const std::string& value) override;
  // Writes pending values to disk now (they are written on destruction too).
  void Sync();
  // Where the values live (a file path on Linux).
  std::string Location() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
