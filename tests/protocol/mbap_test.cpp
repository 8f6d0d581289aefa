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

TEST(MbapRequestCutter, CutsRequestsThatArriveAByteAtATime) {
    // Two requests back to back, as mbpoll sends them: read 35 from 0 at unit 1, write 600 to register 9.
    const Bytes stream{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x23,
                       0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0x09, 0x02, 0x58};
    MbapRequestCutter cutter;
    std::vector<MbapRequest> requests;
    for (const std::uint8_t byte : stream) {
        cutter.push(std::span(&byte, 1));
        while (auto request = cutter.next()) requests.push_back(std::move(*request));
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].transactionId, 1);
    EXPECT_EQ(requests[0].unitId, 1);
    EXPECT_EQ(requests[0].adu, Bytes(stream.begin(), stream.begin() + 12));
    EXPECT_EQ(requests[1].transactionId, 2);
    EXPECT_EQ(requests[1].pdu().size(), 5u);
    EXPECT_EQ(requests[1].pdu()[0], 0x06);
    EXPECT_FALSE(cutter.partial());
    cutter.push(std::span(stream).first(3)); // half a header
    EXPECT_FALSE(cutter.next());
    EXPECT_TRUE(cutter.partial());
}

TEST(MbapRequestCutter, BreaksOnAHeaderNoRequestCarries) {
    struct Case {
        const char* name;
        Bytes header;
    };
    const Case cases[] = {
        {"length 0: not even a unit id", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"length 1: a unit id and no function", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}},
        {"length 255: one past the longest PDU", {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x01}},
        {"length 65535", {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x01}},
        {"protocol 1", {0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MbapRequestCutter cutter;
        cutter.push(c.header); // the header alone: refused before the bytes it announces come
        EXPECT_FALSE(cutter.next());
        EXPECT_TRUE(cutter.broken());
        cutter.push(Bytes{0x03, 0x00, 0x00, 0x00, 0x01});
        EXPECT_FALSE(cutter.next());
    }
}

} // namespace
} // namespace kvnt::protocol
