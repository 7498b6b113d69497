// The bridge at its edges, in the simulator on its own clock: the host's waits run on simulated
// time, so nothing here depends on the machine's speed. Image bytes that look like an ABORT,
// slow units, delays and losses on the line, a damaged length byte, stale sequence numbers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "compress/PxCodec.h"
#include "core/ViewModel.h"
#include "core/Layout.h"
#include "link/BridgePort.h"
#include "link/Transfer.h"
#include "link/UnitLink.h"
#include "tests/bridge/BridgeRig.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedHost.h"

namespace corvane::test {
namespace {

// The rig running free, the host on the rig's clock.
struct SimBench {
  explicit SimBench(RigOptions o, int retryMs = 300) {
    o.elf = CORVANE_BRIDGE_ELF;
    o.realTime = false;
    rig = std::make_unique<BridgeRig>(o);
    std::string why;
    started = rig->Start(&why);
    EXPECT_TRUE(started) << why;
    if (!started) return;
    BridgeTimings t;
    t.retryMs = retryMs;
    BridgeRig* r = rig.get();
    t.nowUs = [r] { return r->NowUs(); };
    port = BridgePort::Open(rig->Device(), 0x378, &why, t);
    EXPECT_TRUE(port) << why;
  }
  // The board's counters; fails the test when it does not answer.
  BridgeStatus Status() {
    BridgeStatus s;
    EXPECT_TRUE(port && port->Status(&s)) << "the board never answered the status query";
    return s;
  }
  std::unique_ptr<BridgeRig> rig;
  bool started = false;
  std::unique_ptr<BridgePort> port;
};

// Contact, command, length, name and the data, as a send makes them; false at the first step
// that fails.
bool SendThrough(UnitLink& link, const Bytes& data, std::string* failed) {
  *failed = "contact";
  if (link.GetSync() != 0) return false;
  *failed = "command";
  if (link.SendBytes(kSendCommand.data(), 5) != 0) return false;
  *failed = "length";
  for (std::uint8_t b : LengthBlock(static_cast<std::uint32_t>(data.size())))
    if (link.SendBytes(&b, 1) != 0) return false;
  *failed = "name";
  for (std::uint8_t b : NameBlock("GAME.V64"))
    if (link.SendBytes(&b, 1) != 0) return false;
  *failed = "data";
  if (link.SendBytes(data.data(), static_cast<int>(data.size())) != 0) return false;
  failed->clear();
  return true;
}

// A receive's steps; false at the first that fails, else *got holds the header and the image.
bool ReceiveThrough(UnitLink& link, std::size_t size, Bytes* got, std::string* failed) {
  *failed = "contact";
  if (link.GetSync() != 0) return false;
  *failed = "command";
  if (link.SendBytes(kReceiveCommand.data(), 4) != 0) return false;
  if (link.SendBytes(kReceiveName.data(), 11) != 0) return false;
  *failed = "turnaround";
  if (link.CheckSync() != 0) return false;
  *failed = "data";
  got->assign(16 + size, 0);
  if (link.ReceiveBytes(got->data(), static_cast<int>(got->size())) != 0) return false;
  failed->clear();
  return true;
}

const std::vector<std::uint8_t> kAbortFrame = {0x7E, 0x41, 0x00, 0x00, 0xE6, 0x01};

// The six bytes of an ABORT frame inside the data of SEND frames, at the start, the middle and
// the end of a frame and across the boundary of two, on every variant: the unit gets every
// byte. The unit is a little slow, so that frames wait in the board's ring behind the one it
// runs, where the board looks for an ABORT.
TEST(BridgeEdges, AbortBytesInsideAnImageAreData) {
  const std::size_t offsets[] = {0, 1, 117, 234, 236, 238, 239, 240, 480 + 3, 720 + 237, 1300, 1919};
  for (int bios = 1; bios <= 4; ++bios) {
    SCOPED_TRACE("BIOS " + std::to_string(bios));
    Bytes data = RandomBytes(2400, 40 + bios);
    for (std::size_t at : offsets) std::copy(kAbortFrame.begin(), kAbortFrame.end(), data.begin() + at);
    RigOptions o;
    o.biosCode = bios;
    o.unitDelayCycles = 3000;  // about 190 us a byte: a frame takes some 45 ms
    SimBench b(o);
    ASSERT_TRUE(b.port);
    LinkState state;
    UnitLink link(*b.port, 0x378, bios, state);
    std::string failed;
    EXPECT_TRUE(SendThrough(link, data, &failed)) << "failed at " << failed << ": " << link.LostReason();
    const BridgeStatus s = b.Status();
    b.port.reset();
    b.rig->Stop();
    ASSERT_TRUE(b.rig->Unit().delivered().complete);
    EXPECT_TRUE(b.rig->Unit().delivered().data == data);
    EXPECT_EQ(s.dropped, 0);
  }
}

// A unit slow on every byte, and delays on the line both ways long enough that the host's
// retry would have fired: every byte arrives, and the board never had to drop one nor lost
// one in its UART.
TEST(BridgeEdges, SlowUnitsAndLineDelaysNeverOverrunTheBoard) {
  struct Case {
    const char* what;
    std::uint64_t unitDelay;
    long holdToBoardEvery;
    long holdToHostEvery;
    long corruptToBoard;  // a frame damaged on the way: the board NAKs it while others queue
  } const cases[] = {
      {"a unit that takes 2 ms a byte", 32000, 0, 0, 0},
      {"every 5th frame to the board 400 ms late", 0, 5, 0, 0},
      {"every 4th answer 400 ms late", 0, 0, 4, 0},
      {"a slow unit and a damaged frame in the queue", 32000, 0, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigOptions o;
    o.biosCode = 3;
    o.unitDelayCycles = c.unitDelay;
    o.holdToBoardEvery = c.holdToBoardEvery;
    o.holdToBoardCycles = 400 * 16000;
    o.holdToHostEvery = c.holdToHostEvery;
    o.holdToHostCycles = 400 * 16000;
    o.corruptToBoard = c.corruptToBoard;
    SimBench b(o);
    ASSERT_TRUE(b.port);
    LinkState state;
    UnitLink link(*b.port, 0x378, 3, state);
    const Bytes data = RandomBytes(c.unitDelay ? 1200 : 6000, 7);
    std::string failed;
    EXPECT_TRUE(SendThrough(link, data, &failed)) << "failed at " << failed << ": " << link.LostReason();
    const BridgeStatus s = b.Status();
    EXPECT_EQ(s.dropped, 0);
    EXPECT_EQ(s.overruns, 0);
    EXPECT_EQ(s.framingErrors, 0);
    // The damaged frame, and any false start the board met hunting through its data.
    if (c.corruptToBoard) EXPECT_GE(s.badFrames, 1);
    else EXPECT_EQ(s.badFrames, 0);
    EXPECT_LE(b.port->counters().mostInFlight, 1023);
    b.port.reset();
    b.rig->Stop();
    ASSERT_TRUE(b.rig->Unit().delivered().complete);
    EXPECT_TRUE(b.rig->Unit().delivered().data == data);
  }
}

// At the unit's full speed, both ways and on every variant, the board's busiest loops (the
// frame check, the strobes, an answer streaming out) keep up with its line: nothing dropped
// on its ring, no frame refused or given up, nothing sent twice, and every byte right.
TEST(BridgeEdges, FullSpeedBothWaysLeavesTheBoardsCountersAtZero) {
  for (int bios = 1; bios <= 4; ++bios) {
    SCOPED_TRACE("BIOS " + std::to_string(bios));
    const Bytes data = RandomBytes(24000, 60 + bios);
    RigOptions o;
    o.biosCode = bios;
    SimBench b(o);
    ASSERT_TRUE(b.port);
    b.rig->Unit().ServeImage(data, "FAST.V64");
    LinkState state;
    UnitLink link(*b.port, 0x378, bios, state);
    std::string failed;
    EXPECT_TRUE(SendThrough(link, data, &failed)) << "send failed at " << failed << ": " << link.LostReason();
    Bytes got;
    EXPECT_TRUE(ReceiveThrough(link, data.size(), &got, &failed))
        << "receive failed at " << failed << ": " << link.LostReason();
    const BridgeStatus s = b.Status();
    EXPECT_EQ(s.dropped, 0);
    EXPECT_EQ(s.overruns, 0);
    EXPECT_EQ(s.framingErrors, 0);
    EXPECT_EQ(s.badFrames, 0);
    EXPECT_EQ(s.partialFrames, 0);
    EXPECT_EQ(b.port->counters().resent, 0);
    EXPECT_EQ(b.port->counters().naks, 0);
    EXPECT_LE(b.port->counters().mostInFlight, 999);
    b.port.reset();
    b.rig->Stop();
    ASSERT_TRUE(b.rig->Unit().delivered().complete);
    EXPECT_TRUE(b.rig->Unit().delivered().data == data);
    ASSERT_EQ(got.size(), 16 + data.size());
    EXPECT_TRUE(Bytes(got.begin() + 16, got.end()) == data);
  }
}

// A unit that takes about 6 s for 240 bytes: its bytes trickle in inside one answer, and
// each of them shows that the bridge is there.
TEST(BridgeEdges, AReceiveFromASlowUnitCompletes) {
  RigOptions o;
  o.biosCode = 4;
  SimBench b(o);
  ASSERT_TRUE(b.port);
  const Bytes image = RandomBytes(264, 9);
  b.rig->Unit().ServeImage(image, "SLOW.V64");
  LinkState state;
  UnitLink link(*b.port, 0x378, 4, state);
  ASSERT_EQ(link.GetSync(), 0);
  ASSERT_EQ(link.SendBytes(kReceiveCommand.data(), 4), 0);
  ASSERT_EQ(link.SendBytes(kReceiveName.data(), 11), 0);
  ASSERT_EQ(link.CheckSync(), 0);
  Bytes head(16);
  ASSERT_EQ(link.ReceiveBytes(head.data(), 16), 0);
  b.rig->SetUnitDelay(200000);  // 12.5 ms a nibble: 25 ms a byte
  const std::int64_t start = b.rig->NowUs();
  Bytes got(image.size());
  EXPECT_EQ(link.ReceiveBytes(got.data(), static_cast<int>(got.size())), 0) << link.LostReason();
  EXPECT_GT(b.rig->NowUs() - start, 6000000);  // it was that slow
  EXPECT_TRUE(got == image);
  EXPECT_EQ(link.LostReason(), "");
}

// One frame dropped or damaged at each position of a send and of a receive, both ways: each
// transfer completes byte for byte, or fails saying why.
TEST(BridgeEdges, EveryFrameLostOrDamagedOnceEitherWay) {
  const Bytes data = RandomBytes(700, 12);
  const Bytes image = RandomBytes(500, 13);
  enum class Fault { DropToBoard, CorruptToBoard, DropToHost, CorruptToHost };
  const std::pair<Fault, const char*> faults[] = {{Fault::DropToBoard, "drop to board"},
                                                  {Fault::CorruptToBoard, "corrupt to board"},
                                                  {Fault::DropToHost, "drop to host"},
                                                  {Fault::CorruptToHost, "corrupt to host"}};
  for (bool send : {true, false}) {
    // A clean run first: how many frames each way this transfer takes.
    long framesToBoard = 0, framesToHost = 0;
    {
      SimBench b(RigOptions{}, 150);
      ASSERT_TRUE(b.port);
      if (!send) b.rig->Unit().ServeImage(image, "BACK.V64");
      LinkState state;
      UnitLink link(*b.port, 0x378, 3, state);
      std::string failed;
      Bytes got;
      ASSERT_TRUE(send ? SendThrough(link, data, &failed)
                       : ReceiveThrough(link, image.size(), &got, &failed))
          << failed;
      framesToBoard = b.rig->FramesToBoard();
      framesToHost = b.rig->FramesToHost();
    }
    ASSERT_GT(framesToBoard, 5);
    ASSERT_GT(framesToHost, 5);
    for (const auto& [fault, name] : faults) {
      const bool toBoard = fault == Fault::DropToBoard || fault == Fault::CorruptToBoard;
      const long positions = toBoard ? framesToBoard : framesToHost;
      for (long at = 1; at <= positions; ++at) {
        SCOPED_TRACE(std::string(send ? "send, " : "receive, ") + name + " at frame " + std::to_string(at));
        RigOptions o;
        if (fault == Fault::DropToBoard) o.dropToBoard = at;
        if (fault == Fault::CorruptToBoard) o.corruptToBoard = at;
        if (fault == Fault::DropToHost) o.dropToHost = at;
        if (fault == Fault::CorruptToHost) o.corruptToHost = at;
        SimBench b(o, 150);
        ASSERT_TRUE(b.port) << "the greeting did not survive";
        if (!send) b.rig->Unit().ServeImage(image, "BACK.V64");
        LinkState state;
        UnitLink link(*b.port, 0x378, 3, state);
        std::string failed;
        Bytes got;
        const bool done = send ? SendThrough(link, data, &failed)
                               : ReceiveThrough(link, image.size(), &got, &failed);
        if (!done) {
          // A failure says why; the only one a single lost frame may cause is none at all.
          ADD_FAILURE() << "failed at " << failed << ": " << link.LostReason();
          continue;
        }
        b.port.reset();
        b.rig->Stop();
        if (send) {
          ASSERT_TRUE(b.rig->Unit().delivered().complete);
          EXPECT_TRUE(b.rig->Unit().delivered().data == data);
        } else {
          EXPECT_EQ(ReadLe32(got.data() + 1), image.size());
          EXPECT_TRUE(Bytes(got.begin() + 16, got.end()) == image);
        }
      }
    }
  }
}

// After a SendBytes that failed (the unit stopped acknowledging) the next exchange starts at
// the number the board expects: it is answered at once, not after a NAK and a silence.
TEST(BridgeEdges, TheNextExchangeAfterAFailedBatchIsAnswered) {
  RigOptions o;
  o.biosCode = 4;
  o.faults.stopAcknowledgingAfter = 300;
  SimBench b(o);
  ASSERT_TRUE(b.port);
  LinkState state;
  UnitLink link(*b.port, 0x378, 4, state);
  ASSERT_EQ(link.GetSync(), 0);
  const Bytes data = RandomBytes(5000, 3);
  EXPECT_NE(link.SendBytes(data.data(), static_cast<int>(data.size())), 0);
  const std::int64_t start = b.rig->NowUs();
  const long resentBefore = b.port->counters().resent;
  b.port->WritePort(0x378, 0x5A);
  EXPECT_EQ(b.port->ReadPort(0x378), 0x5A);
  EXPECT_EQ(b.port->LostReason(), "");
  EXPECT_EQ(b.port->counters().resent, resentBefore);
  EXPECT_LT(b.rig->NowUs() - start, 300000) << "the board made us wait for a retry";
}

// Cancel during an on-the-fly send of a compressed image is seen inside a codec block (4096
// bytes), as in a plain send: the board stops within a few frames of the press, not at the
// block's end.
TEST(BridgeEdges, CancelInAnOnTheFlySendStopsInsideACodecBlock) {
  RigOptions o;
  o.biosCode = 4;
  SimBench b(o);
  ASSERT_TRUE(b.port);
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  dir.Write("GAME.V64", MakeV64Image(200000, {}, 9));
  ScriptedHost host;
  {
    PxCodec codec(host);
    ASSERT_EQ(codec.CompressFile(dir.str() + "/GAME.V64", dir.str() + "/GAME.Z64", 6, false),
              PxResult::Done);
  }
  MemorySettingsStore store;
  ViewModel view{host, store};
  view.settings().BIOSCODE = 4;
  view.settings().OnTheFly = 1;
  view.settings().FinishedSound = "NONE";
  view.FillFileList();
  ASSERT_TRUE(view.SelectEntry("GAME.Z64"));
  ASSERT_TRUE(view.IdentifyForSend());

  // The command, length and name go first (20 bytes), then the container's 64 header bytes,
  // then the codec's blocks of 4096: Cancel is pressed well inside one of them.
  constexpr long kBefore = 20 + 64;
  long pressedAt = -1;
  host.onDrain = [&](int) {
    const long acked = b.port->counters().dataAcked;
    const long into = (acked - kBefore) % 4096;
    if (pressedAt < 0 && acked > kBefore + 3 * 4096 && into > 600 && into < 2500 && host.PressCancel())
      pressedAt = acked;
  };
  LinkState state;
  PortChoice choice;
  const Outcome outcome = view.RunCommand(
      [&](CommandContext& c) { return SendImage(c, TransferLink{choice, state, b.port.get()}); });
  host.onDrain = nullptr;
  ASSERT_GE(pressedAt, 0) << "Cancel could never be pressed inside a codec block: nothing asked for it";
  EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Send Cancelled"});
  // Within a few frames of the press: never the rest of the block.
  EXPECT_LE(b.port->counters().dataAcked - pressedAt, 1500);
  EXPECT_EQ(b.port->LostReason(), "");
}

}  // namespace
}  // namespace corvane::test
