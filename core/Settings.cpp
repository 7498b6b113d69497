#include "core/Settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace corvane {

namespace {

struct PortLine {
  int port;
  const char* label;
};
constexpr PortLine kPortLabels[] = {
    {888, "LPT1\tPort 0x378"},
    {632, "LPT2\tPort 0x278"},
    {956, "LPT3\tPort 0x3BC"},
    {444, "TEST\tPort 0x1BC"},
};


}  // namespace

bool ParseStoredInt(const std::string& text, int* value) {
  std::size_t a = text.find_first_not_of(" \t");
  std::size_t b = text.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  const std::string t = text.substr(a, b - a + 1);
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 0);
  if (errno != 0 || end == t.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

std::string DefaultDirDefault() {
#ifdef _WIN32
  return "C:\\";
#else
  const char* home = std::getenv("HOME");
  return (home && *home) ? home : "/";
#endif
}

std::string PortLabelFor(int outPort) {
  for (const auto& line : kPortLabels)
    if (line.port == outPort) return line.label;
  return "";
}

Settings LoadSettings(SettingsStore& store) {
  const Settings d;
  Settings s;
  const std::string sec = kSettingsSection;
  s.OutPort = store.GetInt(sec, "OutPort", d.OutPort);
  s.DefaultDir = store.GetString(sec, "DefaultDir", d.DefaultDir);
  s.CompressionLevel = store.GetInt(sec, "CompressionLevel", d.CompressionLevel);
  s.CreateBackups = store.GetInt(sec, "CreateBackups", d.CreateBackups);
  s.OnTheFly = store.GetInt(sec, "OnTheFly", d.OnTheFly);
  s.New_BIOS = store.GetInt(sec, "New_BIOS", d.New_BIOS);
  s.FinishedSound = store.GetString(sec, "FinishedSound", d.FinishedSound);
  s.BIOSCODE = store.GetInt(sec, "BIOSCODE", d.BIOSCODE);
  s.BridgeDevice = store.GetString(sec, "BridgeDevice", "");
  s.FlashCart = store.GetString(sec, "FlashCart", "");
  s.CartSaveType = store.GetString(sec, "CartSaveType", "");
  s.CartTv = store.GetString(sec, "CartTv", "");
  s.PortLabel = PortLabelFor(s.OutPort);
  return s;
}

void SaveSettings(SettingsStore& store, const Settings& s) {
  const std::string sec = kSettingsSection;
  store.WriteInt(sec, "OutPort", s.OutPort);
  store.WriteString(sec, "DefaultDir", s.DefaultDir);
  store.WriteInt(sec, "CompressionLevel", s.CompressionLevel);
  store.WriteInt(sec, "CreateBackups", s.CreateBackups);
  store.WriteInt(sec, "OnTheFly", s.OnTheFly);
  store.WriteInt(sec, "New_BIOS", s.New_BIOS);
  store.WriteString(sec, "FinishedSound", s.FinishedSound);
  store.WriteInt(sec, "BIOSCODE", s.BIOSCODE);
  const char* const kNone = "\n";  // no device has this name
  if (!s.BridgeDevice.empty() || store.GetString(sec, "BridgeDevice", kNone) != kNone)
    store.WriteString(sec, "BridgeDevice", s.BridgeDevice);
  // Likewise the flashcart's three: a store that never held a cart keeps its values as they were.
  const std::pair<const char*, const std::string*> cart[] = {
      {"FlashCart", &s.FlashCart}, {"CartSaveType", &s.CartSaveType}, {"CartTv", &s.CartTv}};
  for (const auto& [name, value] : cart)
    if (!value->empty() || store.GetString(sec, name, kNone) != kNone)
      store.WriteString(sec, name, *value);
}

std::string BridgePortLabel(const std::string& device) { return "Bridge\t" + device; }

const std::vector<SettingName>& SettingNames() {
  static const std::vector<SettingName> names = {
      {"OutPort", true},      {"DefaultDir", false}, {"CompressionLevel", true},
      {"CreateBackups", true}, {"OnTheFly", true},    {"New_BIOS", true},
      {"FinishedSound", false}, {"BIOSCODE", true},  {"BridgeDevice", false},
  };
  return names;
}

namespace {
// The field behind a name, for a const or a mutable record alike.
template <typename S>
auto* IntField(S& s, const std::string& name) {
  if (name == "OutPort") return &s.OutPort;
  if (name == "CompressionLevel") return &s.CompressionLevel;
  if (name == "CreateBackups") return &s.CreateBackups;
  if (name == "OnTheFly") return &s.OnTheFly;
  if (name == "New_BIOS") return &s.New_BIOS;
  if (name == "BIOSCODE") return &s.BIOSCODE;
  return static_cast<decltype(&s.OutPort)>(nullptr);
}
template <typename S>
auto* StringField(S& s, const std::string& name) {
  if (name == "DefaultDir") return &s.DefaultDir;
  if (name == "FinishedSound") return &s.FinishedSound;
  if (name == "BridgeDevice") return &s.BridgeDevice;
  return static_cast<decltype(&s.DefaultDir)>(nullptr);
}
}  // namespace

bool GetSettingText(const Settings& s, const std::string& name, std::string* text) {
  if (const int* i = IntField(s, name)) {
    *text = std::to_string(*i);
    return true;
  }
  if (const std::string* str = StringField(s, name)) {
    *text = *str;
    return true;
  }
  return false;
}

int SetSettingText(Settings& s, const std::string& name, const std::string& text) {
  if (int* i = IntField(s, name)) {
    int value = 0;
    if (!ParseStoredInt(text, &value)) return -2;
    *i = value;
    if (name == "OutPort") s.PortLabel = PortLabelFor(value);
    return 0;
  }
  if (std::string* str = StringField(s, name)) {
    *str = text;
    return 0;
  }
  return -1;
}

const char* RefusedSettingValue(const std::string& name, int value) {
  if (name == "CreateBackups" || name == "OnTheFly" || name == "New_BIOS")
    return value == 0 || value == 1 ? nullptr : kFlagValues;
  if (name == "CompressionLevel") return value >= 0 && value <= 9 ? nullptr : kLevelValues;
  // The link reaches the base and the two registers above it.
  if (name == "OutPort") return value >= 1 && value <= 0xFFFC ? nullptr : kPortValues;
  if (name == "BIOSCODE")
    return value >= BungBefore130 && value <= Spc64 ? nullptr : kBiosCodeValues;
  return nullptr;
}

const char* RefusedSettingText(const std::string& name, const std::string& text) {
  if (name != "BridgeDevice" || text.empty()) return nullptr;
  // A path that names a node: absolute, no folder part to climb out of, no control characters.
  bool fine = text[0] == '/' && text.back() != '/' && text.find("/../") == std::string::npos;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) fine = false;
  return fine ? nullptr : kDevicePathValues;
}

const MemorySettingsStore::Value* MemorySettingsStore::Find(const std::string& section,
                                                            const std::string& name) const {
  for (const auto& v : values_)
    if (v.section == section && v.name == name) return &v;
  return nullptr;
}

int MemorySettingsStore::GetInt(const std::string& section, const std::string& name, int def) {
  const Value* v = Find(section, name);
  int value = 0;
  return (v && ParseStoredInt(v->value, &value)) ? value : def;
}

std::string MemorySettingsStore::GetString(const std::string& section, const std::string& name,
                                           const std::string& def) {
  const Value* v = Find(section, name);
  return v ? v->value : def;
}

void MemorySettingsStore::SetRaw(const std::string& section, const std::string& name,
                                 const std::string& value) {
  for (auto& v : values_)
    if (v.section == section && v.name == name) {
      v.value = value;
      return;
    }
  values_.push_back({section, name, value});
}

void MemorySettingsStore::WriteInt(const std::string& section, const std::string& name, int value) {
  SetRaw(section, name, std::to_string(value));
  writes_.push_back({section, name, std::to_string(value), true});
}

void MemorySettingsStore::WriteString(const std::string& section, const std::string& name,
                                      const std::string& value) {
  SetRaw(section, name, value);
  writes_.push_back({section, name, value, false});
}

}  // namespace corvane
