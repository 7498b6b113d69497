// CMainFrame: menu, toolbar, status bar and remembered placement around the main view, and the
// router that runs every command.
#pragma once

#include <string>

#include "ui/app/Handlers.h"

#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/Commands.h"
#include "core/Settings.h"

class QAction;
class QWidget;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

namespace corvane {
class FileSystem;
class ViewModel;
}

namespace corvane::ui {

class BatchProgressDialog;
class HashesWindow;
class VerifyWindow;
class CCorvaneView;
class QtHost;

// "Corvane Version 1.3.7 Build 970708", the version taken from the build.
std::string FrameCaption();

// Placement defaults when nothing is stored.
inline constexpr int kDefaultLeft = 0;
inline constexpr int kDefaultTop = 0;
inline constexpr int kDefaultWidth = 1000;
inline constexpr int kDefaultHeight = 300;
inline constexpr int kPlacementVersion = 131;

// The stored placement is the frame's outer rectangle, borders and caption included; Qt places
// the outer corner but sizes the inner area. These convert between the two for given margins.
QRect InnerFromOuter(const QRect& outer, const QMargins& margins);
QRect OuterFromInner(const QRect& inner, const QMargins& margins);

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame(QtHost& host, ViewModel& model, SettingsStore& store);
  ~CMainFrame() override;

  CCorvaneView* view() const { return view_; }
  QAction* action(CommandId id) const;
  QMenu* menu(const QString& name) const;  // "File", "View", "Help"
  QToolBar* toolBar() const { return toolBar_; }
  QLabel* pane(int index) const;  // 0: message pane, 1-3: CAP, NUM, SCRL

  // Runs command `id` as a menu click would; does nothing while it is disabled.
  void RunCommand(CommandId id);
  // Re-evaluates every command's enabled state from the model.
  void UpdateCommandState();
  // Sets a status-bar pane's text and repaints it at once.
  void SetPaneText(int pane, const QString& text);
  // Where Help Topics looks for the help page.
  static QUrl HelpPageUrl();
  // Opens a URL; the tests replace it.
  static std::function<bool(const QUrl&)>& UrlOpener();
  // What the transfers started from this frame share: the frame's own, unless the program
  // hands it the one of the run (UseLinkSession; it must outlive the frame).
  LinkSession& linkSession() { return *link_; }
  void UseLinkSession(LinkSession& link) { link_ = &link; }
  // Runs a file command's procedure on the selection (the send first identifies the file
  // again and stops when there is nothing to send), then shows the outcome in the list.
  void RunFileCommand(CommandId id, bool checkEnabled = true);

  // --- many files ---
  // Whether `id` runs on a multiple selection as one batch.
  static bool RunsAsBatch(CommandId id);
  // Files of a batch run at once (0: one per core); the tests choose.
  void SetBatchJobs(std::size_t jobs) { batchJobs_ = jobs; }
  // The file system the batch's commands reach the disk through (tests: a gate).
  void SetBatchFiles(FileSystem* files) { batchFiles_ = files; }
  // Called on the window's thread each time the batch's progress window is brought up to date
  // (tests press Cancel from here).
  std::function<void(BatchProgressDialog*)> batchTick;
  // The open batch progress window, or null.
  BatchProgressDialog* batchProgress() const { return batchProgress_; }
  // The Hashes window last opened (modeless), or null.
  HashesWindow* hashesWindow() const;
  // The Verify window last opened (modeless), or null.
  VerifyWindow* verifyWindow() const;
  // Convert also gives the file the extension of its new order (the check item).
  bool ConvertRenames() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildCommands();
  void BuildToolBar();
  void BuildStatusBar();
  void UpdateLockIndicators();
  void ShowProperties();
  void ShowHashes();
  void ShowVerify();
  void RunBatchCommand(CommandId id);
  CommandFn ProcFor(CommandId id);
  void ShowHelp();
  // The margins the window system reports now (0 before a window manager decorates the frame).
  QMargins CurrentFrameMargins() const;
  void ApplyPlacement();
  void CorrectPlacement();

  QtHost& host_;
  ViewModel& model_;
  SettingsStore& store_;
  CCorvaneView* view_;
  QToolBar* toolBar_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<QString, QMenu*> menus_;
  QLabel* panes_[4] = {};
  QTimer* lockTimer_ = nullptr;
  QMargins frameMargins_;  // as last seen on the normal (not minimised or maximised) frame
  // The stored outer rectangle, while a window manager may still decorate the new frame.
  std::optional<QRect> placement_;
  QTimer* placementTimer_ = nullptr;  // looks for the margins while placement_ is set
  int placementChecks_ = 0;
  bool running_ = false;  // a command is running: no second one starts from a queued event
  std::size_t batchJobs_ = 0;
  FileSystem* batchFiles_ = nullptr;
  BatchProgressDialog* batchProgress_ = nullptr;
  std::unique_ptr<HashesWindow> hashes_;
  std::unique_ptr<VerifyWindow> verify_;
  std::map<int, QString> toolTips_;  // each action's own tool tip
  LinkSession ownLink_;
  LinkSession* link_ = &ownLink_;
};

}  // namespace corvane::ui
