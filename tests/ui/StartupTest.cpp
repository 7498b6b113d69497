// Start-up as the program runs it: the command-line document and its send, and the frame of a
// normal start.
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/app/CorvaneApp.h"
#include "ui/app/Handlers.h"
#include "tests/ui/UiSupport.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

bool PlacementWritten(const MemorySettingsStore& store) {
  for (const auto& w : store.writes())
    if (w.name == "HorizPos" || w.name == "VertPos" || w.name == "Width" || w.name == "Height")
      return true;
  return false;
}

struct StartupFixture {
  // The program starts in `dir`, and its DefaultDir is another directory.
  StartupFixture() : cwd(dir.path()) {
    qputenv("CORVANE_SPLASH_MS", "0");
    store.WriteString(kSettingsSection, "DefaultDir", listed.str());
  }
  TempDir dir;
  TempDir listed;
  ScopedCwd cwd;
  MemorySettingsStore store;
};

TEST(Startup, APathThatCannotBeOpenedEndsAfterAClearMessage) {
  StartupFixture fx;
  fx.dir.Write("ROMS/GAME.V64", MakeV64Image(4096));
  for (const std::string& path : {(fx.dir.path() / "MISSING.V64").string(),
                                  (fx.dir.path() / "ROMS").string()}) {
    ui::CCorvaneApp app(fx.store);
    ModalScript script;
    int exitCode = -1;
    EXPECT_FALSE(app.InitInstance({QString::fromStdString(path)}, &exitCode));
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(script.boxes.size(), 1u) << path;
    EXPECT_TRUE(script.boxes[0].text.startsWith("Cannot open " + QString::fromStdString(path)));
    EXPECT_EQ(script.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(app.frame(), nullptr);
    EXPECT_TRUE(app.model().CommandLinePath().empty());
  }
}

TEST(Startup, AnIpsPatchOnTheCommandLineSendsNothingAndEndsWithZero) {
  StartupFixture fx;
  fx.dir.Write("FIX.IPS", std::string("PATCHEOF"));
  ui::CCorvaneApp app(fx.store);
  ModalScript script;
  int exitCode = -1;
  EXPECT_FALSE(app.InitInstance({"FIX.IPS"}, &exitCode));  // relative to where it started
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(script.boxes.empty());
  EXPECT_EQ(fs::path(app.model().CommandLinePath()), fx.dir.path() / "FIX.IPS");
  ASSERT_NE(app.frame(), nullptr);
  EXPECT_FALSE(app.frame()->testAttribute(Qt::WA_WState_ExplicitShowHide));  // never shown
  EXPECT_TRUE(script.dialogs.empty());
  EXPECT_FALSE(PlacementWritten(fx.store));
}

TEST(Startup, AnImageOnTheCommandLineIsSentWithoutTheFrame) {
  StartupFixture fx;
  const Bytes image = MakeV64Image(70000);
  fx.dir.Write("GAME.V64", image);
  const std::string path = "./GAME.V64";
  TempDir unitDir;
  qputenv("CORVANE_PORT", QByteArray::fromStdString("virtual:" + unitDir.str()));
  ui::CCorvaneApp app(fx.store);
  ModalScript script;
  int exitCode = -1;
  EXPECT_FALSE(app.InitInstance({QString::fromStdString(path)}, &exitCode));
  qunsetenv("CORVANE_PORT");
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(app.frame()->testAttribute(Qt::WA_WState_ExplicitShowHide));
  EXPECT_FALSE(PlacementWritten(fx.store));
  const auto stored = ListDir(unitDir.path());
  EXPECT_TRUE(script.boxes.empty());
  ASSERT_EQ(stored.size(), 1u) << script.boxes.size();
  EXPECT_EQ(ReadFileBytes((unitDir.path() / stored[0]).string()), image);
}

// CORVANE_PORT decides the port of the run's transfers with the stored OutPort, as --port does
// for the console tool: its address, a device's own base address, or the simulated unit even
// when the stored port is the TEST port.
TEST(Startup, CorvanePortNamesThePortOfTheCommandLineSend) {
  TempDir procRoot;  // the kernel's parport list, with parport1 at 0x278
  procRoot.Write("parport1/base-addr", std::string("632\t0\n"));
  TempDir noPorts;
  TempDir unitDir;
  struct Case {
    std::string port;
    int storedOutPort;
    int bios;
    std::string procRoot;
    const char* box;  // a part of the one message shown; "" for none
  };
  const Case cases[] = {
      {"0x278", 888, 3, noPorts.str(), "Cannot reach the printer port at 0x278.\n"},
      {"/dev/parport1", 888, 1, procRoot.str(), "It needs raw access to port 0x278: "},
      {"virtual:" + unitDir.str(), 444, 2, noPorts.str(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    StartupFixture fx;
    const Bytes image = MakeV64Image(70000);
    fx.dir.Write("GAME.V64", image);
    fx.store.WriteInt(kSettingsSection, "OutPort", c.storedOutPort);
    fx.store.WriteInt(kSettingsSection, "BIOSCODE", c.bios);
    qputenv("CORVANE_PORT", QByteArray::fromStdString(c.port));
    ui::CCorvaneApp app(fx.store);
    app.link().env.tryRaw = false;  // no port I/O from a test, whoever runs it
    app.link().env.procRoot = c.procRoot;
    app.link().env.devRoot = noPorts.str();
    ModalScript script;
    int exitCode = -1;
    EXPECT_FALSE(app.InitInstance({"GAME.V64"}, &exitCode));
    qunsetenv("CORVANE_PORT");
    EXPECT_EQ(exitCode, 0);
    if (*c.box == '\0') {
      EXPECT_TRUE(script.boxes.empty()) << script.boxes.front().text.toStdString();
      const auto stored = ListDir(unitDir.path());
      ASSERT_EQ(stored.size(), 1u) << "the send must reach the simulated unit";
      EXPECT_EQ(ReadFileBytes((unitDir.path() / stored[0]).string()), image);
    } else {
      ASSERT_EQ(script.boxes.size(), 1u);
      EXPECT_TRUE(script.boxes[0].text.contains(QString::fromLatin1(c.box)))
          << script.boxes[0].text.toStdString();
    }
  }
}

// CORVANE_TRACE: the run's transfers write every port access, with their steps, to the file.
TEST(Startup, CorvaneTraceRecordsTheCommandLineSend) {
  TempDir unitDir, traceDir;
  StartupFixture fx;
  fx.dir.Write("GAME.V64", MakeV64Image(3000));
  fx.store.WriteInt(kSettingsSection, "BIOSCODE", 3);
  const std::string tracePath = (traceDir.path() / "run.trace").string();
  qputenv("CORVANE_PORT", QByteArray::fromStdString("virtual:" + unitDir.str()));
  qputenv("CORVANE_TRACE", QByteArray::fromStdString(tracePath));
  {
    ui::CCorvaneApp app(fx.store);
    ModalScript script;
    int exitCode = -1;
    EXPECT_FALSE(app.InitInstance({"GAME.V64"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(script.boxes.empty());
  }
  qunsetenv("CORVANE_PORT");
  qunsetenv("CORVANE_TRACE");
  const Bytes bytes = ReadFileBytes(tracePath);
  const std::string trace(bytes.begin(), bytes.end());
  EXPECT_EQ(trace.rfind("# corvane port trace, format 1, opened ", 0), 0u);
  for (const char* part : {", port virtual:", ", BIOS variant 3 (Vellum)\n",
                           " W data 0x378 0xAA 1 GetSync Getting Sync...\n",
                           " SendBytes Sending File Name...\n", " SendBytes Sending ROM Image...\n"})
    EXPECT_NE(trace.find(part), std::string::npos) << part;

  // A trace that cannot be written leaves the program running untraced.
  qputenv("CORVANE_TRACE", QByteArray::fromStdString((traceDir.path() / "no/dir/t").string()));
  ui::CCorvaneApp app(fx.store);
  int exitCode = -1;
  EXPECT_FALSE(app.InitInstance({"--bogus"}, &exitCode));  // a usage error ends before the trace
  EXPECT_EQ(app.link().env.trace, nullptr);
  qunsetenv("CORVANE_TRACE");
  std::string error;
  EXPECT_FALSE(app.link().StartTrace((traceDir.path() / "no/dir/t").string(), &error));
  EXPECT_NE(error.find("cannot write the trace "), std::string::npos) << error;
  EXPECT_EQ(app.link().env.trace, nullptr);
}

TEST(Startup, UsageErrorsEndBeforeAnyWindow) {
  StartupFixture fx;
  for (const QStringList& args : {QStringList{"A.V64", "B.V64"}, QStringList{"--bogus"}}) {
    ui::CCorvaneApp app(fx.store);
    int exitCode = -1;
    EXPECT_FALSE(app.InitInstance(args, &exitCode));
    EXPECT_EQ(exitCode, 2);
    EXPECT_EQ(app.frame(), nullptr);
  }
}

TEST(Startup, WithoutArgumentsTheFrameIsShownOnTheDefaultDirectory) {
  StartupFixture fx;
  fx.listed.Write("GAME.V64", MakeV64Image(4096));
  ui::CCorvaneApp app(fx.store);
  int exitCode = -1;
  ASSERT_TRUE(app.InitInstance({}, &exitCode));
  ASSERT_NE(app.frame(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(app.frame()));
  EXPECT_EQ(app.host().mainWindow(), app.frame());
  EXPECT_EQ(fs::path(app.model().CurrentDirectory()), fx.listed.path());
  EXPECT_EQ(app.model().Entries().size(), 2u);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// The Exec line of `section` in the shipped desktop entry, its field code replaced by `files`
// as a file manager does, without the program's name.
QStringList ExecLine(const std::string& section, const QStringList& files) {
  QFile entry(QStringLiteral(CORVANE_DESKTOP_ENTRY));
  if (!entry.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << CORVANE_DESKTOP_ENTRY;
    return {};
  }
  bool inSection = false;
  QStringList out;
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n')) {
    if (line.startsWith('[')) inSection = line == QString::fromStdString("[" + section + "]");
    if (!inSection || !line.startsWith(QStringLiteral("Exec="))) continue;
    QStringList words = line.mid(5).split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(words.value(0), "corvane");
    for (const QString& w : words.mid(1)) {
      if (w == QStringLiteral("%F")) out << files;
      else if (w == QStringLiteral("%f")) out << files.value(0);
      else out << w;
    }
    return out;
  }
  ADD_FAILURE() << "no Exec line in [" << section << "]";
  return {};
}

// Opening images from a file manager: the window on their folder with them selected, nothing
// sent; the entry's "Send to Backup Unit" still sends at once.
TEST(Startup, TheDesktopEntryOpensTheWindowOnTheImageAndItsActionSends) {
  TempDir unitDir;
  qputenv("CORVANE_PORT", QByteArray::fromStdString("virtual:" + unitDir.str()));
  StartupFixture fx;
  const Bytes image = MakeV64Image(40000);
  const std::string a = fx.dir.Write("ROMS/A.V64", image);
  const std::string b = fx.dir.Write("ROMS/B.V64", MakeV64Image(4096, {}, 2));
  fx.dir.Write("ROMS/C.V64", MakeV64Image(4096, {}, 3));
  {
    ui::CCorvaneApp app(fx.store);
    ModalScript script;
    int exitCode = -1;
    const QStringList args = ExecLine("Desktop Entry", {QString::fromStdString(a)});
    EXPECT_EQ(args, (QStringList{"--select", QString::fromStdString(a)}));
    ASSERT_TRUE(app.InitInstance(args, &exitCode));
    ASSERT_NE(app.frame(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app.frame()));
    EXPECT_EQ(fs::path(app.model().CurrentDirectory()), fx.dir.path() / "ROMS");
    EXPECT_EQ(app.model().SelectedEntry(), "A.V64");
    EXPECT_EQ(app.frame()->view()->fileList()->currentItem()->text(), "A.V64");
    EXPECT_EQ(app.frame()->view()->titleEdit()->text(), "TEST IMAGE");
    EXPECT_TRUE(script.boxes.empty());
    // The stored default directory is not changed by it.
    EXPECT_EQ(fx.store.GetString(kSettingsSection, "DefaultDir", ""), fx.listed.str());
  }
  {
    // Several files at once (%F): all of them selected.
    ui::CCorvaneApp app(fx.store);
    int exitCode = -1;
    ASSERT_TRUE(app.InitInstance(
        ExecLine("Desktop Entry", {QString::fromStdString(a), QString::fromStdString(b)}),
        &exitCode));
    EXPECT_TRUE(app.model().MultipleSelection());
    EXPECT_EQ(app.model().SelectionSubjects().size(), 2u);
  }
  EXPECT_TRUE(ListDir(unitDir.path()).empty()) << "opening must not send";
  {
    ui::CCorvaneApp app(fx.store);
    ModalScript script;
    int exitCode = -1;
    EXPECT_FALSE(app.InitInstance(ExecLine("Desktop Action send", {QString::fromStdString(a)}),
                                  &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(script.boxes.empty());
  }
  qunsetenv("CORVANE_PORT");
  const auto stored = ListDir(unitDir.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFileBytes((unitDir.path() / stored[0]).string()), image);
  // --select without a file is a usage error; a file that is not there says so.
  ui::CCorvaneApp app(fx.store);
  int exitCode = -1;
  EXPECT_FALSE(app.InitInstance({"--select"}, &exitCode));
  EXPECT_EQ(exitCode, 2);
  ModalScript script;
  EXPECT_FALSE(app.InitInstance({"--select", "MISSING.V64"}, &exitCode));
  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "Cannot open MISSING.V64\nThe file does not exist.");
}

}  // namespace
}  // namespace corvane::test
