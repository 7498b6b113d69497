// The per-user settings file without Qt, for the console tool on Linux: the same file and the
// same text format as the desktop's QSettings store (~/.config/PELTRIX/Corvane.conf, INI), so
// both programs share one set of values. Lines it does not change are kept as they are.
#pragma once

#include <string>
#include <vector>

#include "core/Settings.h"

namespace corvane {

class IniSettingsStore : public SettingsStore {
 public:
  // Reads `path` now; a missing or unreadable file holds no values.
  explicit IniSettingsStore(std::string path = DefaultPath());

  // $XDG_CONFIG_HOME/PELTRIX/Corvane.conf, else ~/.config/PELTRIX/Corvane.conf.
  static std::string DefaultPath();
  const std::string& Location() const { return path_; }

  int GetInt(const std::string& section, const std::string& name, int def) override;
  std::string GetString(const std::string& section, const std::string& name,
                        const std::string& def) override;
  // Each write updates the file at once, replacing it whole (a new file renamed over the old),
  // so that a crash leaves either the old values or the new ones. A write that fails leaves the
  // file as it was and says why through ok() and LastError().
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteString(const std::string& section, const std::string& name,
                   const std::string& value) override;

  // Whether the last write reached the file; LastError() is its cause ("Permission denied"),
  // "" after a write that did.
  bool ok() const { return error_.empty(); }
  const std::string& LastError() const { return error_; }

  // The text forms QSettings reads and writes, exposed for tests.
  static std::string EscapeValue(const std::string& utf8);
  static std::string UnescapeValue(const std::string& raw);

 private:
  struct Line {
    std::string text;     // as in the file
    std::string section;  // the section it belongs to
    std::string key;      // empty for section headers, comments and blank lines
    std::string end = "\n";  // its line ending, written back as it was read
  };
  const Line* Find(const std::string& section, const std::string& key) const;
  void Set(const std::string& section, const std::string& key, const std::string& raw);
  void Save();

  std::string path_;
  std::vector<Line> lines_;
  bool bom_ = false;  // the file began with a UTF-8 byte-order mark, which is written back
  std::string error_;
};

}  // namespace corvane
