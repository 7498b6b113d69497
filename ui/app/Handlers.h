// The command procedures of the file commands, and the link pieces the window needs.
#pragma once

#include <functional>

#include "core/Commands.h"
#include "ui/app/QtHost.h"
#include "core/ViewModel.h"

namespace corvane::ui {

// A command procedure: 0 done, -1 failed (it has shown why), -2 cancelled.
using CommandProc = std::function<int(ViewModel&)>;

// The procedure of a file command (send, receive, the rewrites, compress, delete, the Update
// button); empty when its library is not in this build.
CommandProc FindCommandProc(CommandId id);

// The finishing-sound player of the link, or null.
SoundPlayer LinkSoundPlayer();
// Waits for a finishing sound still playing (before the program ends).
void WaitForSound();
// Makes `choice` ("/dev/parport1", "virtual:DIR", "0x278") the port of this run's transfers
// without touching the stored setting. false with *error for a choice that is not understood.
bool ChoosePort(const std::string& choice, std::string* error);

}  // namespace corvane::ui
