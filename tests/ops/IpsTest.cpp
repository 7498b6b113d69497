#include <gtest/gtest.h>

#include "core/FileIo.h"
#include "ops/Ips.h"
#include "tests/ops/OpsFixture.h"
#include "tests/support/RecordingFileSystem.h"

namespace corvane {
namespace {

using test::Bytes;
using test::MakeV64Image;
using test::OpsTest;

// Patch builders: big-endian fields as the format has them.
Bytes Be(std::uint32_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kSig{'P', 'A', 'T', 'C', 'H'};
const Bytes kEof{'E', 'O', 'F'};
Bytes Data(std::uint32_t offset, const Bytes& data) {
  return Cat({Be(offset, 3), Be(static_cast<std::uint32_t>(data.size()), 2), data});
}
Bytes RunRecord(std::uint32_t offset, std::uint32_t count, std::uint8_t value) {
  return Cat({Be(offset, 3), Be(0, 2), Be(count, 2), Bytes{value}});
}

class IpsTest : public OpsTest {
 protected:
  const Bytes image = MakeV64Image(1024, {}, 9);
  void SetUp() override {
    Put("GAME.V64", image);
    Select("GAME.V64");
  }
  OutcomeKind Patch(const Bytes& patch) {
    Put("fix.ips", patch);
    host.openFiles = {Path("fix.ips")};
    return view.RunCommand(IpsPatchCommand).kind;
  }
};

TEST_F(IpsTest, RecordsAreWrittenInOrder) {
  struct Case {
    const char* what;
    Bytes patch;
    std::function<void(Bytes&)> expect;
  };
  const Case cases[] = {
      {"data record", Cat({kSig, Data(0x10, {0xAA, 0xBB}), kEof}),
       [](Bytes& b) { b[16] = 0xAA, b[17] = 0xBB; }},
      {"run record", Cat({kSig, RunRecord(0x100, 4, 0xFF), kEof}),
       [](Bytes& b) { std::fill(b.begin() + 256, b.begin() + 260, 0xFF); }},
      {"run of zero count", Cat({kSig, RunRecord(0x20, 0, 0x11), kEof}), [](Bytes&) {}},
      {"later records overwrite earlier ones",
       Cat({kSig, Data(0x40, {1, 2, 3}), RunRecord(0x41, 1, 9), kEof}),
       [](Bytes& b) { b[0x40] = 1, b[0x41] = 9, b[0x42] = 3; }},
      {"past the end: the gap is zero bytes", Cat({kSig, Data(2000, {7, 8}), kEof}),
       [](Bytes& b) {
         b.resize(2000, 0);
         b.push_back(7);
         b.push_back(8);
       }},
      {"EOF with a longer length", Cat({kSig, Data(0, {0x37}), kEof, Be(0x800000, 3)}),
       [](Bytes& b) { b.resize(8388608, 0); }},
      {"EOF with a shorter length", Cat({kSig, kEof, Be(512, 3)}), [](Bytes& b) { b.resize(512); }},
      {"no EOF: the records end with the file", Cat({kSig, Data(0x30, {5}), RunRecord(0x31, 2, 6)}),
       [](Bytes& b) { b[0x30] = 5, b[0x31] = 6, b[0x32] = 6; }},
  };
  SetBackups(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("GAME.V64", image);
    host.calls.clear();
    ASSERT_EQ(Patch(c.patch), OutcomeKind::Done);
    Bytes expected = image;
    c.expect(expected);
    EXPECT_EQ(Read("GAME.V64"), expected);
    ASSERT_EQ(host.Messages(), std::vector<std::string>{"IPS Patching Successfull"});
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Information);
    EXPECT_FALSE(host.busy);
  }
}

TEST_F(IpsTest, APatchCutShortAnywhereChangesNothing) {
  const Bytes whole =
      Cat({kSig, Data(0x10, {1, 2, 3, 4}), RunRecord(0x20, 3, 0xEE), kEof, Be(4096, 3)});
  // Cut inside: the first offset, the size, the data, the run, and the new length.
  for (std::size_t cut : {6u, 9u, 12u, 16u, 19u, 21u, 23u, 26u, 27u}) {
    SCOPED_TRACE(cut);
    SetBackups(true);
    host.calls.clear();
    EXPECT_EQ(Patch(Bytes(whole.begin(), whole.begin() + cut)), OutcomeKind::Failed);
    EXPECT_EQ(Read("GAME.V64"), image);
    EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.ips"})) << "no backup made";
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.LastMessage().text.rfind("Invalid IPS File Selected", 0), 0u);
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
  }
  // The record cut short is reported where it starts.
  ReadOnlyFile patch;
  test::WriteFileBytes(Path("cut.ips"), Bytes(whole.begin(), whole.begin() + 16));
  ASSERT_TRUE(patch.Open(Path("cut.ips")));
  IpsSummary summary;
  EXPECT_EQ(StudyIpsRecords(patch, &summary), IpsResult::CutShort);
  EXPECT_EQ(summary.records, 1);
  EXPECT_EQ(summary.truncatedAt, 14);
}

TEST_F(IpsTest, WrongSignatureBackupFilesAndCancelTouchNothing) {
  SetBackups(true);
  EXPECT_EQ(Patch(Cat({Bytes{'P', 'A', 'T', 'C', 'X'}, Data(0, {1}), kEof})),
            OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text, "Invalid IPS File Selected");
  host.openFiles = {std::nullopt};
  EXPECT_EQ(view.RunCommand(IpsPatchCommand).kind, OutcomeKind::Cancelled);
  EXPECT_EQ(Read("GAME.V64"), image);
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.ips"}));

  Put("OLD.bak", image);
  Select("OLD.bak");
  EXPECT_EQ(Patch(Cat({kSig, Data(0, {1}), kEof})), OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text, "Unable to Modify a Backup ROM");
  EXPECT_EQ(Read("OLD.bak"), image);
}

TEST_F(IpsTest, BackupIsTheUnpatchedImage) {
  SetBackups(true);
  ASSERT_EQ(Patch(Cat({kSig, Data(0x10, {0xAA}), kEof})), OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.BAK"), image);
  EXPECT_EQ(Read("GAME.V64")[0x10], 0xAA);
  EXPECT_EQ(view.SelectedEntry(), "GAME.V64") << "the list was refreshed";
}

TEST_F(IpsTest, ABackupThatCannotBeMadeStopsBeforeAnyWrite) {
  Put("GAME.BAK/keep", Bytes{1});  // a directory in the way of the backup
  SetBackups(true);
  EXPECT_EQ(Patch(Cat({kSig, Data(0x10, {0xAA}), kEof})), OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text,
            "Error Creating Output File\nGAME.BAK: it is a folder\nThe image was left as it was.");
  EXPECT_EQ(Read("GAME.V64"), image);
}

TEST_F(IpsTest, APatchLyingAtTheBackupPathIsNeverDeleted) {
  const Bytes patch = Cat({kSig, Data(0x10, {0xAA}), kEof});
  Put("GAME.BAK", patch);
  SetBackups(true);
  host.openFiles = {Path("GAME.BAK")};
  EXPECT_EQ(view.RunCommand(IpsPatchCommand).kind, OutcomeKind::Failed)
      << "GAME.V64 backs up to GAME.BAK";
  EXPECT_EQ(Read("GAME.BAK"), patch);
  EXPECT_EQ(Read("GAME.V64"), image);
}

TEST_F(IpsTest, ReadOnlyImageIsNotPatched) {
  SetBackups(false);
  Put("RO.V64", image);
  MakeReadOnly("RO.V64");
  const Bytes patch = Cat({kSig, Data(0x10, {0xAA}), kEof});
  test::OpenToEveryone(dir.path());
  test::RunWithoutPrivileges([&] {
    Select("RO.V64");
    EXPECT_EQ(Patch(patch), OutcomeKind::Failed);
    EXPECT_EQ(host.LastMessage().text, "Error Opening File\nRO.V64: permission denied");
  });
  EXPECT_EQ(Read("RO.V64"), image);
}

// The copy and the patching go through the file system seam: a failure of either names the
// image and the cause, and leaves the image and its backup as they were.
TEST_F(IpsTest, AFailedCopyOrWriteLeavesTheImageAsItWas) {
  struct Case {
    const char* failing;  // the first call of this kind fails with EIO
    const char* message;
    std::vector<std::string> files;
    ListRefresh refresh;
  };
  const Case cases[] = {
      {"copyrange",
       "Error Writing Output File\nGAME.V64: the disk reported an input/output error\n"
       "The image was left as it was.",
       {"GAME.V64", "fix.ips"}, ListRefresh::KeepSelection},
      {"writeat",
       "Error Writing Output File\nGAME.V64: the disk reported an input/output error\n"
       "The image was left as it was.",
       {"GAME.V64", "fix.ips"}, ListRefresh::KeepSelection},
  };
  SetBackups(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    std::filesystem::remove(Path("GAME.BAK"));
    Put("GAME.V64", image);
    Put("fix.ips", Cat({kSig, Data(0x10, {0xAA}), kEof}));
    host.openFiles = {Path("fix.ips")};
    test::RecordingFileSystem files;
    files.FailOn(c.failing, 1, EIO);
    const Outcome outcome = view.RunCommand(IpsPatchCommand, files);
    EXPECT_EQ(outcome.kind, OutcomeKind::Failed) << files.Trace();
    EXPECT_EQ(outcome.refresh, c.refresh);
    EXPECT_EQ(host.LastMessage().text, c.message);
    EXPECT_EQ(Files(), c.files);
    EXPECT_EQ(Read("GAME.V64"), image);
    if (c.files.size() == 3) {
      EXPECT_EQ(Read("GAME.BAK"), image);
    }
  }
}

}  // namespace
}  // namespace corvane
