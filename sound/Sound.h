// The finishing sound: a WAV file played on the default audio output (ALSA's "default" device,
// which reaches PulseAudio and PipeWire through their plugins). The path goes to the decoder and
// the player only; nothing is ever run through a shell.
#pragma once

#include <string>

namespace corvane {

// Plays the sound file at `path`: to its end when `wait`, else in the background (a new sound
// stops one still playing). "NONE" or "" plays nothing; a file that cannot be decoded or played
// is silent. Never reports anything.
void PlayFinishedSound(const std::string& path, bool wait);

// Waits for a background sound to end (the program calls it before it exits; tests too).
void WaitForFinishedSound();

// Ends a background sound at once instead (a program that exits while one plays).
void StopFinishedSound();

}  // namespace corvane

// The same calls under plain names, for a program that loads this library at run time
// (sound/SoundModule.h) instead of linking it.
extern "C" {
// PlayFinishedSound(path, wait != 0); a null path plays nothing.
void corvane_sound_play(const char* path, int wait);
// WaitForFinishedSound().
void corvane_sound_wait();
// StopFinishedSound().
void corvane_sound_stop();
}
