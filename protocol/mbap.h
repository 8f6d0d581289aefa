#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvnt::protocol {

// Modbus TCP carries the same requests and answers as RTU behind a 7-byte header (transaction id,
// protocol 0, length, unit id) and without the CRC. The engine speaks RTU; these turn one into the other
// at the socket, so every check stays the engine's.

// The RTU request (CRC included) as a Modbus TCP frame with `transactionId`; nothing for a frame too
// short to hold an address, a function and its CRC.
std::optional<std::vector<std::uint8_t>> mbapFromRtu(std::span<const std::uint8_t> rtu,
                                                     std::uint16_t transactionId);

// Cuts Modbus TCP frames out of a byte stream and hands back the ones that answer the transaction in
// flight, as RTU frames with their CRC, ready for the engine.
class MbapReceiver {
public:
    void expect(std::uint16_t transactionId);
    // Bytes from the socket; the RTU frames that answer the expected transaction, in order.
    std::vector<std::vector<std::uint8_t>> take(std::span<const std::uint8_t> bytes);
    long ignoredFrames() const { return m_ignored; }
    // The stream cannot be followed any more (a header with a protocol other than 0, or a length no
    // frame has): the connection must be dropped.
    bool broken() const { return m_broken; }
    // What broke it, for the user: "protocol id 1", "MBAP length 0".
    std::string fault() const;

private:
    std::vector<std::uint8_t> m_buffer;
    std::uint16_t m_transaction = 0;
    long m_ignored = 0;
    bool m_broken = false;
    std::uint16_t m_badProtocol = 0;
    std::size_t m_badLength = 0;
};

// The server's side: cuts requests out of one client's byte stream. A header that no request can carry
// (protocol other than 0, a length below 2 or past the longest PDU) breaks the stream: Modbus TCP has no
// way to find the next header after it, so the connection is closed. Holds at most one request's bytes
// past what was taken.
struct MbapRequest {
    std::uint16_t transactionId = 0;
    std::uint8_t unitId = 0;
    std::vector<std::uint8_t> adu; // the whole frame, header included, as it came
    std::span<const std::uint8_t> pdu() const { return std::span(adu).subspan(7); }
};

class MbapRequestCutter {
public:
    // Bytes from the socket; nothing once broken.
    void push(std::span<const std::uint8_t> bytes);
    // The next whole request, in arrival order.
    std::optional<MbapRequest> next();
    bool broken() const { return m_broken; }
    // Part of a request is waiting for the rest.
    bool partial() const { return !m_broken && m_start < m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0; // where the next request begins in m_buffer
    bool m_broken = false;
};

} // namespace kvnt::protocol
