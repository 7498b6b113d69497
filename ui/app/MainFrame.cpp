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
#include <QLineEdit>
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
#include <memory>

#include "compress/CompressCommands.h"
#include "compress/ParallelDeflate.h"
#include "core/Batch.h"
#include "core/FileIo.h"
#include "core/ProgressWindow.h"

#include "ui/app/BatchWindows.h"
#include "ui/app/CorvaneView.h"
#include "ui/app/HashesWindow.h"
#include "ui/app/SaveWindow.h"
#include "ui/app/VerifyWindow.h"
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
  return id == kCmdReceive || id == kCmdSaveData || id == kCmdDecompress || id == kCmdDelete ||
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
  hashes_.reset();
  verify_.reset();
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
    toolTips_[id] = a->toolTip();
    if (id == kCmdConvertRename) {
      a->setCheckable(true);
      a->setChecked(store_.GetInt(kSettingsSection, "ConvertRename", 0) != 0);
      connect(a, &QAction::toggled, this, [this](bool on) {
        store_.WriteInt(kSettingsSection, "ConvertRename", on ? 1 : 0);
      });
    } else {
      connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    actions_[id] = a;
    const QString menuName = QString::fromLatin1(c.menu);
    if (!menus_.count(menuName)) {
      // A submenu of the File menu, where its first item stands in the table.
      QMenu* sub = menus_[QStringLiteral("File")]->addMenu(QStringLiteral("&") + menuName);
      menus_[menuName] = sub;
    }
    QMenu* m = menus_[menuName];
    if (id == kCmdConvertRename) m->addSeparator();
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
  const bool many = model_.MultipleSelection();
  for (auto& [id, a] : actions_) {
    const auto cmd = static_cast<CommandId>(id);
    bool enabled = model_.IsEnabled(cmd);
    if (a->isEnabled() != enabled) a->setEnabled(enabled);
    // A disabled button says why when the reason is the selection of several files.
    const QString tip = many && WorksOnOneFile(cmd)
                            ? toolTips_[id] + QStringLiteral(": works on one file at a time; ") +
                                  QString::number(model_.SelectedRows().size()) +
                                  QStringLiteral(" entries are selected")
                            : toolTips_[id];
    if (a->toolTip() != tip) a->setToolTip(tip);
  }
}

bool CMainFrame::ConvertRenames() const {
  QAction* a = action(kCmdConvertRename);
  return a && a->isChecked();
}

bool CMainFrame::RunsAsBatch(CommandId id) {
  switch (id) {
    case kCmdFlip:
    case kCmdConvertV64:
    case kCmdConvertZ64:
    case kCmdConvertN64:
    case kCmdCompress:
    case kCmdDecompress:
    case kCmdChecksum:
    case kCmdDelete: return true;
    default: return false;
  }
}

CommandFn CMainFrame::ProcFor(CommandId id) {
  switch (id) {
    case kCmdConvertV64: return ConvertProc(ByteOrder::V64, ConvertRenames());
    case kCmdConvertZ64: return ConvertProc(ByteOrder::Z64, ConvertRenames());
    case kCmdConvertN64: return ConvertProc(ByteOrder::N64, ConvertRenames());
    default: return FindCommandProc(id, *link_);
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
    case kCmdHashes:
      ShowHashes();
      return;
    case kCmdVerify:
      ShowVerify();
      return;
    case kCmdSaveData: {
      // The game is the selected image, when one is.
      const bool image = !model_.MultipleSelection() && model_.kind() == ImageKind::Image;
      SaveWindow window(image ? model_.SelectedPath() : std::string(), host_, this);
      window.exec();
      model_.RefreshKeepingSelection();
      view_->Sync();
      return;
    }
    case kCmdConvertRename:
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
  if (model_.MultipleSelection()) {
    // One-file commands are disabled for several entries, a double-click included.
    if (RunsAsBatch(id) && model_.IsEnabled(id)) RunBatchCommand(id);
    return;
  }
  const CommandFn proc = ProcFor(id);
  if (!proc || (checkEnabled && !model_.IsEnabled(id))) return;
  if (id == kCmdUpdateTitle) view_->ReadTitle();
  running_ = true;
  if (id != kCmdSend || model_.IdentifyForSend()) model_.RunCommand(proc);
  running_ = false;
  view_->Sync();
}

namespace {

QString BatchCaption(CommandId id) {
  switch (id) {
    case kCmdFlip: return QStringLiteral("Byte Flipping");
    case kCmdConvertV64: return QStringLiteral("Converting to V64");
    case kCmdConvertZ64: return QStringLiteral("Converting to z64");
    case kCmdConvertN64: return QStringLiteral("Converting to n64");
    case kCmdCompress: return QStringLiteral("Compressing Files");
    case kCmdDecompress: return QStringLiteral("Decompressing Files");
    case kCmdChecksum: return QStringLiteral("Calculating Checksums");
    case kCmdDelete: return QStringLiteral("Deleting Files");
    default: return QStringLiteral("Corvane");
  }
}

}  // namespace

void CMainFrame::RunBatchCommand(CommandId id) {
  CommandFn proc = ProcFor(id);
  if (!proc) return;
  const std::vector<BatchSubject>& selected = model_.SelectionSubjects();
  // Folders are left out: these commands work on files.
  std::vector<BatchSubject> files;
  for (const BatchSubject& s : selected)
    if (!s.isDirectory) files.push_back(s);
  if (files.empty()) return;
  std::vector<BatchResult> results(files.size());
  std::vector<BatchSubject> eligible;
  std::vector<std::size_t> place;  // eligible[k] is results[place[k]]
  for (std::size_t i = 0; i < files.size(); ++i) {
    results[i].entry = files[i].entry;
    const CommandState state = files[i].State(model_.RunningOnNT());
    if (!files[i].opened) {
      results[i].status = BatchStatus::Failed;
      results[i].detail = "Error Opening File";
    } else if (!IsCommandEnabled(id, state)) {
      results[i].status = BatchStatus::Failed;
      results[i].detail = WhyDisabled(id, state);
    } else {
      place.push_back(i);
      eligible.push_back(files[i]);
    }
  }

  // One question for the whole batch, where the command would ask each file.
  Answer answer = Answer::No;
  const QString count = QString::number(eligible.size());
  if (id == kCmdDelete && !eligible.empty()) {
    if (host_.MessageBox("Deleting " + count.toStdString() + " Files\nAre You Sure ?",
                         MsgIcon::Question, MsgButtons::YesNo, Answer::No) != Answer::Yes)
      return;
    answer = Answer::Yes;
  } else if (id == kCmdChecksum && !eligible.empty()) {
    answer = host_.MessageBox("Calculating the checksums of " + count.toStdString() +
                                  " images.\nCorrect each checksum that differs ?",
                              MsgIcon::Question, MsgButtons::YesNo, Answer::No);
  }
  // Files compressed side by side share one pool of a thread per core.
  std::unique_ptr<DeflatePool> pool;
  if (id == kCmdCompress && eligible.size() > 1) {
    pool = std::make_unique<DeflatePool>(BatchCores());
    proc = [p = pool.get()](CommandContext& ctx) { return CompressCommandOn(ctx, 0, p); };
  }

  const std::size_t jobs = std::min<std::size_t>(batchJobs_ ? batchJobs_ : BatchCores(),
                                                 std::max<std::size_t>(eligible.size(), 1));
  BatchProgress progress(eligible.size());
  running_ = true;
  const bool wasEnabled = isEnabled();
  setEnabled(false);
  auto* dialog = new BatchProgressDialog(BatchCaption(id), [&progress] { progress.Cancel(); }, this);
  batchProgress_ = dialog;
  dialog->show();
  auto tick = [&] {
    const long at = progress.FileAtHand();
    dialog->Show(progress.Percent(),
                 at >= 0 ? ModelText(eligible[static_cast<std::size_t>(at)].entry) : QString(),
                 progress.EndedCount(), eligible.size());
    if (batchTick) batchTick(dialog);
    QCoreApplication::processEvents();
  };
  tick();
  const std::vector<BatchResult> ran =
      RunCommandBatch(eligible, proc, model_.settings(), batchFiles_ ? *batchFiles_ : SystemFiles(),
                      jobs, progress, answer, tick);
  for (std::size_t k = 0; k < ran.size(); ++k) results[place[k]] = ran[k];
  tick();  // the end as the window shows it
  batchProgress_ = nullptr;
  delete dialog;
  pool.reset();
  setEnabled(wasEnabled);
  running_ = false;

  // The list as the files now are: the entries still there, or under their new names, stay
  // selected.
  std::string current = model_.SelectedEntry();
  std::vector<std::string> names;
  for (int r : model_.SelectedRows()) {
    std::string name = model_.Entries()[static_cast<std::size_t>(r)];
    for (const BatchResult& result : results)
      if (result.entry == name && !result.now.empty()) {
        if (name == current) current = result.now;
        name = result.now;
      }
    names.push_back(name);
  }
  model_.FillFileList();
  std::vector<int> rows;
  int currentRow = -1;
  for (std::size_t i = 0; i < model_.Entries().size(); ++i) {
    if (std::find(names.begin(), names.end(), model_.Entries()[i]) != names.end())
      rows.push_back(static_cast<int>(i));
    if (model_.Entries()[i] == current) currentRow = static_cast<int>(i);
  }
  model_.SelectRows(rows, currentRow);
  model_.IdentifySelection();
  view_->Sync();

  BatchSummaryDialog summary(BatchCaption(id), results, this);
  summary.exec();
}

HashesWindow* CMainFrame::hashesWindow() const { return hashes_.get(); }

void CMainFrame::ShowHashes() {
  std::vector<std::pair<std::string, std::string>> files;
  if (model_.MultipleSelection()) {
    for (const BatchSubject& s : model_.SelectionSubjects())
      if (!s.isDirectory) files.emplace_back(s.path, s.entry);
  } else if (!model_.SelectedPath().empty() && !model_.IsDirectory()) {
    files.emplace_back(model_.SelectedPath(), model_.SelectedEntry());
  }
  if (files.empty()) return;
  hashes_.reset();
  hashes_ = std::make_unique<HashesWindow>(files, this);
  hashes_->show();
  hashes_->raise();
  hashes_->activateWindow();
}

VerifyWindow* CMainFrame::verifyWindow() const { return verify_.get(); }

void CMainFrame::ShowVerify() {
  std::vector<std::pair<std::string, std::string>> targets;
  if (model_.MultipleSelection()) {
    for (const BatchSubject& s : model_.SelectionSubjects()) targets.emplace_back(s.path, s.entry);
  } else if (!model_.SelectedPath().empty()) {
    targets.emplace_back(model_.SelectedPath(), model_.SelectedEntry());
  }
  if (targets.empty()) return;
  verify_.reset();
  verify_ = std::make_unique<VerifyWindow>(std::move(targets), store_, this);
  // Renamed files show in the list when the window closes.
  connect(verify_.get(), &QDialog::finished, this, [this] {
    model_.RefreshKeepingSelection();
    view_->Sync();
  });
  verify_->show();
  verify_->raise();
  verify_->activateWindow();
  // A DAT chosen before is used at once.
  if (!verify_->datEdit()->text().isEmpty()) verify_->StartVerify();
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
