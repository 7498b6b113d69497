#include "ui/app/PropertiesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtConcurrent/QtConcurrentRun>
#include <cctype>
#include <climits>
#include <cstdio>
#include <iterator>

#include "ui/app/CorvaneView.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/Dialogs.h"
#include "ui/app/EnterRule.h"
#include "ui/app/PortTest.h"
#include "ui/app/QtHost.h"
#include "ui/app/UpDown.h"
#include "core/ViewModel.h"
#include "link/PortDiscovery.h"
#ifdef CORVANE_WITH_CARTS
#include "carts/CartPorts.h"
#endif

namespace corvane::ui {

namespace {

struct PortLine {
  const char* text;
  int port;
};
constexpr PortLine kPortLines[] = {
    {"LPT1\tPort 0x378", 888},
    {"LPT2\tPort 0x278", 632},
    {"LPT3\tPort 0x3BC", 956},
};

std::string PortLineText(const std::string& label, int port) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s\tPort 0x%X", label.c_str(), static_cast<unsigned>(port));
  return buf;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ToLatin1(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace

PropertiesValues ValuesFromSettings(const Settings& s) {
  PropertiesValues v;
  v.portLabel = s.BridgeDevice.empty() ? s.PortLabel : BridgePortLabel(s.BridgeDevice);
  v.port = s.OutPort;
  v.bridgeDevice = s.BridgeDevice;
  v.defaultDir = s.DefaultDir;
  // The digit of the level; a stored level outside 0..9 shows as whatever character it makes.
  const auto c = static_cast<unsigned char>(('0' + s.CompressionLevel) & 0xFF);
  v.levelText = c ? std::string(1, static_cast<char>(c)) : std::string();
  v.backups = s.CreateBackups != 0;
  v.onTheFly = s.OnTheFly != 0;
  v.playSound = s.FinishedSound != "NONE";
  v.wavPath = v.playSound ? s.FinishedSound : std::string();
  for (int k = 1; k <= 4; ++k) v.bios[k - 1] = s.BIOSCODE == k;
  v.cart = s.FlashCart;
  v.cartSaveType = s.CartSaveType;
  v.cartTv = s.CartTv;
  if (!v.cart.empty()) v.portLabel = CartLineText(v.cart);
  return v;
}

int LevelFromText(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) break;
  }
  if (negative) value = -value;
  return (value < 0 || value > 9) ? 6 : static_cast<int>(value);
}

void ApplyProperties(const PropertiesValues& v, ViewModel& model, CCorvaneView* view) {
  Settings& s = model.settings();
  s.PortLabel = v.portLabel;
  s.OutPort = v.port;
  s.BridgeDevice = v.bridgeDevice;
  s.CompressionLevel = LevelFromText(v.levelText);
  s.OnTheFly = v.onTheFly ? 1 : 0;
  s.CreateBackups = v.backups ? 1 : 0;
  for (int k = 1; k <= 4; ++k)
    if (v.bios[k - 1]) s.BIOSCODE = k;
  s.FinishedSound = v.playSound ? v.wavPath : std::string("NONE");
  s.FlashCart = v.cart;
  s.CartSaveType = v.cart.empty() ? std::string() : v.cartSaveType;
  s.CartTv = v.cart.empty() ? std::string() : v.cartTv;
  if (v.defaultDir != s.DefaultDir) {
    s.DefaultDir = v.defaultDir;
    model.ChangeDirectory(v.defaultDir);  // a directory that cannot be entered is kept all the same
    model.FillFileList();
    model.Select(-1);
    model.IdentifySelection();
    if (view) {
      view->Sync();
      view->driveList()->setCurrentIndex(
          DriveOfDirectory(model.Drives(), model.CurrentDirectory()));
    }
  }
  SaveSettings(model.store(), s);
  if (view) view->Sync();
}

PropertiesChoosers& ActivePropertiesChoosers() {
  static PropertiesChoosers choosers{
      [](QWidget* owner, const QString& initial, QString* chosen) {
        *chosen = QFileDialog::getExistingDirectory(owner, QStringLiteral("Browse for Folder"),
                                                    initial, QFileDialog::ShowDirsOnly);
        return !chosen->isEmpty();
      },
      [](QWidget* owner, QString* chosen) {
        *chosen = QFileDialog::getOpenFileName(
            owner, QStringLiteral("Select WAV File"), QString(),
            QStringLiteral("WAV Files (*.wav);;All Files (*)"));
        return !chosen->isEmpty();
      }};
  return choosers;
}

std::function<std::vector<PortListLine>()>& ActivePortFinder() {
  static std::function<std::vector<PortListLine>()> finder = [] {
    std::vector<PortListLine> lines;
    PortEnvironment env;
    env.tryRaw = false;  // the list needs the addresses, not the access
    for (const FoundPort& p : DiscoverPorts(env))
      if (p.kind == "parport" && p.base > 0)
        lines.push_back({PortLineText(p.label, p.base), p.base});
      else if (p.kind == "bridge" && p.usable)
        lines.push_back({BridgePortLabel(p.device), 0, p.device});
    return lines;
  };
  return finder;
}

std::function<std::vector<PortListLine>()>& ActiveCartFinder() {
  static std::function<std::vector<PortListLine>()> finder = [] {
    std::vector<PortListLine> lines;
#ifdef CORVANE_WITH_CARTS
    for (const FoundCart& c : FindCarts())
      lines.push_back({CartLineText(c.portName), 0, "", c.portName});
#endif
    return lines;
  };
  return finder;
}

std::string CartLineText(const std::string& cart) {
#ifdef CORVANE_WITH_CARTS
  CartPort port;
  std::string error;
  if (ParseCartPort(cart, &port, &error))
    return std::string(CartKindName(port.kind)) + "\t" +
           (port.device.empty() ? std::string("the one plugged in") : port.device);
#endif
  return "Cart\t" + cart;
}

namespace {
struct Choice {
  const char* value;
  const char* text;
};
constexpr Choice kSaveTypes[] = {
    {"", "As the image says (header, then database)"},
    {"none", "None"},
    {"eeprom4k", "EEPROM 4 Kbit"},
    {"eeprom16k", "EEPROM 16 Kbit"},
    {"sram", "SRAM 256 Kbit"},
    {"sram768k", "SRAM 768 Kbit (banked)"},
    {"flashram", "FlashRAM 1 Mbit"},
    {"sram1m", "SRAM 1 Mbit"},
};
constexpr Choice kTvTypes[] = {
    {"", "The console's own"}, {"ntsc", "NTSC"}, {"pal", "PAL"}, {"mpal", "MPAL"}};

template <std::size_t N>
void Fill(QComboBox* box, const Choice (&choices)[N], const std::string& current) {
  for (const Choice& c : choices) box->addItem(QString::fromLatin1(c.text), QString::fromLatin1(c.value));
  const int at = box->findData(QString::fromStdString(current));
  box->setCurrentIndex(at < 0 ? 0 : at);
}
}  // namespace

CartOptionsDialog::CartOptionsDialog(const std::string& saveType, const std::string& tv,
                                     QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Flashcart Options"));
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  saveType_ = new QComboBox(this);
  tv_ = new QComboBox(this);
  Fill(saveType_, kSaveTypes, saveType);
  Fill(tv_, kTvTypes, tv);
  form->addRow(QStringLiteral("&Save type:"), saveType_);
  form->addRow(QStringLiteral("&TV type:"), tv_);
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  row->addWidget(ok_);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  ApplyEnterRule(this, ok_);
  saveType_->setFocus();
}

std::string CartOptionsDialog::saveType() const { return saveType_->currentData().toString().toStdString(); }
std::string CartOptionsDialog::tv() const { return tv_->currentData().toString().toStdString(); }

PropertiesDialog::PropertiesDialog(const PropertiesValues& values, QWidget* parent)
    : QDialog(parent), values_(values) {
  SetUpTemplate(this, QStringLiteral("Properties"), 190, 167, true);
  const DialogUnits du(font());
  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    du.Place(l, x, y, w, h);
    l->setMinimumWidth(l->sizeHint().width());
  };
  auto button = [&](const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    du.Place(b, x, y, w, h);
    b->setAutoDefault(false);
    return b;
  };
  auto check = [&](const char* text, int x, int y, int w, int h) {
    auto* c = new QCheckBox(QString::fromLatin1(text), this);
    du.Place(c, x, y, w, h);
    c->resize(std::max(c->width(), c->sizeHint().width()), c->height());
    return c;
  };

  label("Select Printer Port", 5, 5, 58, 8);
  ports_ = new QListWidget(this);
  du.Place(ports_, 5, 15, 120, 27);
  cartOptions_ = button("&Cart...", 50, 43, 35, 11);
  cartOptions_->setToolTip(QStringLiteral("The save type and TV type the flashcart is told"));
  test_ = button("&Test", 90, 43, 35, 11);
  test_->setToolTip(QStringLiteral("Check the selected port and whether the unit answers"));
  label("Default Directory", 5, 55, 54, 8);
  dir_ = new QLineEdit(this);
  du.Place(dir_, 5, 65, 120, 12);
  dirBrowse_ = button("Browse", 148, 64, 35, 12);
  backups_ = check("Create Backup Files", 5, 85, 80, 10);
  onTheFly_ = check("On the Fly Decompression", 5, 100, 99, 10);
  label("Compression Level", 5, 117, 60, 8);
  level_ = new QLineEdit(this);
  du.Place(level_, 70, 115, 25, 12);
  level_->setMaxLength(1);
  spin_ = new UpDown(level_, this);
  du.Place(spin_, 95, 115, 11, 12);
  ok_ = button("OK", 148, 10, 35, 12);
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  cancel_ = button("Cancel", 148, 37, 35, 12);
  sound_ = check("Play Sound When Finished", 7, 133, 101, 10);
  wav_ = new QLineEdit(this);
  du.Place(wav_, 7, 148, 120, 12);
  wavBrowse_ = button("Browse", 148, 148, 35, 12);
  auto* group = new QGroupBox(QStringLiteral(" BIOS "), this);
  du.PlaceGroupBox(group, 111, 89, 72, 51);
  group->lower();
  biosGroup_ = group;
  const char* radioTexts[4] = {"Bung < 1.30", "Bung > 1.30", "Vellum", "SPC-64"};
  const int radioWidths[4] = {55, 55, 42, 40};
  for (int k = 1; k <= 4; ++k) {
    auto* r = new QRadioButton(QString::fromLatin1(radioTexts[k - 1]), this);
    du.Place(r, 117, 98 + 10 * (k - 1), radioWidths[k - 1], 10);
    r->resize(std::max(r->width(), r->sizeHint().width()), r->height());
    r->setAutoExclusive(false);  // each is a group of its own; the dialog keeps one on
    connect(r, &QRadioButton::clicked, this, [this, k] { OnRadioClicked(k); });
    radios_[k - 1] = r;
  }
  radios_[3]->setEnabled(false);

  setTabOrder(ports_, cartOptions_);
  setTabOrder(cartOptions_, test_);
  setTabOrder(test_, dir_);
  setTabOrder(dir_, dirBrowse_);
  setTabOrder(dirBrowse_, backups_);
  setTabOrder(backups_, onTheFly_);
  setTabOrder(onTheFly_, level_);
  setTabOrder(level_, ok_);
  setTabOrder(ok_, cancel_);
  setTabOrder(cancel_, sound_);
  setTabOrder(sound_, wav_);
  setTabOrder(wav_, wavBrowse_);

  connect(ports_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto selected = ports_->selectedItems();
    if (!selected.isEmpty()) OnPortChosen(ports_->row(selected.front()));
  });
  connect(test_, &QPushButton::clicked, this, &PropertiesDialog::OnTest);
  connect(cartOptions_, &QPushButton::clicked, this, &PropertiesDialog::OnCartOptions);
  connect(ports_, &QListWidget::itemSelectionChanged, this, [this] { EnableForTarget(); });
  connect(dirBrowse_, &QPushButton::clicked, this, &PropertiesDialog::OnBrowseFolder);
  connect(wavBrowse_, &QPushButton::clicked, this, &PropertiesDialog::OnBrowseWav);
  connect(sound_, &QCheckBox::clicked, this, &PropertiesDialog::OnSoundClicked);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Initialisation: the controls from the values, the port lines, the level's range, then the
  // controls read back and the sound controls enabled to match. The port finder may wait for
  // a bridge's answer: it runs on a worker, and its lines join the list when they come.
  WriteControls();
  FillPortList({});
  spin_->SetRange(0, 9);
  ReadControls();
  EnableSoundControls();
  ports_->setFocus();
  ApplyEnterRule(this, ok_);

  finder_ = new QFutureWatcher<std::vector<PortListLine>>(this);
  const std::string initialLabel = values.portLabel;  // as given, before any line was read
  connect(finder_, &QFutureWatcherBase::finished, this, [this, initialLabel] {
    pending_ = false;
    // Until the user chooses, the stored port is looked for among all lines, found ones too.
    if (!chosen_) values_.portLabel = initialLabel;
    FillPortList(finder_->result());
    const int row = ports_->currentRow();
    if (!chosen_ && row >= 0 && ports_->item(row)->isSelected())
      values_.portLabel = ToLatin1(ports_->item(row)->data(Qt::UserRole).toString());
    emit portsFound();
  });
  finder_->setFuture(QtConcurrent::run([find = ActivePortFinder()] { return find(); }));
}

void PropertiesDialog::FillPortList(const std::vector<PortListLine>& found) {
  filling_ = true;
  lines_.clear();
  ports_->clear();
  // LPT1 to LPT3, the kernel's other ports (cards at any address), the bridges that answer, a
  // stored address that is none of these and a stored bridge not found now, so that each is
  // shown and kept.
  for (const PortLine& line : kPortLines) lines_.push_back({line.text, line.port});
  auto listed = [&](int port) {
    for (const PortListLine& l : lines_)
      if (l.bridge.empty() && l.port == port) return true;
    return false;
  };
  auto bridgeListed = [&](const std::string& device) {
    for (const PortListLine& l : lines_)
      if (l.bridge == device) return true;
    return false;
  };
  std::vector<PortListLine> bridges;
  for (const PortListLine& line : found) {
    if (!line.bridge.empty())
      bridges.push_back(line);
    else if (line.port > 0 && line.port != kTestPortBase && !listed(line.port))
      lines_.push_back(line);
  }
  if (values_.port > 0 && values_.port <= 0xFFFC && values_.port != kTestPortBase &&
      !listed(values_.port))
    lines_.push_back({PortLineText("Stored", values_.port), values_.port});
  for (PortListLine& line : bridges)
    if (!bridgeListed(line.bridge)) lines_.push_back({BridgePortLabel(line.bridge), 0, line.bridge});
  if (!values_.bridgeDevice.empty() && !bridgeListed(values_.bridgeDevice))
    lines_.push_back({BridgePortLabel(values_.bridgeDevice), 0, values_.bridgeDevice});
  // The flashcarts after the unit's ports; a stored cart not found now is kept.
  bool cartListed = values_.cart.empty();
  for (PortListLine& line : ActiveCartFinder()()) {
    cartListed = cartListed || line.cart == values_.cart;
    lines_.push_back(line);
  }
  if (!cartListed) lines_.push_back({CartLineText(values_.cart), 0, "", values_.cart});
  for (const PortListLine& line : lines_) {
    auto* item = new QListWidgetItem(Latin1(line.text).replace('\t', "    "));
    item->setData(Qt::UserRole, Latin1(line.text));
    ports_->addItem(item);
  }
  filling_ = false;
  SelectPortLine(values_.portLabel);
  // The Test and Cart buttons and the BIOS group follow the line now selected.
  EnableForTarget();
}

void PropertiesDialog::SelectPortLine(const std::string& label) {
  filling_ = true;
  int found = -1;
  const int n = ports_->count();
  if (!values_.cart.empty()) {
    for (int i = 0; i < n && found < 0; ++i)
      if (lines_[static_cast<std::size_t>(i)].cart == values_.cart) found = i;
  } else if (!values_.bridgeDevice.empty()) {
    // A bridge by its device alone: one device's name may begin another's.
    for (int i = 0; i < n && found < 0; ++i)
      if (lines_[static_cast<std::size_t>(i)].bridge == values_.bridgeDevice) found = i;
  } else if (!label.empty() && n > 0) {
    // From the second line to the end, then the first.
    for (int step = 1; step <= n && found < 0; ++step) {
      const int i = step % n;
      if (StartsWithNoCase(ToLatin1(ports_->item(i)->data(Qt::UserRole).toString()), label))
        found = i;
    }
  }
  if (found < 0 && label.empty() && values_.bridgeDevice.empty() && values_.cart.empty()) {
    // A port without a classic label (a card's address) is found by its address.
    for (int i = static_cast<int>(std::size(kPortLines)); i < n && found < 0; ++i)
      if (lines_[static_cast<std::size_t>(i)].bridge.empty() &&
          lines_[static_cast<std::size_t>(i)].port == values_.port)
        found = i;
  }
  ports_->setCurrentRow(found);
  if (found < 0) ports_->clearSelection();
  filling_ = false;
}

void PropertiesDialog::OnPortChosen(int row) {
  if (filling_ || row < 0 || row >= static_cast<int>(lines_.size())) return;
  const PortListLine& line = lines_[static_cast<std::size_t>(row)];
  chosen_ = true;
  values_.portLabel = line.text;
  // A bridge or a cart leaves the address as it was: OutPort stays an address.
  values_.bridgeDevice = line.bridge;
  values_.cart = line.cart;
  if (line.bridge.empty() && line.cart.empty()) values_.port = line.port;
  EnableForTarget();
}

void PropertiesDialog::EnableForTarget() {
  const bool cart = !values_.cart.empty();
  biosGroup_->setEnabled(!cart);
  for (int k = 0; k < 3; ++k) radios_[k]->setEnabled(!cart);  // SPC-64 stays off
  cartOptions_->setEnabled(cart);
  // A cart has no port to check.
  test_->setEnabled(!cart && !ports_->selectedItems().isEmpty());
}

void PropertiesDialog::OnCartOptions() {
  CartOptionsDialog options(values_.cartSaveType, values_.cartTv, this);
  if (options.exec() != QDialog::Accepted) return;
  values_.cartSaveType = options.saveType();
  values_.cartTv = options.tv();
}

void PropertiesDialog::ReadControls() {
  const int row = ports_->currentRow();
  if (row >= 0 && ports_->item(row)->isSelected())
    values_.portLabel = ToLatin1(ports_->item(row)->data(Qt::UserRole).toString());
  values_.defaultDir = PathFromQt(dir_->text());
  values_.levelText = ToLatin1(level_->text());
  values_.backups = backups_->isChecked();
  values_.onTheFly = onTheFly_->isChecked();
  values_.playSound = sound_->isChecked();
  values_.wavPath = PathFromQt(wav_->text());
  for (int k = 0; k < 4; ++k) values_.bios[k] = radios_[k]->isChecked();
}

void PropertiesDialog::WriteControls() {
  SelectPortLine(values_.portLabel);
  dir_->setText(PathToQt(values_.defaultDir));
  level_->setText(Latin1(values_.levelText));
  backups_->setChecked(values_.backups);
  onTheFly_->setChecked(values_.onTheFly);
  sound_->setChecked(values_.playSound);
  wav_->setText(PathToQt(values_.wavPath));
  for (int k = 0; k < 4; ++k) radios_[k]->setChecked(values_.bios[k]);
}

void PropertiesDialog::EnableSoundControls() {
  wav_->setEnabled(values_.playSound);
  wavBrowse_->setEnabled(values_.playSound);
}

void PropertiesDialog::OnBrowseFolder() {
  QString chosen;
  if (!ActivePropertiesChoosers().folder(this, PathToQt(values_.defaultDir), &chosen)) return;
  values_.defaultDir = PathFromQt(QDir::toNativeSeparators(chosen));
  // Writes back every value as last read, undoing edits made since then.
  WriteControls();
}

void PropertiesDialog::OnBrowseWav() {
  const QString before = QDir::currentPath();
  QString chosen;
  if (ActivePropertiesChoosers().wavFile(this, &chosen))
    values_.wavPath = PathFromQt(QDir::toNativeSeparators(chosen));
  else
    values_.wavPath.clear();
  WriteControls();
  QDir::setCurrent(before);
}

void PropertiesDialog::OnSoundClicked() {
  ReadControls();
  EnableSoundControls();
}

void PropertiesDialog::OnRadioClicked(int k) {
  ReadControls();
  for (int i = 1; i <= 4; ++i) values_.bios[i - 1] = i == k;
  WriteControls();
}

void PropertiesDialog::OnTest() {
  const auto selected = ports_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = ports_->row(selected.front());
  if (row < 0 || row >= static_cast<int>(lines_.size())) return;
  // The variant chosen in the dialog now, applied or not.
  int bios = 1;
  for (int k = 1; k <= 4; ++k)
    if (radios_[k - 1]->isChecked()) bios = k;
  PortReportWindow report(PortNameOfLine(lines_[static_cast<std::size_t>(row)]), bios, this);
  report.exec();
}

void PropertiesDialog::accept() {
  ReadControls();
  QDialog::accept();
}

}  // namespace corvane::ui
