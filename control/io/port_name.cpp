#include "control/io/port_name.h"

#include "control/io/settings_store.h"

namespace kvnt::io {

std::string windowsPortName(int portNumber) {
    return "\\\\.\\COM" + std::to_string(portNumber);
}

std::string linuxPortName(int portNumber, const std::optional<std::string>& configured) {
    if (configured && !configured->empty()) return *configured;
    // A USB-RS485 adapter is the usual line: COM 1 is its first device, ttyUSB0. Widened so that the
    // smallest int cannot overflow.
    return "/dev/ttyUSB" + std::to_string(static_cast<long long>(portNumber) - 1);
}

std::string portDeviceName(int portNumber, const SettingsStore& store) {
#ifdef _WIN32
    (void)store;
    return windowsPortName(portNumber);
#else
    return linuxPortName(portNumber, store.text("Ports/COM" + std::to_string(portNumber)));
#endif
}

} // namespace kvnt::io
