/*
 * Turns a COM number into the device name to open, and checks and resolves such names. On Linux
 * the number becomes a settings key whose stored text wins over the ttyUSB default; on Windows the
 * store is not consulted.
 */
#include "control/io/port_name.h"

#include <filesystem>
#include <system_error>

#include "control/io/settings_store.h"

namespace kvnt::io {

std::string portKey(int portNumber) {
    return "Ports/COM" + std::to_string(portNumber);
}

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
    // With nothing stored under Ports/COM3, COM 3 gives /dev/ttyUSB2.
    return linuxPortName(portNumber, store.text(portKey(portNumber)));
#endif
}

bool isDevicePath(std::string_view device) {
    if (device.empty()) return false;
    // Without the cast, a signed char would make UTF-8 bytes negative and refuse them as control
    // characters.
    for (const char c : device)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

std::string deviceItself(const std::string& device) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(device, error);
    return error ? device : resolved.string();
}

} // namespace kvnt::io
