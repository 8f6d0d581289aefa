// Arbitrary byte streams with interleaved control events through the accumulator and the decoder,
// against a plain model of the reception rules.
//
// Input: a sequence of operations. A byte other than kEscape is a received byte. kEscape is followed
// by an operation code:
//   0 a received byte 0xFF            1 edit begins (pause)
//   2 read request                    3 mode switch
//   4 n, then n bytes: a sealed reply with those register bytes (rest zero), received byte by byte;
//     the first byte is also the address. At most kMaxSealedReplies per input.
//   5 n, then n bytes: text split on "," and decoded directly
//   6 n, then n bytes: text through the number readers
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "protocol/accumulator.h"
#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/rows.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

using namespace kvnt;
using kvnt::fuzz::check;

constexpr std::uint8_t kEscape = 0xFF;
// Each sealed reply is 75 bytes and a decode: a cap keeps one input cheap, so more inputs get run.
constexpr int kMaxSealedReplies = 8;

bool isDecimalByte(std::string_view text) {
    if (text.empty() || text.size() > 3) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

void checkRows(const protocol::Rows& rows) {
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const protocol::Row& row = rows[n];
        check(row[0].size() == 5);
        for (const char c : row[0]) check(c >= '0' && c <= '9');
        check(row[2].size() == 9 && row[2].rfind("0x", 0) == 0 && row[2][4] == ' ');
        check(row[3] == "0x000" + common::hexText(static_cast<std::uint32_t>(n)));
    }
}

// Loaded once: each input starts from a copy, since decoding writes into it.
const protocol::Catalogue& storedCatalogue() {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    return catalogue;
}

// The reception rules, written independently: the bytes kept, not their text.
struct Model {
    std::vector<std::uint8_t> kept;
    std::string text; // the buffer the kept bytes should make
    std::int32_t count = 0;
    bool paused = false;

    // The reply the decoder should see when this byte completes one.
    bool receive(std::uint8_t byte, std::vector<std::uint8_t>& reply) {
        if (paused) return false;
        kept.push_back(byte);
        text += std::to_string(byte) + ",";
        if (++count < 75) return false;
        count = 0;
        reply = kept;
        kept.clear();
        text.clear();
        if (reply.size() < 75 || reply[1] != 0x03 || reply[2] != 70) return false;
        const std::uint16_t crc = protocol::modbusCrc16(std::span<const std::uint8_t>(reply.data(), 73));
        return reply[73] == (crc & 0xFF) && reply[74] == (crc >> 8);
    }
};

struct Harness {
    protocol::RxState state;
    std::string buffer;
    protocol::Catalogue catalogue = storedCatalogue();
    Model model;

    void receive(std::uint8_t byte) {
        std::vector<std::uint8_t> expected;
        const bool decodable = model.receive(byte, expected);
        protocol::ByteOutcome outcome = protocol::accumulateByte(state, buffer, byte);
        check(state.frameComplete == 0);
        check(state.rxByteCount >= 0 && state.rxByteCount <= 74);
        check(state.rxByteCount == model.count);
        check(outcome.reply.has_value() == decodable);
        if (outcome.reply) {
            check(outcome.reply->size() == expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                check((*outcome.reply)[i] == common::decimalText(expected[i]));
            }
            checkRows(protocol::decodeReply(*outcome.reply, catalogue));
        }
        check(buffer == model.text);
    }

    // Empty, or decimal byte values each followed by ",", exactly the bytes the model kept. The whole
    // split runs once per input; between bytes the text is compared with the model's.
    void checkBuffer() const {
        check(buffer.empty() || buffer.back() == ',');
        const std::vector<std::string> pieces = common::splitText(buffer, ",");
        check(pieces.size() == model.kept.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            check(isDecimalByte(pieces[i]));
            check(pieces[i] == common::decimalText(model.kept[i]));
        }
    }

    void editBegins() {
        state.rxPaused = 1;
        state.frameComplete = 0;
        state.rxByteCount = 0;
        model.paused = true;
        model.count = 0;
    }
    void readRequest() {
        buffer.clear();
        state = {};
        model = {};
    }
    void modeSwitch() {
        state.frameComplete = 0;
        state.rxByteCount = 0;
        model.count = 0;
    }
};

void sealedReply(Harness& harness, const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 75> reply{};
    reply[0] = size > 0 ? data[0] : 1;
    reply[1] = 0x03;
    reply[2] = 70;
    for (std::size_t i = 0; i < size && i < 70; ++i) reply[3 + i] = data[i];
    const std::uint16_t crc = protocol::modbusCrc16(std::span<const std::uint8_t>(reply.data(), 73));
    reply[73] = static_cast<std::uint8_t>(crc & 0xFF);
    reply[74] = static_cast<std::uint8_t>(crc >> 8);
    for (const std::uint8_t byte : reply) harness.receive(byte);
}

void numberReaders(std::string_view text) {
    (void)common::textToInt(text);
    const double real = common::textToReal(text);
    check(!std::isnan(real));
    const std::string mapped = common::mapFullWidth(text);
    check(mapped.size() <= text.size());
    std::size_t total = 0;
    const std::vector<std::string> pieces = common::splitText(text, "//");
    for (const std::string& piece : pieces) total += piece.size();
    check(total <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    int sealedReplies = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t byte = data[pos++];
        if (byte != kEscape) {
            harness.receive(byte);
            continue;
        }
        if (pos >= size) break;
        const std::uint8_t op = data[pos++];
        switch (op % 7) {
        case 0:
            harness.receive(0xFF);
            break;
        case 1:
            harness.editBegins();
            break;
        case 2:
            harness.readRequest();
            break;
        case 3:
            harness.modeSwitch();
            break;
        default: {
            const std::size_t length = pos < size ? data[pos++] : 0;
            const std::size_t taken = std::min(length, size - pos);
            const std::uint8_t* chunk = data + pos;
            pos += taken;
            if (op % 7 == 4) {
                if (++sealedReplies <= kMaxSealedReplies) sealedReply(harness, chunk, taken);
            } else if (op % 7 == 5) {
                const std::string text(reinterpret_cast<const char*>(chunk), taken);
                checkRows(protocol::decodeReply(common::splitText(text, ","), harness.catalogue));
            } else {
                numberReaders(std::string_view(reinterpret_cast<const char*>(chunk), taken));
            }
            break;
        }
        }
    }
    harness.checkBuffer();
    return 0;
}
