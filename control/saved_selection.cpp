#include "control/saved_selection.h"

#include <string>

#include "common/text.h"
#include "control/io/settings_store.h"

namespace kvnt::control {

int savedPosition(std::string_view text, int itemCount) {
    const std::int32_t number = common::textToInt(text);
    if (number >= itemCount) return itemCount - 1;
    return number < 0 ? -1 : number;
}

std::optional<int> savedPortNumber(const io::SettingsStore& store) {
    const auto text = store.text(kPortKey);
    if (!text) return std::nullopt;
    const int position = savedPosition(*text, kPortItems);
    // No item selected: the port selector's text is empty, its number 0, which the port takes as 1.
    return position < 0 ? 1 : position + 1;
}

std::optional<std::uint8_t> savedDeviceAddress(const io::SettingsStore& store) {
    const auto text = store.text(kDeviceIdKey);
    if (!text) return std::nullopt;
    const int position = savedPosition(*text, kDeviceIdItems);
    // No item selected: the device-ID text is empty, which gives address 0.
    return std::uint8_t(position < 0 ? 0 : position);
}

} // namespace kvnt::control
