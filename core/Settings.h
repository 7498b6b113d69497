// The eight persistent settings and the store they live in.
#pragma once

#include <string>
#include <vector>

namespace corvane {

inline constexpr const char* kSettingsSection = "Initialization";

enum BiosCode : int {
  BungBefore130 = 1,
  BungAfter130 = 2,
  Vellum = 3,
  Spc64 = 4,
};

// BIOSCODE 1 and 2 read the unit's answers on the port's control lines; every other value on
// its status lines.
constexpr bool ReadsOnControlLines(int biosCode) {
  return biosCode == BungBefore130 || biosCode == BungAfter130;
}

// The per-user store: key PELTRIX, application Corvane, values grouped in sections.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored value, or `def` when the value is absent (or, for integers, not an integer).
  virtual int GetInt(const std::string& section, const std::string& name, int def) = 0;
  virtual std::string GetString(const std::string& section, const std::string& name,
                                const std::string& def) = 0;
  // Failures are not reported, as with the platform's profile functions.
  virtual void WriteInt(const std::string& section, const std::string& name, int value) = 0;
  virtual void WriteString(const std::string& section, const std::string& name,
                           const std::string& value) = 0;
};

// The directory listed at start-up when nothing is stored: "C:\" on Windows, the user's home
// directory elsewhere (there is no C: drive to fall back on).
std::string DefaultDirDefault();

struct Settings {
  int OutPort = 888;
  std::string DefaultDir = DefaultDirDefault();
  int CompressionLevel = 6;
  int CreateBackups = 1;
  int OnTheFly = 1;
  int New_BIOS = 1;
  std::string FinishedSound = "NONE";
  int BIOSCODE = 2;
  // The USB bridge's serial device ("/dev/ttyUSB0") chosen in the Properties; "" for none. A
  // transfer named no port for uses it before OutPort, which stays an address.
  std::string BridgeDevice;
  // The flashcart chosen in the Properties ("sc64:/dev/ttyUSB0"); "" for none. A send named no
  // port for goes there; a receive still uses the unit's port. With it, the save type
  // ("" : the header's, then the database's; else a --save-type name) and the TV type ("" : the
  // console's own; "ntsc", "pal", "mpal") it is told.
  std::string FlashCart;
  std::string CartSaveType;
  std::string CartTv;
  // Derived from OutPort when loaded; the Properties dialog carries it back with the port.
  std::string PortLabel = "LPT1\tPort 0x378";
};

// "LPT1\tPort 0x378" for 888, "LPT2..." for 632, "LPT3..." for 956, "TEST\tPort 0x1BC" for 444,
// empty for anything else.
std::string PortLabelFor(int outPort);
// "Bridge\t/dev/ttyUSB0": the port line of a chosen bridge.
std::string BridgePortLabel(const std::string& device);

// Reads all eight values with their defaults, in the stored order, and BridgeDevice; derives
// PortLabel from OutPort.
Settings LoadSettings(SettingsStore& store);
// Writes all eight values in the order OutPort, DefaultDir, CompressionLevel, CreateBackups,
// OnTheFly, New_BIOS, FinishedSound, BIOSCODE; then BridgeDevice, when one is chosen or was
// stored (a store that never held a bridge keeps its eight values).
void SaveSettings(SettingsStore& store, const Settings& settings);

// The eight names in stored order, and whether each holds an integer.
struct SettingName {
  const char* name;
  bool isInteger;
};
const std::vector<SettingName>& SettingNames();

// An integer as the store holds it: blanks around it allowed, C notation (decimal, 0x hex, a
// leading 0 for octal, as QSettings reads it), 32 bits. false for anything else.
bool ParseStoredInt(const std::string& text, int* value);

// Text form of one setting by name; false when the name is unknown.
bool GetSettingText(const Settings& s, const std::string& name, std::string* text);
// Sets one setting from text. Returns 0, -1 for an unknown name, -2 when an integer setting
// is given something that is not a 32-bit integer. PortLabel follows OutPort.
int SetSettingText(Settings& s, const std::string& name, const std::string& text);

// The values an integer setting takes when it is stored by name, as the user is told them.
// Loading takes whatever the store holds; these bound only what can be stored.
inline constexpr char kFlagValues[] = "0 or 1";
inline constexpr char kLevelValues[] = "0 to 9";
inline constexpr char kPortValues[] = "a port address from 0x1 to 0xFFFC";
inline constexpr char kBiosCodeValues[] =
    "1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64)";

// nullptr when `value` is one the Properties dialog could store for the setting `name` (or the
// setting is not an integer); otherwise the text of the values it takes.
const char* RefusedSettingValue(const std::string& name, int value);
// The same for a text setting: BridgeDevice takes a device path ("/dev/ttyUSB0") or "" for
// none; nullptr when `text` may be stored.
const char* RefusedSettingText(const std::string& name, const std::string& text);
inline constexpr const char* kDevicePathValues = "a device path (/dev/ttyUSB0), or '' for none";

// A store in memory, for tests; keeps every write in order.
class MemorySettingsStore : public SettingsStore {
 public:
  struct Write {
    std::string section, name, value;
    bool isInt;
  };
  int GetInt(const std::string& section, const std::string& name, int def) override;
  std::string GetString(const std::string& section, const std::string& name,
                        const std::string& def) override;
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteString(const std::string& section, const std::string& name,
                   const std::string& value) override;

  void SetRaw(const std::string& section, const std::string& name, const std::string& value);
  const std::vector<Write>& writes() const { return writes_; }

 private:
  struct Value {
    std::string section, name, value;
  };
  const Value* Find(const std::string& section, const std::string& name) const;
  std::vector<Value> values_;
  std::vector<Write> writes_;
};

}  // namespace corvane
