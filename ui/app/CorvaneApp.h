// CCorvaneApp: the start-up sequence (splash, document, frame, the command-line send) and the
// program's entry.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "ui/app/Handlers.h"
#include "ui/app/QtHost.h"
#include "core/Settings.h"
#include "core/ViewModel.h"

namespace corvane::ui {

class CMainFrame;

// How long the splash stays up; CORVANE_SPLASH_MS overrides it (the tests set 0).
inline constexpr int kSplashMilliseconds = 3000;
int SplashMilliseconds();

class CCorvaneApp {
 public:
  explicit CCorvaneApp(SettingsStore& store);
  ~CCorvaneApp();

  // Start-up with the program's arguments (without the program name). true: the main frame is
  // shown and the event loop should run. false: the program ends with *exitCode (0 after a
  // command-line send, whatever its outcome; 1 when the named file cannot be opened; 2 for a
  // usage error; 0 after --help or --version).
  bool InitInstance(const QStringList& args, int* exitCode);

  // The document: a path from the command line is opened for reading and closed again. false
  // (after saying why) when it cannot be opened; CommandLinePath is then unchanged.
  bool OnOpenDocument(const std::string& path);
  // --select FILE...: the frame on the first file's folder with the files of that folder
  // selected (a folder itself: the frame on it). false after a message when the first file
  // does not exist.
  bool OpenOnSelection(const QStringList& paths, int* exitCode);

  QtHost& host() { return host_; }
  ViewModel& model() { return model_; }
  CMainFrame* frame() { return frame_.get(); }
  // What the transfers of this run share (CORVANE_PORT is taken into it at start-up).
  LinkSession& link() { return link_; }

 private:
  SettingsStore& store_;
  QtHost host_;
  ViewModel model_;
  LinkSession link_;
  std::unique_ptr<CMainFrame> frame_;
};

// main(): QApplication, the store, start-up and the event loop.
int RunCorvane(int argc, char** argv);

}  // namespace corvane::ui
