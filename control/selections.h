#pragma once

#include <string>

#include "control/saved_selection.h"

class QComboBox;

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::control {

// Selects the saved position (savedPosition): a missing or non-text value gives 0 as an empty text does.
void restoreSelection(QComboBox& combo, const io::SettingsStore& store, const std::string& key);
// Writes the selected position (-1 for none) as decimal text. Failures are silent.
void saveSelection(const QComboBox& combo, io::SettingsStore& store, const std::string& key);

} // namespace kvnt::control
