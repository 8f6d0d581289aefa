#pragma once

#include <optional>
#include <string>

namespace kvnt::io {

// The per-user store of saved selections. Keys are "Modbus_id", "Modbus_com" and, on Linux,
// "Ports/COMn" (section [Ports], entry COMn).
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The value when it is stored as plain text; nothing when it is missing or of another type.
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    // Writes through at once; false when nothing could be stored.
    virtual bool setText(const std::string& key, const std::string& value) = 0;
};

} // namespace kvnt::io
