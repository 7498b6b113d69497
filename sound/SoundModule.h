// The finishing sound through the sound library loaded at run time, so that a program that
// rarely plays one does not map the audio libraries at start.
#pragma once

#include <string>

namespace corvane {

// As PlayFinishedSound (sound/Sound.h). "NONE" or "" plays nothing and loads nothing. The
// library is loaded on the first sound, from the first of: $CORVANE_SOUND_MODULE,
// <program dir>/../LIBDIR/corvane, the installed library directory, the build tree. A library
// that cannot be loaded is as silent as a sound that cannot be played.
void PlaySoundFromModule(const std::string& path, bool wait);

// As WaitForFinishedSound; nothing when no sound has been played.
void WaitForSoundFromModule();

// As StopFinishedSound; nothing when no sound has been played.
void StopSoundFromModule();

}  // namespace corvane
