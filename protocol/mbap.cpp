#include "protocol/mbap.h"

#include "protocol/crc.h"

namespace kvnt::protocol {
namespace {

constexpr std::size_t kHeader = 7;
constexpr std::size_t kLongestPdu = 253;

} // namespace

std::optional<std::vector<std::uint8_t>> mbapFromRtu(std::span<const std::uint8_t> rtu,
                                                     std::uint16_t transactionId) {
    if (rtu.size() < 4) return std::nullopt;
    const std::size_t unitAndPdu = rtu.size() - 2; // address and PDU, without the CRC
    std::vector<std::uint8_t> frame{
        static_cast<std::uint8_t>(transactionId >> 8), static_cast<std::uint8_t>(transactionId & 0xFF), 0, 0,
        static_cast<std::uint8_t>(unitAndPdu >> 8),    static_cast<std::uint8_t>(unitAndPdu & 0xFF)};
    frame.insert(frame.end(), rtu.begin(), rtu.begin() + std::ptrdiff_t(unitAndPdu));
    return frame;
}

std::string MbapReceiver::fault() const {
    if (!m_broken) return {};
    if (m_badProtocol != 0) return "protocol id " + std::to_string(m_badProtocol);
    return "MBAP length " + std::to_string(m_badLength);
}

void MbapReceiver::expect(std::uint16_t transactionId) {
    m_transaction = transactionId;
}

std::vector<std::vector<std::uint8_t>> MbapReceiver::take(std::span<const std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> frames;
    if (m_broken) return frames;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    while (m_buffer.size() >= kHeader) {
        const std::size_t length = std::size_t(m_buffer[4]) << 8 | m_buffer[5];
        if (m_buffer[2] != 0 || m_buffer[3] != 0 || length < 2 || length > kLongestPdu + 1) {
            m_broken = true;
            m_badProtocol = static_cast<std::uint16_t>(m_buffer[2] << 8 | m_buffer[3]);
            m_badLength = length;
            m_buffer.clear();
            break;
        }
        if (m_buffer.size() < 6 + length) break;
        const std::uint16_t transaction = static_cast<std::uint16_t>(m_buffer[0] << 8 | m_buffer[1]);
        if (transaction == m_transaction) {
            std::vector<std::uint8_t> rtu(m_buffer.begin() + 6,
                                          m_buffer.begin() + 6 + std::ptrdiff_t(length));
            const std::uint16_t crc = modbusCrc16(rtu);
            rtu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            rtu.push_back(static_cast<std::uint8_t>(crc >> 8));
            frames.push_back(std::move(rtu));
        } else {
            // An answer to an earlier transaction that came too late, or another client's.
            ++m_ignored;
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 6 + std::ptrdiff_t(length));
    }
    return frames;
}

void MbapRequestCutter::push(std::span<const std::uint8_t> bytes) {
    if (m_broken) return;
    if (m_start > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<MbapRequest> MbapRequestCutter::next() {
    if (m_broken) return std::nullopt;
    const std::span<const std::uint8_t> rest = std::span(m_buffer).subspan(m_start);
    if (rest.size() < kHeader) return std::nullopt;
    const std::size_t length = std::size_t(rest[4]) << 8 | rest[5];
    // Checked as soon as the header is in: a length of 65535 is refused before its bytes are awaited.
    if (rest[2] != 0 || rest[3] != 0 || length < 2 || length > kLongestPdu + 1) {
        m_broken = true;
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    if (rest.size() < 6 + length) return std::nullopt;
    MbapRequest request;
    request.transactionId = static_cast<std::uint16_t>(rest[0] << 8 | rest[1]);
    request.unitId = rest[6];
    request.adu.assign(rest.begin(), rest.begin() + std::ptrdiff_t(6 + length));
    m_start += 6 + length;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    return request;
}

} // namespace kvnt::protocol
