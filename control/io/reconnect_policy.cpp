#include "control/io/reconnect_policy.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <filesystem>

namespace kvnt::io {

bool deviceExists(std::string_view path) {
    if (path.empty()) return false;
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
