// Whole sends and receives against the simulated unit, through a scripted host.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/support/Fixtures.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RecordingFileSystem.h"
#include "compress/PxCodec.h"
#include "core/ViewModel.h"
#include "tests/support/ScriptedHost.h"
#include "tests/link/ScriptedPort.h"
#include "link/Transfer.h"
#include "link/VirtualUnit.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", tmp.str().c_str(), 1);
    view.settings().OutPort = 0x378;
    view.settings().FinishedSound = "NONE";
  }
  ~TransferTest() override {
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

  void Select(const std::string& name) {
    view.FillFileList();
    ASSERT_TRUE(view.SelectEntry(name)) << name;
  }
  void UseBios(int bios) {
    view.settings().BIOSCODE = bios;
    unit = std::make_unique<VirtualUnit>(0x378, bios);
  }
  // As the shells send: the file identified just before (nothing on NT), then the command.
  Outcome SendVia(PortIo* port) {
    if (!view.IdentifyForSend()) return Outcome::Failed();
    return RunSend(port);
  }
  Outcome RunSend(PortIo* port) {
    return view.RunCommand(
        [&](CommandContext& c) { return SendImage(c, TransferLink{choice, state, port}); });
  }
  Outcome ReceiveVia(PortIo* port) {
    return view.RunCommand(
        [&](CommandContext& c) { return ReceiveImage(c, TransferLink{choice, state, port}); });
  }
  Outcome Send() { return SendVia(unit.get()); }
  Outcome Receive() { return ReceiveVia(unit.get()); }
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  const HostCall& SoundCall() const {
    for (const auto& c : host.calls)
      if (c.what == "Sound") return c;
    static const HostCall none;
    ADD_FAILURE() << "no sound was played";
    return none;
  }

  TempDir dir;
  TempDir tmp;  // the system's temporary directory for this test
  ScopedCwd cwd{dir.path()};
  ScriptedHost host;
  MemorySettingsStore store;
  ViewModel view{host, store};
  LinkState state;
  PortChoice choice;  // the address 0x378
  std::unique_ptr<VirtualUnit> unit = std::make_unique<VirtualUnit>(0x378, 2);

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

Bytes MakeBios() {
  Bytes b = RandomBytes(262144, 7);
  b[0] = 0x11;  // not an image signature
  b[4096] = 0x48;
  b[4097] = 0x48;
  b[4098] = 0x8A;
  return b;
}

// Plain files: what the unit receives per variant and byte order.
TEST_F(TransferTest, SendDeliversTheBytesInTheVariantsOrder) {
  const Bytes v64 = MakeV64Image(70001);  // odd: the last byte is never exchanged
  const Bytes intel = MakeIntelImage(70000);
  const Bytes bios = MakeBios();
  dir.Write("GAME.V64", v64);
  dir.Write("game.n64", intel);
  dir.Write("UNIT.BIN", bios);
  struct Case {
    const char* file;
    const Bytes* data;
    int bios;
    bool swapped;
  };
  const Case cases[] = {
      {"GAME.V64", &v64, 1, false},  {"GAME.V64", &v64, 2, false},  {"GAME.V64", &v64, 3, true},
      {"GAME.V64", &v64, 4, false},  {"GAME.V64", &v64, 7, false},  {"game.n64", &intel, 1, true},
      {"game.n64", &intel, 2, true}, {"game.n64", &intel, 3, false}, {"game.n64", &intel, 4, false},
      {"UNIT.BIN", &bios, 1, false}, {"UNIT.BIN", &bios, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " BIOSCODE " << c.bios);
    UseBios(c.bios);
    Select(c.file);
    host.calls.clear();
    ASSERT_EQ(Send().kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
    const auto& got = unit->delivered();
    ASSERT_TRUE(got.complete);
    EXPECT_EQ(got.length, c.data->size());
    EXPECT_EQ(got.name, NameBlock(c.file));
    Bytes expected = c.swapped ? SwapPairs(*c.data) : *c.data;
    EXPECT_TRUE(got.data == expected);
    EXPECT_EQ(host.StatusTexts(),
              (std::vector<std::string>{"Getting Sync...", "Sending Header...", "Sending File Length...",
                                        "Sending File Name...", "Sending ROM Image...", "Ready"}));
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(Bytes(unit->commandBytes().begin(), unit->commandBytes().begin() + 5),
              Bytes(kSendCommand.begin(), kSendCommand.end()));
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back()->caption, "Sending File");
    EXPECT_TRUE(host.progress.back()->destroyed);
    EXPECT_TRUE(host.mainEnabled);
  }
}

// A word-swapped image reaches each variant in the order it expects of an image.
TEST_F(TransferTest, WordSwappedImageIsConvertedWhileItIsSent) {
  // Two send blocks and a ragged end: 1 to 3 bytes past the last word stay as they are.
  const Bytes z64 = MakeIntelImage(2 * 32768 + 7, {}, 3);
  dir.Write("game.n64", InModelOrder(z64, Order::N64));
  const std::pair<int, Order> cases[] = {
      {1, Order::V64}, {2, Order::V64}, {3, Order::Z64}, {4, Order::V64}};
  for (const auto& [bios, order] : cases) {
    SCOPED_TRACE(testing::Message() << "BIOSCODE " << bios);
    UseBios(bios);
    Select("game.n64");
    ASSERT_EQ(Send().kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
    ASSERT_TRUE(unit->delivered().complete);
    EXPECT_EQ(unit->delivered().length, z64.size());
    EXPECT_TRUE(unit->delivered().data == InModelOrder(z64, order));
  }
  EXPECT_EQ(test::ReadFileBytes(Path("game.n64")), InModelOrder(z64, Order::N64))
      << "the file itself is not changed";
}

TEST_F(TransferTest, CompressedImageSendsOnTheFlyOrFromATemporaryCopy) {
  const Bytes v64 = MakeV64Image(300000);
  dir.Write("src.v64", v64);
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(Path("src.v64"), Path("GAME.Z64"), 6, false), PxResult::Done);
  Bytes asStored = v64;
  asStored[3] = 0x13;

  for (int bios : {1, 2, 3, 4}) {
    for (int onTheFly : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "BIOSCODE " << bios << " OnTheFly " << onTheFly);
      UseBios(bios);
      view.settings().OnTheFly = onTheFly;
      Select("GAME.Z64");
      host.calls.clear();
      std::vector<std::string> tempSeen;
      host.onDrain = [&](int) {
        for (const auto& n : ListDir(tmp.path())) tempSeen.push_back(n);
      };
      ASSERT_EQ(Send().kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
      host.onDrain = nullptr;
      const auto& got = unit->delivered();
      EXPECT_EQ(got.length, v64.size());  // the stored length, or the copy's size
      EXPECT_EQ(got.name, NameBlock("GAME.Z64"));
      if (onTheFly) {
        EXPECT_TRUE(got.data == asStored);  // as the decoder gives it, whatever the variant
        EXPECT_TRUE(tempSeen.empty());
        EXPECT_EQ(host.progress.back()->caption, "Sending Compressed File");
      } else {
        EXPECT_TRUE(got.data == (bios == 3 ? SwapPairs(v64) : v64));
        ASSERT_FALSE(tempSeen.empty());
        // Named for the image, as every temporary: swept like the others once its run ends.
        EXPECT_EQ(tempSeen.front().rfind("CV.GAME.Z64.", 0), 0u) << tempSeen.front();
        EXPECT_EQ(tempSeen.front().size(), std::string("CV.GAME.Z64.XXXXXX.TMP").size());
        EXPECT_EQ(host.StatusTexts().front(), "Decompressing File...");
      }
      EXPECT_TRUE(ListDir(tmp.path()).empty());
    }
  }
}

TEST_F(TransferTest, DamagedCompressedImageIsNotSentAsIfWhole) {
  const Bytes v64 = MakeV64Image(200000);
  dir.Write("src.v64", v64);
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(Path("src.v64"), Path("full.z64"), 6, false), PxResult::Done);
  Bytes z = ReadFileBytes(Path("full.z64"));
  z.resize(z.size() / 2);  // truncated container
  dir.Write("GAME.Z64", z);
  for (int onTheFly : {1, 0}) {
    SCOPED_TRACE(onTheFly);
    UseBios(3);
    view.settings().OnTheFly = onTheFly;
    Select("GAME.Z64");
    host.calls.clear();
    EXPECT_EQ(Send().kind, OutcomeKind::Failed);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
    if (onTheFly) {
      EXPECT_EQ(host.LastMessage().text, "Error Sending\nERROR :Write Data Failure!");
    } else {
      EXPECT_EQ(host.LastMessage().text.rfind("Error Sending\nERROR : The compressed image cannot be unpacked: ", 0), 0u);
      EXPECT_EQ(unit->contacts(), 0);  // nothing reached the unit
    }
    EXPECT_FALSE(unit->delivered().complete);
    EXPECT_EQ(host.StatusTexts().back(), "Ready");
    EXPECT_TRUE(ListDir(tmp.path()).empty());
  }
}

TEST_F(TransferTest, EmptyFileAnnouncesZeroAndSendsNoData) {
  dir.Write("EMPTY.BIN", Bytes{});
  UseBios(3);
  Select("EMPTY.BIN");
  UnitLink link(*unit, 0x378, 3, state);
  ASSERT_EQ(link.GetSync(), 0);
  ASSERT_EQ(link.SendBytes(kSendCommand.data(), 5), 0);
  CommandContext ctx = view.ContextForSelection();
  SendSteps steps(ctx, link);
  ProgressWindow window(host, 0);
  EXPECT_EQ(steps.SendFileLength(), 0);
  EXPECT_EQ(steps.SendFileName(), 0);
  EXPECT_EQ(steps.SendFileData(window, false), 0);
  EXPECT_TRUE(unit->delivered().complete);
  EXPECT_EQ(unit->delivered().length, 0u);
  EXPECT_EQ(unit->delivered().name, NameBlock("EMPTY.BIN"));
  EXPECT_TRUE(unit->delivered().data.empty());
}

TEST_F(TransferTest, SendFaultsEndWithTheirStepsMessage) {
  dir.Write("GAME.V64", MakeV64Image(100000));
  struct Case {
    long long acknowledged;
    const char* message;
  };
  // 5 command bytes, 4 length bytes, 11 name bytes, then data.
  for (Case c : {Case{2, "Error Sending\nERROR : Send Header Failure!"}, Case{6, "Error Sending\nERROR : File Size Failure!"},
                 Case{15, "Error Sending\nERROR : File Name Failure!"}, Case{40000, "Error Sending\nERROR :Write Data Failure!"}}) {
    for (int bios : {2, 4}) {
      SCOPED_TRACE(testing::Message() << c.message << " BIOSCODE " << bios);
      UseBios(bios);
      unit->faults.stopAcknowledgingAfter = c.acknowledged;
      view.settings().FinishedSound = "/sounds/done.wav";
      Select("GAME.V64");
      host.calls.clear();
      EXPECT_EQ(Send().kind, OutcomeKind::Failed);
      EXPECT_EQ(host.Messages(), std::vector<std::string>{c.message});
      EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
      EXPECT_EQ(host.StatusTexts().back(), "Ready");
      EXPECT_FALSE(unit->delivered().complete);
      for (const auto& call : host.calls) EXPECT_NE(call.what, "Sound");
      EXPECT_TRUE(host.mainEnabled);
    }
  }
}

TEST_F(TransferTest, SendCancelledDuringContactOrData) {
  dir.Write("GAME.V64", MakeV64Image(200000));
  view.settings().FinishedSound = "/sounds/done.wav";

  UseBios(3);
  unit->faults.neverAnswerContact = true;
  Select("GAME.V64");
  host.cancelAtDrains = {5};
  EXPECT_EQ(Send().kind, OutcomeKind::Cancelled);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Send Cancelled"});
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::Exclamation);
  EXPECT_EQ(host.StatusTexts(), (std::vector<std::string>{"Getting Sync...", "Ready"}));
  EXPECT_EQ(host.drains, 5);  // one poll per failed contact attempt

  UseBios(1);
  Select("GAME.V64");
  host.calls.clear();
  host.cancelAtDrains.clear();
  bool pressed = false;
  int dataDrains = 0;
  host.onDrain = [&](int) {
    if (!pressed && host.StatusTexts().back() == "Sending ROM Image..." && ++dataDrains == 3) pressed = host.PressCancel();
  };
  EXPECT_EQ(Send().kind, OutcomeKind::Cancelled);
  host.onDrain = nullptr;
  EXPECT_TRUE(pressed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Send Cancelled"});
  EXPECT_EQ(unit->delivered().data.size(), 32768u);  // one block had gone out
  EXPECT_FALSE(unit->delivered().complete);
  for (const auto& call : host.calls) EXPECT_NE(call.what, "Sound");
}

TEST_F(TransferTest, FileThatShrinksDuringTheSendIsAFailure) {
  dir.Write("GAME.V64", MakeV64Image(100000));
  UseBios(4);
  Select("GAME.V64");
  bool cut = false;
  host.onDrain = [&](int) {
    if (!cut && host.StatusTexts().back() == "Sending ROM Image...") {
      fs::resize_file(Path("GAME.V64"), 40000);
      cut = true;
    }
  };
  EXPECT_EQ(Send().kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Sending\nERROR :Write Data Failure!"});
  EXPECT_FALSE(unit->delivered().complete);
}

// Runs `hook` once, after the given number of writes have gone through to the unit.
class HookedPort : public PortIo {
 public:
  HookedPort(PortIo& inner, long afterWrites, std::function<void()> hook)
      : inner_(inner), left_(afterWrites), hook_(std::move(hook)) {}
  std::uint8_t ReadPort(std::uint16_t a) override { return inner_.ReadPort(a); }
  void WritePort(std::uint16_t a, std::uint8_t v) override {
    inner_.WritePort(a, v);
    if (--left_ == 0) hook_();
  }

 private:
  PortIo& inner_;
  long left_;
  std::function<void()> hook_;
};

TEST_F(TransferTest, FileThatCannotBeOpenedOrAnnouncedFailsItsStep) {
  UseBios(4);
  dir.Write("GAME.V64", MakeV64Image(1000));
  Select("GAME.V64");
  // Gone after contact (6 + 5 writes) and the send command (10 writes).
  HookedPort port(*unit, 16, [&] { fs::remove(Path("GAME.V64")); });
  EXPECT_EQ(SendVia(&port).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), (std::vector<std::string>{"Error Opening File\n", "Error Sending\nERROR : File Size Failure!"}));

  // A file past what the 32-bit length can announce.
  dir.Write("HUGE.V64", MakeV64Image(1000));
  fs::resize_file(Path("HUGE.V64"), (std::uintmax_t{1} << 32) + 2);  // sparse
  Select("HUGE.V64");
  host.calls.clear();
  EXPECT_EQ(Send().kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Sending\nERROR : File Size Failure!"});
  EXPECT_FALSE(unit->delivered().complete);
}

TEST_F(TransferTest, FinishingSoundAndTheTestPort) {
  dir.Write("GAME.V64", MakeV64Image(70000));
  view.settings().FinishedSound = "/sounds/done.wav";
  choice.base = 0x1BC;  // the TEST port
  view.settings().BIOSCODE = 3;
  ScriptedPort port(0x1BC);
  Select("GAME.V64");
  EXPECT_EQ(SendVia(&port).kind, OutcomeKind::Done);
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(host.StatusTexts().back(), "Ready");
  const HostCall& sound = SoundCall();
  EXPECT_EQ(sound.what, "Sound");
  EXPECT_EQ(sound.text, "/sounds/done.wav");
  EXPECT_FALSE(sound.flag);  // interactive: in the background
  EXPECT_EQ(host.progress.back()->labels.back(), "100%");

  // From the command line: the list is ignored, the bar ends at 100 and the sound is awaited.
  view.Select(-1);
  view.CommandLinePath() = Path("GAME.V64");
  view.settings().BIOSCODE = 2;  // the control write goes to the TEST port's nothing
  host.calls.clear();
  EXPECT_EQ(SendVia(&port).kind, OutcomeKind::Done);
  // The variant's preparation write is made on every port; the TEST port's backend drops it.
  ASSERT_EQ(port.log.size(), 1u);
  EXPECT_TRUE(port.log[0].write);
  EXPECT_EQ(port.log[0].reg, 2);
  EXPECT_EQ(port.log[0].value, 0x04);
  EXPECT_EQ(SoundCall().what, "Sound");
  EXPECT_TRUE(SoundCall().flag);
  EXPECT_EQ(host.progress.back()->pos, 100);

  view.CommandLinePath().clear();
  view.settings().FinishedSound = "NONE";
  Select("GAME.V64");
  host.calls.clear();
  EXPECT_EQ(SendVia(&port).kind, OutcomeKind::Done);
  for (const auto& call : host.calls) EXPECT_NE(call.what, "Sound");
}

TEST_F(TransferTest, NothingIsSentWithoutASendableSelectionOrOnNT) {
  dir.Write("GAME.V64", MakeV64Image(1000));
  dir.Write("FIX.IPS", std::string("PATCHEOF"));
  UseBios(3);
  // The send itself refuses what is no image, even when the shell lets it run.
  view.FillFileList();
  view.IdentifySelection();
  EXPECT_EQ(RunSend(unit.get()).kind, OutcomeKind::Failed);  // no selection
  Select("FIX.IPS");
  view.IdentifySelection();
  EXPECT_EQ(RunSend(unit.get()).kind, OutcomeKind::Failed);
  Select("GAME.V64");
  view.SetRunningOnNT(true);
  EXPECT_EQ(Send().kind, OutcomeKind::Failed);
  EXPECT_EQ(unit->contacts(), 0);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_TRUE(host.progress.empty());
}

// --- receiving ---

TEST_F(TransferTest, ReceiveStoresTheImageAndSelectsIt) {
  const Bytes image = MakeV64Image(100000);
  for (int bios : {1, 3, 4}) {
    SCOPED_TRACE(bios);
    UseBios(bios);
    state = LinkState{};  // as at the start of a run
    unit->ServeImage(image, "GAME.V64");
    view.settings().FinishedSound = "/sounds/done.wav";
    host.calls.clear();
    host.saveFiles = {Path("Back.v64")};
    ASSERT_EQ(Receive().kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
    EXPECT_TRUE(ReadFileBytes(Path("Back.v64")) == image);
    EXPECT_EQ(view.SelectedEntry(), "Back.v64");
    EXPECT_EQ(view.kind(), ImageKind::Image);
    EXPECT_EQ(host.StatusTexts(),
              (std::vector<std::string>{"Getting Sync...", "Sending Header...", "Sending File Name...",
                                        "Checking Sync...", "Receiving ROM Image...", "Ready"}));
    for (const auto& call : host.calls) EXPECT_NE(call.what, "AskReceiveSize");
    const auto& rec = *host.progress.back();
    EXPECT_EQ(rec.caption, "Receiving File");
    EXPECT_EQ(rec.labels, (std::vector<std::string>{"0%", "32%", "65%", "98%"}));
    Bytes asked = unit->commandBytes();
    EXPECT_EQ(Bytes(asked.begin(), asked.begin() + 4), Bytes(kReceiveCommand.begin(), kReceiveCommand.end()));
    EXPECT_EQ(Bytes(asked.begin() + 4, asked.begin() + 15), Bytes(kReceiveName.begin(), kReceiveName.end()));
    EXPECT_EQ(SoundCall().text, "/sounds/done.wav");
    EXPECT_FALSE(SoundCall().flag);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"Back.v64"});
    fs::remove(Path("Back.v64"));
  }
}

TEST_F(TransferTest, ReceiveWithTheExpandedHeaderAsksTheSize) {
  struct Case {
    int mbit;
    std::uint8_t low;
    const char* wait;
  };
  for (Case c : {Case{64, 0x00, "Wait for Unit to Finish Reading, then Click OK."}, Case{128, 0x07, "Wait for Unit to Finish Reading.\nHold Down CH on Unit and Click OK."},
                 Case{192, 0x0E, "Wait for Unit to Finish Reading, then Click OK."}, Case{256, 0x15, "Wait for Unit to Finish Reading, then Click OK."}}) {
    SCOPED_TRACE(c.mbit);
    UseBios(2);
    unit->ServeImage(Bytes(5000, 0x42), "GAME.V64");
    host.calls.clear();
    host.saveFiles = {Path("OUT.V64")};
    host.receiveSizes = {c.mbit};
    ASSERT_EQ(Receive().kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
    EXPECT_EQ(unit->sizeCode(), (Bytes{0xFE, c.low}));
    EXPECT_EQ(host.Messages(), std::vector<std::string>{c.wait});
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Exclamation);
    auto st = host.StatusTexts();
    EXPECT_EQ(std::vector<std::string>(st.begin(), st.begin() + 5),
              (std::vector<std::string>{"Getting Sync...", "Sending Header...",
                                        "Sending Size Information...", "Checking Sync...", "Ready"}));
    EXPECT_EQ(ReadFileBytes(Path("OUT.V64")).size(), 5000u);
  }
}

TEST_F(TransferTest, ReceiveFaultsEndWithTheirStepsMessageAndWriteNothing) {
  struct Case {
    const char* what;
    int bios;
    std::function<void(VirtualUnit&)> fault;
    const char* message;
  };
  const Case cases[] = {
      {"size refused", 2, [](VirtualUnit& u) { u.faults.wrongSizeAnswer = true; }, "Error Receiving\nERROR : Receive Faulure!"},
      {"expanded header", 2, [](VirtualUnit& u) { u.faults.stopAcknowledgingAfter = 3; }, "Error Receiving\nERROR : Expanded Header Failure!"},
      {"size code", 2, [](VirtualUnit& u) { u.faults.stopAcknowledgingAfter = 5; }, "Error Receiving\nERROR : ROM Size Failure!"},
      {"command", 3, [](VirtualUnit& u) { u.faults.stopAcknowledgingAfter = 2; }, "Error Receiving\nERROR : Read Header Failure!"},
      {"name", 3, [](VirtualUnit& u) { u.faults.stopAcknowledgingAfter = 8; }, "Error Receiving\nERROR : File Name Failure!"},
      {"negative length", 4, [](VirtualUnit& u) { u.faults.negativeLength = true; }, "Error Receiving\nERROR : Receive Data Failure!"},
  };
  const std::string old = "the user's old file";
  dir.Write("KEEP.V64", old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBios(c.bios);
    state = LinkState{};  // a failed receive leaves the toggle wherever it stopped
    unit->ServeImage(Bytes(1000, 1), "GAME.V64");
    c.fault(*unit);
    host.calls.clear();
    host.saveFiles = {Path("KEEP.V64")};
    host.receiveSizes = {64};
    EXPECT_EQ(Receive().kind, OutcomeKind::Failed);
    EXPECT_EQ(host.Messages().back(), c.message);
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
    EXPECT_NE(host.StatusTexts().back(), "Ready");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"KEEP.V64"});
    EXPECT_TRUE(ReadFileBytes(Path("KEEP.V64")) == Bytes(old.begin(), old.end()));
    EXPECT_TRUE(host.mainEnabled);
  }
}

TEST_F(TransferTest, ReceiveCancelledOrRefusedLeavesNoFile) {
  UseBios(3);
  unit->ServeImage(MakeV64Image(200000), "GAME.V64");

  // Save chooser and size dialog cancelled: nothing reaches the unit.
  host.saveFiles = {std::nullopt};
  EXPECT_EQ(Receive().kind, OutcomeKind::Cancelled);
  UseBios(2);
  host.saveFiles = {Path("A.V64")};
  host.receiveSizes = {std::nullopt};
  EXPECT_EQ(Receive().kind, OutcomeKind::Cancelled);
  EXPECT_EQ(unit->contacts(), 0);
  EXPECT_TRUE(host.progress.back()->destroyed);

  // Cancel while contact is made.
  UseBios(3);
  unit->faults.neverAnswerContact = true;
  host.calls.clear();
  host.saveFiles = {Path("A.V64")};
  host.cancelAtDrains = {host.drains + 3};
  EXPECT_EQ(Receive().kind, OutcomeKind::Cancelled);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Receive Cancelled"});
  EXPECT_EQ(host.StatusTexts(), std::vector<std::string>{"Getting Sync..."});

  // Cancel during the data phase.
  UseBios(4);
  unit->ServeImage(MakeV64Image(200000), "GAME.V64");
  host.calls.clear();
  host.cancelAtDrains.clear();
  host.saveFiles = {Path("A.V64")};
  bool pressed = false;
  host.onDrain = [&](int) {
    auto& p = host.progress.back()->labels;
    if (!pressed && !p.empty() && p.back() == "32%") pressed = host.PressCancel();
  };
  EXPECT_EQ(Receive().kind, OutcomeKind::Cancelled);
  host.onDrain = nullptr;
  EXPECT_TRUE(pressed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Receive Cancelled"});
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The unit's turnaround lines disagree for good once `stuck` is set.
class StuckTurnaround : public PortIo {
 public:
  explicit StuckTurnaround(PortIo& inner) : inner_(inner) {}
  bool stuck = false;
  std::uint8_t ReadPort(std::uint16_t a) override {
    std::uint8_t v = inner_.ReadPort(a);
    return stuck && a == 0x37A ? static_cast<std::uint8_t>((v & ~0x03) | 0x01) : v;
  }
  void WritePort(std::uint16_t a, std::uint8_t v) override { inner_.WritePort(a, v); }

 private:
  PortIo& inner_;
};

TEST_F(TransferTest, ReceiveKeepsTheFailedStepInTheStatusBar) {
  UseBios(3);
  unit->ServeImage(Bytes(100, 1), "GAME.V64");
  StuckTurnaround port(*unit);
  port.stuck = true;
  host.saveFiles = {Path("x.v64")};
  EXPECT_EQ(ReceiveVia(&port).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Receiving\nERROR : Sync Failure!"});
  EXPECT_EQ(host.StatusTexts().back(), "Checking Sync...");
  EXPECT_FALSE(fs::exists(Path("x.v64")));
}

TEST_F(TransferTest, ReceiveOfNothingAndIntoNowhere) {
  UseBios(3);
  unit->ServeImage({}, "EMPTY.V64");
  host.saveFiles = {Path("empty.v64")};
  EXPECT_EQ(Receive().kind, OutcomeKind::Done);
  EXPECT_TRUE(fs::exists(Path("empty.v64")));
  EXPECT_EQ(fs::file_size(Path("empty.v64")), 0u);

  host.calls.clear();
  state = LinkState{};
  host.saveFiles = {Path("no/such/dir/x.v64")};
  EXPECT_EQ(Receive().kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), (std::vector<std::string>{"Error Creating Output File\n", "Error Receiving\nERROR : Receive Data Failure!"}));
  EXPECT_EQ(host.StatusTexts().back(), "Receiving ROM Image...");
}

TEST_F(TransferTest, ReceiveOntoAFullDiskIsADataFailure) {
  UseBios(3);
  unit->ServeImage(MakeV64Image(300000), "GAME.V64");
  host.saveFiles = {Path("BIG.V64")};
  {
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &lim);
    EXPECT_EQ(Receive().kind, OutcomeKind::Failed);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  }
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Receiving\nERROR : Receive Data Failure!"});
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The partial image is named for the real file beside which it lies (the one whose lock the
// receive holds), and a folder that cannot be synced fails the receive saying what is in place.
TEST_F(TransferTest, ReceiveNamesItsPartialFileForTheRealFileAndReportsAFailedFolderSync) {
  UseBios(3);
  const Bytes image = MakeV64Image(100000);
  TempDir real;
  real.Write("GAME.v64", std::string("old"));
  fs::create_symlink(real.path() / "GAME.v64", dir.path() / "LINK.v64");
  unit->ServeImage(image, "GAME.V64");
  host.saveFiles = {Path("LINK.v64")};
  RecordingFileSystem files;
  ASSERT_EQ(view.RunCommand([&](CommandContext& c) {
                  return ReceiveImage(c, TransferLink{choice, state, unit.get()});
                }, files).kind,
            OutcomeKind::Done)
      << testing::PrintToString(host.Messages());
  const int made = files.IndexOf("maketemp", ".TMP");
  ASSERT_GE(made, 0) << files.Trace();
  EXPECT_EQ(files.calls[made].path, real.str() + "/CV.GAME.v64.XXXXXX.TMP");
  EXPECT_EQ(ReadFileBytes(real.str() + "/GAME.v64"), image);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "LINK.v64"));

  UseBios(3);
  state = LinkState{};  // a run of its own
  unit->ServeImage(image, "GAME.V64");
  host.calls.clear();
  host.saveFiles = {Path("Back.v64")};
  files.Reset();
  files.FailOn("syncdir", 1, EIO);
  const Outcome o = view.RunCommand([&](CommandContext& c) {
    return ReceiveImage(c, TransferLink{choice, state, unit.get()});
  }, files);
  EXPECT_EQ(o.kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Back.v64 was received, but the folder "
                                                      "could not be synced: the disk reported an "
                                                      "input/output error."});
  EXPECT_EQ(ReadFileBytes(Path("Back.v64")), image);
  EXPECT_EQ(view.SelectedEntry(), "Back.v64");
}

TEST_F(TransferTest, ReceiveOnTheTestPort) {
  choice.base = 0x1BC;  // the TEST port
  ScriptedPort port(0x1BC);
  view.settings().BIOSCODE = 3;
  host.saveFiles = {Path("T.V64")};
  EXPECT_EQ(ReceiveVia(&port).kind, OutcomeKind::Done);
  EXPECT_EQ(fs::file_size(Path("T.V64")), 0x800000u);
  EXPECT_TRUE(port.log.empty());

  // The size acknowledgement is a cleared byte there: never 0xA2.
  view.settings().BIOSCODE = 2;
  host.calls.clear();
  host.saveFiles = {Path("U.V64")};
  host.receiveSizes = {64};
  EXPECT_EQ(ReceiveVia(&port).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Receiving\nERROR : Receive Faulure!"});
  EXPECT_FALSE(fs::exists(Path("U.V64")));
}

// A send and a receive through a unit that keeps its images in a directory.
TEST_F(TransferTest, DirectoryUnitKeepsWhatItReceivesAndServesIt) {
  TempDir store;
  const Bytes image = MakeV64Image(123456);
  dir.Write("My Game.v64", image);
  view.settings().BIOSCODE = 4;
  unit = std::make_unique<VirtualUnit>(0x378, 4, store.str());
  Select("My Game.v64");
  ASSERT_EQ(Send().kind, OutcomeKind::Done);
  EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{"MY GAME.V64"});
  EXPECT_TRUE(ReadFileBytes((store.path() / "MY GAME.V64").string()) == image);

  auto fresh = std::make_unique<VirtualUnit>(0x378, 4, store.str());
  host.saveFiles = {Path("copy.v64")};
  ASSERT_EQ(ReceiveVia(fresh.get()).kind, OutcomeKind::Done);
  EXPECT_TRUE(ReadFileBytes(Path("copy.v64")) == image);
}

// The simulated unit named for the run is reached even while the stored port is the TEST port,
// whose link would otherwise succeed without touching anything.
TEST_F(TransferTest, VirtualChoiceReachesTheUnitWhateverTheStoredPort) {
  TempDir store;
  const Bytes image = MakeV64Image(54322);  // even: the receive continues the toggle
  dir.Write("Zelda.v64", image);
  view.settings().OutPort = 0x1BC;
  view.settings().BIOSCODE = 4;  // sends the bytes as they are
  std::string error;
  ASSERT_TRUE(ChoosePort("virtual:" + store.str(), view.settings().OutPort, &choice, &error))
      << error;
  Select("Zelda.v64");
  ASSERT_EQ(SendVia(nullptr).kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
  EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{"ZELDA.V64"});
  EXPECT_TRUE(ReadFileBytes((store.path() / "ZELDA.V64").string()) == image);

  host.saveFiles = {Path("back.v64")};
  ASSERT_EQ(ReceiveVia(nullptr).kind, OutcomeKind::Done) << testing::PrintToString(host.Messages());
  EXPECT_TRUE(ReadFileBytes(Path("back.v64")) == image);
  EXPECT_EQ(view.SelectedEntry(), "back.v64");
}

TEST(VirtualUnitTest, StoredNamesStayInsideTheDirectory) {
  auto name = [](const char* s) {
    std::array<std::uint8_t, 11> b;
    for (int i = 0; i < 11; ++i) b[i] = static_cast<std::uint8_t>(s[i]);
    return VirtualUnit::FileNameFor(b);
  };
  EXPECT_EQ(name("GAME    V64"), "GAME.V64");
  EXPECT_EQ(name("NOEXT      "), "NOEXT");
  EXPECT_EQ(name("../../x    "), "_._.._x");
  EXPECT_EQ(name("..         "), "_.");
  EXPECT_EQ(name("           "), "UNNAMED");
  EXPECT_EQ(name("A/B\x01    Z64"), "A_B_.Z64");
}

}  // namespace
}  // namespace corvane::test
