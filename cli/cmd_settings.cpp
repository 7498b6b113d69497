// corvane-cli settings: the stored settings.
#include <strings.h>

#include <cstdio>

#include "cli/Cli.h"
#include "core/IniSettingsStore.h"
#ifdef _WIN32
#include "core/RegistrySettingsStore.h"
#endif

namespace corvane::cli {
namespace {

// Accepts any letter case, answers with the stored spelling.
const SettingName* FindSetting(const std::string& name) {
  // The result points into the list that SettingNames returns, so that list must outlive the call.
  // Null means that no name matched.
  for (const auto& s : SettingNames())
    if (strcasecmp(s.name, name.c_str()) == 0) return &s;
  return nullptr;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  // Runs before the option test, which would refuse a leading -- as an unknown option.
  DropSeparator(args);
  // Only the name can be an option by mistake; a value may well be "-1".
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-')
    return ctx.Usage("unknown option " + args[0]);
  // Up to two arguments remain, and their number picks the action: none lists, one shows, two
  // store.
  if (args.size() > 2) return ctx.Usage("too many arguments");
  // A reference, so storing a value below also changes the settings this run works with.
  Settings& s = ctx.view.settings();

  if (args.empty()) {
    for (const auto& n : SettingNames()) {
      std::string value;
      GetSettingText(s, n.name, &value);
      std::printf("%s: %s\n", n.name, value.c_str());
    }
    return kExitDone;
  }
  // From here on setting->name is used instead of the typed text. With outport on the command
  // line, both messages and store get OutPort.
  const SettingName* setting = FindSetting(args[0]);
  if (!setting) return ctx.Usage("unknown setting '" + args[0] + "'");
  if (args.size() == 1) {
    std::string value;
    GetSettingText(s, setting->name, &value);
    std::printf("%s\n", value.c_str());
    return kExitDone;
  }
  // Integers pass two checks with different exits. Text that is no number is a usage error, while
  // a number outside the setting's range is a failure: CompressionLevel 12 parses, but the levels
  // end at 9, so it is refused before anything changes.
  if (setting->isInteger) {
    int value = 0;
    if (!ParseStoredInt(args[1], &value))
      return ctx.Usage(std::string(setting->name) + " takes an integer, not '" + args[1] + "'");
    // A value the Properties dialog could not store would only make later commands fail.
    if (const char* allowed = RefusedSettingValue(setting->name, value)) {
      ctx.host.Print(std::string(setting->name) + " takes " + allowed + ", not '" +
                     EscapeControls(args[1]) + "'");
      return kExitFailed;
    }
  }
  // Text settings have only the check of their content, and a refused one likewise leaves settings
  // and store untouched.
  if (!setting->isInteger) {
    if (const char* allowed = RefusedSettingText(setting->name, args[1])) {
      ctx.host.Print(std::string(setting->name) + " takes " + allowed + ", not '" +
                     EscapeControls(args[1]) + "'");
      return kExitFailed;
    }
  }
  if (SetSettingText(s, setting->name, args[1]) != 0)
    return ctx.Usage(std::string(setting->name) + " takes an integer, not '" + args[1] + "'");
  // The value is read back and that form is stored, not the text as typed. std::stoi would throw
  // on anything but a number, so GetSettingText must give digits for an integer setting.
  std::string stored;
  GetSettingText(s, setting->name, &stored);
  if (setting->isInteger) {
    ctx.store.WriteInt(kSettingsSection, setting->name, std::stoi(stored));
  } else {
    ctx.store.WriteString(kSettingsSection, setting->name, stored);
  }
  // The desktop's store keeps its silence; the tool's own says when the file stayed as it was.
  if (const auto* file = dynamic_cast<const IniSettingsStore*>(&ctx.store); file && !file->ok()) {
    ctx.host.Print(climsg::kCannotWriteSettings + EscapeControls(file->Location()) + ": " +
                   file->LastError());
    return kExitFailed;
  }
#ifdef _WIN32
  if (const auto* key = dynamic_cast<const RegistrySettingsStore*>(&ctx.store); key && !key->ok()) {
    ctx.host.Print(climsg::kCannotWriteSettings + key->Location() + ": " + key->LastError());
    return kExitFailed;
  }
#endif
  return kExitDone;
}

// Makes the command known at program start. The ranges in the help text are written by hand, while
// the actual limits come from RefusedSettingValue and RefusedSettingText, so a change there needs
// one here.
Registrar reg{{"settings", "list, show or store the settings",
               "settings [NAME [VALUE]]",
               "Without arguments lists the settings with their values; with NAME prints\n"
               "one; with NAME VALUE stores one (an integer setting takes only a value the\n"
               "Properties dialog could store: 0 or 1, a level 0 to 9, a port address,\n"
               "a BIOS variant 1 to 4; BridgeDevice takes a device path such as\n"
               "/dev/ttyUSB0, or '' for none).\n"
               "Settings: OutPort, DefaultDir, CompressionLevel, CreateBackups, OnTheFly,\n"
               "New_BIOS, FinishedSound, BIOSCODE, BridgeDevice.",
               90, Run}};

}  // namespace
}  // namespace corvane::cli
