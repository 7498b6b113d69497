#include "ui/app/MainFrame.h"

#include "core/Version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "ui/app/CorvaneView.h"
#include "ui/app/Dialogs.h"
#include "ui/app/Dib.h"
#include "ui/app/Handlers.h"
#include "ui/app/LockKeys.h"
#include "core/Messages.h"
#include "ui/app/PropertiesDialog.h"
#include "ui/app/QtHost.h"
#include "ui/app/ToolIcons.h"
#include "core/ViewModel.h"

namespace corvane::ui {

std::string FrameCaption() {
  return std::string("Corvane Version ") + kVersion + " Build 970708";
}

QRect InnerFromOuter(const QRect& outer, const QMargins& margins) {
  return QRect(outer.left() + margins.left(), outer.top() + margins.top(),
               std::max(outer.width() - margins.left() - margins.right(), 1),
               std::max(outer.height() - margins.top() - margins.bottom(), 1));
}

QRect OuterFromInner(const QRect& inner, const QMargins& margins) {
  return inner.marginsAdded(margins);
}

namespace {

// How long after the frame is first shown the margins a window manager reports still correct
// the stored placement; later moves and sizes are the user's.
constexpr int kPlacementSettleMs = 2000;
constexpr int kPlacementCheckMs = 50;

// The platform's own prompt for About.
constexpr const char* kAboutPrompt = "Display program information, version number and copyright\nAbout";

// Toolbar order; 0 is a separator.
constexpr int kToolBarOrder[] = {kCmdSend,     kCmdReceive,  kCmdTruncatePad, kCmdIpsPatch,
                                 kCmdFlip,     kCmdChecksum, 0,               kCmdCompress,
                                 kCmdDecompress, 0,          kCmdDelete,      0,
                                 kCmdExit};

// Menu items followed by a separator.
bool SeparatorAfter(CommandId id) {
  return id == kCmdReceive || id == kCmdChecksum || id == kCmdDecompress || id == kCmdDelete ||
         id == kCmdRefresh || id == kCmdHelpTopics;
}

}  // namespace

CMainFrame::CMainFrame(QtHost& host, ViewModel& model, SettingsStore& store)
    : QMainWindow(nullptr,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint),
      host_(host),
      model_(model),
      store_(store) {
  EnsureResources();
  setWindowIcon(QIcon(QStringLiteral(":/corvane/corvane.png")));
  view_ = new CCorvaneView(model_, this);
  setCentralWidget(view_);
  view_->runCommand = [this](CommandId id) { RunCommand(id); };
  connect(view_, &CCorvaneView::stateChanged, this, &CMainFrame::UpdateCommandState);
  BuildCommands();
  BuildToolBar();
  BuildStatusBar();
  host_.SetStatusSink([this](int pane, const QString& text) { SetPaneText(pane, text); });
  // A double-click or Enter on a file sends it, exactly as the Send command does.
  model_.SendHandler = [this] { RunFileCommand(kCmdSend, false); };
  UpdateCommandState();
  setWindowTitle(QString::fromStdString(FrameCaption()));
}

CMainFrame::~CMainFrame() {
  model_.SendHandler = nullptr;
  host_.SetStatusSink(nullptr);
}

void CMainFrame::BuildCommands() {
  for (const char* name : {"File", "View", "Help"}) {
    QMenu* m = menuBar()->addMenu(QStringLiteral("&") + QString::fromLatin1(name));
    menus_[QString::fromLatin1(name)] = m;
    connect(m, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandState);
  }
  for (const CommandInfo& c : CommandTable()) {
    if (!c.menu) continue;  // the Update button is not a menu command
    auto* a = new QAction(QString::fromLatin1(c.itemText), this);
    const QString prompt = QString::fromLatin1(c.prompt ? c.prompt : kAboutPrompt);
    a->setStatusTip(prompt.section('\n', 0, 0));
    a->setToolTip(prompt.section('\n', 1));
    if (c.key) {
      a->setShortcut(QKeySequence(QString::fromLatin1(c.key)));
      a->setShortcutContext(Qt::WindowShortcut);
    }
    const CommandId id = c.id;
    connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
    actions_[id] = a;
    QMenu* m = menus_[QString::fromLatin1(c.menu)];
    m->addAction(a);
    if (SeparatorAfter(id)) m->addSeparator();
    addAction(a);  // accelerators work whichever widget has the focus
  }
}

void CMainFrame::BuildToolBar() {
  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("toolbar128"));
  toolBar_->setIconSize(QSize(16, 16));
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  toolBar_->toggleViewAction()->setEnabled(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  for (int id : kToolBarOrder) {
    if (id == 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* a = actions_.at(id);
    a->setIcon(ToolIcon(static_cast<CommandId>(id)));
    a->setIconVisibleInMenu(false);
    toolBar_->addAction(a);
  }
  addToolBar(Qt::TopToolBarArea, toolBar_);
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  panes_[0] = new QLabel(QString::fromLatin1(msg::kReady), bar);
  bar->addWidget(panes_[0], 1);
  const char* indicators[3] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    panes_[i + 1] = new QLabel(bar);
    panes_[i + 1]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panes_[i + 1]->setAlignment(Qt::AlignCenter);
    panes_[i + 1]->setMinimumWidth(panes_[i + 1]->fontMetrics().horizontalAdvance(
                                       QString::fromLatin1(indicators[i])) + 10);
    panes_[i + 1]->setProperty("indicator", QString::fromLatin1(indicators[i]));
    bar->addPermanentWidget(panes_[i + 1]);
  }
  lockTimer_ = new QTimer(this);
  connect(lockTimer_, &QTimer::timeout, this, &CMainFrame::UpdateLockIndicators);
  lockTimer_->start(250);
  UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators() {
  const LockKeys keys = QueryLockKeys();
  const bool on[3] = {keys.caps, keys.num, keys.scroll};
  for (int i = 0; i < 3; ++i) {
    const QString text = on[i] ? panes_[i + 1]->property("indicator").toString() : QString();
    if (panes_[i + 1]->text() != text) panes_[i + 1]->setText(text);
  }
}

QAction* CMainFrame::action(CommandId id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* CMainFrame::menu(const QString& name) const {
  auto it = menus_.find(name);
  return it == menus_.end() ? nullptr : it->second;
}

QLabel* CMainFrame::pane(int index) const {
  return index >= 0 && index < 4 ? panes_[index] : nullptr;
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
  if (pane < 0 || pane >= 4) return;
  panes_[pane]->setText(text);
  if (pane == 0) statusBar()->clearMessage();
  panes_[pane]->repaint();
}

void CMainFrame::UpdateCommandState() {
  for (auto& [id, a] : actions_) {
    const auto cmd = static_cast<CommandId>(id);
    bool enabled = model_.IsEnabled(cmd);
    if (a->isEnabled() != enabled) a->setEnabled(enabled);
  }
}

void CMainFrame::RunCommand(CommandId id) {
  if (running_) return;
  UpdateCommandState();
  if (QAction* a = action(id); a && !a->isEnabled()) return;
  switch (id) {
    case kCmdExit:
      close();
      return;
    case kCmdRefresh:
      model_.RefreshKeepingSelection();
      view_->Sync();
      return;
    case kCmdProperties:
      ShowProperties();
      return;
    case kCmdHelpTopics:
      ShowHelp();
      return;
    case kCmdGreetings: {
      GreetingsDialog dialog(this);
      dialog.exec();
      return;
    }
    case kCmdAbout: {
      AboutDialog dialog(this);
      dialog.exec();
      return;
    }
    default:
      RunFileCommand(id);
      return;
  }
}

void CMainFrame::RunFileCommand(CommandId id, bool checkEnabled) {
  const CommandFn proc = FindCommandProc(id, *link_);
  if (!proc || (checkEnabled && !model_.IsEnabled(id))) return;
  if (id == kCmdUpdateTitle) view_->ReadTitle();
  running_ = true;
  if (id != kCmdSend || model_.IdentifyForSend()) model_.RunCommand(proc);
  running_ = false;
  view_->Sync();
}

void CMainFrame::ShowProperties() {
  PropertiesDialog dialog(ValuesFromSettings(model_.settings()), this);
  const std::string listed = model_.CurrentDirectory();
  if (dialog.exec() != QDialog::Accepted) {
    // Cancel: nothing applied, and the program stays in the directory it lists.
    if (model_.CurrentDirectory() != listed) model_.ChangeDirectory(listed);
    return;
  }
  ApplyProperties(dialog.values(), model_, view_);
}

std::function<bool(const QUrl&)>& CMainFrame::UrlOpener() {
  static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
    return QDesktopServices::openUrl(url);
  };
  return opener;
}

QUrl CMainFrame::HelpPageUrl() {
  const QString app = QCoreApplication::applicationDirPath();
  const QStringList candidates = {
      app + QStringLiteral("/../share/corvane/help/index.html"),  // installed
      app + QStringLiteral("/help/index.html"),                    // beside the program
#ifdef CORVANE_HELP_SOURCE
      QStringLiteral(CORVANE_HELP_SOURCE),  // a build that was not installed
#endif
  };
  for (const QString& c : candidates)
    if (QFileInfo::exists(c)) return QUrl::fromLocalFile(QFileInfo(c).canonicalFilePath());
  return {};
}

void CMainFrame::ShowHelp() {
  const QUrl url = HelpPageUrl();
  if (url.isEmpty()) {
    host_.MessageBox("The help page is not installed with this copy of Corvane.", MsgIcon::Error,
                     MsgButtons::Ok, Answer::Ok);
    return;
  }
  if (!UrlOpener()(url))
    host_.MessageBox("No program to show the help page was found:\n" +
                         PathFromQt(url.toLocalFile()),
                     MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (event->spontaneous()) return;  // a restore from the task bar keeps its place
  const std::string section = kSettingsSection;
  const int top = store_.GetInt(section, "VertPos", kDefaultTop);
  const int left = store_.GetInt(section, "HorizPos", kDefaultLeft);
  const int width = store_.GetInt(section, "Width", kDefaultWidth);
  const int height = store_.GetInt(section, "Height", kDefaultHeight);
  placement_ = QRect(left, top, width, height);
  ApplyPlacement();
  // Under X11 the window manager adds its frame after the window is mapped, so the margins
  // known now may be 0, and a reparenting manager sends no event when they arrive: look for
  // them for a while.
  if (!placementTimer_) {
    placementTimer_ = new QTimer(this);
    connect(placementTimer_, &QTimer::timeout, this, [this] {
      CorrectPlacement();
      if (++placementChecks_ * kPlacementCheckMs >= kPlacementSettleMs) {
        placementTimer_->stop();
        placement_.reset();
      }
    });
  }
  placementChecks_ = 0;
  placementTimer_->start(kPlacementCheckMs);
  raise();
  setWindowTitle(QString::fromStdString(FrameCaption()));
}

QMargins CMainFrame::CurrentFrameMargins() const {
  const QRect inner = geometry();
  const QRect outer = frameGeometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

void CMainFrame::ApplyPlacement() {
  frameMargins_ = CurrentFrameMargins();
  move(placement_->topLeft());  // a top-level window's position is that of its outer corner
  resize(InnerFromOuter(*placement_, frameMargins_).size());
}

void CMainFrame::CorrectPlacement() {
  if (!isVisible() || isMinimized() || isMaximized() || isFullScreen()) return;
  const QMargins now = CurrentFrameMargins();
  if (now == frameMargins_) return;
  if (placement_) ApplyPlacement();
  else frameMargins_ = now;
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  CorrectPlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  CorrectPlacement();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (running_ || !isEnabled()) {
    // A command is running (its progress window holds the frame disabled).
    event->ignore();
    return;
  }
  // The restored rectangle, so a minimised or maximised frame stores where it will come back.
  const QRect normal = (isMinimized() || isMaximized()) && normalGeometry().isValid()
                           ? OuterFromInner(normalGeometry(), frameMargins_)
                           : frameGeometry();
  const std::string section = kSettingsSection;
  store_.WriteInt(section, "VertPos", normal.top());
  store_.WriteInt(section, "HorizPos", normal.left());
  store_.WriteInt(section, "Width", normal.width());
  store_.WriteInt(section, "Height", normal.height());
  store_.WriteInt(section, "Version", kPlacementVersion);
  event->accept();
}

}  // namespace corvane::ui
