#include "ui/app/CorvaneApp.h"

#include "core/Version.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "ui/app/BatchWindows.h"
#include "ui/app/CorvaneView.h"
#include "ui/app/HashesWindow.h"
#include "ui/app/SaveWindow.h"
#include "ui/app/VerifyWindow.h"
#include "ui/app/Dib.h"
#include "core/FileIo.h"
#include "ui/app/Handlers.h"
#include "ui/app/MainFrame.h"
#include "ui/store/QtSettingsStore.h"
#include "ui/app/Splash.h"
#include "sound/Sound.h"

namespace corvane::ui {

namespace {

constexpr const char* kUsage =
    "usage: corvane [IMAGE]\n"
    "       corvane --select FILE...\n"
    "Without IMAGE, opens the Corvane window on the default directory.\n"
    "With IMAGE, sends that file to the backup unit and exits.\n"
    "With --select, opens the window on the folder of the first FILE with the FILEs of that\n"
    "folder selected (what a file manager's Open does); nothing is sent.\n";
std::string VersionText() { return std::string("corvane ") + kVersion + " (build 970708)\n"; }

// Grabs the window `find` comes up with once it has one (checked every 100 ms, for at most
// 10 s), saves it to `file`, closes it and goes on with `next`. A window that never comes
// ends the program with 1.
void GrabWhenShown(const std::function<QWidget*()>& find, const QByteArray& file,
                   const std::function<void()>& next, int tries = 100) {
  QTimer::singleShot(tries == 100 ? 500 : 100, [=] {
    QWidget* shown = find();
    if (!shown) {
      if (tries > 0) {
        GrabWhenShown(find, file, next, tries - 1);
        return;
      }
      std::fprintf(stderr, "corvane: no window to grab for %s\n", file.constData());
      QApplication::exit(1);
      return;
    }
    if (!shown->grab().save(QString::fromLocal8Bit(file), "PNG")) {
      std::fprintf(stderr, "corvane: cannot write %s\n", file.constData());
      QApplication::exit(1);
      return;
    }
    shown->close();
    next();
  });
}

// Test-only hooks for the screenshot script: select an entry, grab the window, then the
// windows named by the other variables (Properties, Hashes, a batch's summary), and quit.
void ArmScreenshot(CMainFrame* frame) {
  const QByteArray target = qgetenv("CORVANE_SCREENSHOT");
  if (target.isEmpty()) return;
  const QByteArray select = qgetenv("CORVANE_SELECT");
  QTimer::singleShot(300, frame, [frame, target, select] {
    // One entry, or several separated by ':', the first shown in the panel.
    ViewModel& model = frame->view()->model();
    std::vector<int> rows;
    for (const QByteArray& name : select.split(':')) {
      if (name.isEmpty() || !model.SelectEntry(name.toStdString())) continue;
      rows.push_back(model.Selection());
    }
    if (!rows.empty()) {
      model.SelectRows(rows, rows.front());
      model.IdentifySelection();
    }
    frame->view()->Sync();
    frame->view()->fileList()->setFocus();
    QTimer::singleShot(300, frame, [frame, target] {
      const bool saved = frame->grab().save(QString::fromLocal8Bit(target), "PNG");
      if (!saved) {
        std::fprintf(stderr, "corvane: cannot write %s\n", target.constData());
        QApplication::exit(1);
        return;
      }
      const QByteArray properties = qgetenv("CORVANE_SCREENSHOT_PROPERTIES");
      const QByteArray hashes = qgetenv("CORVANE_SCREENSHOT_HASHES");
      const QByteArray batch = qgetenv("CORVANE_SCREENSHOT_BATCH");
      const QByteArray verify = qgetenv("CORVANE_SCREENSHOT_VERIFY");
      const QByteArray save = qgetenv("CORVANE_SCREENSHOT_SAVE");  // "PNG:SAVEFILE"
      // Last: a flip of every entry, and its summary.
      auto batchStep = [frame, batch] {
        if (batch.isEmpty()) {
          QApplication::exit(0);
          return;
        }
        GrabWhenShown(
            [] { return qobject_cast<BatchSummaryDialog*>(QApplication::activeModalWidget()); },
            batch, [] { QApplication::exit(0); });
        ViewModel& model = frame->view()->model();
        std::vector<int> rows;
        for (int i = 0; i < static_cast<int>(model.Entries().size()); ++i) rows.push_back(i);
        model.SelectRows(rows, model.Selection());
        frame->view()->Sync();
        frame->action(kCmdFlip)->trigger();
      };
      // The Save Data window with the selected image's save opened.
      auto saveStep = [frame, save, batchStep] {
        const int colon = save.indexOf(':');
        if (colon <= 0) {
          batchStep();
          return;
        }
        const QByteArray png = save.left(colon);
        const QString file = QString::fromLocal8Bit(save.mid(colon + 1));
        GrabWhenShown(
            [file]() -> QWidget* {
              auto* w = qobject_cast<SaveWindow*>(QApplication::activeModalWidget());
              if (w && w->fileEdit()->text().isEmpty()) {
                w->fileEdit()->setText(file);
                w->ShowInfo();
              }
              return w;
            },
            png, batchStep);
        frame->action(kCmdSaveData)->trigger();
      };
      // The Verify window of every entry, against the DAT stored for it.
      auto verifyStep = [frame, verify, saveStep] {
        if (verify.isEmpty()) {
          saveStep();
          return;
        }
        ViewModel& model = frame->view()->model();
        std::vector<int> rows;
        for (int i = 0; i < static_cast<int>(model.Entries().size()); ++i) rows.push_back(i);
        model.SelectRows(rows, model.Selection());
        frame->view()->Sync();
        frame->action(kCmdVerify)->trigger();
        GrabWhenShown(
            [frame]() -> QWidget* {
              VerifyWindow* w = frame->verifyWindow();
              return w && !w->Busy() && !w->rows().empty() ? w : nullptr;
            },
            verify, saveStep);
      };
      auto hashesStep = [frame, hashes, verifyStep] {
        if (hashes.isEmpty()) {
          verifyStep();
          return;
        }
        frame->action(kCmdHashes)->trigger();
        GrabWhenShown(
            [frame]() -> QWidget* {
              HashesWindow* w = frame->hashesWindow();
              return w && w->Finished() ? w : nullptr;
            },
            hashes, verifyStep);
      };
      if (properties.isEmpty()) {
        hashesStep();
        return;
      }
      // The Properties dialog as the menu opens it: grabbed, then cancelled.
      GrabWhenShown([] { return QApplication::activeModalWidget(); }, properties, hashesStep);
      frame->action(kCmdProperties)->trigger();
    });
  });
}

}  // namespace

int SplashMilliseconds() {
  bool ok = false;
  const int ms = qEnvironmentVariableIntValue("CORVANE_SPLASH_MS", &ok);
  return ok && ms >= 0 ? ms : kSplashMilliseconds;
}

CCorvaneApp::CCorvaneApp(SettingsStore& store) : store_(store), model_(host_, store_) {
  host_.SetSoundPlayer(FinishedSoundPlayer());
}

CCorvaneApp::~CCorvaneApp() {
  host_.SetMainWindow(nullptr);
  frame_.reset();
}

bool CCorvaneApp::OnOpenDocument(const std::string& path) {
  ReadOnlyFile file;
  if (file.Open(path)) {
    file.Close();
    // The full path: start-up enters DefaultDir before the send, which a relative path would
    // no longer name.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    model_.CommandLinePath() = ec ? path : full.lexically_normal().string();
    return true;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  std::string why;
  if (!std::filesystem::exists(status))
    why = "The file does not exist.";
  else if (std::filesystem::is_directory(status))
    why = "It is a folder, not a file.";
  else
    why = "It cannot be read (no permission, or not a regular file).";
  host_.MessageBox("Cannot open " + path + "\n" + why, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
  return false;
}

bool CCorvaneApp::InitInstance(const QStringList& args, int* exitCode) {
  *exitCode = 0;
  // At most one image path; "--" ends the options.
  QStringList paths;
  bool options = true;
  bool select = false;
  for (const QString& a : args) {
    if (options && a == QStringLiteral("--select")) {
      select = true;
    } else if (options && a == QStringLiteral("--")) {
      options = false;
    } else if (options && (a == QStringLiteral("-h") || a == QStringLiteral("--help"))) {
      std::fputs(kUsage, stdout);
      return false;
    } else if (options && a == QStringLiteral("--version")) {
      std::fputs(VersionText().c_str(), stdout);
      return false;
    } else if (options && a.startsWith('-') && a != QStringLiteral("-")) {
      std::fprintf(stderr, "corvane: unknown option %s\n%s", a.toLocal8Bit().constData(), kUsage);
      *exitCode = 2;
      return false;
    } else {
      paths << a;
    }
  }
  if (select && paths.isEmpty()) {
    std::fprintf(stderr, "corvane: --select needs a file\n%s", kUsage);
    *exitCode = 2;
    return false;
  }
  if (!select && paths.size() > 1) {
    std::fprintf(stderr, "corvane: give at most one image\n%s", kUsage);
    *exitCode = 2;
    return false;
  }

  RunSplash(SplashMilliseconds());

  // A port for this run only (a device, or the simulated unit for trying without hardware).
  const QByteArray port = qgetenv("CORVANE_PORT");
  if (!port.isEmpty()) {
    std::string error;
    if (!link_.Choose(port.toStdString(), &error))
      std::fprintf(stderr, "corvane: CORVANE_PORT: %s\n", error.c_str());
  }
  // Every port access of this run's transfers, for a look at a failure on real hardware.
  const QByteArray tracePath = qgetenv("CORVANE_TRACE");
  if (!tracePath.isEmpty()) {
    std::string error;
    if (!link_.StartTrace(tracePath.toStdString(), &error))
      std::fprintf(stderr, "corvane: CORVANE_TRACE: %s\n", error.c_str());
  }

  model_.CommandLinePath().clear();
  if (select) return OpenOnSelection(paths, exitCode);
  if (!paths.isEmpty() && !OnOpenDocument(PathFromQt(paths.front()))) {
    *exitCode = 1;
    return false;
  }

  frame_ = std::make_unique<CMainFrame>(host_, model_, store_);
  frame_->UseLinkSession(link_);
  const bool commandLine = !model_.CommandLinePath().empty();
  // In command-line mode the frame is never shown: boxes and progress windows stand alone.
  host_.SetMainWindow(commandLine ? nullptr : frame_.get());
  frame_->view()->OnInitialUpdate();
  if (commandLine) {
    frame_->RunFileCommand(kCmdSend, false);
    return false;
  }
  frame_->show();
  frame_->raise();
  frame_->activateWindow();
  ArmScreenshot(frame_.get());
  return true;
}

bool CCorvaneApp::OpenOnSelection(const QStringList& paths, int* exitCode) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path first = fs::absolute(PathFromQt(paths.front()), ec).lexically_normal();
  const bool folder = fs::is_directory(first, ec);
  if (!folder && !fs::exists(first, ec)) {
    host_.MessageBox("Cannot open " + PathFromQt(paths.front()) + "\nThe file does not exist.",
                     MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
    *exitCode = 1;
    return false;
  }
  const std::string dir = folder ? first.string() : first.parent_path().string();
  frame_ = std::make_unique<CMainFrame>(host_, model_, store_);
  frame_->UseLinkSession(link_);
  host_.SetMainWindow(frame_.get());
  frame_->view()->OnInitialUpdate();
  // The folder of the files for this run; the stored default directory stays as it is.
  if (model_.ChangeDirectory(dir)) {
    model_.FillFileList();
    std::vector<int> rows;
    for (const QString& p : paths) {
      const fs::path full = fs::absolute(PathFromQt(p), ec).lexically_normal();
      if (folder || full.parent_path() != fs::path(dir)) continue;
      const std::string name = full.filename().string();
      for (std::size_t i = 0; i < model_.Entries().size(); ++i)
        if (model_.Entries()[i] == name) rows.push_back(static_cast<int>(i));
    }
    model_.SelectRows(rows, rows.empty() ? -1 : rows.front());
    model_.IdentifySelection();
  }
  frame_->view()->Sync();
  frame_->show();
  frame_->raise();
  frame_->activateWindow();
  frame_->view()->fileList()->setFocus();
  ArmScreenshot(frame_.get());
  return true;
}

int RunCorvane(int argc, char** argv) {
  // Help and version need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    }
  }
#if defined(__linux__) || defined(__FreeBSD__)
  if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
      !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    std::fputs("corvane: no display to open a window on; corvane-cli runs the same commands "
               "in a terminal\n",
               stderr);
    return 1;
  }
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setOrganizationName(QStringLiteral("PELTRIX"));
  EnsureResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/corvane/corvane.png")));
  QtSettingsStore store;
  CCorvaneApp corvane(store);
  QStringList args = QApplication::arguments();
  args.removeFirst();
  int exitCode = 0;
  if (corvane.InitInstance(args, &exitCode)) {
    exitCode = app.exec();
    // The window is gone: a finishing sound still playing ends with it.
    StopFinishedSound();
  } else {
    // A command-line send played its sound to the end before it returned.
    WaitForSound();
  }
  return exitCode;
}

}  // namespace corvane::ui
