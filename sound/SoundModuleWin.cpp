// The finishing sound on Windows: the system's own player (PlaySoundW from winmm), as the
// program always used there; no library of ours to load.
#include "sound/SoundModule.h"

#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "core/WinText.h"

namespace corvane {

void PlaySoundFromModule(const std::string& path, bool wait) {
  if (path.empty() || path == "NONE") return;
  const std::wstring wide = WideFromUtf8(path);
  // SND_NODEFAULT: a file that cannot be played is silent, never the system's beep.
  ::PlaySoundW(wide.c_str(), nullptr,
               SND_FILENAME | SND_NODEFAULT | (wait ? SND_SYNC : SND_ASYNC));
}

void WaitForSoundFromModule() {}  // a synchronous play has already ended

void StopSoundFromModule() { ::PlaySoundW(nullptr, nullptr, 0); }

}  // namespace corvane
