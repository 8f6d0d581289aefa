#pragma once

#include <optional>
#include <string>

namespace kvnt::io {

class SettingsStore;

// "\\.\COMn", the name Windows gives COM n.
std::string windowsPortName(int portNumber);

// COM n on Linux: the device named by [Ports] COMn when set, otherwise /dev/ttyUSB(n-1).
std::string linuxPortName(int portNumber, const std::optional<std::string>& configured);

// The device to open for COM n on the platform this is built for.
std::string portDeviceName(int portNumber, const SettingsStore& store);

} // namespace kvnt::io
