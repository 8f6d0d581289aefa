#pragma once

#include "control/io/settings_store.h"

#include <optional>
#include <string>

namespace kvnt::io {

// The saved selections on Windows: string values (REG_SZ) of a key under HKEY_CURRENT_USER, read and
// written through the Win32 registry API. Keys and texts are UTF-8 here and UTF-16 in the registry.
class RegistryStore final : public SettingsStore {
public:
    // HKEY_CURRENT_USER\Software\KVNT_B2, where the program keeps "Modbus_id" and "Modbus_com".
    RegistryStore();
    // Another key below HKEY_CURRENT_USER, in UTF-8 with backslashes between its parts (tests use this).
    explicit RegistryStore(const std::string& subkey);

    // A string value gives its text, an expandable string its text with %NAME% references expanded;
    // a value of any other type, a missing value or key, or a registry that cannot be read give nothing.
    std::optional<std::string> text(const std::string& key) const override;
    // Creates the key and any missing key on its path; false when the value could not be written,
    // and then what was stored stays as it was.
    bool setText(const std::string& key, const std::string& value) override;

private:
    std::wstring m_subkey;
    bool m_subkeyValid = false;
};

} // namespace kvnt::io
