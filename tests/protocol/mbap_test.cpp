#include "protocol/mbap.h"

#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "tests/protocol/support.h"

namespace kvnt::protocol {
namespace {

using testing::Bytes;

TEST(Mbap, WrapsTheRtuRequestWithoutItsCrc) {
    // Read 35 registers from 0 at unit 1, transaction 7: 00 07 00 00 00 06 01 03 00 00 00 23.
    const RequestFrame rtu = readRequest(1);
    const auto frame = mbapFromRtu(rtu, 7);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (Bytes{0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x23}));
    EXPECT_FALSE(mbapFromRtu(Bytes{0x01, 0x03}, 1));
}

TEST(Mbap, HandsBackOnlyTheAnswerToTheTransactionInFlight) {
    const Bytes rtu = testing::replyFor(1, testing::kSampleRegisters);
    auto frameFor = [&](std::uint16_t transaction) {
        return *mbapFromRtu(rtu, transaction); // the same layout an answer has
    };
    MbapReceiver receiver;
    receiver.expect(8);
    Bytes stream = frameFor(7); // late: the answer to the previous transaction
    const Bytes ours = frameFor(8);
    stream.insert(stream.end(), ours.begin(), ours.end());
    // Split in the middle of a header: TCP keeps no frame boundaries.
    auto first = receiver.take(std::span(stream).first(40));
    auto rest = receiver.take(std::span(stream).subspan(40));
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], rtu); // the CRC put back for the engine's checks
    EXPECT_EQ(receiver.ignoredFrames(), 1);
    EXPECT_FALSE(receiver.broken());

    MbapReceiver confused;
    confused.expect(1);
    confused.take(Bytes{0x00, 0x01, 0x12, 0x34, 0x00, 0x03, 0x01, 0x03, 0x00}); // protocol 0x1234
    EXPECT_TRUE(confused.broken());
}

} // namespace
} // namespace kvnt::protocol
