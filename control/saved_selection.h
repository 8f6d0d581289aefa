#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::control {

inline constexpr const char* kDeviceIdKey = "Modbus_id";
inline constexpr const char* kPortKey = "Modbus_com";

// The window's lists: device IDs "0" to "50", ports "1" to "20", item n naming n and n + 1.
inline constexpr int kDeviceIdItems = 51;
inline constexpr int kPortItems = 20;

// The item a saved text selects in a list of `itemCount` items: the text's number (not a number: 0),
// past the end the last item, below 0 none (-1). The one reading of a saved selection, for the window
// and the command line alike.
int savedPosition(std::string_view text, int itemCount);

// What the window uses after restoring the saved value, nothing when none is stored as text: the port it
// opens (none selected opens port 1) and the address it sends to (none selected sends to 0).
std::optional<int> savedPortNumber(const io::SettingsStore& store);
std::optional<std::uint8_t> savedDeviceAddress(const io::SettingsStore& store);

} // namespace kvnt::control
