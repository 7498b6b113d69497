#include "sound/SoundModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

namespace {

constexpr const char* kModuleName = "libcorvane_sound.so";

using PlayFn = void (*)(const char*, int);
using WaitFn = void (*)();
using StopFn = void (*)();

struct Module {
  PlayFn play = nullptr;
  WaitFn wait = nullptr;
  StopFn stop = nullptr;
};

std::string ProgramDirectory() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string exe(buf.data(), static_cast<std::size_t>(n));
  std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::vector<std::string> Candidates() {
  std::vector<std::string> paths;
  if (const char* env = std::getenv("CORVANE_SOUND_MODULE")) paths.emplace_back(env);
  // An installed program takes its own copy before anything a build tree left behind.
  std::string dir = ProgramDirectory();
  if (!dir.empty())
    paths.push_back(dir + "/../" + CORVANE_SOUND_LIBDIR + "/corvane/" + kModuleName);
#ifdef CORVANE_SOUND_INSTALL_DIR
  paths.push_back(std::string(CORVANE_SOUND_INSTALL_DIR) + "/" + kModuleName);
#endif
#ifdef CORVANE_SOUND_BUILD_PATH
  paths.emplace_back(CORVANE_SOUND_BUILD_PATH);
#endif
  return paths;
}

Module Load() {
  Module m;
  for (const std::string& path : Candidates()) {
    if (path.empty()) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    auto play = reinterpret_cast<PlayFn>(::dlsym(handle, "corvane_sound_play"));
    auto wait = reinterpret_cast<WaitFn>(::dlsym(handle, "corvane_sound_wait"));
    auto stop = reinterpret_cast<StopFn>(::dlsym(handle, "corvane_sound_stop"));
    if (play && wait && stop) {
      // Kept loaded for the life of the program: a background sound may still be playing.
      m.play = play;
      m.wait = wait;
      m.stop = stop;
      return m;
    }
    ::dlclose(handle);
  }
  return m;
}

std::once_flag loadOnce;
std::atomic<bool> loaded{false};
Module module;

const Module& LoadedModule() {
  std::call_once(loadOnce, [] {
    module = Load();
    loaded = true;
  });
  return module;
}

}  // namespace

void PlaySoundFromModule(const std::string& path, bool wait) {
  if (path.empty() || path == "NONE") return;
  const Module& m = LoadedModule();
  if (m.play) m.play(path.c_str(), wait ? 1 : 0);
}

void WaitForSoundFromModule() {
  // Nothing was loaded, so nothing can be playing.
  if (!loaded) return;
  const Module& m = LoadedModule();
  if (m.wait) m.wait();
}

void StopSoundFromModule() {
  if (!loaded) return;
  const Module& m = LoadedModule();
  if (m.stop) m.stop();
}

}  // namespace corvane
