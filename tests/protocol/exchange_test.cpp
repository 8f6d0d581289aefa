#include "protocol/exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/protocol/support.h"

namespace kvnt::protocol {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::exceptionReply;
using testing::replyFor;
using testing::reseal;

const TimePoint kStart = TimePoint{} + 10s;

// Bytes on the line at a time, in microseconds after the first request went out.
struct Arrival {
    long atUs;
    Bytes bytes;
};

// One byte per arrival, `perByteUs` apart: a reply paced the way a 9600 baud line delivers it.
std::vector<Arrival> paced(const Bytes& bytes, long startUs, long perByteUs = 1042) {
    std::vector<Arrival> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) out.push_back({startUs + long(i) * perByteUs, {bytes[i]}});
    return out;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Driven {
    ExchangeResult result;
    std::vector<long> sentUs;        // when each attempt went out
    std::vector<std::string> frames; // "TX", "RX reply", "RX late", ... in order
};

std::string kindName(FrameKind kind) {
    switch (kind) {
    case FrameKind::Request:
    case FrameKind::Command:
        return "TX";
    case FrameKind::Reply:
        return "RX reply";
    case FrameKind::Exception:
        return "RX exception";
    case FrameKind::Damaged:
        return "RX damaged";
    case FrameKind::Echo:
        return "RX echo";
    case FrameKind::OtherStation:
        return "RX other";
    case FrameKind::Late:
        return "RX late";
    case FrameKind::Stray:
        return "RX stray";
    }
    return "?";
}

long usSince(TimePoint t) {
    return long(std::chrono::duration_cast<std::chrono::microseconds>(t - kStart).count());
}

// A meter's answer to a request that went out at `sentUs`: more arrivals, or none.
using Answer = std::function<std::vector<Arrival>(long sentUs)>;

// A blocking driver in miniature: what the command line does with a descriptor, on a made-up clock.
Driven drive(LineEngine& engine, const Bytes& request, std::vector<Arrival> arrivals, long startUs = 0,
             const Answer& answer = {}) {
    Driven run;
    engine.setFrameObserver([&run](const FrameEvent& f) { run.frames.push_back(kindName(f.kind)); });
    std::size_t next = 0;
    TimePoint now = kStart + std::chrono::microseconds(startUs);
    // Bytes that came before the request are there when it starts.
    while (next < arrivals.size() && kStart + std::chrono::microseconds(arrivals[next].atUs) <= now) {
        engine.received(arrivals[next].bytes, kStart + std::chrono::microseconds(arrivals[next].atUs));
        ++next;
    }
    engine.start(request, now);
    for (int guard = 0; guard < 100000; ++guard) {
        const LineEngine::Step step = engine.step(now);
        if (step.kind == LineEngine::Step::Kind::Done) break;
        if (step.kind == LineEngine::Step::Kind::Send) {
            run.sentUs.push_back(usSince(now));
            engine.sent(now);
            if (answer) {
                const std::vector<Arrival> more = answer(usSince(now));
                arrivals.insert(arrivals.end(), more.begin(), more.end());
                std::stable_sort(arrivals.begin() + long(next), arrivals.end(),
                                 [](const Arrival& a, const Arrival& b) { return a.atUs < b.atUs; });
            }
            continue;
        }
        const TimePoint arrival = next < arrivals.size()
                                      ? kStart + std::chrono::microseconds(arrivals[next].atUs)
                                      : TimePoint::max();
        if (arrival <= step.until) {
            now = std::max(now, arrival);
            engine.received(arrivals[next].bytes, now);
            ++next;
        } else {
            now = step.until;
        }
    }
    run.result = engine.result();
    engine.setFrameObserver({}); // it captured this run
    return run;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytesOf(const RequestFrame& frame) {
    return Bytes(frame.begin(), frame.end());
}

// A reply whose register 34 tells which request it answers, as a stamping meter does.
Bytes stampedReply(std::uint8_t address, std::uint16_t stamp) {
    std::vector<std::uint16_t> registers(35, 0);
    registers[3] = 1234;
    registers[34] = stamp;
    return replyFor(address, registers);
}

std::uint16_t stampOf(const Bytes& reply) {
    return static_cast<std::uint16_t>(reply[3 + 2 * 34] << 8 | reply[4 + 2 * 34]);
}

const Bytes kRead = bytesOf(readRequest(1));
const Bytes kWrite = bytesOf(writeRequest(1, 5, 1200));

TEST(LineEngine, ExpectsTheAnswersLengthFromTheRequest) {
    EXPECT_EQ(expectedReplyLength(kRead), 75u);
    EXPECT_EQ(expectedReplyLength(bytesOf(readRequest(1, 2, 2))), 9u);
    EXPECT_EQ(expectedReplyLength(kWrite), 8u);
    EXPECT_EQ(expectedReplyLength(Bytes{'Q', 'R', 'M', 'Z'}), 0u);
    Bytes damaged = kRead;
    damaged[7] ^= 1; // no intact request: nobody answers it
    EXPECT_EQ(expectedReplyLength(damaged), 0u);
    // 3.5 characters of 10 bits at 9600 baud: 3.6458 ms.
    EXPECT_NEAR(double(frameGap(9600).count()), 3'645'833.0, 5.0);
    EXPECT_EQ(frameGap(115200), 2ms);
}

TEST(LineEngine, JudgesEachStreamOfBytes) {
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    Bytes wrongFunction = good;
    wrongFunction[1] = 0x04;
    reseal(wrongFunction);
    // A whole frame with a good CRC but a byte count two short: it ends by silence, not by its length.
    Bytes shortCount{1, 0x03, 68};
    shortCount.resize(3 + 68 + 2);
    reseal(shortCount);
    const Bytes cut(good.begin(), good.begin() + 40);
    const Bytes otherStation = replyFor(2, testing::kSampleRegisters);

    struct Case {
        const char* name;
        Bytes request;
        std::vector<Arrival> arrivals;
        Outcome outcome;
        ReplyFault fault;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"good read in one piece",
         kRead,
         {{5000, good}},
         Outcome::Reply,
         ReplyFault::None,
         {"TX", "RX reply"}},
        {"good read, a byte at a time",
         kRead,
         paced(good, 5000),
         Outcome::Reply,
         ReplyFault::None,
         {"TX", "RX reply"}},
        {"good read in three pieces",
         kRead,
         {{5000, Bytes(good.begin(), good.begin() + 3)},
          {6000, Bytes(good.begin() + 3, good.begin() + 60)},
          {7000, Bytes(good.begin() + 60, good.end())}},
         Outcome::Reply,
         ReplyFault::None,
         {"TX", "RX reply"}},
        {"write echoed", kWrite, {{5000, kWrite}}, Outcome::Reply, ReplyFault::None, {"TX", "RX reply"}},
        {"exception",
         kRead,
         {{5000, exceptionReply(1, 0x03, 0x02)}},
         Outcome::Exception,
         ReplyFault::Exception,
         {"TX", "RX exception"}},
        {"bad CRC", kRead, {{5000, badCrc}}, Outcome::Damaged, ReplyFault::BadCrc, {"TX", "RX damaged"}},
        // 04 is not what was asked: the frame has no known length and ends by silence.
        {"other function",
         kRead,
         {{5000, wrongFunction}},
         Outcome::Damaged,
         ReplyFault::OtherFunction,
         {"TX", "RX damaged"}},
        {"byte count two short",
         kRead,
         {{5000, shortCount}},
         Outcome::Damaged,
         ReplyFault::BadByteCount,
         {"TX", "RX damaged"}},
        {"cut short", kRead, {{5000, cut}}, Outcome::Damaged, ReplyFault::Truncated, {"TX", "RX damaged"}},
        {"write answered with another value",
         kWrite,
         {{5000, bytesOf(writeRequest(1, 5, 1201))}},
         Outcome::Damaged,
         ReplyFault::BadEcho,
         {"TX", "RX damaged"}},
        {"another address only",
         kRead,
         {{5000, otherStation}},
         Outcome::NoAnswer,
         ReplyFault::None,
         {"TX", "RX other"}},
        {"another address's reply glued to ours",
         kRead,
         {{5000, otherStation}, {5100, good}},
         Outcome::Reply,
         ReplyFault::None,
         {"TX", "RX other", "RX reply"}},
        {"another address's reply, silence, then ours",
         kRead,
         paced(otherStation, 5000) + paced(good, 100000),
         Outcome::Reply,
         ReplyFault::None,
         {"TX", "RX other", "RX reply"}},
        {"nothing", kRead, {}, Outcome::NoAnswer, ReplyFault::None, {"TX"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine;
        Driven run = drive(engine, c.request, c.arrivals);
        EXPECT_EQ(run.result.attempts, 1);
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.frames, c.frames);
        EXPECT_EQ(run.result.fault, c.fault);
        if (c.outcome == Outcome::Reply) {
            EXPECT_EQ(run.result.reply, c.request == kWrite ? kWrite : good);
        }
        // The checked registers of a read, and nothing for anything else.
        std::vector<std::uint16_t> registers;
        if (c.outcome == Outcome::Reply && c.request == kRead) {
            registers = testing::kSampleRegisters;
            registers.resize(35); // the rest of the reply is zeros
        }
        EXPECT_EQ(run.result.registers, registers);
    }
}

TEST(LineEngine, HandsOutTheRegistersAskedForInTheirOrder) {
    // Registers 2 and 3 of a meter: 0x0203 and 1234, at indexes 0 and 1.
    const Bytes request = bytesOf(readRequest(1, 2, 2));
    LineEngine engine;
    Bytes reply{0x01, 0x03, 0x04, 0x02, 0x03, 0x04, 0xD2, 0, 0};
    reseal(reply);
    const Driven run = drive(engine, request, {{5000, reply}});
    ASSERT_EQ(run.result.outcome, Outcome::Reply);
    EXPECT_EQ(run.result.registers, (std::vector<std::uint16_t>{0x0203, 1234}));
}

TEST(LineEngine, CountsWhatTheLineDid) {
    LineEngine engine({.timeout = 100ms, .retries = 2});
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    Bytes bad = good;
    bad[10] ^= 0xFF;
    // Attempt 1 damaged, attempt 2 unanswered, attempt 3 good.
    Driven run = drive(engine, kRead, {{5000, bad}, {250000, good}});
    ASSERT_EQ(run.result.outcome, Outcome::Reply);
    EXPECT_EQ(run.result.attempts, 3);
    const LineCounters& c = engine.counters();
    EXPECT_EQ(c.requests, 3);
    EXPECT_EQ(c.replies, 1);
    EXPECT_EQ(c.retries, 2);
    EXPECT_EQ(c.noAnswers, 1);
    EXPECT_EQ(c.damagedBy(ReplyFault::BadCrc), 1);
    EXPECT_EQ(c.damagedTotal(), 1);
    EXPECT_GT(c.meanResponse(), 0ns);
    EXPECT_EQ(c.maxResponse, c.lastResponse);

    // An exception is an answer: not retried.
    LineEngine refusing({.retries = 2});
    run = drive(refusing, kRead, {{5000, exceptionReply(1, 0x03, 0x02)}});
    EXPECT_EQ(run.result.attempts, 1);
    EXPECT_EQ(run.result.exceptionCode, 0x02);
    EXPECT_EQ(refusing.counters().exceptions, 1);
    EXPECT_EQ(exceptionName(0x02), "illegal data address");
}

// A poll of several meters keeps each meter's share: the difference of two looks around its exchange.
TEST(LineCounters, OneExchangesShareIsTheDifferenceOfTwoLooks) {
    LineEngine engine({.timeout = 100ms, .retries = 2});
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    Bytes bad = good;
    bad[10] ^= 0xFF;
    ASSERT_EQ(drive(engine, kRead, {{5000, bad}, {250000, good}}).result.outcome, Outcome::Reply);
    const LineCounters first = engine.counters();
    // A silent meter: three attempts, none answered.
    ASSERT_EQ(drive(engine, kRead, {}, 1000000).result.outcome, Outcome::NoAnswer);
    const LineCounters silent = countsSince(engine.counters(), first);
    EXPECT_EQ(silent.requests, 3);
    EXPECT_EQ(silent.noAnswers, 3);
    EXPECT_EQ(silent.retries, 2);
    EXPECT_EQ(silent.replies, 0);
    EXPECT_EQ(silent.damagedTotal(), 0);
    EXPECT_EQ(silent.maxResponse, 0ns) << "no answer, no response time";

    LineCounters summed = first;
    addCounters(summed, silent);
    EXPECT_EQ(summed.requests, engine.counters().requests);
    EXPECT_EQ(summed.noAnswers, engine.counters().noAnswers);
    EXPECT_EQ(summed.damagedBy(ReplyFault::BadCrc), 1);
    EXPECT_EQ(summed.lastResponse, first.lastResponse);
}

TEST(LineEngine, DropsStrayBytesAndWaitsForQuietBeforeTheRequest) {
    LineEngine engine;
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    // Noise until 3 ms after the start: the request waits 3.5 characters after it.
    Driven run = drive(engine, kRead, {{0, {0xAA, 0x55}}, {3000, {0x11}}, {20000, good}});
    ASSERT_EQ(run.sentUs.size(), 1u);
    EXPECT_GE(run.sentUs[0], 3000 + 3645);
    EXPECT_EQ(run.frames, (std::vector<std::string>{"RX stray", "TX", "RX reply"}));
    EXPECT_EQ(run.result.outcome, Outcome::Reply);
    EXPECT_EQ(engine.counters().strayFrames, 1);

    // Bytes glued after a whole reply are not part of it.
    LineEngine glued;
    Bytes withTail = good;
    withTail.push_back(0x00);
    run = drive(glued, kRead, {{5000, withTail}});
    EXPECT_EQ(run.result.outcome, Outcome::Reply);
    glued.expire(kStart + 1s);
    EXPECT_EQ(glued.counters().strayFrames, 1);
}

TEST(LineEngine, NeverTakesALateReplyForTheNextRequestsAnswer) {
    // The meter stamps each answer with its request's number; answers to request 1 come 150 ms late.
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        long lateUs;
    };
    const Case cases[] = {
        {"150 ms late, 100 ms timeout", 100ms, 150000},
        {"190 ms late, 100 ms timeout", 100ms, 190000},
        {"700 ms late, 500 ms timeout", 500ms, 700000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine({.timeout = c.timeout, .retries = 1});
        std::vector<Arrival> arrivals = paced(stampedReply(1, 1), c.lateUs);
        Driven first = drive(engine, kRead, arrivals);
        ASSERT_EQ(first.sentUs.size(), 2u);
        // The retry goes out only after the late answer has come and gone.
        EXPECT_GT(first.sentUs[1], c.lateUs + 75 * 1042);
        EXPECT_EQ(first.result.outcome, Outcome::NoAnswer);
        EXPECT_EQ(engine.counters().lateReplies, 1);
        EXPECT_NE(std::find(first.frames.begin(), first.frames.end(), "RX late"), first.frames.end());

        // The next request's answer is its own: the meter answers each request at once now, and the
        // reply taken carries the number of the last request sent.
        const long nextUs = first.sentUs[1] + 2 * long(c.timeout.count()) * 1000 + 10000;
        std::uint16_t number = 3;
        Driven second = drive(engine, kRead, {}, nextUs,
                              [&](long sentUs) { return paced(stampedReply(1, number++), sentUs + 5000); });
        ASSERT_EQ(second.result.outcome, Outcome::Reply);
        EXPECT_EQ(stampOf(second.result.reply), 2 + second.sentUs.size());
    }
}

// The meter answers request 1 later than the quiet time after its timeout, and drops request 2, the
// next exchange's: the late answer arrives while request 2 waits, and no second answer follows it.
// It may be request 2's own, or request 1's: it is never taken as the answer to request 2.
TEST(LineEngine, AnAnswerThatMayBeAnEarlierExchangesIsNeverTaken) {
    struct Case {
        const char* name;
        long lateUs; // request 1's answer, after it went out
        long gapUs;  // between the first exchange's end and the next
    };
    const Case cases[] = {
        {"1200 ms late, next exchange at once", 1200000, 0},
        {"1200 ms late, next exchange 200 ms on", 1200000, 200000},
        {"900 ms late, next exchange 100 ms on", 900000, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine({.timeout = 500ms, .retries = 0});
        Driven first = drive(engine, kRead, {});
        ASSERT_EQ(first.result.outcome, Outcome::NoAnswer);
        std::uint16_t number = 2;
        const long nextUs = 500000 + c.gapUs;
        Driven second = drive(engine, kRead, paced(stampedReply(1, 1), c.lateUs), nextUs, [&](long sentUs) {
            const std::uint16_t n = number++;
            return n == 2 ? std::vector<Arrival>{} : paced(stampedReply(1, n), sentUs + 5000);
        });
        if (second.result.outcome == Outcome::Reply) {
            EXPECT_EQ(stampOf(second.result.reply), 1 + second.sentUs.size());
        }
        EXPECT_EQ(engine.counters().lateReplies, 1);
    }
}

TEST(LineEngine, AScanAsksTheNextAddressAtOnceAndIsNotFooledByALateAnswer) {
    LineEngine engine({.timeout = 100ms, .retries = 0, .quietAfterNoAnswer = false});
    const Driven silent = drive(engine, kRead, {});
    ASSERT_EQ(silent.result.outcome, Outcome::NoAnswer);
    // Address 2 is asked as soon as address 1's wait is over; address 1's answer then comes late.
    const long nextUs = 100000;
    const Driven next =
        drive(engine, bytesOf(readRequest(2)),
              paced(stampedReply(1, 1), nextUs + 2000) + paced(stampedReply(2, 2), nextUs + 90000), nextUs);
    ASSERT_EQ(next.sentUs.size(), 1u);
    EXPECT_LT(next.sentUs[0], nextUs + 5000);
    ASSERT_EQ(next.result.outcome, Outcome::Reply);
    EXPECT_EQ(next.result.reply.at(0), 2);
    EXPECT_EQ(stampOf(next.result.reply), 2);
}

TEST(LineEngine, LearnsTheMeterTurnaroundWithinTheBound) {
    LineEngine engine({.timeout = 500ms, .learnTimeout = true, .retries = 1});
    EXPECT_EQ(engine.attemptTimeout(), 500ms);
    long t = 0;
    for (int n = 0; n < 3; ++n) {
        Driven run = drive(engine, kRead, {{t + 4000, replyFor(1, {})}}, t);
        ASSERT_EQ(run.result.outcome, Outcome::Reply);
        t += 100000;
    }
    EXPECT_EQ(engine.attemptTimeout(), 20ms); // 4 x 4 ms is under the floor
    const Driven learned = drive(engine, kRead, {{t + 4000, replyFor(1, {})}}, t);
    EXPECT_EQ(learned.result.longestWait, 20ms);
    t += 100000;

    // A dropped request costs about the learned wait, and the retry waits the whole bound.
    Driven dropped = drive(engine, kRead, {{t + 20000 + 20000 + 4000 + 8000, replyFor(1, {})}}, t);
    ASSERT_EQ(dropped.sentUs.size(), 2u);
    EXPECT_LT(dropped.sentUs[1] - dropped.sentUs[0], 50000);
    EXPECT_EQ(dropped.result.outcome, Outcome::Reply);
    EXPECT_EQ(dropped.result.longestWait, 500ms);

    // A slow meter: the bound still holds.
    LineEngine slow({.timeout = 500ms, .learnTimeout = true});
    t = 0;
    for (int n = 0; n < 4; ++n) {
        ASSERT_EQ(drive(slow, kRead, {{t + 300000, replyFor(1, {})}}, t).result.outcome, Outcome::Reply);
        t += 1000000;
    }
    EXPECT_EQ(slow.attemptTimeout(), 500ms);
}

// The meter's turnaround jumps from 4 to 300 ms: the learned 20 ms wait gives up on request 1, and its
// answer arrives inside the retry's window. The retry's own answer follows; that one is taken.
TEST(LineEngine, AnAnswerAfterAnUnansweredAttemptWaitsForASecondOne) {
    struct Case {
        const char* name;
        bool secondAnswer; // the meter answers the retry too
        std::uint16_t stamp;
    };
    const Case cases[] = {
        {"both answered: the second is the retry's own", true, 2},
        {"only the late one: taken once the line stays quiet", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine({.timeout = 500ms, .learnTimeout = true, .retries = 2});
        long t = 0;
        for (int n = 0; n < 3; ++n) {
            ASSERT_EQ(drive(engine, kRead, paced(stampedReply(1, 0), t + 4000), t).result.outcome,
                      Outcome::Reply);
            t += 200000;
        }
        ASSERT_EQ(engine.attemptTimeout(), 20ms);
        const long firstEndUs = t + 300000 + 75 * 1042;
        std::vector<Arrival> arrivals = paced(stampedReply(1, 1), t + 300000);
        if (c.secondAnswer) arrivals = arrivals + paced(stampedReply(1, 2), firstEndUs);
        Driven jumped = drive(engine, kRead, arrivals, t);
        ASSERT_EQ(jumped.sentUs.size(), 2u);
        EXPECT_LT(jumped.sentUs[1], t + 300000) << "the retry went out before the late answer came";
        ASSERT_EQ(jumped.result.outcome, Outcome::Reply);
        EXPECT_EQ(stampOf(jumped.result.reply), c.stamp);
        EXPECT_EQ(engine.counters().lateReplies, c.secondAnswer ? 1 : 0);
        EXPECT_EQ(std::count(jumped.frames.begin(), jumped.frames.end(), "RX late"), c.secondAnswer ? 1 : 0);
        EXPECT_EQ(engine.counters().replies, 4);
    }
}

TEST(LineEngine, WatchesALineThatSomebodyElseDrives) {
    LineEngine engine;
    std::vector<Outcome> outcomes;
    std::vector<std::string> frames;
    engine.setResultObserver([&](const ExchangeResult& r) { outcomes.push_back(r.outcome); });
    engine.setFrameObserver([&](const FrameEvent& f) { frames.push_back(kindName(f.kind)); });
    const Bytes good = replyFor(1, testing::kSampleRegisters);

    engine.observeSent(kRead, kStart);
    EXPECT_EQ(engine.nextDeadline(), kStart + 500ms);
    engine.received(Bytes(good.begin(), good.begin() + 30), kStart + 10ms);
    engine.received(Bytes(good.begin() + 30, good.end()), kStart + 11ms);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Reply}));

    // Unanswered: expire() at the deadline ends it; nothing is retried.
    engine.observeSent(kRead, kStart + 1s);
    engine.expire(engine.nextDeadline());
    EXPECT_EQ(outcomes.back(), Outcome::NoAnswer);
    EXPECT_EQ(engine.counters().requests, 2);

    // The mode-switch text expects no answer; what comes after it is stray.
    engine.observeSent(Bytes{'Q', 'R', 'M', 'Z'}, kStart + 3s);
    EXPECT_EQ(outcomes.back(), Outcome::Sent);
    engine.received(Bytes{0x01, 0x02}, kStart + 3100ms);
    engine.expire(engine.nextDeadline());
    EXPECT_EQ(frames.back(), "RX stray");
    EXPECT_EQ(engine.counters().requests, 2);

    // Cut short and then asked again: the first ends damaged.
    engine.observeSent(kRead, kStart + 4s);
    engine.received(Bytes(good.begin(), good.begin() + 10), kStart + 4010ms);
    engine.observeSent(kRead, kStart + 4011ms);
    EXPECT_EQ(engine.counters().damagedBy(ReplyFault::Truncated), 1);
}

TEST(LineEngine, BytesHeldInTheDriverAreNoSilence) {
    // A watcher whose port left the reply in the driver for 70 ms after its first byte: an answer of
    // known length is complete at its length, however its bytes were spread when they were read.
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    for (const auto arrival : {LineEngine::Arrival::HeldBack, LineEngine::Arrival::AsRead}) {
        LineEngine engine;
        std::vector<Outcome> outcomes;
        engine.setResultObserver([&](const ExchangeResult& r) { outcomes.push_back(r.outcome); });
        engine.observeSent(kRead, kStart);
        engine.received(Bytes(good.begin(), good.begin() + 1), kStart + 5ms);
        engine.received(Bytes(good.begin() + 1, good.end()), kStart + 75ms, arrival);
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back(), Outcome::Reply);
    }
    // Looked at once the reply gap had passed with nothing more: cut short.
    LineEngine engine;
    engine.observeSent(kRead, kStart);
    engine.received(Bytes(good.begin(), good.begin() + 1), kStart + 5ms);
    EXPECT_EQ(engine.nextDeadline(), kStart + 5ms + kDefaultFrameGap);
    engine.expire(engine.nextDeadline());
    EXPECT_EQ(engine.counters().damagedBy(ReplyFault::Truncated), 1);
}

// In packets, as a USB adapter delivers a reply: `size` bytes every `everyUs`, the first at `startUs`.
std::vector<Arrival> inPackets(const Bytes& bytes, long startUs, long everyUs, std::size_t size = 62) {
    std::vector<Arrival> out;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        const std::size_t end = std::min(bytes.size(), at + size);
        out.push_back({startUs + long(at / size) * everyUs,
                       Bytes(bytes.begin() + long(at), bytes.begin() + long(end))});
    }
    return out;
}

TEST(LineEngine, CompletesAReplyByItsLengthAcrossPauses) {
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    const Bytes otherStation = replyFor(2, testing::kSampleRegisters);
    const Bytes stranger{0x07, 0x10, 0x00, 0x01}; // no answer to a read: its length is unknown
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"62-byte packets every 1 ms", inPackets(good, 5000, 1000), {"TX", "RX reply"}},
        {"62-byte packets every 5 ms", inPackets(good, 5000, 5000), {"TX", "RX reply"}},
        {"62-byte packets every 16 ms", inPackets(good, 5000, 16000), {"TX", "RX reply"}},
        {"10-byte packets every 16 ms", inPackets(good, 5000, 16000, 10), {"TX", "RX reply"}},
        {"a 45 ms pause after the first byte",
         {{5000, Bytes(good.begin(), good.begin() + 1)}, {50000, Bytes(good.begin() + 1, good.end())}},
         {"TX", "RX reply"}},
        {"another station's frame before our packets",
         inPackets(otherStation, 5000, 16000) + inPackets(good, 40000, 16000),
         {"TX", "RX other", "RX reply"}},
        {"a frame of unknown length between a silence and our packets",
         std::vector<Arrival>{{5000, stranger}} + inPackets(good, 30000, 16000),
         {"TX", "RX other", "RX reply"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine;
        Driven run = drive(engine, kRead, c.arrivals);
        EXPECT_EQ(run.result.outcome, Outcome::Reply);
        EXPECT_EQ(run.result.reply, good);
        EXPECT_EQ(run.frames, c.frames);
    }
}

TEST(LineEngine, NeverSendsIntoAReplyStillComing) {
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    // The first 30 bytes, then the rest 70 ms later: past the reply gap, so the first attempt is cut
    // short. The retry waits for the rest and for the quiet after it.
    struct Case {
        const char* name;
        std::chrono::milliseconds frameGap;
        Outcome outcome;
        int attempts;
    };
    const Case cases[] = {
        {"default gap: cut, retried after the rest", 0ms, Outcome::Reply, 2},
        {"a 100 ms gap set: one reply, complete", 100ms, Outcome::Reply, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine({.retries = 1, .frameGap = c.frameGap});
        const long restUs = 5000 + 70000;
        std::vector<Arrival> arrivals{{5000, Bytes(good.begin(), good.begin() + 30)},
                                      {restUs, Bytes(good.begin() + 30, good.end())}};
        arrivals = arrivals + inPackets(good, 300000, 16000);
        Driven run = drive(engine, kRead, arrivals);
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.result.attempts, c.attempts);
        ASSERT_EQ(run.sentUs.size(), std::size_t(c.attempts));
        if (c.attempts == 2) {
            // The 45 bytes still missing take 47 ms at 9600 baud; the retry waits for the reply gap and
            // that long after the last byte it saw.
            EXPECT_GE(run.sentUs[1], restUs + 50000 + 45 * 1041);
            EXPECT_EQ(engine.counters().damagedBy(ReplyFault::Truncated), 1);
            EXPECT_EQ(run.result.reply, good);
        }
    }
}

// An adapter that hears itself: each request comes back before the meter's answer.
TEST(LineEngine, SkipsTheRequestsEcho) {
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    const Bytes exception = exceptionReply(1, 0x03, 0x02);
    Bytes damagedEcho = kRead;
    damagedEcho[3] ^= 0x10;
    const Bytes otherStation = replyFor(2, testing::kSampleRegisters);
    struct Case {
        const char* name;
        EchoMode mode;
        Bytes request;
        std::vector<Arrival> arrivals;
        Outcome outcome;
        long echoes;
    };
    const Case cases[] = {
        {"on: read", EchoMode::On, kRead, {{1000, kRead}, {9000, good}}, Outcome::Reply, 1},
        {"on: read glued to its echo", EchoMode::On, kRead, {{1000, joined(kRead, good)}}, Outcome::Reply, 1},
        {"on: write, echo then the meter's echo",
         EchoMode::On,
         kWrite,
         {{1000, kWrite}, {9000, kWrite}},
         Outcome::Reply,
         1},
        {"on: write, echo and nothing more", EchoMode::On, kWrite, {{1000, kWrite}}, Outcome::NoAnswer, 1},
        {"on: exception", EchoMode::On, kRead, {{1000, kRead}, {9000, exception}}, Outcome::Exception, 1},
        {"on: no reply", EchoMode::On, kRead, {{1000, kRead}}, Outcome::NoAnswer, 1},
        {"on: damaged echo", EchoMode::On, kRead, {{1000, damagedEcho}, {9000, good}}, Outcome::Damaged, 0},
        {"on: echo, another address, ours",
         EchoMode::On,
         kRead,
         {{1000, kRead}, {9000, otherStation}, {9100, good}},
         Outcome::Reply,
         1},
        {"on: a line without echo still works for a read",
         EchoMode::On,
         kRead,
         {{9000, good}},
         Outcome::Reply,
         0},
        {"off: read with echo fails",
         EchoMode::Off,
         kRead,
         {{1000, kRead}, {9000, good}},
         Outcome::Damaged,
         0},
        {"off: write, the echo is taken for the answer",
         EchoMode::Off,
         kWrite,
         {{1000, kWrite}},
         Outcome::Reply,
         0},
        {"auto: read with echo", EchoMode::Auto, kRead, {{1000, kRead}, {9000, good}}, Outcome::Reply, 1},
        {"auto: read without echo", EchoMode::Auto, kRead, {{9000, good}}, Outcome::Reply, 0},
        {"auto: exception without echo", EchoMode::Auto, kRead, {{9000, exception}}, Outcome::Exception, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEngine engine({.timeout = 100ms, .echo = c.mode});
        const Driven run = drive(engine, c.request, c.arrivals);
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(engine.counters().echoes, c.echoes);
    }
}

TEST(LineEngine, LearnsAnEchoingLineFromAReadAndForgetsIt) {
    LineEngine engine({.timeout = 100ms, .echo = EchoMode::Auto});
    const Bytes good = replyFor(1, testing::kSampleRegisters);
    // Unlearned, a write's 8 bytes are the meter's confirmation.
    EXPECT_EQ(drive(engine, kWrite, {{5000, kWrite}}).result.outcome, Outcome::Reply);
    EXPECT_FALSE(engine.echoLearned());

    EXPECT_EQ(drive(engine, kRead, {{1000000 + 1000, kRead}, {1000000 + 9000, good}}, 1000000).result.outcome,
              Outcome::Reply);
    EXPECT_TRUE(engine.echoLearned());
    // Learned: a write is answered by 16 bytes, and the first 8 are not the confirmation.
    Driven write = drive(engine, kWrite, {{2000000 + 1000, kWrite}, {2000000 + 20000, kWrite}}, 2000000);
    EXPECT_EQ(write.result.outcome, Outcome::Reply);
    EXPECT_EQ(write.frames, (std::vector<std::string>{"TX", "RX echo", "RX reply"}));
    Driven silent = drive(engine, kWrite, {{3000000 + 1000, kWrite}}, 3000000);
    EXPECT_EQ(silent.result.outcome, Outcome::NoAnswer);

    // The adapter changed: a read comes back without its echo, and the mode is dropped.
    EXPECT_EQ(drive(engine, kRead, {{4000000 + 9000, good}}, 4000000).result.outcome, Outcome::Reply);
    EXPECT_FALSE(engine.echoLearned());
    EXPECT_EQ(drive(engine, kWrite, {{5000000 + 5000, kWrite}}, 5000000).result.outcome, Outcome::Reply);
}

} // namespace
} // namespace kvnt::protocol
