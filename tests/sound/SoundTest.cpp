// The finishing sound, captured through an ALSA configuration whose default device writes the
// samples it is given to a file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/Fixtures.h"
#include "sound/Sound.h"
#include "sound/SoundModule.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class SoundTest : public ::testing::Test {
 protected:
  SoundTest() {
    capture = (dir.path() / "captured.raw").string();
    std::string conf = dir.Write("asound.conf",
                                 "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" +
                                     capture + "\"\n  format \"raw\"\n}\n");
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  ~SoundTest() override { unsetenv("ALSA_CONFIG_PATH"); }

  // A short stereo tone; returns the interleaved samples written.
  std::vector<short> WriteWav(const std::string& name, int frames) {
    std::vector<short> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<short>((i * 7919) % 60000 - 30000);
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    sf_writef_short(f, samples.data(), frames);
    sf_close(f);
    return samples;
  }
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  std::vector<short> Captured() const {
    Bytes raw = ReadFileBytes(capture);
    std::vector<short> out(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<short>(raw[2 * i] | raw[2 * i + 1] << 8);
    return out;
  }

  TempDir dir;
  std::string capture;
};

TEST_F(SoundTest, PlaysTheWholeFileOnTheDefaultDevice) {
  const auto samples = WriteWav("done.wav", 10000);
  PlayFinishedSound(Path("done.wav"), true);
  EXPECT_EQ(Captured(), samples);

  fs::remove(capture);
  PlayFinishedSound(Path("done.wav"), false);  // in the background
  WaitForFinishedSound();
  EXPECT_EQ(Captured(), samples);
}

TEST_F(SoundTest, NoneAndUnplayableFilesAreSilent) {
  dir.Write("bad.wav", std::string("RIFF\x10\0\0\0WAVEfmt garbage", 24));
  dir.Write("$(touch pwned).wav", std::string("not a sound"));
  for (const std::string& p : {std::string("NONE"), std::string(""), Path("bad.wav"),
                               Path("missing.wav"), Path("$(touch pwned).wav")}) {
    PlayFinishedSound(p, true);
    PlayFinishedSound(p, false);
    WaitForFinishedSound();
    EXPECT_FALSE(fs::exists(capture)) << p;
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

// The device is a pipe read at the pace a sound card plays (22050 stereo frames of 2 bytes a
// second), so a ten-second sound takes ten seconds to play; stopping it must not.
TEST_F(SoundTest, StopEndsABackgroundSoundAtOnce) {
  using namespace std::chrono;
  ASSERT_EQ(::mkfifo(capture.c_str(), 0600), 0);
  WriteWav("long.wav", 22050 * 10);
  std::atomic<bool> paced{true};
  std::atomic<std::size_t> received{0};
  std::thread device([&] {
    const int fd = ::open(capture.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[4410];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      received += static_cast<std::size_t>(n);
      if (paced) std::this_thread::sleep_for(milliseconds(50));
    }
    ::close(fd);
  });
  PlayFinishedSound(Path("long.wav"), false);
  const auto playing = steady_clock::now() + seconds(10);
  while (received.load() == 0 && steady_clock::now() < playing)
    std::this_thread::sleep_for(milliseconds(1));
  EXPECT_GT(received.load(), 0u) << "the sound never reached the device within 10 s";
  const auto start = steady_clock::now();
  StopFinishedSound();
  const auto took = steady_clock::now() - start;
  paced = false;
  device.join();
  // Stopping takes milliseconds; two seconds is the margin of a loaded two-core machine, and
  // still far short of the eight seconds the rest of the sound would take.
  EXPECT_LT(took, seconds(2));
  EXPECT_LT(received.load(), 22050u * 4 * 5);  // well short of the whole sound
}

// Whether a file named `name` is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// The module is loaded once per process, so this is the only test here that plays through it.
TEST_F(SoundTest, TheModuleIsLoadedOnlyForASoundAndPlaysIt) {
  // This binary links the library for the tests above, so the module is pointed at a copy under
  // a name of its own: only that copy being mapped shows the module loaded it.
  const std::string copy = Path("libcorvane_sound_copy.so");
  fs::copy_file(CORVANE_SOUND_LIBRARY, copy);
  setenv("CORVANE_SOUND_MODULE", copy.c_str(), 1);
  const auto samples = WriteWav("done.wav", 6000);

  PlaySoundFromModule("NONE", true);
  PlaySoundFromModule("", false);
  WaitForSoundFromModule();
  StopSoundFromModule();
  EXPECT_FALSE(Mapped("libcorvane_sound_copy.so"));
  EXPECT_FALSE(fs::exists(capture));

  PlaySoundFromModule(Path("done.wav"), true);
  EXPECT_TRUE(Mapped("libcorvane_sound_copy.so"));
  EXPECT_EQ(Captured(), samples);

  fs::remove(capture);
  PlaySoundFromModule(Path("done.wav"), false);  // in the background
  WaitForSoundFromModule();
  EXPECT_EQ(Captured(), samples);
  unsetenv("CORVANE_SOUND_MODULE");
}

}  // namespace
}  // namespace corvane::test
