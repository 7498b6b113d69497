// The procedures of the file commands, and what the transfers of one run share.
#pragma once

#include <memory>
#include <string>

#include "core/CommandContext.h"
#include "core/ByteOrder.h"
#include "core/Commands.h"
#include "link/PortSelect.h"
#include "link/PortTrace.h"
#include "link/UnitLink.h"
#include "link/UsbDevices.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

// What every send and receive of this run shares.
struct LinkSession {
  // The port named for this run (CORVANE_PORT); "" leaves the stored OutPort in force. Each
  // transfer decides its port from it and the OutPort stored at that moment.
  std::string givenPort;
  // Where ports are looked up and opened (tests replace it).
  PortEnvironment env;
  // The program's toggle pair: a receive continues where the previous transfer left it.
  LinkState state;
  // The trace every transfer of this run writes (CORVANE_TRACE); null: none.
  std::unique_ptr<PortTrace> trace;
  // Where flashcarts are looked up (tests); an empty sysRoot: the system's.
  UsbRoots cartRoots = {"", ""};

  // Takes `given` as the port of this run. false with *error, nothing changed, when it names
  // no port.
  bool Choose(const std::string& given, std::string* error);
  // Starts the trace of this run in `path` (emptied first). false with *error when it cannot
  // be written; transfers then run untraced.
  bool StartTrace(const std::string& path, std::string* error);
};

// The procedure of a file command (send, receive, the rewrites, compress, delete, the Update
// button); empty for any other command. Send and receive use `link`, which must outlive the
// procedure.
CommandFn FindCommandProc(CommandId id, LinkSession& link);
// Convert: the image into `to` order, with `rename` also into that order's extension.
CommandFn ConvertProc(ByteOrder to, bool rename);

// The finishing-sound player.
SoundPlayer FinishedSoundPlayer();
// Waits for a finishing sound still playing (before the program ends).
void WaitForSound();

}  // namespace corvane::ui
