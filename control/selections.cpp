/*
 * Carries a combo box's selected position to and from the settings store as decimal text, reading
 * it back through savedPosition with the combo's own item count as the bound.
 */
#include "control/selections.h"

#include <QComboBox>

#include "common/text.h"
#include "control/io/settings_store.h"

namespace kvnt::control {

void restoreSelection(QComboBox& combo, const io::SettingsStore& store, const std::string& key) {
    const std::string text = store.text(key).value_or(std::string());
    combo.setCurrentIndex(savedPosition(text, combo.count()));
}

void saveSelection(const QComboBox& combo, io::SettingsStore& store, const std::string& key) {
    store.setText(key, common::decimalText(combo.currentIndex()));
}

} // namespace kvnt::control
