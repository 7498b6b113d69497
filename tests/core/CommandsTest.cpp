#include <gtest/gtest.h>

#include "core/Commands.h"

namespace corvane {
namespace {

// The conditional commands, in a fixed order for the table below.
const CommandId kConditional[] = {kCmdSend,      kCmdReceive,  kCmdTruncatePad, kCmdFlip,
                                  kCmdIpsPatch,  kCmdMakePatch, kCmdChecksum,   kCmdCompress,
                                  kCmdDecompress, kCmdDelete,   kCmdUpdateTitle};

std::string EnabledSet(const CommandState& s) {
  std::string out;
  for (CommandId id : kConditional) out += IsCommandEnabled(id, s) ? '1' : '0';
  return out;
}

TEST(CommandTable, EnabledRulesPerKindOfSelection) {
  auto state = [](ImageKind k, bool compressed, bool intel, bool dir = false, bool sel = true,
                  bool nt = false) {
    CommandState s;
    s.kind = k;
    s.compressed = compressed;
    s.intelByteOrder = intel;
    s.isDirectory = dir;
    s.hasSelection = sel;
    s.runningOnNT = nt;
    return s;
  };
  struct Case {
    const char* name;
    CommandState state;
    const char* enabled;  // Send Receive Trunc Flip IPS MakePatch Checksum Compress Decompress
                          // Delete Update
  };
  const Case cases[] = {
      {"plain V64 image", state(ImageKind::Image, false, false), "11111111011"},
      {"compressed image", state(ImageKind::Image, true, false), "11000000111"},
      {"Intel byte order", state(ImageKind::Image, false, true), "11011100011"},
      {"IPS patch", state(ImageKind::IpsPatch, false, false), "01000000010"},
      {"BIOS file", state(ImageKind::Bios, false, false), "11000000010"},
      {"invalid file", state(ImageKind::Invalid, false, false), "01000000010"},
      {"directory", state(ImageKind::Invalid, false, false, true), "01000000000"},
      {"nothing selected", state(ImageKind::Invalid, false, false, false, false), "01000000000"},
      {"NT keeps transfers off", state(ImageKind::Image, false, false, false, true, true), "00111111011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnabledSet(c.state), c.enabled);
    for (CommandId id : kConditional)
      EXPECT_EQ(WhyDisabled(id, c.state).empty(), IsCommandEnabled(id, c.state)) << id;
  }
  for (CommandId always : {kCmdExit, kCmdRefresh, kCmdProperties, kCmdHelpTopics, kCmdGreetings, kCmdAbout})
    EXPECT_TRUE(IsCommandEnabled(always, state(ImageKind::Invalid, false, false, false, false, true)));
}

TEST(CommandTable, RefusalsSayWhy) {
  CommandState s;
  s.kind = ImageKind::Image;
  s.compressed = true;
  s.hasSelection = true;
  EXPECT_EQ(WhyDisabled(kCmdFlip, s), "not available for a compressed image");
  s.compressed = false;
  s.intelByteOrder = true;
  EXPECT_EQ(WhyDisabled(kCmdChecksum, s), "not available for an image in Intel byte order");
  s.kind = ImageKind::IpsPatch;
  EXPECT_EQ(WhyDisabled(kCmdSend, s), "not available: the file is an IPS patch");
}

TEST(CommandTable, MenuTextsAndPrompts) {
  const CommandInfo* send = FindCommand(kCmdSend);
  ASSERT_NE(send, nullptr);
  EXPECT_STREQ(send->itemText, "&Send\tCtrl+S");
  EXPECT_STREQ(send->prompt, "Send File\nSend");
  EXPECT_STREQ(FindCommand(kCmdProperties)->itemText, "&Properties\tCtrl P");
  EXPECT_EQ(FindCommand(static_cast<CommandId>(1)), nullptr);
}

}  // namespace
}  // namespace corvane
