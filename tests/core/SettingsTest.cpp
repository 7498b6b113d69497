#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/Fixtures.h"
#include "core/IniSettingsStore.h"
#include "ui/store/QtSettingsStore.h"
#include "core/Settings.h"

namespace corvane {
namespace {

TEST(Settings, EmptyStoreGivesDefaults) {
  MemorySettingsStore store;
  Settings s = LoadSettings(store);
  EXPECT_EQ(s.OutPort, 888);
  EXPECT_EQ(s.DefaultDir, DefaultDirDefault());
  EXPECT_EQ(s.CompressionLevel, 6);
  EXPECT_EQ(s.CreateBackups, 1);
  EXPECT_EQ(s.OnTheFly, 1);
  EXPECT_EQ(s.New_BIOS, 1);
  EXPECT_EQ(s.FinishedSound, "NONE");
  EXPECT_EQ(s.BIOSCODE, 2);
  EXPECT_EQ(s.PortLabel, "LPT1\tPort 0x378");
}

TEST(Settings, PortLabelFollowsTheStoredPort) {
  const std::pair<int, const char*> cases[] = {
      {888, "LPT1\tPort 0x378"}, {632, "LPT2\tPort 0x278"}, {956, "LPT3\tPort 0x3BC"},
      {444, "TEST\tPort 0x1BC"}, {1000, ""},                 {0, ""},
  };
  for (const auto& [port, label] : cases) {
    MemorySettingsStore store;
    store.SetRaw(kSettingsSection, "OutPort", std::to_string(port));
    Settings s = LoadSettings(store);
    EXPECT_EQ(s.OutPort, port);
    EXPECT_EQ(s.PortLabel, label) << port;
  }
}

TEST(Settings, SaveWritesAllEightInOrder) {
  MemorySettingsStore store;
  Settings s;
  s.FinishedSound = "none";  // only the exact "NONE" means no sound; the text is kept as typed
  s.New_BIOS = 7;
  SaveSettings(store, s);
  std::vector<std::string> names;
  for (const auto& w : store.writes()) {
    EXPECT_EQ(w.section, "Initialization");
    names.push_back(w.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"OutPort", "DefaultDir", "CompressionLevel",
                                             "CreateBackups", "OnTheFly", "New_BIOS",
                                             "FinishedSound", "BIOSCODE"}));
  Settings back = LoadSettings(store);
  EXPECT_EQ(back.FinishedSound, "none");
  EXPECT_EQ(back.New_BIOS, 7);
}

// The bridge's device is kept beside the eight: written once one was chosen, blanked when
// another port is chosen, never written into a store that never held one.
TEST(Settings, TheBridgeDeviceFollowsTheEight) {
  MemorySettingsStore store;
  Settings s = LoadSettings(store);
  EXPECT_EQ(s.BridgeDevice, "");
  SaveSettings(store, s);
  EXPECT_EQ(store.writes().size(), 8u);

  s.BridgeDevice = "/dev/ttyUSB0";
  SaveSettings(store, s);
  ASSERT_EQ(store.writes().size(), 17u);
  EXPECT_EQ(store.writes()[15].name, "BIOSCODE");
  EXPECT_EQ(store.writes()[16].name, "BridgeDevice");
  EXPECT_EQ(store.writes()[16].value, "/dev/ttyUSB0");
  Settings back = LoadSettings(store);
  EXPECT_EQ(back.BridgeDevice, "/dev/ttyUSB0");
  EXPECT_EQ(back.OutPort, 888);
  EXPECT_EQ(back.PortLabel, "LPT1\tPort 0x378");

  back.BridgeDevice.clear();
  SaveSettings(store, back);
  ASSERT_EQ(store.writes().size(), 26u);
  EXPECT_EQ(store.writes()[25].name, "BridgeDevice");
  EXPECT_EQ(store.writes()[25].value, "");
  EXPECT_EQ(LoadSettings(store).BridgeDevice, "");
}

TEST(Settings, TextFormChecksIntegers) {
  Settings s;
  EXPECT_EQ(SetSettingText(s, "OutPort", "632"), 0);
  EXPECT_EQ(s.PortLabel, "LPT2\tPort 0x278");
  EXPECT_EQ(SetSettingText(s, "BIOSCODE", "-3"), 0);
  EXPECT_EQ(s.BIOSCODE, -3);
  for (const char* bad : {"", "abc", "12x", "99999999999"})
    EXPECT_EQ(SetSettingText(s, "CompressionLevel", bad), -2) << bad;
  EXPECT_EQ(s.CompressionLevel, 6);
  EXPECT_EQ(SetSettingText(s, "Nope", "1"), -1);
  EXPECT_EQ(SetSettingText(s, "DefaultDir", "/roms"), 0);
  std::string text;
  ASSERT_TRUE(GetSettingText(s, "DefaultDir", &text));
  EXPECT_EQ(text, "/roms");
}


TEST(Settings, Texts) {
  const struct {
    const char* constant;
    const char* literal;
  } rows[] = {
      {kFlagValues, "0 or 1"},
      {kLevelValues, "0 to 9"},
      {kPortValues, "a port address from 0x1 to 0xFFFC"},
      {kBiosCodeValues, "1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64)"},
  };
  for (const auto& row : rows) EXPECT_STREQ(row.constant, row.literal);
}

// Each limited setting at both edges of what it takes and one past each.
TEST(Settings, RefusesWhatThePropertiesDialogCouldNotStore) {
  const struct {
    const char* name;
    int low, high;
    const char* allowed;
  } rows[] = {
      {"CreateBackups", 0, 1, kFlagValues},    {"OnTheFly", 0, 1, kFlagValues},
      {"New_BIOS", 0, 1, kFlagValues},         {"CompressionLevel", 0, 9, kLevelValues},
      {"OutPort", 1, 0xFFFC, kPortValues},     {"BIOSCODE", 1, 4, kBiosCodeValues},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RefusedSettingValue(row.name, row.low), nullptr) << row.name;
    EXPECT_EQ(RefusedSettingValue(row.name, row.high), nullptr) << row.name;
    EXPECT_STREQ(RefusedSettingValue(row.name, row.low - 1), row.allowed) << row.name;
    EXPECT_STREQ(RefusedSettingValue(row.name, row.high + 1), row.allowed) << row.name;
  }
  EXPECT_EQ(RefusedSettingValue("OutPort", 444), nullptr);  // the TEST port
  EXPECT_EQ(RefusedSettingValue("DefaultDir", -1), nullptr);
}
// The real store writes ~/.config/PELTRIX/Corvane.conf; point it at a temporary directory.
TEST(QtSettingsStore, RoundTripThroughTheConfigFile) {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
  Settings s;
  s.OutPort = 956;
  s.DefaultDir = "/home/user/roms";
  s.CompressionLevel = 9;
  s.CreateBackups = 0;
  s.FinishedSound = "/usr/share/sounds/done.wav";
  s.BIOSCODE = 4;
  {
    QtSettingsStore store;
    EXPECT_EQ(store.Location(), dir.str() + "/PELTRIX/Corvane.conf");
    SaveSettings(store, s);
    store.WriteString(kSettingsSection, "Garbage", "x1");
  }
  std::ifstream file(dir.str() + "/PELTRIX/Corvane.conf");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("[Initialization]"), std::string::npos);
  EXPECT_NE(text.str().find("OutPort=956"), std::string::npos);

  QtSettingsStore again;
  Settings back = LoadSettings(again);
  EXPECT_EQ(back.OutPort, 956);
  EXPECT_EQ(back.PortLabel, "LPT3\tPort 0x3BC");
  EXPECT_EQ(back.DefaultDir, s.DefaultDir);
  EXPECT_EQ(back.CompressionLevel, 9);
  EXPECT_EQ(back.CreateBackups, 0);
  EXPECT_EQ(back.OnTheFly, 1);
  EXPECT_EQ(back.FinishedSound, s.FinishedSound);
  EXPECT_EQ(back.BIOSCODE, 4);
  EXPECT_EQ(again.GetInt(kSettingsSection, "Garbage", 42), 42);  // not an integer: the default
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Texts that need the file format's quoting and escapes.
const std::vector<std::string> kAwkwardTexts = {
    "C:\\",         "/home/a b/",  " lead",       "trail ",     "a,b",        "x;y",
    "k=v",          "q\"uote",     "\xC3\xBCnic\xC3\xB8" "de", "@at",        "tab\tx",
    "",             "nl\nx",       "\x01" "1",    "#hash",      "[br]",       "back\\slash",
    "NONE",         "/snd/done.wav"};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The console reads and writes the desktop's settings file without Qt: both must agree on it.
TEST(IniSettingsStore, ReadsWhatQSettingsWrote) {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
  {
    QtSettingsStore qt;
    for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i)
      qt.WriteString(kSettingsSection, "S" + std::to_string(i), kAwkwardTexts[i]);
    qt.WriteInt(kSettingsSection, "OutPort", 956);
    qt.WriteInt(kSettingsSection, "BIOSCODE", -4);
  }
  IniSettingsStore ini;
  EXPECT_EQ(ini.Location(), dir.str() + "/PELTRIX/Corvane.conf");
  const std::string file = ReadText(ini.Location());
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ini.GetString(kSettingsSection, "S" + std::to_string(i), "?"), kAwkwardTexts[i]);
    // Our escaping is QSettings' own, byte for byte.
    EXPECT_NE(file.find("S" + std::to_string(i) + "=" +
                        IniSettingsStore::EscapeValue(kAwkwardTexts[i]) + "\n"),
              std::string::npos);
  }
  EXPECT_EQ(ini.GetInt(kSettingsSection, "OutPort", 0), 956);
  EXPECT_EQ(ini.GetInt(kSettingsSection, "BIOSCODE", 0), -4);
  EXPECT_EQ(ini.GetInt(kSettingsSection, "S0", 42), 42);  // not an integer: the default
  EXPECT_EQ(ini.GetString("Other", "S0", "absent"), "absent");
}

TEST(IniSettingsStore, WritesWhatQSettingsReadsAndKeepsTheRest) {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
  {
    QtSettingsStore qt;  // the desktop's placement and an old value
    qt.WriteInt(kSettingsSection, "Width", 1234);
    qt.WriteString(kSettingsSection, "DefaultDir", "/old");
    qt.WriteString("Other", "Key", "kept");
  }
  {
    IniSettingsStore ini;
    for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i)
      ini.WriteString(kSettingsSection, "S" + std::to_string(i), kAwkwardTexts[i]);
    ini.WriteString(kSettingsSection, "DefaultDir", "/roms, new");
    ini.WriteInt(kSettingsSection, "OutPort", 632);
    ini.WriteString("Fresh", "Key", "made");
  }
  QtSettingsStore qt;
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(qt.GetString(kSettingsSection, "S" + std::to_string(i), "?"), kAwkwardTexts[i]);
  }
  EXPECT_EQ(qt.GetString(kSettingsSection, "DefaultDir", "?"), "/roms, new");
  EXPECT_EQ(qt.GetInt(kSettingsSection, "OutPort", 0), 632);
  EXPECT_EQ(qt.GetInt(kSettingsSection, "Width", 0), 1234);
  EXPECT_EQ(qt.GetString("Other", "Key", "?"), "kept");
  EXPECT_EQ(qt.GetString("Fresh", "Key", "?"), "made");
}

TEST(IniSettingsStore, MissingFileHoldsNothingAndSettingsRoundTrip) {
  test::TempDir dir;
  IniSettingsStore ini(dir.str() + "/sub/PELTRIX/Corvane.conf");
  Settings s = LoadSettings(ini);
  EXPECT_EQ(s.OutPort, 888);
  s.DefaultDir = "/media/usb stick";
  s.FinishedSound = "none";
  SaveSettings(ini, s);
  IniSettingsStore again(ini.Location());
  Settings back = LoadSettings(again);
  EXPECT_EQ(back.DefaultDir, "/media/usb stick");
  EXPECT_EQ(back.FinishedSound, "none");
  EXPECT_EQ(back.BIOSCODE, 2);
}

}  // namespace
}  // namespace corvane
