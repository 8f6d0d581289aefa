#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kvnt::protocol {

enum class ReplyFault { None, Truncated, BadCrc, OtherAddress, OtherFunction, Exception, BadByteCount, BadEcho };
std::string_view describe(ReplyFault fault);

struct ReadReply {
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;         // meaningful only when fault == Exception
    std::vector<std::uint16_t> registers;   // count registers when fault == None
};

// Checks in this order: length, CRC, address (skipped when none is given), exception or function, byte count.
ReadReply checkReadReply(std::span<const std::uint8_t> frame, std::optional<std::uint8_t> address,
                         std::uint16_t count);

} // namespace kvnt::protocol
