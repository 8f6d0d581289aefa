/*
 * Feeds received bytes one at a time into the accumulator and checks what it stores, when it
 * finishes a frame and which frames it hands on for decoding. A table of scripted steps mixes
 * bytes with the state changes made by the rest of the program, all acting on one shared reception
 * state and text buffer. The byte count and the buffer are separate: some events reset the count
 * and leave old text behind, and many cases turn on that difference. The later tests look at the
 * outcome of a single byte and at the integrity check by itself.
 */
#include "protocol/accumulator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace kvnt::protocol {
namespace {

using testing::Bytes;
using testing::kSampleRegisters;
using testing::piecesOf;
using testing::replyFor;
using testing::reseal;

// What the window and control sides do to the reception state, next to received bytes.
enum class Event { Bytes, ReadRequest, ModeSwitch, EditBegins };

// The default lets a step such as {Event::ReadRequest} leave out the bytes, which are read only
// for Event::Bytes.
struct Step {
    Event event;
    Bytes bytes = {};
};

struct Reception {
    RxState state;
    std::string buffer;
    std::vector<std::vector<std::string>> decoded; // the pieces of every reply handed to the decoder

    // Only a read request empties the buffer and lifts the pause. A mode switch and the start of
    // an edit reset the count but keep the text already collected. The function must return void
    // because the ASSERT macros return from it, and a failure here ends this step, not the whole
    // test.
    void apply(const Step& step) {
        switch (step.event) {
        case Event::ReadRequest:
            buffer.clear();
            state.rxByteCount = 0;
            state.rxPaused = 0;
            state.frameComplete = 0;
            break;
        case Event::ModeSwitch:
            state.frameComplete = 0;
            state.rxByteCount = 0;
            break;
        case Event::EditBegins:
            state.rxPaused = 1;
            state.frameComplete = 0;
            state.rxByteCount = 0;
            break;
        case Event::Bytes:
            for (const std::uint8_t byte : step.bytes) {
                ByteOutcome outcome = accumulateByte(state, buffer, byte);
                if (outcome.reply) decoded.push_back(*outcome.reply);
                ASSERT_EQ(state.frameComplete, 0);
                ASSERT_GE(state.rxByteCount, 0);
                // The 75th byte completes the frame and puts the count back to 0 within the same
                // call, so 75 is never seen from outside.
                ASSERT_LE(state.rxByteCount, 74);
                ASSERT_EQ(outcome.stored, state.rxPaused == 0);
            }
            break;
        }
    }
};

// The count must not exceed the size, here and in last(), since the iterators are not checked.
Bytes first(const Bytes& bytes, std::ptrdiff_t count) {
    return Bytes(bytes.begin(), bytes.begin() + count);
}
Bytes last(const Bytes& bytes, std::ptrdiff_t count) {
    return Bytes(bytes.end() - count, bytes.end());
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The comma also follows the last value, so the bytes 1, 3, 70 become "1,3,70,".
std::string bufferOf(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) text += std::to_string(b) + ",";
    return text;
}

TEST(AccumulateByte, CollectsCountsAndHandsOverIntactReplies) {
    const Bytes reply = replyFor(1, kSampleRegisters);
    Bytes badCrc = reply;
    badCrc.back() ^= 0x01;
    Bytes otherFunction = reply;
    otherFunction[1] = 0x04;
    // With the CRC made valid again, only the function code can be the reason for the rejection.
    // The byte count below is handled the same way.
    reseal(otherFunction);
    Bytes otherByteCount = reply;
    // An intact reply says 70 here, two bytes for each of 35 registers. The frame itself keeps its
    // 75 bytes.
    otherByteCount[2] = 68;
    reseal(otherByteCount);
    const Bytes tail = {9, 8, 7, 6, 5};

    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Bytes> decoded; // replies that reach the decoder, in order
        // Buffer and count are expected separately because they can disagree: after a pause the
        // text "1,2," remains while the count is 0.
        std::string buffer;
        std::int32_t rxByteCount;
    };
    // Completion goes by the count, but the check reads the front of the buffer. In the
    // mode-switch leftover case 30 old pieces stay, so 105 are present when the count reaches 75;
    // the first 75 mix old and new, fail the check and are cleared without decoding. With the
    // stray byte, 76 bytes arrive: 75 form a rejected frame, and the reply's last byte is left
    // over until the next read request clears it.
    const Case cases[] = {
        {"exactly 75 intact bytes", {{Event::ReadRequest}, {Event::Bytes, reply}}, {reply}, "", 0},
        {"74 bytes and no more", {{Event::Bytes, first(reply, 74)}}, {}, bufferOf(first(reply, 74)), 74},
        {"80 bytes: the five left over count from 1",
         {{Event::Bytes, reply + tail}},
         {reply},
         "9,8,7,6,5,",
         5},
        {"the first three bytes", {{Event::Bytes, {1, 3, 70}}}, {}, "1,3,70,", 3},
        {"values 0 and 255", {{Event::Bytes, {0, 255}}}, {}, "0,255,", 2},
        {"bytes while paused are not kept",
         {{Event::Bytes, {1, 2}}, {Event::EditBegins}, {Event::Bytes, reply}},
         {},
         "1,2,",
         0},
        {"a read request resumes after a pause",
         {{Event::EditBegins}, {Event::Bytes, reply}, {Event::ReadRequest}, {Event::Bytes, reply}},
         {reply},
         "",
         0},
        {"a damaged CRC", {{Event::Bytes, badCrc}}, {}, "", 0},
        {"a wrong function code", {{Event::Bytes, otherFunction}}, {}, "", 0},
        {"a wrong byte count", {{Event::Bytes, otherByteCount}}, {}, "", 0},
        {"the echoed address is not checked",
         {{Event::Bytes, replyFor(7, kSampleRegisters)}},
         {replyFor(7, kSampleRegisters)},
         "",
         0},
        // The stray byte shifts the reply: its 74th byte completes a misaligned frame.
        {"one stray byte, then the reply to the next request",
         {{Event::ReadRequest},
          {Event::Bytes, Bytes{0x55} + reply},
          {Event::ReadRequest},
          {Event::Bytes, reply}},
         {reply},
         "",
         0},
        {"a partial reply dropped by the next read request",
         {{Event::Bytes, first(reply, 30)}, {Event::ReadRequest}, {Event::Bytes, reply}},
         {reply},
         "",
         0},
        {"the mode-switch leftover is not decoded",
         {{Event::Bytes, first(reply, 30)}, {Event::ModeSwitch}, {Event::Bytes, reply}},
         {},
         "",
         0},
        // 74 old values stay in front of 75 new ones: decoded from the first 75 pieces.
        {"more than 75 pieces, intact in front",
         {{Event::Bytes, first(reply, 74)},
          {Event::ModeSwitch},
          {Event::Bytes, last(reply, 1) + first(reply, 74)}},
         {reply + first(reply, 74)},
         "",
         0},
        {"an exception reply stays a short reply",
         {{Event::Bytes, testing::exceptionReply(1, 0x03, 0x02)}},
         {},
         bufferOf(testing::exceptionReply(1, 0x03, 0x02)),
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reception reception;
        for (const Step& step : c.steps) reception.apply(step);
        // Equal sizes are needed before the loop indexes both lists.
        ASSERT_EQ(reception.decoded.size(), c.decoded.size());
        for (std::size_t i = 0; i < c.decoded.size(); ++i)
            EXPECT_EQ(reception.decoded[i], piecesOf(c.decoded[i]));
        EXPECT_EQ(reception.buffer, c.buffer);
        EXPECT_EQ(reception.state.rxByteCount, c.rxByteCount);
    }
}

// A frame with a bad CRC still reports completion, on its 75th byte and not before, so a caller
// can tell a rejected frame from one still arriving.
TEST(AccumulateByte, ReportsCompletionAlsoWhenNothingIsDecoded) {
    Bytes reply = replyFor(1, kSampleRegisters);
    reply.back() ^= 0x01;
    RxState state;
    std::string buffer;
    for (std::size_t i = 0; i + 1 < reply.size(); ++i)
        EXPECT_FALSE(accumulateByte(state, buffer, reply[i]).completed);
    const ByteOutcome outcome = accumulateByte(state, buffer, reply.back());
    EXPECT_TRUE(outcome.stored);
    EXPECT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.reply.has_value());
}

TEST(ReplyIntact, ChecksTheFirst75Pieces) {
    const std::vector<std::string> pieces = piecesOf(replyFor(1, kSampleRegisters));
    EXPECT_TRUE(replyIntact(pieces));

    std::vector<std::string> longer = pieces;
    longer.push_back("17");
    // A surplus piece behind the 75 is ignored, while one piece too few, or none, fails.
    EXPECT_TRUE(replyIntact(longer));

    EXPECT_FALSE(replyIntact(std::vector<std::string>(pieces.begin(), pieces.end() - 1)));
    EXPECT_FALSE(replyIntact({}));

    std::vector<std::string> notAByte = pieces;
    notAByte[10] = std::to_string(256 + std::stoi(pieces[10])); // same low 8 bits, but no byte value
    // Cut down to 8 bits the piece would give the original byte and the CRC would match, so the
    // value's range has to be checked as well.
    EXPECT_FALSE(replyIntact(notAByte));
}

} // namespace
} // namespace kvnt::protocol
