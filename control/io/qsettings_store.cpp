#include "control/io/qsettings_store.h"

#include <QDir>
#include <QSettings>
#include <QVariant>

namespace kvnt::io {

QString QSettingsStore::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/KVNT_B2/kvnt-host.conf");
}

QSettingsStore::QSettingsStore() : QSettingsStore(defaultPath()) {}

QSettingsStore::QSettingsStore(const QString& path) : m_path(path) {}

// A QSettings per call: it reads the file as it is now (another process, kvnt-sim --config-dir, may
// have written it), and its status starts clean, while a kept one would report an old failure forever.
std::optional<std::string> QSettingsStore::text(const std::string& key) const {
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(QString::fromStdString(key));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

bool QSettingsStore::setText(const std::string& key, const std::string& value) {
    const QString name = QString::fromStdString(key);
    QSettings settings(m_path, QSettings::IniFormat);
    const bool had = settings.contains(name);
    const QVariant previous = settings.value(name);
    settings.setValue(name, QString::fromStdString(value));
    settings.sync();
    if (settings.status() == QSettings::NoError) return true;
    // Not written. Qt keeps the unwritten change with the file it caches for this path, so the old value
    // is put back: text() must not report a value that was never stored.
    if (had) {
        settings.setValue(name, previous);
    } else {
        settings.remove(name);
    }
    return false;
}

} // namespace kvnt::io
