#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compress/CompressCommands.h"
#include "tests/support/Fixtures.h"
#include "compress/PxCodec.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/ScriptedHost.h"
#include "core/ViewModel.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::ReadFileBytes;
using test::ScopedCwd;
using test::ScriptedHost;
using test::TempDir;

// Every file of the directory with its contents, to prove a directory is exactly as it was.
std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& name : ListDir(dir))
    files[name] = fs::is_directory(dir / name) ? Bytes{} : ReadFileBytes((dir / name).string());
  return files;
}

Bytes Image(std::size_t size, std::uint32_t seed) {
  Bytes image = test::MakeV64Image(size, {}, seed);
  for (std::size_t i = 64; i < size; i += 3) image[i] = 0;  // something to compress
  return image;
}

Bytes Compressed(const Bytes& image, TempDir& scratch) {
  ScriptedHost quiet;
  std::string src = scratch.Write("src.v64", image);
  std::string dst = (scratch.path() / "src.Z64").string();
  EXPECT_EQ(PxCodec(quiet).CompressFile(src, dst, 6, false), PxResult::Done);
  return ReadFileBytes(dst);
}

class CompressCommandTest : public ::testing::Test {
 protected:
  CompressCommandTest() : cwd(dir.path()), view(host, store) {}

  void Select(const std::string& name) {
    view.FillFileList();
    ASSERT_TRUE(view.SelectEntry(name)) << name;
    view.IdentifySelection();
  }

  TempDir dir;
  TempDir scratch;
  ScopedCwd cwd;
  ScriptedHost host;
  MemorySettingsStore store;
  ViewModel view;
};

// The names table: what is left, what is selected and what each file holds.
TEST_F(CompressCommandTest, ResultsAndBackupsFollowCreateBackups) {
  const Bytes image = Image(300000, 2);
  const Bytes px = Compressed(image, scratch);
  struct Case {
    const char* name;
    bool compress;
    int createBackups;
    std::map<std::string, Bytes> before;
    const char* selected;
    std::map<std::string, Bytes> after;
    const char* result;
    const char* asked = nullptr;  // the question answered Yes
  };
  const Bytes stale = {1, 2, 3};
  const std::vector<Case> cases = {
      {"compress, backups on", true, 1, {{"game.v64", image}}, "game.v64",
       {{"game.BAK", image}, {"game.Z64", px}}, "game.Z64"},
      {"compress, backups off", true, 0, {{"game.v64", image}}, "game.v64",
       {{"game.Z64", px}}, "game.Z64"},
      {"decompress replaces an old backup", false, 1, {{"game.Z64", px}, {"game.BAK", stale}},
       "game.Z64", {{"game.BAK", px}, {"game.V64", image}}, "game.V64"},
      {"decompress, backups off", false, 0, {{"game.Z64", px}}, "game.Z64",
       {{"game.V64", image}}, "game.V64"},
      {"base name up to the last dot", true, 0, {{"game.old.v64", image}}, "game.old.v64",
       {{"game.old.Z64", px}}, "game.old.Z64"},
      {"a plain image named .Z64 compresses into its own name", true, 1,
       {{"Mixed.Z64", image}}, "Mixed.Z64", {{"Mixed.BAK", image}, {"Mixed.Z64", px}},
       "Mixed.Z64"},
      {"an existing result is replaced once the user says so", false, 0,
       {{"game.Z64", px}, {"game.V64", stale}}, "game.Z64", {{"game.V64", image}}, "game.V64",
       "game.V64 already exists. Replace it?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : ListDir(dir.path())) fs::remove(dir.path() / name);
    for (const auto& [name, data] : c.before) dir.Write(name, data);
    view.settings().CreateBackups = c.createBackups;
    host.calls.clear();
    if (c.asked) host.answers = {Answer::Yes};
    Select(c.selected);

    Outcome r = view.RunCommand(c.compress ? CompressCommand : DecompressCommand);
    EXPECT_EQ(r.kind, OutcomeKind::Done);
    EXPECT_EQ(Snapshot(dir.path()), c.after);
    EXPECT_EQ(view.SelectedEntry(), c.result);
    EXPECT_EQ(view.kind(), ImageKind::Image);
    EXPECT_EQ(view.info().Compressed, c.compress);
    EXPECT_EQ(host.Messages(),
              c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
    std::vector<std::string> status = {c.compress ? "Compressing..." : "Decompressing...", "Ready"};
    EXPECT_EQ(host.StatusTexts(), status);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back()->caption, c.compress ? "Compressing File" : "Decompressing File");
    EXPECT_TRUE(host.mainEnabled);
  }
}

TEST_F(CompressCommandTest, CompressedResultShowsTheImageSize) {
  dir.Write("big.v64", Image(2 * 1048576, 3));
  Select("big.v64");
  ASSERT_EQ(view.RunCommand(CompressCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(view.SelectedEntry(), "big.Z64");
  EXPECT_TRUE(view.info().Compressed);
  EXPECT_EQ(view.info().SizeMbit, "16 MBit");
}

TEST_F(CompressCommandTest, BackupFilesAreRefusedUntouched) {
  const Bytes image = Image(5000, 4);
  const Bytes px = Compressed(image, scratch);
  struct Case {
    const char* file;
    bool compress;
    const char* message;
  };
  for (const Case& c : {Case{"a.bak", true, "Unable to Compress a Backup ROM"},
                        Case{"b.Bak", true, "Unable to Compress a Backup ROM"},
                        Case{"c.BAK", false, "Unable to Decompress a Backup ROM"}}) {
    SCOPED_TRACE(c.file);
    dir.Write(c.file, c.compress ? image : px);
    auto before = Snapshot(dir.path());
    host.calls.clear();
    Select(c.file);
    EXPECT_EQ(view.RunCommand(c.compress ? CompressCommand : DecompressCommand).kind,
              OutcomeKind::Failed);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
    EXPECT_TRUE(host.StatusTexts().empty());
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// A file already at the result's name is one the user did not name: asked about (default No),
// and never replaced through a link or in place of a folder or a FIFO.
TEST_F(CompressCommandTest, AnotherFileAtTheResultIsReplacedOnlyWhenTheUserSaysSo) {
  const Bytes image = Image(100000, 6);
  const Bytes px = Compressed(image, scratch);
  const Bytes other = {7, 7, 7};
  enum class There { File, Link, Fifo, Folder };
  struct Case {
    const char* name;
    bool compress;
    There there;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"decompress onto a hack", false, There::File, {"game.V64 already exists. Replace it?"}},
      {"compress onto another dump", true, There::File, {"game.Z64 already exists. Replace it?"}},
#ifndef _WIN32  // wine makes neither links nor FIFOs
      {"a link at the result", false, There::Link,
       {"Error Creating Output File\ngame.V64: it is a link", "Decompress Operation Aborted"}},
      {"a FIFO at the result", true, There::Fifo,
       {"Error Creating Output File\ngame.Z64: it is not a regular file", "Compress File Aborted"}},
#endif
      {"a folder at the result", false, There::Folder,
       {"Error Creating Output File\ngame.V64: it is a folder", "Decompress Operation Aborted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : ListDir(dir.path())) fs::remove_all(dir.path() / name);
    for (const auto& name : ListDir(scratch.path())) fs::remove_all(scratch.path() / name);
    const std::string selected = c.compress ? "game.v64" : "game.Z64";
    const std::string result = c.compress ? "game.Z64" : "game.V64";
    dir.Write(selected, c.compress ? image : px);
    const std::string target = scratch.Write("target", other);
    switch (c.there) {
      case There::File: dir.Write(result, other); break;
#ifndef _WIN32
      case There::Link: fs::create_symlink(target, dir.path() / result); break;
      case There::Fifo: ASSERT_EQ(::mkfifo((dir.path() / result).c_str(), 0644), 0); break;
#else
      default: break;
#endif
      case There::Folder: fs::create_directory(dir.path() / result); break;
    }
    view.settings().CreateBackups = 1;
    Select(selected);
    host.calls.clear();
    host.answers.clear();
    host.unscriptedQuestions = 0;

    Outcome r = view.RunCommand(c.compress ? CompressCommand : DecompressCommand);
    EXPECT_EQ(r.kind, OutcomeKind::Failed);
    EXPECT_EQ(host.Messages(), c.messages);
    if (c.there == There::File) {
      EXPECT_EQ(host.unscriptedQuestions, 1);  // the default answered: No
      EXPECT_EQ(host.LastMessage().icon, MsgIcon::Question);
      EXPECT_EQ(host.LastMessage().buttons, MsgButtons::YesNo);
      EXPECT_EQ(host.LastMessage().defaultButton, Answer::No);
      EXPECT_EQ(ReadFileBytes((dir.path() / result).string()), other);
    }
    EXPECT_EQ(ReadFileBytes(target), other);
    EXPECT_EQ(ReadFileBytes((dir.path() / selected).string()), c.compress ? image : px);
    EXPECT_EQ(ListDir(dir.path()).size(), 2u) << "nothing left behind, no backup made";
    EXPECT_EQ(view.SelectedEntry(), selected);
  }
}

// Cancel at several points of the run: the directory is exactly as before, a file already at
// the result path included.
TEST_F(CompressCommandTest, CancelRestoresTheDirectory) {
  const Bytes image = Image(600000, 5);
  const Bytes px = Compressed(image, scratch);
  const Bytes other = {9, 9, 9, 9};
  struct Case {
    bool compress;
    const char* selected;
    int backups;
    int drain;
    const char* message;
  };
  const std::vector<Case> cases = {
      {true, "game.v64", 1, 2, "Compress File Aborted"},
      {true, "game.v64", 0, 12, "Compress File Aborted"},  // five chunks: at least 17 drains
      {false, "game.Z64", 1, 2, "Decompress Operation Aborted"},
      {false, "game.Z64", 0, 20, "Decompress Operation Aborted"},  // ten 64 KiB passes at least
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selected) + " at drain " + std::to_string(c.drain));
    for (const auto& name : ListDir(dir.path())) fs::remove(dir.path() / name);
    dir.Write(c.selected, c.compress ? image : px);
    dir.Write(c.compress ? "game.Z64" : "game.V64", other);  // a file at the result path
    dir.Write("game.BAK", other);
    auto before = Snapshot(dir.path());
    view.settings().CreateBackups = c.backups;
    Select(c.selected);
    host.calls.clear();
    host.drains = 0;
    host.cancelAtDrains = {c.drain};
    host.answers = {Answer::Yes};  // replace the file at the result path

    Outcome r = view.RunCommand(c.compress ? CompressCommand : DecompressCommand);
    EXPECT_EQ(r.kind, OutcomeKind::Cancelled);
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_EQ(host.Messages(),
              (std::vector<std::string>{
                  std::string(c.compress ? "game.Z64" : "game.V64") + " already exists. Replace it?",
                  c.message}));
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
    EXPECT_EQ(host.StatusTexts().back(), "Ready");
    EXPECT_EQ(view.SelectedEntry(), c.selected);
    EXPECT_EQ(view.kind(), ImageKind::Image);
    EXPECT_TRUE(host.mainEnabled);
  }
}

// Damaged or cut containers must never count as done: the compressed original is the only good
// copy when backups are off.
TEST_F(CompressCommandTest, DamagedDataKeepsTheCompressedFile) {
  const Bytes image = Image(400000, 6);
  const Bytes px = Compressed(image, scratch);
  Bytes damaged = px;
  for (std::size_t i = 1000; i < 1200; ++i) damaged[i] = static_cast<std::uint8_t>(i);
  const Bytes cut(px.begin(), px.begin() + px.size() / 2);
  view.settings().CreateBackups = 0;
  for (const Bytes* bad : std::vector<const Bytes*>{&damaged, &cut}) {
    for (const auto& name : ListDir(dir.path())) fs::remove(dir.path() / name);
    dir.Write("game.Z64", *bad);
    auto before = Snapshot(dir.path());
    Select("game.Z64");
    host.calls.clear();
    EXPECT_EQ(view.RunCommand(DecompressCommand).kind, OutcomeKind::Failed);
    EXPECT_EQ(Snapshot(dir.path()), before);
    auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("the compressed data is damaged"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Decompress Operation Aborted");
    EXPECT_EQ(view.SelectedEntry(), "game.Z64");
  }
}

TEST_F(CompressCommandTest, AVanishedSourceNeverStartsTheCodec) {
  dir.Write("gone.v64", Image(5000, 7));
  Select("gone.v64");
  fs::remove(dir.path() / "gone.v64");  // taken away by another program meanwhile
  EXPECT_EQ(view.RunCommand(CompressCommand).kind, OutcomeKind::Failed);
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0], "Error Opening File\ngone.v64: no such file");
  for (const auto& call : host.calls) EXPECT_NE(call.what, "CreateProgress");
  EXPECT_TRUE(host.StatusTexts().empty());
  EXPECT_TRUE(ListDir(dir.path()).empty());  // no temporary file left either
}

TEST_F(CompressCommandTest, ResultThatCannotBeWrittenRestoresTheOriginal) {
  const Bytes image = Image(5000, 8);
  dir.Write("game.v64", image);
  fs::create_directory(dir.path() / "game.Z64");  // the result name is taken by a directory
  auto before = Snapshot(dir.path());
  Select("game.v64");
  EXPECT_EQ(view.RunCommand(CompressCommand).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(),
            (std::vector<std::string>{"Error Creating Output File\ngame.Z64: it is a folder",
                                      "Compress File Aborted"}));
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(view.SelectedEntry(), "game.v64");
}

TEST_F(CompressCommandTest, TooShortImageIsReportedAndKept) {
  Bytes tiny = Image(64, 9);
  tiny.resize(40);  // still carries the signature
  dir.Write("tiny.v64", tiny);
  Select("tiny.v64");
  EXPECT_EQ(view.RunCommand(CompressCommand).kind, OutcomeKind::Failed);
  ASSERT_EQ(host.Messages().size(), 2u);
  EXPECT_NE(host.Messages()[0].find("too short"), std::string::npos);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"tiny.v64"});
  EXPECT_EQ(ReadFileBytes((dir.path() / "tiny.v64").string()), tiny);
}

// Faults made through the file system seam: a failed write or sync puts the original back; a
// result in place whose backup cannot be kept still fails (the console exits with 1). Every
// descriptor opened is closed.
TEST_F(CompressCommandTest, FileSystemFaultsAreReportedAndNothingLeaks) {
  const Bytes image = Image(300000, 10);
  const Bytes px = Compressed(image, scratch);
  struct Case {
    const char* name;
    const char* op;
    int nth;
    int err;
    OutcomeKind kind;
    ListRefresh refresh;
    const char* firstMessage;  // a prefix
    std::size_t messages;
    std::size_t left = 2;      // files in the folder once the result is in place
    bool sourceGone = false;
  };
  const std::vector<Case> cases = {
      {"a destination write", "write", 1, ENOSPC, OutcomeKind::Failed, ListRefresh::KeepSelection,
       "Unable to compress game.v64: the output file could not be written (is the disk full?).\n"
       "The file was left as it was.",
       2},
      {"the sync of the result", "fsync", 1, EIO, OutcomeKind::Failed, ListRefresh::KeepSelection,
       "Error Writing Output File\ngame.Z64: the disk reported an input/output error\n"
       "The image was left as it was.",
       2},
      {"the rename to the backup", "rename", 2, EACCES, OutcomeKind::Failed,
       ListRefresh::SelectName,
       "Unable to keep the backup game.BAK: permission denied.\ngame.v64 was kept as it was.",
       1},
      {"the folder sync after the rename", "syncdir", 1, EIO, OutcomeKind::Failed,
       ListRefresh::SelectName,
       "game.Z64 was written, but the folder could not be synced: the disk reported an "
       "input/output error.\ngame.v64 was kept as it was.",
       1},
      {"the folder sync after the backup", "syncdir", 2, EIO, OutcomeKind::Failed,
       ListRefresh::SelectName,
       "game.Z64 was written and the original kept as game.BAK, but the folder could not be "
       "synced: the disk reported an input/output error.\ngame.v64 was kept as it was.",
       1, 3},
      {"the removal of the source", "unlink", 3, EACCES, OutcomeKind::Failed,
       ListRefresh::SelectName,
       "game.Z64 was written, but game.v64 could not be deleted: permission denied.", 1, 3},
      {"the folder sync after the removal", "syncdir", 3, EIO, OutcomeKind::Failed,
       ListRefresh::SelectName,
       "game.Z64 was written and game.v64 deleted, but the folder could not be synced: the disk "
       "reported an input/output error.",
       1, 2, true},
  };
  view.settings().CreateBackups = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : ListDir(dir.path())) fs::remove(dir.path() / name);
    dir.Write("game.v64", image);
    auto before = Snapshot(dir.path());
    Select("game.v64");
    host.calls.clear();
    test::RecordingFileSystem files;
    files.FailOn(c.op, c.nth, c.err);

    Outcome r = view.RunCommand(CompressCommand, files);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.refresh, c.refresh);
    auto messages = host.Messages();
    ASSERT_EQ(messages.size(), c.messages) << files.Trace();
    EXPECT_EQ(messages[0].rfind(c.firstMessage, 0), 0u) << messages[0];
    EXPECT_EQ(host.StatusTexts().back(), "Ready");
    int opened = 0, closed = 0;
    for (const auto& call : files.calls) {
      if (call.op == "open" || call.op == "maketemp") ++opened;
      if (call.op == "close") ++closed;
    }
    EXPECT_EQ(closed, opened) << files.Trace();
    if (c.refresh == ListRefresh::KeepSelection) {
      EXPECT_EQ(messages[1], "Compress File Aborted");
      EXPECT_EQ(Snapshot(dir.path()), before);
      EXPECT_EQ(view.SelectedEntry(), "game.v64");
    } else {
      // The result is in place and selected; the original keeps its own name.
      EXPECT_EQ(r.select, "game.Z64");
      EXPECT_EQ(view.SelectedEntry(), "game.Z64");
      EXPECT_EQ(messages[0], c.firstMessage);
      auto after = Snapshot(dir.path());
      ASSERT_EQ(after.size(), c.left) << files.Trace();
      EXPECT_EQ(after["game.Z64"], px);
      EXPECT_EQ(after[c.sourceGone ? "game.BAK" : "game.v64"], image);
      if (c.left == 3) {
        EXPECT_EQ(after["game.BAK"], image);
      }
    }
  }
}

#ifndef _WIN32  // links and FIFOs swapped in: POSIX's
// The codec writes through the temporary it was handed: a symlink, a hard link or a FIFO swapped
// in at its name gets nothing, blocks nothing and never replaces anything.
TEST_F(CompressCommandTest, WhatIsSwappedInAtTheTemporarysNameIsNeitherWrittenNorPutInPlace) {
  const Bytes image = Image(200000, 11);
  const Bytes px = Compressed(image, scratch);
  view.settings().CreateBackups = 0;
  for (const bool compress : {true, false}) {
    for (const test::Swap swap : {test::Swap::Symlink, test::Swap::HardLink, test::Swap::Fifo}) {
      SCOPED_TRACE(std::string(compress ? "compress, " : "decompress, ") + test::SwapName(swap));
      for (const auto& name : ListDir(dir.path())) fs::remove(dir.path() / name);
      TempDir elsewhere;
      const std::string victim = elsewhere.Write("victim", std::string("precious"));
      const std::string selected = compress ? "game.v64" : "game.Z64";
      dir.Write(selected, compress ? image : px);
      Select(selected);
      host.calls.clear();
      test::RecordingFileSystem files;
      std::string swapped;
      files.afterMakeTemp = [&](const std::string& made) {
        if (!swapped.empty()) return;
        swapped = made;
        test::SwapIn(swap, made, victim, elsewhere.str() + "/stash");
      };
      Outcome r;
      ASSERT_TRUE(test::FinishesWithoutBlocking(
          [&] { r = view.RunCommand(compress ? CompressCommand : DecompressCommand, files); },
          swapped));
      EXPECT_EQ(r.kind, OutcomeKind::Failed);
      const std::string name = fs::path(swapped).filename().string();
      EXPECT_EQ(host.Messages(),
                (std::vector<std::string>{
                    "Error Writing Output File\n" +
                        std::string(compress ? "game.Z64" : "game.V64") + ": its temporary file " +
                        name + " was replaced by another program\nThe image was left as it was.",
                    compress ? "Compress File Aborted" : "Decompress Operation Aborted"}));
      const std::string result = compress ? "game.Z64" : "game.V64";
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / result)))
          << "what was swapped in took the result's name";
      EXPECT_EQ(ReadFileBytes(victim), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
      EXPECT_EQ(ReadFileBytes((dir.path() / selected).string()), compress ? image : px);
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{name, selected}));
    }
  }
}

#endif

// A result past one stretch is forced to disk while the codec writes it; a failed flush is a
// failed command, not one the final sync might no longer hear of.
TEST_F(CompressCommandTest, AFailedFlushWhileWritingKeepsEverythingAsItWas) {
  // Random bytes: the compressed file is as large as the image.
  const Bytes image = test::MakeV64Image(12 << 20, {}, 12);
  const Bytes px = Compressed(image, scratch);
  struct Case {
    const char* name;
    const char* file;
    const Bytes* contents;
    const CommandFn command;
    const char* message;
  };
  const Case cases[] = {
      {"compress", "game.v64", &image, CompressCommand,
       "Unable to compress game.v64: the output file could not be written (is the disk full?).\n"
       "The file was left as it was."},
      {"decompress", "game.Z64", &px, DecompressCommand,
       "Unable to decompress game.Z64: the output file could not be written (is the disk "
       "full?).\nThe file was left as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : ListDir(dir.path())) fs::remove(dir.path() / name);
    dir.Write(c.file, *c.contents);
    const auto before = Snapshot(dir.path());
    Select(c.file);
    host.calls.clear();
    test::RecordingFileSystem files;
    files.FailOn("syncdata", 1, EIO);
    EXPECT_EQ(view.RunCommand(c.command, files).kind, OutcomeKind::Failed);
    EXPECT_GE(files.IndexOf("syncdata", ""), 0) << "no flush while writing";
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages()[0], c.message);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace corvane
