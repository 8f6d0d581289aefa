/*
 * Compares incoming bytes with the last request, one by one, until the echo is whole or a byte
 * differs.
 */
#include "protocol/echo.h"

namespace kvnt::protocol {

void EchoMatcher::expect(std::span<const std::uint8_t> request) {
    m_request.assign(request.begin(), request.end());
    m_matched = 0;
    m_expecting = !m_request.empty();
}

void EchoMatcher::clear() {
    m_matched = 0;
    m_expecting = false;
}

EchoMatcher::Verdict EchoMatcher::feed(std::uint8_t byte) {
    if (!m_expecting) return Verdict::None;
    if (byte != m_request[m_matched]) {
        // m_matched keeps its count, so held() still returns the bytes matched before this one.
        m_expecting = false;
        return Verdict::Mismatch;
    }
    if (++m_matched < m_request.size()) return Verdict::Holding;
    m_expecting = false;
    return Verdict::Complete;
}

} // namespace kvnt::protocol
