#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/frames.h"

namespace kvnt::protocol {

enum class ReplyFault {
    None,
    Truncated,
    BadCrc,
    OtherAddress,
    OtherFunction,
    Exception,
    BadByteCount,
    BadEcho
};
std::string_view describe(ReplyFault fault); // the English of faultNames()

struct ReadReply {
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;       // meaningful only when fault == Exception
    std::vector<std::uint16_t> registers; // count registers when fault == None
};

// Checks in this order: length, CRC, address (skipped when none is given), exception or function, byte count.
// The length is 5 + 2 * count, or 5 for an exception reply (function | 0x80); bytes past it are not looked
// at.
ReadReply checkReadReply(std::span<const std::uint8_t> frame, std::optional<std::uint8_t> address,
                         std::uint16_t count);

struct WriteReply {
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0; // meaningful only when fault == Exception
};

// The answer to a write single register request: the request echoed (BadEcho when register or value
// differ), or an exception. Same order as above; bytes past the answer's length are not looked at.
WriteReply checkWriteReply(std::span<const std::uint8_t> frame, std::optional<std::uint8_t> address,
                           const RequestFrame& request);

} // namespace kvnt::protocol
