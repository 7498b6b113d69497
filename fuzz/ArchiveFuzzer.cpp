// The members of an archive (zip, 7z, gz), however damaged, read through the bounded reader.
// The first input byte steers the reader's caller: when Cancel comes (bits 0-5: at that poll,
// 0 never), whether the sink stops after one block (bit 6), whether every other member is left
// unread (bit 7); the rest is the archive. No byte reaches the sink past the cap or after a
// cancel, and a member refused for its size or stopped ends the walk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "ops/Archive.h"

namespace {

constexpr std::uint64_t kCap = std::uint64_t{1} << 20;  // small, so each input stays fast

bool EndsTheWalk(const std::string& why) {
  return why == "stopped" || why.rfind("it is larger than ", 0) == 0 ||
         why.rfind("it expands ", 0) == 0;
}

}  // namespace

// libarchive sizes some buffers from an archive's headers (a damaged 7z header can ask for
// terabytes) and reports a failed allocation as "Couldn't allocate memory"; let it fail so.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// An LZMA member gets the dictionary its header asks for, up to 4 GiB, from liblzma: memory
// set aside, touched only as the member's bytes come out (which the cap bounds), so the run's
// RSS limit still holds for what is used. libFuzzer's limit on one malloc would stop at it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    args.push_back((*argv)[i]);
    if (std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0) given = true;
  }
  static char limit[] = "-malloc_limit_mb=5120";
  if (!given) args.push_back(limit);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size < 1) return 0;
  const unsigned steer = data[0];
  static const std::string path = fuzz::ScratchPath("archive.bin");
  fuzz::WriteWholeFile(path, data + 1, size - 1);

  const unsigned cancelAt = steer & 0x3F;
  unsigned polls = 0;
  bool cancelled = false;
  bool ended = false;  // a member said the walk ends
  unsigned members = 0;
  std::string why;
  ForEachArchiveMember(
      path,
      [&](const std::string&, const MemberReader& read) {
        FUZZ_CHECK(!ended);
        FUZZ_CHECK(!cancelled);
        ++members;
        if ((steer & 0x80) && members % 2 == 0) return true;  // left unread
        std::uint64_t bytes = 0;
        std::string readWhy;
        const bool ok = read(
            [&](const std::uint8_t*, std::size_t n) {
              FUZZ_CHECK(!cancelled);
              FUZZ_CHECK(n > 0 && n <= 64 * 1024);
              bytes += n;
              FUZZ_CHECK(bytes <= kCap);
              return !(steer & 0x40);
            },
            &readWhy);
        if (ok) FUZZ_CHECK(readWhy.empty());
        if (!ok) FUZZ_CHECK(!readWhy.empty());
        if (!ok && readWhy == "stopped") FUZZ_CHECK(cancelled);
        if (!ok && EndsTheWalk(readWhy)) ended = true;
        return true;
      },
      &why,
      [&] {
        ++polls;
        if (cancelAt != 0 && polls >= cancelAt) cancelled = true;
        return cancelled;
      },
      kCap);
  return 0;
}
