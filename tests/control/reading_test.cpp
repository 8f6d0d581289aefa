// Reading, automatic refresh and the receive side, with fakes around the real window.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "control/refresh_period.h"
#include "tests/control/replies.h"
#include "tests/control/rig.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

using window::colour::kGreen;
using window::colour::kRed;

// Drives the controller through clicks on a real window and checks what reaches a fake port, how
// received bytes become rows, and when the refresh timer runs. A Rig starts with the link closed,
// so tests that need a reply connect first and then read. The link colour ties both directions
// together: a read turns it red and holds back further reads until a byte arrives and turns it
// green. Received bytes collect as decimal text in the buffer box until 75 have come. Ticks come
// from refreshTimer.fire, so no test waits for an interval.
const Bytes kReadAddress1{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};

TEST(Reading, OneReadPutsTheRequestOnTheLineAndLatchesRed) {
    Rig rig;
    rig.connectLink();
    rig.w.deviceId->setCurrentIndex(1);
    // Leftover text, so that the empty box below proves the read cleared it.
    rig.w.rxBufferBox->setText("9,9,");
    rig.read();
    ASSERT_EQ(rig.port.sent().size(), 1u);
    // Address 1, function 03, 0x23 = 35 registers from register 0, then the CRC with its low byte
    // first. The reply is therefore 3 + 70 + 2 = 75 bytes long.
    EXPECT_EQ(rig.port.sent()[0], kReadAddress1);
    EXPECT_EQ(rig.buffer(), "");
    EXPECT_EQ(rig.globals.rx.rxByteCount, 0);
    EXPECT_EQ(rig.globals.rx.rxPaused, 0);
    EXPECT_EQ(rig.globals.rx.frameComplete, 0);
    EXPECT_EQ(rig.colour(), kRed);

    rig.read(); // no byte in between: nothing goes out
    EXPECT_EQ(rig.port.sent().size(), 1u);

    // A single byte releases the latch; the reply need not be complete or valid.
    rig.receive({0x01});
    EXPECT_EQ(rig.colour(), kGreen);
    rig.read();
    EXPECT_EQ(rig.port.sent().size(), 2u);
}

TEST(Reading, ClosedPortSendsNothingAndTurnsRed) {
    Rig rig;
    rig.read();
    EXPECT_EQ(rig.port.sendCalls(), 0);
    EXPECT_EQ(rig.colour(), kRed);
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kConnectCaption));
}

TEST(Reading, AReplyFillsTwelveRowsAndEmptiesTheBuffer) {
    Rig rig;
    rig.connectLink();
    rig.read();
    const Bytes reply = replyFor(1, kSampleRegisters);
    // Only the header: address, function and byte count 70. It stays in the box as text until the
    // other 72 bytes arrive.
    rig.receive(Bytes(reply.begin(), reply.begin() + 3));
    EXPECT_EQ(rig.buffer(), "1,3,70,");
    rig.receive(Bytes(reply.begin() + 3, reply.end()));
    EXPECT_EQ(rig.buffer(), "");
    EXPECT_EQ(rig.globals.rx.rxByteCount, 0);
    ASSERT_EQ(rig.w.registerList->rowCount(), 12);
    // Column 0 holds the raw register padded to five digits, column 1 the scaled value: 1234 with
    // two decimals is 12.34V, 1500 with three and a minus sign is -1.500A.
    EXPECT_EQ(rig.w.registerList->cellText(3, 0), "01234");
    EXPECT_EQ(rig.w.registerList->cellText(3, 1), "12.34V");
    EXPECT_EQ(rig.w.registerList->cellText(4, 1), "-1.500A");
    EXPECT_EQ(rig.w.registerList->cellText(5, 1), "+25.0℃");
    EXPECT_EQ(rig.w.registerList->cellText(11, 3), "0x000B");
}

TEST(Reading, DamagedRepliesLeaveTheListAsItWas) {
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
    };
    // f[10] is the low byte of register 3, whose high byte sits at 3 + 2 * 3 = 9, so that case
    // changes a value under an old CRC. The resealed cases carry a matching CRC and can be
    // rejected only by their header bytes.
    const Case cases[] = {
        {"one flipped CRC bit", [](Bytes& f) { f.back() ^= 0x01; }},
        {"a changed register byte", [](Bytes& f) { f[10] ^= 0x40; }},
        {"function 04 instead of 03",
         [](Bytes& f) {
             f[1] = 0x04;
             reseal(f);
         }},
        {"byte count 68",
         [](Bytes& f) {
             f[2] = 68;
             reseal(f);
         }},
        {"one stray byte in front", [](Bytes& f) { f.insert(f.begin(), 0x00); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connectLink();
        rig.read();
        rig.receive(replyFor(1, kSampleRegisters));
        ASSERT_EQ(rig.w.registerList->cellText(3, 0), "01234");
        rig.read();
        // Registers 2 and 3 both differ from the sample, so a partly applied reply would show in
        // the decimals or in row 3.
        Bytes damaged = replyFor(1, {9, 9, 0x0101, 4321});
        c.damage(damaged);
        rig.receive(damaged);
        EXPECT_EQ(rig.w.registerList->cellText(3, 0), "01234");
        EXPECT_EQ(rig.globals.catalogue.decimals[3], "2");
        // Rejected bytes still release the latch; otherwise the next read would send nothing.
        EXPECT_EQ(rig.colour(), kGreen);
        // The reply to the next request is decoded.
        rig.read();
        // The stray-byte case delivers 76 bytes, one more than a reply. The read just before
        // empties the buffer, so this reply is counted from its own first byte.
        rig.receive(replyFor(1, {0, 0, 0x0200, 555}));
        EXPECT_EQ(rig.w.registerList->cellText(3, 0), "00555");
    }
}

// The mode click restarts the byte count but leaves the text. The count reaches 75 when the box
// holds 30 + 75 = 105 values, which is no valid reply, so nothing is shown and the box is emptied.
TEST(Reading, ModeSwitchLeftoverIsNotShown) {
    Rig rig;
    rig.connectLink();
    rig.read();
    const Bytes reply = replyFor(1, kSampleRegisters);
    rig.receive(Bytes(reply.begin(), reply.begin() + 30));
    rig.click(rig.w.modeButton);
    rig.receive(reply); // counted from 0 behind the 30 old values
    EXPECT_EQ(rig.w.registerList->rowCount(), 0);
    EXPECT_EQ(rig.buffer(), "");
}

// The receive buffer's text after `bytes`, written out here as the box must show it: each value in
// decimal, each followed by a comma.
QString bufferText(const Bytes& bytes) {
    QString text;
    for (const std::uint8_t b : bytes) text += QString::number(b) + ",";
    return text;
}

// Cuts `bytes` into `pieces` nearly equal runs, in order.
std::vector<Bytes> cut(const Bytes& bytes, std::size_t pieces) {
    std::vector<Bytes> runs;
    std::size_t begin = 0;
    for (std::size_t n = 0; n < pieces; ++n) {
        // Computing each end from the total keeps the runs within one byte of each other and makes
        // the last end at the size: 80 bytes in 3 pieces end at 26, 53 and 80.
        const std::size_t end = bytes.size() * (n + 1) / pieces;
        runs.emplace_back(bytes.begin() + std::ptrdiff_t(begin), bytes.begin() + std::ptrdiff_t(end));
        begin = end;
    }
    return runs;
}

struct Seen {
    std::vector<std::vector<QString>> rows; // every cell, after the last piece
    std::vector<control::LinkState> states; // every change of the link state
    std::vector<QString> buffers;           // the box after each piece
    int rowsApplied = 0;
};

// Connect, read, and `bytes` from the meter in `pieces` deliveries.
Seen receiveInPieces(const Bytes& bytes, std::size_t pieces) {
    // Declared before the rig, so it outlives the controller whose signals write into it.
    Seen seen;
    Rig rig;
    // Connected before the first click, so that the change to Linked is recorded too.
    QObject::connect(rig.controller.get(), &control::Controller::linkStateChanged, rig.controller.get(),
                     [&](control::LinkState state) { seen.states.push_back(state); });
    QObject::connect(rig.controller.get(), &control::Controller::rowsApplied, rig.controller.get(),
                     [&] { ++seen.rowsApplied; });
    rig.connectLink();
    rig.read();
    for (const Bytes& piece : cut(bytes, pieces)) {
        rig.receive(piece);
        seen.buffers.push_back(rig.buffer());
    }
    for (int row = 0; row < rig.w.registerList->rowCount(); ++row) {
        std::vector<QString> cells;
        for (int column = 0; column < 5; ++column) cells.push_back(rig.w.registerList->cellText(row, column));
        seen.rows.push_back(cells);
    }
    return seen;
}

// One delivery of all 80 bytes sets the expected result; the same bytes in 3, 75 and 80 pieces
// must then give the same rows, states and final buffer.
TEST(Receiving, ARepliesPiecesMakeNoDifference) {
    Bytes bytes = replyFor(1, kSampleRegisters);
    const Bytes extra{0, 255, 7, 1, 3}; // the start of another reply behind it
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    const Seen whole = receiveInPieces(bytes, 1);
    ASSERT_EQ(whole.rowsApplied, 1);
    ASSERT_EQ(whole.rows.size(), 12u);
    EXPECT_EQ(whole.rows[3][1], "12.34V");
    EXPECT_EQ(whole.buffers.back(), bufferText(extra)); // the five values behind the 75th, each with ","
    using control::LinkState;
    // Connect, read and first byte give one change each; the later bytes must not signal Linked
    // again.
    EXPECT_EQ(whole.states,
              (std::vector<LinkState>{LinkState::Linked, LinkState::Waiting, LinkState::Linked}));

    for (const std::size_t pieces : {std::size_t(3), std::size_t(75), bytes.size()}) {
        SCOPED_TRACE(pieces);
        const Seen seen = receiveInPieces(bytes, pieces);
        EXPECT_EQ(seen.rows, whole.rows);
        EXPECT_EQ(seen.states, whole.states);
        EXPECT_EQ(seen.rowsApplied, 1);
        EXPECT_EQ(seen.buffers.back(), whole.buffers.back());
        // Between pieces the box shows what has come so far, or what came behind the 75th byte.
        std::size_t received = 0;
        for (std::size_t n = 0; n < seen.buffers.size(); ++n) {
            received += cut(bytes, pieces)[n].size();
            // The 75th byte empties the box. With 3 pieces, received is 26, 53 and 80, so the box
            // holds 26, 53 and then 5 values.
            const std::size_t kept = received < 75 ? received : received - 75;
            const Bytes inBox(bytes.begin() + std::ptrdiff_t(received - kept),
                              bytes.begin() + std::ptrdiff_t(received));
            EXPECT_EQ(seen.buffers[n], bufferText(inBox)) << "after piece " << n;
        }
    }
}

TEST(Receiving, ADisconnectWhileTheRowsAreShownDropsTheRestOfTheBatch) {
    Rig rig;
    rig.connectLink();
    rig.read();
    // The link is open at this point, so the click disconnects, from inside the handling of the
    // batch that still has three bytes to go.
    QObject::connect(rig.controller.get(), &control::Controller::rowsApplied, rig.controller.get(),
                     [&] { rig.connectLink(); });
    Bytes bytes = replyFor(1, kSampleRegisters);
    bytes.insert(bytes.end(), {1, 3, 70});
    rig.receive(bytes);
    EXPECT_EQ(rig.w.registerList->cellText(3, 0), "01234");
    EXPECT_EQ(rig.buffer(), "") << "bytes behind the close were kept";
    EXPECT_EQ(rig.colour(), window::colour::kGrey);
}

// The controller appends to whatever text the box holds instead of keeping its own copy, so the
// two values set here count as received text.
TEST(Receiving, ATextWrittenIntoTheBoxIsTheBuffer) {
    Rig rig;
    rig.connectLink();
    rig.read();
    rig.w.rxBufferBox->setText("1,3,");
    rig.receive({70});
    EXPECT_EQ(rig.buffer(), "1,3,70,");
}

TEST(RefreshPeriod, FromTheIntervalText) {
    struct Case {
        const char* text;
        std::int32_t periodMs;
    };
    // The leading number is taken as seconds and cut to whole milliseconds, so 0.0015 gives 1 and
    // 0.0009 gives 0. Text without a number and values far out of range give 0. 4294968000 -
    // 4294967296 = 704 shows the wrap to 32 bits.
    const Case cases[] = {
        {"3", 3000},
        {"2.5", 2500},
        {"0.0015", 1},
        {"5s", 5000},
        {"1e1", 10000},
        {"３", 3000},
        {"-1", -1000},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"1e300", 0},
        {"1e999", 0},
        {"-1e999", 0},
        {"0.0009", 0},
        {"4294968", 704},         // 4294968000 ms keeps its low 32 bits
        {"2147484", -2147483296}, // low 32 bits read as a negative number: stopped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(control::refreshPeriodMs(c.text), c.periodMs);
    }
}

TEST(Refresh, CheckBoxArmsFromTheIntervalAndTicksRead) {
    Rig rig;
    rig.click(rig.w.autoReadBox); // checked while the link is closed: the timer runs all the same
    EXPECT_EQ(rig.refreshTimer.period(), 3000);
    rig.refreshTimer.fire();
    EXPECT_EQ(rig.colour(), kRed); // grey or black to red, nothing sent
    EXPECT_EQ(rig.port.sendCalls(), 0);
    rig.click(rig.w.autoReadBox);
    EXPECT_EQ(rig.refreshTimer.period(), 0);
}

TEST(Refresh, TypingRestartsOnlyWhenThePeriodChanges) {
    Rig rig;
    rig.click(rig.w.autoReadBox);
    rig.w.intervalBox->clear(); // empty: stopped, the box stays checked
    EXPECT_FALSE(rig.refreshTimer.isCounting());
    EXPECT_TRUE(rig.w.autoReadBox->isChecked());
    // Taken while stopped: "1" and then "10" are different periods, so two starts must follow.
    const int starts = rig.refreshTimer.starts();
    QTest::keyClick(rig.w.intervalBox, Qt::Key_1);
    EXPECT_EQ(rig.refreshTimer.period(), 1000);
    QTest::keyClick(rig.w.intervalBox, Qt::Key_0);
    EXPECT_EQ(rig.refreshTimer.period(), 10000);
    EXPECT_EQ(rig.refreshTimer.starts(), starts + 2);

    rig.w.intervalBox->setText("3");
    // Read after setText, which has already changed the period from 10000 to 3000 ms.
    const int before = rig.refreshTimer.starts();
    QTest::keyClicks(rig.w.intervalBox, ".0"); // 3 -> 3. -> 3.0: still 3000 ms, never restarted
    EXPECT_EQ(rig.refreshTimer.period(), 3000);
    EXPECT_EQ(rig.refreshTimer.starts(), before);
}

TEST(Refresh, UncheckedBoxIgnoresTyping) {
    Rig rig;
    QTest::keyClick(rig.w.intervalBox, Qt::Key_5);
    EXPECT_EQ(rig.refreshTimer.period(), 0);
}

// The first tick sends and turns the link red; with no byte to release it, the other two send
// nothing.
TEST(Refresh, SilentMeterKeepsEveryTickQuiet) {
    Rig rig;
    rig.connectLink();
    rig.click(rig.w.autoReadBox);
    for (int tick = 0; tick < 3; ++tick) rig.refreshTimer.fire();
    EXPECT_EQ(rig.port.sent().size(), 1u);
    EXPECT_EQ(rig.colour(), kRed);
}

} // namespace
} // namespace kvnt::testing
