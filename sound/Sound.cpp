#include "sound/Sound.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

namespace {

constexpr sf_count_t kFrames = 4096;

// ALSA reports its own failures on standard error; a sound that cannot play stays silent.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Decodes and plays `path` until it ends or `stop` is set. Any failure ends it silently.
void Play(const std::string& path, const std::atomic<bool>& stop) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return;
  if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 ||
      info.samplerate > 384000) {
    sf_close(file);
    return;
  }
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    sf_close(file);
    return;
  }
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                         static_cast<unsigned>(info.channels),
                         static_cast<unsigned>(info.samplerate), 1, 200000) < 0) {
    snd_pcm_close(pcm);
    sf_close(file);
    return;
  }
  std::vector<short> samples(static_cast<std::size_t>(kFrames) * info.channels);
  bool ok = true;
  while (ok && !stop) {
    sf_count_t frames = sf_readf_short(file, samples.data(), kFrames);
    if (frames <= 0) break;
    const short* p = samples.data();
    while (frames > 0 && !stop) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, static_cast<snd_pcm_uframes_t>(frames));
      if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (n < 0) {
        ok = false;
        break;
      }
      frames -= n;
      p += n * info.channels;
    }
  }
  if (stop) snd_pcm_drop(pcm);
  else snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  sf_close(file);
}

// The one background sound.
class Player {
 public:
  ~Player() { Stop(); }
  void Start(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    StopLocked();
    stop_ = false;
    thread_ = std::thread([this, path] { Play(path, stop_); });
  }
  void Wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    StopLocked();
  }

 private:
  void StopLocked() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

Player& BackgroundPlayer() {
  static Player player;
  return player;
}

}  // namespace

void PlayFinishedSound(const std::string& path, bool wait) {
  if (path.empty() || path == "NONE") return;
  if (wait) {
    BackgroundPlayer().Stop();
    std::atomic<bool> never{false};
    Play(path, never);
  } else {
    BackgroundPlayer().Start(path);
  }
}

void WaitForFinishedSound() { BackgroundPlayer().Wait(); }

void StopFinishedSound() { BackgroundPlayer().Stop(); }

}  // namespace corvane

extern "C" __attribute__((visibility("default"))) void corvane_sound_play(const char* path,
                                                                        int wait) {
  if (!path) return;
  corvane::PlayFinishedSound(path, wait != 0);
}

extern "C" __attribute__((visibility("default"))) void corvane_sound_wait() {
  corvane::WaitForFinishedSound();
}

extern "C" __attribute__((visibility("default"))) void corvane_sound_stop() {
  corvane::StopFinishedSound();
}
