// The command table of the main view: ids, menu texts, prompts and the enabled rules.
#pragma once

#include <string>
#include <vector>

#include "core/ImageInfo.h"

namespace corvane {

enum CommandId : int {
  kCmdSend = 32771,
  kCmdReceive = 32772,
  kCmdProperties = 32773,
  kCmdTruncatePad = 32778,
  kCmdIpsPatch = 32781,
  kCmdCompress = 32782,
  kCmdDecompress = 32783,
  kCmdDelete = 32784,
  kCmdFlip = 32786,
  kCmdChecksum = 32787,
  kCmdRefresh = 32788,
  kCmdGreetings = 32789,
  kCmdMakePatch = 32790,
  kCmdHash = 32791,    // reads any file; no enabled rule (a file that is no image is told so)
  kCmdVerify = 32792,  // the desktop's Verify window too: a file or a folder
  kCmdInfo = 32793,    // reads any file; no enabled rule
  kCmdConvertV64 = 32794,
  kCmdConvertZ64 = 32795,
  kCmdConvertN64 = 32796,
  kCmdConvertRename = 32797,  // a check item: Convert also renames the extension
  kCmdHashes = 32798,         // the desktop's Hashes window: a file
  kCmdSaveData = 32799,       // the desktop's Save Data window; no enabled rule
  kCmdAbout = 57664,
  kCmdExit = 57665,
  kCmdHelpTopics = 57667,
  kCmdUpdateTitle = 1007,  // the "Update" button, not a menu command
};

// What the enabled rules look at: the state the last identification left in the view.
struct CommandState {
  ImageKind kind = ImageKind::Invalid;
  bool compressed = false;
  bool intelByteOrder = false;
  bool n64ByteOrder = false;  // word-swapped: the same rules as Intel byte order
  bool isDirectory = false;
  bool hasSelection = false;
  bool runningOnNT = false;
  bool multipleSelection = false;  // several entries are selected
};

struct CommandInfo {
  CommandId id;
  const char* menu;       // "File", "View", "Help"; nullptr for the Update button
  const char* itemText;   // menu item text with '&' and "\t" accelerator text
  const char* key;        // accelerator ("Ctrl+S") or nullptr
  const char* prompt;     // status-bar prompt "\n" tool tip; nullptr: the platform's own
};

// Every command in menu order.
const std::vector<CommandInfo>& CommandTable();
const CommandInfo* FindCommand(CommandId id);

// The enabled rule of `id` for `state`.
bool IsCommandEnabled(CommandId id, const CommandState& state);
// Why `id` is disabled for `state`, for a console refusal ("" when it is enabled).
std::string WhyDisabled(CommandId id, const CommandState& state);
// Whether `id` has an enabled rule at all (Exit, Refresh, Properties, the Help items have none).
bool CommandHasRule(CommandId id);
// The commands that work on one file (or none), never on a multiple selection: Send, Receive,
// Truncate or Pad, IPS Patch, Make Patch, the Update button.
bool WorksOnOneFile(CommandId id);

}  // namespace corvane
