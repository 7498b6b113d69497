// Archive members that expand past what they declare, or past any image, and Cancel during a
// member's expansion: each bomb is built here in memory, a few megabytes for gigabytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ops/Archive.h"
#include "ops/ImageSource.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ZipBomb.h"

namespace corvane {
namespace {

using test::Bytes;
using test::ZipMember;

// The sizes are 64-bit because 3 GiB does not fit in a 32-bit int.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The outcome of one member. The defaults hold until the reader returns, and bytes grows with each
// block, so it also shows how far a failed read got.
struct Visit {
  std::string member;
  bool read = false;
  std::string why;
  std::uint64_t bytes = 0;
};

// Reads every member of `path` whole; what each gave.
std::vector<Visit> ReadAll(const std::string& path, const CancelCheck& cancelled = {},
                           std::uint64_t cap = kMaxArchiveMember, bool* opened = nullptr,
                           std::function<void(std::uint64_t)> onBytes = {}) {
  std::vector<Visit> visits;
  std::string why;
  const bool ok = ForEachArchiveMember(
      path,
      [&](const std::string& member, const MemberReader& read) {
        // Recorded before the read, so a member that is refused or cancelled still appears in the
        // result.
        visits.push_back({member, false, "", 0});
        // The reference stays valid through the read because nothing is pushed until the next
        // member is visited.
        Visit& v = visits.back();
        v.read = read(
            [&](const std::uint8_t*, std::size_t n) {
              v.bytes += n;
              if (onBytes) onBytes(v.bytes);
              // The sink accepts every block, so a read that ends early was ended by the archive
              // code, not by this helper.
              return true;
            },
            &v.why);
        // Asks for the next member even after a failed read; when the walk stops there, that is
        // the walk's own decision.
        return true;
      },
      &why, cancelled, cap);
  if (opened) *opened = ok;
  // A member that fails or is cancelled does not make the walk itself fail: those reasons land in
  // Visit::why, and this one is for the archive as a whole.
  EXPECT_TRUE(ok) << why;
  return visits;
}

class ArchiveBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all.
    if (!ArchivesAvailable()) GTEST_SKIP() << "built without libarchive";
  }
  test::TempDir dir;
  std::string Put(const std::string& name, const Bytes& data) { return dir.Write(name, data); }
};

TEST_F(ArchiveBounds, AMemberExpandsToItsDeclaredSizeAndTheCapAndNoFurther) {
  const Bytes head = test::MakeV64Image(4096);
  // The number after head is how much follows it, so a member's size is the sum: 4096 + (3 GiB -
  // 4096) = 3221225472 and 4096 + (1 GiB - 4095) = 1073741825, the figures in the messages. The
  // optional fourth value replaces the declared size. Where most is 0, the declared size alone
  // rules the member out before any byte reaches the sink.
  struct Case {
    const char* what;
    std::string file;
    Bytes archive;
    bool read;
    std::string why;
    std::uint64_t most;  // the sink never sees more
    std::vector<std::string> visited;
  } cases[] = {
      {"an honest member of 4 MiB, then another", "honest.zip",
       test::ZipOf({{"a.v64", head, 4 * kMiB}, {"b.v64", head, 0}}), true, "", 4 * kMiB + 4096,
       {"a.v64", "b.v64"}},
      {"a member that declares 1 MiB and holds 3 GiB, then another", "liar.zip",
       test::ZipOf({{"a.v64", head, 3 * kGiB - 4096, static_cast<std::int64_t>(kMiB)},
                    {"b.v64", head, 0}}),
       false,
       "it expands past the 1048576 bytes the archive declares for it: the archive is damaged",
       kMiB, {"a.v64"}},
      {"a member that declares 3 GiB", "big.zip", test::ZipOf({{"a.v64", head, 3 * kGiB - 4096}}),
       false, "it is larger than 1 GiB (3221225472 bytes), the most read from an archive", 0,
       {"a.v64"}},
      {"a member that declares 1 GiB + 1", "over.zip", test::ZipOf({{"a.v64", head, kGiB - 4095}}),
       false, "it is larger than 1 GiB (1073741825 bytes), the most read from an archive", 0,
       {"a.v64"}},
      // A bare .gz stream declares nothing: the cap stops it.
      {"a gzip stream of 3 GiB", "zeros.v64.gz", test::GzipOf(head, 3 * kGiB - 4096), false,
       "it expands to more than 1 GiB, the most read from an archive", kGiB, {"zeros.v64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Visit> visits = ReadAll(Put(c.file, c.archive));
    // Stops here on an empty list, as the checks below index visits[0].
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(visits[0].read, c.read);
    EXPECT_EQ(visits[0].why, c.why);
    // Only an upper bound for failed reads, which may stop short of the limit; a good read must
    // match it exactly, as checked next.
    EXPECT_LE(visits[0].bytes, c.most);
    if (c.read) {
      EXPECT_EQ(visits[0].bytes, c.most);
    }
    std::vector<std::string> names;
    for (const Visit& v : visits) names.push_back(v.member);
    EXPECT_EQ(names, c.visited) << "a member past its bound ends the walk";
  }
}

TEST_F(ArchiveBounds, TheCapIsTheCallersToLower) {
  // The stream expands to 8 MiB + 4096 bytes, far below the default cap, so only the 4 MiB passed
  // here can stop it, and the message has to name that figure.
  const std::vector<Visit> visits =
      ReadAll(Put("zeros.v64.gz", test::GzipOf(test::MakeV64Image(4096), 8 * kMiB)), {}, 4 * kMiB);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_FALSE(visits[0].read);
  EXPECT_EQ(visits[0].why, "it expands to more than 4 MiB, the most read from an archive");
  EXPECT_LE(visits[0].bytes, 4 * kMiB);
}

TEST_F(ArchiveBounds, CancelStopsAMemberWithinABlockAndEndsTheWalk) {
  // The member is exactly 1 GiB, which the cap still allows, so nothing but the cancel can end it
  // early.
  const std::string path = Put(
      "big.zip", test::ZipOf({{"a.v64", test::MakeV64Image(4096), kGiB - 4096}, {"b.v64", {}, 0}}));
  // The hook: Cancel is pressed once the member has given 1 MiB.
  std::atomic<bool> pressed{false};
  std::uint64_t atPress = 0;
  const std::vector<Visit> visits = ReadAll(
      path, [&] { return pressed.load(); }, kMaxArchiveMember, nullptr,
      [&](std::uint64_t bytes) {
        // Testing pressed first keeps atPress at the total of the block that crossed 1 MiB; later
        // blocks would otherwise overwrite it and hide an overrun.
        if (!pressed && bytes >= kMiB) {
          atPress = bytes;
          pressed = true;
        }
      });
  ASSERT_EQ(visits.size(), 1u) << "the member after the cancelled one is not read";
  EXPECT_FALSE(visits[0].read);
  EXPECT_EQ(visits[0].why, "cancelled");
  // Without this, a read that ended before 1 MiB would leave atPress at 0 and make the next
  // comparison meaningless.
  ASSERT_TRUE(pressed);
  EXPECT_EQ(visits[0].bytes, atPress) << "not one block more after the press";
}

TEST_F(ArchiveBounds, AScanStopsWhenItsCallerCancels) {
  const Bytes image = test::MakeV64Image(4096);
  const std::string zip =
      Put("big.zip", test::ZipOf({{"a.v64", image, kGiB - 4096}, {"b.v64", image, 0}}));
  Bytes plain = test::MakeV64Image(8 * kMiB);
  const std::string file = Put("plain.v64", plain);
  struct Case {
    const char* what;
    std::string path;
    // An image inside an archive is labelled with the archive's path, a colon and the member's
    // name; a plain file with its path alone.
    std::string label;
  } cases[] = {{"inside an archive", zip, zip + ":a.v64"}, {"a plain file", file, file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The hook: Cancel comes at the eighth time the scan asks.
    int asked = 0;
    ScanRequest request;
    request.hash = true;
    request.orders = {ByteOrder::Z64};
    // Uses >= so that the answer stays yes once given, however many more times the scan asks.
    request.cancelled = [&] { return ++asked >= 8; };
    const std::vector<ScannedImage> images = ScanImages(c.path, request);
    // For the archive, one entry also means that b.v64 was not scanned after the cancel.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].label, c.label);
    EXPECT_EQ(images[0].error, "cancelled");
    // A cancelled scan hands out no hashes, not even of the part it had read.
    EXPECT_EQ(images[0].hashes, nullptr);
    // The bound is 2 MiB, a quarter of the plain image, so a scan that read to the end would fail
    // here.
    EXPECT_LT(images[0].imageLength, 8 * (256 * 1024)) << "at most the blocks before the press";
    EXPECT_GE(asked, 8);
  }
  // The older way to stop a scan reaches the archive's reading too.
  std::atomic<bool> stop{true};
  ScanRequest request;
  request.hash = true;
  // The flag is already set when the scan starts, so the first member is reported with no bytes
  // read, and with "stopped" to tell it from "cancelled".
  request.stop = &stop;
  const std::vector<ScannedImage> images = ScanImages(zip, request);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].error, "stopped");
  EXPECT_EQ(images[0].imageLength, 0u);
}

}  // namespace
}  // namespace corvane
