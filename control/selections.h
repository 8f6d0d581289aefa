#pragma once

#include <string>

class QComboBox;

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::control {

inline constexpr const char* kDeviceIdKey = "Modbus_id";
inline constexpr const char* kPortKey = "Modbus_com";

// Selects the saved position: a missing, non-text or non-numeric value gives 0; past the end the last
// item; negative none.
void restoreSelection(QComboBox& combo, const io::SettingsStore& store, const std::string& key);
// Writes the selected position (-1 for none) as decimal text. Failures are silent.
void saveSelection(const QComboBox& combo, io::SettingsStore& store, const std::string& key);

} // namespace kvnt::control
