#pragma once

#include "control/io/settings_store.h"

#include <QString>

namespace kvnt::io {

// The saved selections in an INI file: "Modbus_id" and "Modbus_com" in [General], "Ports/COMn" in
// [Ports]. Sections and keys it does not write are kept as they are.
class QSettingsStore : public SettingsStore {
public:
    // $XDG_CONFIG_HOME/KVNT_B2/kvnt-host.conf, ~/.config when the variable is unset, empty or relative.
    QSettingsStore();
    explicit QSettingsStore(const QString& path);

    // Plain text only: what QSettings reads as another type (@Variant(...), a list such as 1,2,
    // @ByteArray(...)) gives nothing, as a missing key does.
    std::optional<std::string> text(const std::string& key) const override;
    // Stored as text and written to the file before it returns.
    bool setText(const std::string& key, const std::string& value) override;

    QString path() const { return m_path; }
    // The default path, with XDG_CONFIG_HOME as the environment has it now.
    static QString defaultPath();

private:
    QString m_path;
};

} // namespace kvnt::io
