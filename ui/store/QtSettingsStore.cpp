/*
 * Keeps settings in a per-user QSettings store, addressed by section and name. Reads fall back to
 * the caller's default when the value is missing, and writes go into the QSettings object, which
 * saves them later or when Sync is called.
 */
#include "ui/store/QtSettingsStore.h"

#include <QSettings>
#include <QString>

namespace corvane {

struct QtSettingsStore::Impl {
  QSettings settings{QSettings::NativeFormat, QSettings::UserScope, "PELTRIX", "Corvane"};
};

namespace {
// QSettings treats the slash as a group separator, so each section becomes a group.
QString Key(const std::string& section, const std::string& name) {
  return QString::fromStdString(section) + "/" + QString::fromStdString(name);
}
}  // namespace

QtSettingsStore::QtSettingsStore() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
QtSettingsStore::~QtSettingsStore() = default;

int QtSettingsStore::GetInt(const std::string& section, const std::string& name, int def) {
  QVariant v = impl_->settings.value(Key(section, name));
  if (!v.isValid()) return def;
  bool ok = false;
  // Base 0 lets the prefix choose the base: "0x10" reads as 16 and "10" as 10. Text that is not a
  // number yields the default.
  int value = v.toString().trimmed().toInt(&ok, 0);
  return ok ? value : def;
}

std::string QtSettingsStore::GetString(const std::string& section, const std::string& name,
                                       const std::string& def) {
  QVariant v = impl_->settings.value(Key(section, name));
  if (!v.isValid()) return def;
  return v.toString().toStdString();
}

void QtSettingsStore::WriteInt(const std::string& section, const std::string& name, int value) {
  impl_->settings.setValue(Key(section, name), value);
}

void QtSettingsStore::WriteString(const std::string& section, const std::string& name,
                                  const std::string& value) {
  impl_->settings.setValue(Key(section, name), QString::fromStdString(value));
}

void QtSettingsStore::Sync() { impl_->settings.sync(); }

std::string QtSettingsStore::Location() const { return impl_->settings.fileName().toStdString(); }

}  // namespace corvane
