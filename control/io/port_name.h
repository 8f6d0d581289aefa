#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvnt::io {

class SettingsStore;

// The saved-selections key that names COM n's device on Linux: "Ports/COMn" ([Ports], entry COMn).
std::string portKey(int portNumber);

// "\\.\COMn", the name Windows gives COM n.
std::string windowsPortName(int portNumber);

// COM n on Linux: the device named by [Ports] COMn when set, otherwise /dev/ttyUSB(n-1).
std::string linuxPortName(int portNumber, const std::optional<std::string>& configured);

// The device to open for COM n on the platform this is built for.
std::string portDeviceName(int portNumber, const SettingsStore& store);

// False for a name no device can have: empty, or holding a NUL or another control character (a NUL
// cuts the name short in every system call, and in the lock file named after it).
bool isDevicePath(std::string_view device);

// The device itself for an existing `device`, every link resolved, as given when it cannot be resolved.
// The port is opened, and its lock file (LCK..ttyUSB0 in /run/lock) named, by this one: so two names
// of one device, a link and its target, meet the same lock, as root too, whom the exclusive open lets by.
std::string deviceItself(const std::string& device);

} // namespace kvnt::io
