// The input is the settings file. Every value is read as the programs read it; then two values
// are written and must read back, through a fresh store, with the others unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/IniSettingsStore.h"
#include "core/Settings.h"
#include "fuzz/FuzzSupport.h"

namespace {

using corvane::IniSettingsStore;
using corvane::kSettingsSection;

struct Values {
  std::vector<int> ints;
  std::vector<std::string> texts;
  bool operator==(const Values&) const = default;
};

// Every Get* the programs make, plus the same names outside their section; the two values the
// target writes are left out.
Values ReadAll(IniSettingsStore& store) {
  Values v;
  for (const char* section : {kSettingsSection, "General"}) {
    for (const corvane::SettingName& s : corvane::SettingNames()) {
      const std::string name = s.name;
      if ((section == std::string(kSettingsSection) && name == "FinishedSound") ||
          (section == std::string(kSettingsSection) && name == "OutPort"))
        continue;
      v.ints.push_back(store.GetInt(section, name, -12345));
      v.texts.push_back(store.GetString(section, name, "<none>"));
    }
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = corvane::fuzz::ScratchPath("Corvane.conf");
  corvane::fuzz::WriteWholeFile(path, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The text forms on their own: any bytes escape and unescape to themselves.
  FUZZ_CHECK(IniSettingsStore::UnescapeValue(IniSettingsStore::EscapeValue(text)) == text);
  int parsed = 0;
  corvane::ParseStoredInt(text, &parsed);

  IniSettingsStore store(path);
  const corvane::Settings loaded = corvane::LoadSettings(store);
  FUZZ_CHECK(loaded.PortLabel == corvane::PortLabelFor(loaded.OutPort));
  for (const corvane::SettingName& s : corvane::SettingNames()) {
    std::string shown;
    FUZZ_CHECK(corvane::GetSettingText(loaded, s.name, &shown));
  }

  // One text and one number written, as the programs write them; the rest stays as it read.
  const std::string sound = text.substr(0, 64);
  const int port = static_cast<int>(size) - 7;
  const Values before = ReadAll(store);
  store.WriteString(kSettingsSection, "FinishedSound", sound);
  FUZZ_CHECK(store.ok());
  store.WriteInt(kSettingsSection, "OutPort", port);
  FUZZ_CHECK(store.ok());

  IniSettingsStore reread(path);
  FUZZ_CHECK(reread.GetString(kSettingsSection, "FinishedSound", "<none>") == sound);
  FUZZ_CHECK(reread.GetInt(kSettingsSection, "OutPort", -12345) == port);
  FUZZ_CHECK(ReadAll(reread) == before);
  return 0;
}
