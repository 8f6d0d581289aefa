#include "control/io/reconnect_policy.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <filesystem>

#ifdef _WIN32
#include "control/io/windows/win32.h"
#endif

namespace kvnt::io {

bool deviceExists(std::string_view path) {
    if (path.empty()) return false;
#ifdef _WIN32
    // A COM port is no file: it is there while the system has a DOS device of its name, which goes
    // when its adapter is unplugged and comes back with it.
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (path.starts_with(kDevicePrefix)) {
        const std::string name(path.substr(kDevicePrefix.size()));
        if (name.empty() || name.find_first_of("\\/") != std::string::npos) return false;
        char target[1024];
        return ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0 ||
               ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }
#endif
    std::error_code error;
    // exists() follows links: a dangling by-id link is no device.
    return std::filesystem::exists(std::filesystem::path(std::string(path)), error) && !error;
}

bool ReconnectPolicy::opensAfterLook(bool deviceFound) {
    if (!deviceFound) {
        m_seen = false;
        return false;
    }
    if (!m_seen) {
        m_seen = true;
        return false;
    }
    return true;
}

void ReconnectPolicy::peerMisbehaved() {
    m_backOff = std::max(m_backOff, kFirstBackOff);
}

std::chrono::milliseconds ReconnectPolicy::takeBackOff() {
    const std::chrono::milliseconds wait = m_backOff;
    if (m_backOff > std::chrono::milliseconds::zero()) m_backOff = std::min(m_backOff * 2, kLongestBackOff);
    return wait;
}

} // namespace kvnt::io
