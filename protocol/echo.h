#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kvnt::protocol {

// Tells the echo of a request (an RS-485 adapter that hears itself) from the answer behind it, a byte
// at a time: the bytes that follow a request are its echo when they begin with exactly that request.
class EchoMatcher {
public:
    enum class Verdict {
        None,     // no echo expected: the byte belongs to the answer
        Holding,  // so far the request coming back; kept until it is whole or proves not to be
        Complete, // this byte completed the echo
        Mismatch, // not the echo: held() and this byte belong to the answer
    };

    // An echo of `request` comes next.
    void expect(std::span<const std::uint8_t> request);
    // No echo expected any more.
    void clear();
    Verdict feed(std::uint8_t byte);
    bool expecting() const { return m_expecting; }
    // The request bytes matched so far (before a Mismatch: those that belong to the answer).
    std::span<const std::uint8_t> held() const { return std::span(m_request).first(m_matched); }

private:
    std::vector<std::uint8_t> m_request;
    std::size_t m_matched = 0;
    bool m_expecting = false;
};

} // namespace kvnt::protocol
