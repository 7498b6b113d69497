// The command procedures this build carries. Each library (ops, compress, link) joins when it is
// part of the build; a command whose procedure is absent stays in the menu, disabled.
#pragma once

#include <functional>

#include "Commands.h"
#include "QtHost.h"
#include "ViewModel.h"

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
