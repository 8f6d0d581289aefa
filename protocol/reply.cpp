#include "protocol/reply.h"

#include "protocol/crc.h"
#include "protocol/frames.h"
#include "protocol/line_names.h"

namespace kvnt::protocol {
namespace {

constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::size_t kExceptionLength = 5; // address, function | 0x80, code, CRC

bool crcMatches(std::span<const std::uint8_t> frame) {
    const std::size_t body = frame.size() - 2;
    const std::uint16_t crc = modbusCrc16(frame.first(body));
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

// The checks every reply shares, up to and including the function code. `frame` is cut to the length
// the reply's form announces; bytes past it are not part of this reply.
ReplyFault checkHead(std::span<const std::uint8_t>& frame, std::optional<std::uint8_t> address,
                     std::uint8_t function, std::size_t normalLength, std::uint8_t& exceptionCode) {
    if (frame.size() < 2) return ReplyFault::Truncated;
    const bool exception = (frame[1] & kExceptionFlag) != 0;
    const std::size_t length = exception ? kExceptionLength : normalLength;
    if (frame.size() < length) return ReplyFault::Truncated;
    frame = frame.first(length);
    // CRC first: a frame that fails it says nothing true about its address or function.
    if (!crcMatches(frame)) return ReplyFault::BadCrc;
    if (address && frame[0] != *address) return ReplyFault::OtherAddress;
    if (frame[1] == (function | kExceptionFlag)) {
        exceptionCode = frame[2];
        return ReplyFault::Exception;
    }
    if (frame[1] != function) return ReplyFault::OtherFunction;
    return ReplyFault::None;
}

} // namespace

std::string_view describe(ReplyFault fault) {
    return faultNames(fault).english;
}

ReadReply checkReadReply(std::span<const std::uint8_t> frame, std::optional<std::uint8_t> address,
                         std::uint16_t count) {
    ReadReply reply;
    const std::size_t normalLength = 5 + 2 * std::size_t{count};
    reply.fault = checkHead(frame, address, kReadHoldingRegisters, normalLength, reply.exceptionCode);
    if (reply.fault != ReplyFault::None) return reply;
    if (frame[2] != 2 * std::size_t{count}) {
        reply.fault = ReplyFault::BadByteCount;
        return reply;
    }
    reply.registers.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
        reply.registers[n] = static_cast<std::uint16_t>((frame[3 + 2 * n] << 8) | frame[4 + 2 * n]);
    }
    return reply;
}

WriteReply checkWriteReply(std::span<const std::uint8_t> frame, std::optional<std::uint8_t> address,
                           const RequestFrame& request) {
    WriteReply reply;
    reply.fault = checkHead(frame, address, kWriteSingleRegister, request.size(), reply.exceptionCode);
    if (reply.fault != ReplyFault::None) return reply;
    // The meter answers a write with the request itself: register address and value echoed.
    for (std::size_t i = 2; i < 6; ++i) {
        if (frame[i] != request[i]) {
            reply.fault = ReplyFault::BadEcho;
            break;
        }
    }
    return reply;
}

} // namespace kvnt::protocol
