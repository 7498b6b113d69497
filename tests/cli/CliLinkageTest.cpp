// The console tool loads the sound library only to play a sound: a command that plays none
// maps no audio library, and the program itself needs none.
#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::RunCli;
using test::TempDir;

bool NamesAudio(const std::string& text) {
  for (const char* lib : {"libsndfile", "libasound", "libcorvane_sound"})
    if (text.find(lib) != std::string::npos) return true;
  return false;
}

TEST(CliLinkage, InfoMapsNoAudioLibrary) {
  TempDir dir;
  dir.Write("GAME.V64", test::MakeV64Image(5000));
  // The dynamic loader names every library it maps, dlopen'ed ones included.
  auto r = RunCli({"info", "GAME.V64"}, dir.str(), {{"LD_DEBUG", "files"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "the loader reported nothing:\n" << r.err;
  EXPECT_FALSE(NamesAudio(r.err)) << r.err;

  // What ldd shows: the libraries the program needs, listed by the loader without running it.
  auto needed = RunCli({"info", "GAME.V64"}, dir.str(), {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  EXPECT_EQ(needed.exitCode, 0) << needed.err;
  ASSERT_NE(needed.out.find("libc.so"), std::string::npos) << needed.out;
  EXPECT_FALSE(NamesAudio(needed.out)) << needed.out;
}

}  // namespace
}  // namespace corvane
