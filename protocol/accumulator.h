#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvnt::protocol {

// The reception globals; all 0 at start.
struct RxState {
    std::int32_t rxByteCount = 0;   // bytes kept for the current reply, 0..74 between bytes
    std::int32_t rxPaused = 0;      // 1 while a list edit is open: bytes are not kept
    std::int32_t frameComplete = 0; // 1 only inside the byte that completes a reply
};

struct ByteOutcome {
    bool stored = false;    // the byte was appended to the buffer
    bool completed = false; // this byte was the 75th: the buffer was split and emptied
    // The reply's pieces (decimal byte texts, at least 75) when it completed and passed the checks.
    std::optional<std::vector<std::string>> reply;
};

// One received byte (0..255). `buffer` is the receive buffer text: decimal byte values joined by ",".
// The caller turns the link indicator green for every byte, whatever this returns.
ByteOutcome accumulateByte(RxState& state, std::string& buffer, std::int32_t value);

// Whether the first 75 pieces form an intact reply: function 03, byte count 70, CRC over bytes 1..73.
bool replyIntact(const std::vector<std::string>& pieces);

} // namespace kvnt::protocol
