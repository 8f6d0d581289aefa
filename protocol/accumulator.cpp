#include "protocol/accumulator.h"

#include "common/text.h"
#include "protocol/frames.h"
#include "protocol/reply.h"

namespace kvnt::protocol {
namespace {

constexpr std::int32_t kReplyBytes = static_cast<std::int32_t>(kReplyLength);
constexpr std::string_view kByteSeparator = ",";

} // namespace

ByteOutcome accumulateByte(RxState& state, std::string& buffer, std::int32_t value) {
    ByteOutcome outcome;
    const std::string text = common::decimalText(value);
    if (state.rxPaused == 0) {
        ++state.rxByteCount;
        buffer += text;
        outcome.stored = true;
        // Counted before the comparison: the 75th byte completes the reply and gets no comma.
        if (state.rxByteCount < kReplyBytes) {
            buffer += kByteSeparator;
        } else {
            state.frameComplete = 1;
            state.rxByteCount = 0;
        }
    }
    if (state.frameComplete == 1) {
        outcome.completed = true;
        std::vector<std::string> pieces = common::splitText(buffer, kByteSeparator);
        // Checked before decoding: a damaged or misaligned reply never reaches the list. It is dropped
        // like a short one, and the next reply starts from an empty buffer.
        if (pieces.size() >= kReplyLength && replyIntact(pieces)) outcome.reply = std::move(pieces);
        state.frameComplete = 0;
        buffer.clear();
    }
    return outcome;
}

bool replyIntact(const std::vector<std::string>& pieces) {
    if (pieces.size() < kReplyLength) return false;
    std::array<std::uint8_t, kReplyLength> frame{};
    for (std::size_t i = 0; i < kReplyLength; ++i) {
        const std::int32_t byte = common::textToInt(pieces[i]);
        if (byte < 0 || byte > 0xFF) return false;
        frame[i] = static_cast<std::uint8_t>(byte);
    }
    // The echoed address is not looked at: the selector may have moved since the request went out.
    return checkReadReply(frame, std::nullopt, kRegisterCount).fault == ReplyFault::None;
}

} // namespace kvnt::protocol
