// The SummerCart64 protocol against the cart's model over a pseudo-terminal: the frames as
// documented, every refusal, packets between answers, and each way a line goes wrong.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "carts/Sc64.h"
#include "carts/SerialLine.h"
#include "tests/support/Sc64Sim.h"

namespace corvane::test {
namespace {

// A cart model, the line to it and the protocol on the line.
struct Bench {
  // Starts the model before opening its device, because the device name comes from the running
  // model. The checks are EXPECT since gtest's ASSERT cannot be used in a constructor.
  explicit Bench(Sc64SimOptions simOptions = {}, Sc64Options options = {}) : sim(simOptions) {
    std::string why;
    EXPECT_TRUE(sim.Start(&why)) << why;
    line = SerialLine::Open(sim.Device(), &why);
    EXPECT_NE(line, nullptr) << why;
    cart = std::make_unique<Sc64>(*line, options);
  }
  // Ends the line and the model; the model's state may be read after this.
  void Finish() {
    // The protocol object was built on *line, so it goes before the line, and the line before the
    // model at its other end.
    cart.reset();
    line.reset();
    sim.Stop();
  }
  // Members are destroyed in reverse order, so a test that never calls Finish still drops cart,
  // then line, then sim. Keep this order when adding members.
  Sc64Sim sim;
  std::unique_ptr<SerialLine> line;
  std::unique_ptr<Sc64> cart;
};

// Bounds for the cases that expect a timeout; the others keep the default's seconds.
Sc64Options Short() {
  // The 400 ms appear as "0.4 s" in the messages expected below, so the two must change together.
  Sc64Options o;
  o.answerMs = 400;
  return o;
}

TEST(Sc64, ConnectSkipsTheHandshakeOnALineWithoutModemLinesAndChecksIdentity) {
  Bench b;
  std::vector<std::string> notes;
  ASSERT_TRUE(b.cart->Connect(&notes)) << b.cart->Error();
  // The pseudo-terminal has no modem lines, so a plain connect leaves exactly this one note. The
  // firmware test further down counts on it coming first.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], b.sim.Device() + " has no modem lines: the reset handshake is skipped");
  EXPECT_EQ(VersionText(b.cart->Version()), "2.20.0");
  b.Finish();
  // Connecting takes two commands, the identifier 'v' and then the version 'V'. Without modem
  // lines no other frame reaches the cart.
  ASSERT_EQ(b.sim.Frames().size(), 2u);
  EXPECT_EQ(b.sim.Frames()[0].id, 'v');
  EXPECT_EQ(b.sim.Frames()[1].id, 'V');
  EXPECT_EQ(b.sim.StrayBytes(), 0u);
}

TEST(Sc64, FramesCarryTheDocumentedArguments) {
  Bench b;
  std::vector<std::uint8_t> data(4096);
  // The values wrap at 256 and neighbours differ by 7, so bytes that are shifted or swapped show
  // up in the comparison with SDRAM.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(b.cart->ResetState());
  ASSERT_TRUE(b.cart->WriteMemory(0x00100000, data.data(), 4096));
  ASSERT_TRUE(b.cart->SetConfig(sc64::kConfigSaveType, 3));
  ASSERT_TRUE(b.cart->SetCicParams(0x91, 0x8618A45BC2D3ULL));
  b.Finish();
  const auto& f = b.sim.Frames();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].id, 'R');
  EXPECT_EQ(f[1].id, 'M');
  EXPECT_EQ(f[1].arg0, 0x00100000u);
  EXPECT_EQ(f[1].arg1, 4096u);
  EXPECT_EQ(f[1].dataLength, 4096u);
  EXPECT_EQ(f[2].id, 'C');
  // kConfigSaveType must go out as config number 6, with the value in the second argument.
  EXPECT_EQ(f[2].arg0, 6u);
  EXPECT_EQ(f[2].arg1, 3u);
  EXPECT_EQ(f[3].id, 'B');
  // 0x91 shifted left by 16 is 0x00910000, and the top 16 of the checksum's 48 bits are 0x8618,
  // together 0x00918618. The low 32 bits, 0xA45BC2D3, fill the second argument.
  EXPECT_EQ(f[3].arg0, 0x00918618u);  // seed in 23..16, checksum bits 47..32 in 15..0
  EXPECT_EQ(f[3].arg1, 0xA45BC2D3u);
  EXPECT_EQ(std::memcmp(b.sim.Sdram() + 0x00100000, data.data(), 4096), 0);
  // Beyond the frames, the model's own state shows that it took the arguments apart the way they
  // were put together.
  EXPECT_EQ(b.sim.Config(6), 3u);
  EXPECT_EQ(b.sim.CicSeed(), 0x91);
  EXPECT_EQ(b.sim.CicChecksum(), 0x8618A45BC2D3ULL);
  EXPECT_FALSE(b.sim.CicDisabled());
}

TEST(Sc64, MemoryAndConfigReadBackWhatWasWritten) {
  Bench b;
  std::vector<std::uint8_t> save(2048);
  for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  ASSERT_TRUE(b.cart->WriteMemory(sc64::kEepromBase, save.data(), 2048));
  std::vector<std::uint8_t> back(2048);
  ASSERT_TRUE(b.cart->ReadMemory(sc64::kEepromBase, back.data(), 2048)) << b.cart->Error();
  EXPECT_EQ(back, save);
  ASSERT_TRUE(b.cart->SetConfig(sc64::kConfigTvType, 0));
  // Starts at a value the cart does not hold, so a GetConfig that succeeds without storing
  // anything is noticed.
  std::uint32_t tv = 9;
  ASSERT_TRUE(b.cart->GetConfig(sc64::kConfigTvType, &tv));
  EXPECT_EQ(tv, 0u);
  // The TV type was just set to 0, so reading 3 afterwards proves that the reset restored the
  // default.
  ASSERT_TRUE(b.cart->ResetState());
  ASSERT_TRUE(b.cart->GetConfig(sc64::kConfigTvType, &tv));
  EXPECT_EQ(tv, 3u);  // the documented default
}

// Every refusal the documentation gives, and the message that names the command.
TEST(Sc64, EveryErrAnswerNamesItsCommand) {
  struct Row {
    const char* what;
    std::function<bool(Sc64&)> call;
    std::string text;
  };
  // The lambdas below capture this buffer by reference, so it has to stay alive as long as the
  // rows do.
  std::vector<std::uint8_t> data(16, 0xAA);
  // The second row starts inside SDRAM but ends at 0x04000008, 8 bytes past its end at 0x04000000,
  // so the range is judged by its end as well as its start. Messages give memory addresses in
  // hexadecimal and config values in decimal, which is why 0x03FF0002 appears as 67043330.
  const std::vector<Row> rows = {
      {"memory write outside", [&](Sc64& c) { return c.WriteMemory(0x04000000, data.data(), 16); },
       "refused 'M' (memory write) at 0x04000000, 16 bytes."},
      {"memory write past SDRAM's end", [&](Sc64& c) { return c.WriteMemory(0x03FFFFF8, data.data(), 16); },
       "refused 'M' (memory write) at 0x03FFFFF8, 16 bytes."},
      {"memory read outside", [&](Sc64& c) { std::uint8_t x[4]; return c.ReadMemory(0x06000000, x, 4); },
       "refused 'm' (memory read) at 0x06000000, 4 bytes."},
      {"save type out of range", [](Sc64& c) { return c.SetConfig(6, 9); },
       "refused 'C' (config set) of config 6 to 9."},
      {"read-only button state", [](Sc64& c) { return c.SetConfig(12, 1); },
       "refused 'C' (config set) of config 12 to 1."},
      {"unknown config", [](Sc64& c) { return c.SetConfig(99, 0); },
       "refused 'C' (config set) of config 99 to 0."},
      {"unknown config read", [](Sc64& c) { std::uint32_t v; return c.GetConfig(40, &v); },
       "refused 'c' (config get) of config 40."},
      {"misaligned IS-Viewer address", [](Sc64& c) { return c.SetConfig(4, 0x03FF0002); },
       "refused 'C' (config set) of config 4 to 67043330."},
  };
  for (const Row& row : rows) {
    // A new cart for each row, so that neither a setting nor an error carries over to the next.
    Bench b;
    EXPECT_FALSE(row.call(*b.cart)) << row.what;
    EXPECT_EQ(b.cart->LastFailure(), Sc64::Failure::ErrAnswer) << row.what;
    EXPECT_EQ(b.cart->Error(), "The SummerCart64 on " + b.sim.Device() + " " + row.text) << row.what;
    // The line stays in step: the next command is answered.
    std::string id;
    EXPECT_TRUE(b.cart->Identify(&id)) << row.what << ": " << b.cart->Error();
  }
}

TEST(Sc64, AnUnknownCommandIsAnsweredErrWithAllOnes) {
  Bench b;
  // Built by hand and written straight to the line, past Sc64: "CMD", the command byte, then two
  // big-endian 32-bit arguments, here 1 and 2.
  const std::uint8_t frame[12] = {'C', 'M', 'D', 'Z', 0, 0, 0, 1, 0, 0, 0, 2};
  ASSERT_EQ(b.line->Write(frame, sizeof frame, 3000, {}), SerialLine::Io::Ok);
  std::uint8_t answer[12];
  ASSERT_EQ(b.line->Read(answer, sizeof answer, 3000, {}), SerialLine::Io::Ok);
  // The answer repeats the command byte, gives a big-endian data length of 4 and then the four
  // data bytes, all 0xFF. Reading exactly 12 bytes covers the whole frame.
  const std::uint8_t expected[12] = {'E', 'R', 'R', 'Z', 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(answer, expected, 12), 0);
}

TEST(Sc64, PacketsBeforeAnswersAreSkippedAndHandedOn) {
  Sc64SimOptions sim;
  sim.packetsBeforeAnswers = 2;
  Bench b(sim);
  std::vector<std::string> seen;
  // Set before Connect, because packets already arrive ahead of the first answer. Each one is kept
  // as its id, a colon and its data.
  b.cart->onPacket = [&](char id, const std::vector<std::uint8_t>& data) {
    seen.push_back(std::string(1, id) + ":" + std::string(data.begin(), data.end()));
  };
  std::vector<std::string> notes;
  ASSERT_TRUE(b.cart->Connect(&notes)) << b.cart->Error();
  std::uint32_t mode = 7;
  ASSERT_TRUE(b.cart->GetConfig(sc64::kConfigBootMode, &mode));
  EXPECT_EQ(mode, 0u);
  // Connect sends two commands and GetConfig one. With two packets before each answer that makes
  // six, so none is lost or handed on twice.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], "I:hello from the N64\n");
}

TEST(Sc64, TheCurrentSpellingOfSuccessIsTakenToo) {
  Sc64SimOptions sim;
  // The model marks its successful answers with this tag instead of its default one. Connect must
  // then accept it on both the identifier and the version answer.
  sim.successTag = "RSP";
  Bench b(sim);
  std::vector<std::string> notes;
  EXPECT_TRUE(b.cart->Connect(&notes)) << b.cart->Error();
}

// The failure kind and the text are checked separately, since callers can tell a timeout from a
// closed line by the kind while users see the text.
struct FaultRow {
  const char* what;
  Sc64SimOptions sim;
  Sc64::Failure failure;
  std::string text;  // after "The SummerCart64 on DEVICE "
};

// Builds options inside a table row or a constructor call. The argument is a plain function
// pointer, so the lambdas passed in must capture nothing.
Sc64SimOptions With(void (*set)(Sc64SimOptions&)) {
  Sc64SimOptions o;
  set(o);
  return o;
}

TEST(Sc64, EachLineFaultEndsTheCallWithItsMessage) {
  // A fault on 'v' strikes the first command of Connect, one on 'V' the second, after the
  // identifier was accepted. A truncated answer and a missing one are both timeouts, and the text
  // tells them apart by whether part of the answer had come.
  const std::vector<FaultRow> rows = {
      {"truncated answer", With([](Sc64SimOptions& o) { o.truncateOn = 'V'; }), Sc64::Failure::Timeout,
       "stopped in the middle of its answer to 'V' (version get): nothing more came for 0.4 s."},
      {"wrong command byte", With([](Sc64SimOptions& o) { o.wrongIdOn = 'v'; }), Sc64::Failure::Unexpected,
       "answered command 'V' when 'v' (identifier get) was sent."},
      {"no frame", With([](Sc64SimOptions& o) { o.garbageOn = 'v'; }), Sc64::Failure::Unexpected,
       "sent something that is no answer (\"HELLO\\x00\\xFF\\x7F\") to 'v' (identifier get)."},
      {"stall", With([](Sc64SimOptions& o) { o.stallOn = 'V'; }), Sc64::Failure::Timeout,
       "did not answer 'V' (version get) within 0.4 s."},
      {"closed line", With([](Sc64SimOptions& o) { o.closeOn = 'V'; }), Sc64::Failure::Closed,
       "went away (unplugged?) during 'V' (version get): the line was closed."},
  };
  for (const FaultRow& row : rows) {
    Bench b(row.sim, Short());
    std::vector<std::string> notes;
    EXPECT_FALSE(b.cart->Connect(&notes)) << row.what;
    EXPECT_EQ(b.cart->LastFailure(), row.failure) << row.what;
    EXPECT_EQ(b.cart->Error(), "The SummerCart64 on " + b.sim.Device() + " " + row.text) << row.what;
  }
}

TEST(Sc64, ACartThatStopsTakingDataIsNotWaitedForForever) {
  Sc64SimOptions sim;
  sim.stopReadingAfter = 100000;
  Bench b(sim, Short());
  // 4 MiB is far more than the 100000 bytes the model takes plus what a pseudo-terminal buffers,
  // so the write is sure to block. A smaller buffer might fit and the call would not time out
  // while sending.
  std::vector<std::uint8_t> data(4u << 20, 0x11);
  EXPECT_FALSE(b.cart->WriteMemory(0, data.data(), static_cast<std::uint32_t>(data.size())));
  EXPECT_EQ(b.cart->LastFailure(), Sc64::Failure::Timeout);
  // The 0.4 s count from the last progress, not from the start of the write, so a slow cart that
  // keeps taking data is not cut off by this bound.
  EXPECT_EQ(b.cart->Error(), "The SummerCart64 on " + b.sim.Device() +
                                 " stopped taking data during 'M' (memory write) at 0x00000000, "
                                 "4194304 bytes: nothing moved for 0.4 s.");
}

TEST(Sc64, TheStopCheckEndsAWaitAtOnce) {
  Sc64SimOptions sim;
  sim.stallOn = 'v';
  Bench b(sim);  // the default bound: the stop must come first
  int polls = 0;
  // Returns false three times and true from the fourth poll on, so the wait has begun before it is
  // told to stop.
  b.cart->stop = [&] { return ++polls > 3; };
  const auto start = std::chrono::steady_clock::now();
  std::string id;
  EXPECT_FALSE(b.cart->Identify(&id));
  // The kind is Stopped, not Timeout, and the message names the command but no device, since the
  // line is not at fault.
  EXPECT_EQ(b.cart->LastFailure(), Sc64::Failure::Stopped);
  EXPECT_EQ(b.cart->Error(), "Cancelled during 'v' (identifier get).");
  // Measured with the steady clock, which a change of the system time does not move. The limit
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(Sc64, RefusesAnotherDeviceAndOldFirmwareNamingBothVersions) {
  {
    Bench b(With([](Sc64SimOptions& o) { o.identifier = "SCv1"; }));
    std::vector<std::string> notes;
    EXPECT_FALSE(b.cart->Connect(&notes));
    EXPECT_EQ(b.cart->Error(), "The device on " + b.sim.Device() +
                                   " is no SummerCart64: it names itself \"SCv1\", not \"SCv2\".");
  }
  {
    // 2.11.3 is just below the minimum of 2.12.0: the higher revision must not make up for the
    // lower minor number.
    Bench b(With([](Sc64SimOptions& o) { o.minor = 11; o.revision = 3; }));
    std::vector<std::string> notes;
    EXPECT_FALSE(b.cart->Connect(&notes));
    EXPECT_EQ(b.cart->Error(), "The SummerCart64 on " + b.sim.Device() +
                                   " runs firmware 2.11.3; Corvane needs 2.12.0 or newer. Update "
                                   "the cart's firmware with its own tool.");
  }
  {
    // A newer major version is a warning, not a refusal. Its minor number 0 is below 12, so the
    // minimum cannot be checked on the minor number alone. The warning is the second note, after
    // the one about missing modem lines.
    Bench b(With([](Sc64SimOptions& o) { o.major = 3; o.minor = 0; }));
    std::vector<std::string> notes;
    EXPECT_TRUE(b.cart->Connect(&notes));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "firmware 3.0.0 is newer than the protocol 2.x Corvane speaks; trying all the same");
  }
}

TEST(Sc64, ASessionForSaveWorkReadsAndWritesTheSaveMemory) {
  Sc64Sim sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  Sc64Session session;
  std::vector<std::string> notes;
  // Opens the line and connects from the target text alone, the way save work does it, without the
  // Bench used above.
  ASSERT_TRUE(OpenSc64Session("sc64:" + sim.Device(), &session, &why, &notes)) << why;
  std::vector<std::uint8_t> save(sc64::kSaveMemorySize);
  for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_TRUE(session.cart->SetConfig(sc64::kConfigSaveType, 3));
  ASSERT_TRUE(session.cart->WriteMemory(sc64::kSaveMemoryBase, save.data(), sc64::kSaveMemorySize));
  std::vector<std::uint8_t> back(save.size());
  ASSERT_TRUE(session.cart->ReadMemory(sc64::kSaveMemoryBase, back.data(), sc64::kSaveMemorySize));
  EXPECT_EQ(back, save);
  // Assigning an empty session releases what the old one held before the model is stopped, the
  // same order that Finish keeps.
  session = Sc64Session{};
  sim.Stop();
  // Looks into the model's SDRAM directly. Writing and reading back through the same session would
  // also agree if both used the same wrong address.
  EXPECT_EQ(std::memcmp(sim.Sdram() + sc64::kSaveMemoryBase, save.data(), save.size()), 0);

  // Text that names another kind of cart must be refused, and the reason quotes it.
  EXPECT_FALSE(OpenSc64Session("ed64", &session, &why, &notes));
  EXPECT_EQ(why, "'ed64' names no SummerCart64");
}

// A pseudo-terminal given the modem lines of the cart's chip: DSR follows DTR after a few
// reads (the cart takes a moment), or sticks at one level; every step is logged.
class ModemLine : public SerialLine {
 public:
  enum class Mode { Follows, StuckLow, StuckHigh };
  // Moves the contents out of the opened line, so the pointer passed in must not be used as a line
  // afterwards.
  ModemLine(std::unique_ptr<SerialLine> line, Mode mode) : SerialLine(std::move(*line)), mode_(mode) {}
  // Makes Connect go through the reset handshake, which it skips on a plain pseudo-terminal.
  bool HasModemLines() const override { return true; }
  // Restarts the read count, so after each change of DTR the cart takes its moment again.
  bool SetDtr(bool on) override {
    log.push_back(on ? "DTR 1" : "DTR 0");
    dtr_ = on;
    readsSince_ = 0;
    return true;
  }
  // With Follows, the first three reads after a change give the opposite of DTR, its old level,
  // and the fourth gives the new one, so the caller has to poll. StuckHigh is always true.
  // StuckLow gives the opposite of DTR, which is low while DTR is raised, and its row ends at that
  // stage.
  bool Dsr(bool* on) override {
    ++readsSince_;
    *on = mode_ == Mode::StuckHigh || (mode_ == Mode::Follows && readsSince_ > 3 ? dtr_ : !dtr_);
    return true;
  }
  void Purge() override {
    log.push_back("purge");
    SerialLine::Purge();
  }
  // Public so that the test can compare the whole order of steps, not just the result.
  std::vector<std::string> log;

 private:
  Mode mode_;
  bool dtr_ = false;
  int readsSince_ = 0;
};

TEST(Sc64, TheResetHandshakeRaisesAndDropsDtrWaitingForDsrEachTime) {
  struct Row {
    ModemLine::Mode mode;
    bool connects;
    std::vector<std::string> log;
    std::string error;  // after "The SummerCart64 on DEVICE "
  };
  // The purge belongs between DSR rising and DTR dropping. StuckLow therefore gives up before it,
  // with "DTR 1" alone in the log, while StuckHigh gets through the first half and fails waiting
  // for DSR to fall.
  const Row rows[] = {
      {ModemLine::Mode::Follows, true, {"DTR 1", "purge", "DTR 0"}, ""},
      {ModemLine::Mode::StuckLow, false, {"DTR 1"},
       "did not raise DSR within 0.2 s of DTR: it does not take part in the reset handshake."},
      {ModemLine::Mode::StuckHigh, false, {"DTR 1", "purge", "DTR 0"}, "did not drop DSR within 0.2 s of DTR."},
  };
  for (const Row& row : rows) {
    Sc64Sim sim;
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    auto plain = SerialLine::Open(sim.Device(), &why);
    ASSERT_NE(plain, nullptr) << why;
    ModemLine line(std::move(plain), row.mode);
    Sc64Options options;
    // Shows up as "0.2 s" in the two error texts above and keeps the failing rows short.
    options.handshakeMs = 200;
    Sc64 cart(line, options);
    std::vector<std::string> notes;
    EXPECT_EQ(cart.Connect(&notes), row.connects) << cart.Error();
    EXPECT_EQ(line.log, row.log);
    // Empty even when the connect succeeds: the note about a skipped handshake belongs to lines
    // without modem lines.
    EXPECT_TRUE(notes.empty());
    if (!row.connects) {
      EXPECT_EQ(cart.Error(), "The SummerCart64 on " + sim.Device() + " " + row.error);
    }
    sim.Stop();
    // Nothing reaches the cart before the handshake is done.
    EXPECT_EQ(sim.Frames().size(), row.connects ? 2u : 0u);
  }
}

}  // namespace
}  // namespace corvane::test
