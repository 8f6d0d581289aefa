/*
 * Checks how replies to read and write requests are judged. The tests build an intact frame with
 * the support helpers, damage it, and compare the fault that comes back. Since a damaged frame can
 * be wrong in several ways, the cases also fix the order of the checks: length and CRC come before
 * address, function and content. After a change to a frame's bytes, reseal renews the CRC so that
 * the later checks are reached; cases that want a CRC fault leave it out.
 */
#include "protocol/reply.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "support.h"

namespace kvnt::protocol {
namespace {

using testing::Bytes;
using testing::exceptionReply;
using testing::kSampleRegisters;
using testing::replyFor;
using testing::reseal;

TEST(CheckReadReply, GivesTheRegistersOfAnIntactReply) {
    const ReadReply reply = checkReadReply(replyFor(1, kSampleRegisters), 1, 35);
    ASSERT_EQ(reply.fault, ReplyFault::None);
    // Fatal, since the lines below index up to register 34.
    ASSERT_EQ(reply.registers.size(), 35u);
    // The sample holds 12 values, and the remaining registers of the 35 in the reply are filled up
    // by replyFor; the last one is checked to be 0.
    EXPECT_EQ(std::vector<std::uint16_t>(reply.registers.begin(), reply.registers.begin() + 12),
              kSampleRegisters);
    EXPECT_EQ(reply.registers[34], 0);
}

TEST(CheckReadReply, NamesTheFirstFault) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing; they change the
        // frame in place.
        void (*damage)(Bytes&);
        // An empty optional skips the address check, so a resealed reply from address 9 is
        // accepted.
        std::optional<std::uint8_t> address;
        ReplyFault fault;
    };
    // The intact frame has 75 bytes: address, function, byte count 70, 70 data bytes and two CRC
    // bytes. An exception reply has only 5, yet with a good CRC it must be named as an exception
    // and not as truncated. Its function byte has the top bit set, so 0x83 answers a read while
    // 0x86 belongs to a write and counts as another function.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, 1, ReplyFault::None},
        {"no address to check",
         [](Bytes& f) {
             f[0] = 9;
             reseal(f);
         },
         std::nullopt, ReplyFault::None},
        {"one byte short", [](Bytes& f) { f.pop_back(); }, 1, ReplyFault::Truncated},
        {"only the address", [](Bytes& f) { f.resize(1); }, 1, ReplyFault::Truncated},
        {"empty", [](Bytes& f) { f.clear(); }, 1, ReplyFault::Truncated},
        {"one flipped CRC bit", [](Bytes& f) { f.back() ^= 0x01; }, 1, ReplyFault::BadCrc},
        {"one flipped data bit", [](Bytes& f) { f[20] ^= 0x10; }, 1, ReplyFault::BadCrc},
        // CRC first: a frame that fails it says nothing about its address.
        {"other address and bad CRC", [](Bytes& f) { f[0] = 2; }, 1, ReplyFault::BadCrc},
        {"answer from address 2",
         [](Bytes& f) {
             f[0] = 2;
             reseal(f);
         },
         1, ReplyFault::OtherAddress},
        {"function 04",
         [](Bytes& f) {
             f[1] = 0x04;
             reseal(f);
         },
         1, ReplyFault::OtherFunction},
        {"byte count short by 2",
         [](Bytes& f) {
             // The frame keeps its 75 bytes and only the announced count drops from 70 to 68, so
             // the length check passes and the count check has to find the mismatch.
             f[2] = 68;
             reseal(f);
         },
         1, ReplyFault::BadByteCount},
        {"exception reply", [](Bytes& f) { f = exceptionReply(1, 0x03, 0x02); }, 1, ReplyFault::Exception},
        {"exception of another function", [](Bytes& f) { f = exceptionReply(1, 0x06, 0x02); }, 1,
         ReplyFault::OtherFunction},
        {"exception with a bad CRC",
         [](Bytes& f) {
             f = exceptionReply(1, 0x03, 0x02);
             // Byte 4 is the last CRC byte of the five-byte exception reply.
             f[4] ^= 1;
         },
         1, ReplyFault::BadCrc},
        {"exception cut short",
         [](Bytes& f) {
             f = exceptionReply(1, 0x03, 0x02);
             f.pop_back();
         },
         1, ReplyFault::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so damage from one cannot reach the next.
        Bytes frame = replyFor(1, kSampleRegisters);
        c.damage(frame);
        EXPECT_EQ(checkReadReply(frame, c.address, 35).fault, c.fault);
    }
}

TEST(CheckReadReply, ReportsTheExceptionCode) {
    const ReadReply reply = checkReadReply(exceptionReply(1, 0x03, 0x02), 1, 35);
    EXPECT_EQ(reply.fault, ReplyFault::Exception);
    EXPECT_EQ(reply.exceptionCode, 0x02);
    EXPECT_TRUE(reply.registers.empty());
}

TEST(CheckReadReply, AFrameOfOtherCountsIsReadByTheRequest) {
    // 01 03 02 00 2A + CRC: one register holding 42.
    Bytes frame{0x01, 0x03, 0x02, 0x00, 0x2A, 0, 0};
    // Fills the two zero bytes at the end with the real CRC.
    reseal(frame);
    const ReadReply one = checkReadReply(frame, 1, 1);
    ASSERT_EQ(one.fault, ReplyFault::None);
    EXPECT_EQ(one.registers, std::vector<std::uint16_t>{42});
    // The requested count sets the expected length: 35 registers need 75 bytes and this frame has
    // 7. It is therefore truncated, although its own byte count matches its data.
    EXPECT_EQ(checkReadReply(frame, 1, 35).fault, ReplyFault::Truncated);
}

TEST(CheckWriteReply, WantsTheRequestEchoed) {
    const RequestFrame request = writeRequest(1, 3, 1500);
    const Bytes echo(request.begin(), request.end());
    EXPECT_EQ(checkWriteReply(echo, 1, request).fault, ReplyFault::None);

    Bytes otherValue = echo;
    // Changes the low byte of the value, turning 1500 (0x05DC) into 1501 (0x05DD). The reseal
    // after it lets the frame pass the CRC check, so that the comparison with the request decides.
    otherValue[5] = 0xDD;
    reseal(otherValue);
    EXPECT_EQ(checkWriteReply(otherValue, 1, request).fault, ReplyFault::BadEcho);
    // The bytes equal the request here, so only the separately passed address can cause the fault.
    EXPECT_EQ(checkWriteReply(echo, 2, request).fault, ReplyFault::OtherAddress);

    const WriteReply refused = checkWriteReply(exceptionReply(1, 0x06, 0x03), 1, request);
    EXPECT_EQ(refused.fault, ReplyFault::Exception);
    EXPECT_EQ(refused.exceptionCode, 0x03);
}

TEST(Describe, GivesEachFaultItsOwnWords) {
    const ReplyFault faults[] = {ReplyFault::None,         ReplyFault::Truncated,     ReplyFault::BadCrc,
                                 ReplyFault::OtherAddress, ReplyFault::OtherFunction, ReplyFault::Exception,
                                 ReplyFault::BadByteCount, ReplyFault::BadEcho};
    std::set<std::string_view> words;
    for (const ReplyFault fault : faults) words.insert(describe(fault));
    // Two faults sharing a text would leave the set smaller than the list. A fault added to the
    // enum must be added to the list by hand to be covered.
    EXPECT_EQ(words.size(), std::size(faults));
    EXPECT_EQ(describe(ReplyFault::BadCrc), "bad CRC");
}

} // namespace
} // namespace kvnt::protocol
