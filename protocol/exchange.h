#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/echo.h"
#include "protocol/reply.h"

namespace kvnt::protocol {

// The engine never reads a clock: every call carries the time it happened at.
using LineClock = std::chrono::steady_clock;
using TimePoint = LineClock::time_point;
using Nanoseconds = std::chrono::nanoseconds;

// One character of 10 bits (8N1) at `baud`; a baud rate below 1 counts as 1.
Nanoseconds characterTime(int baud);
// The silence that ends a frame of unknown length: 3.5 characters, never under 2 ms (a PC cannot time
// less reliably).
Nanoseconds frameGap(int baud);

// The silence inside a reply of known length that ends it short of that length. A USB adapter hands
// the PC a reply in packets, one per latency-timer tick (16 ms at the usual factory setting), so a pause
// between packets is no end of frame; this covers such a timer with a margin for a busy PC.
inline constexpr std::chrono::milliseconds kDefaultFrameGap{50};

// The bytes a request is answered with: 5 + 2 x count for a read, 8 for a write echo, 0 for anything the
// meter does not answer (the mode-switch text, a frame that is no intact request).
std::size_t expectedReplyLength(std::span<const std::uint8_t> request);

// An exception code in words: the English of its entry in exceptionNames().
std::string_view exceptionName(std::uint8_t code);

enum class EchoMode {
    Off,  // the line never echoes
    On,   // every request comes back before its reply
    Auto, // learned from the first read whose echo is seen; dropped when a read comes back without one
};

struct LineSettings {
    int baud = 9600;
    std::chrono::milliseconds timeout{500}; // for a reply's first byte; the bound when learning
    bool learnTimeout = false;              // wait a multiple of the meter's turnaround, within `timeout`
    int retries = 0;                        // after no answer or a damaged reply; an exception is an answer
    std::chrono::milliseconds delay{0};     // quiet line after one exchange before the next request
    EchoMode echo = EchoMode::Off;
    // The silence that ends a reply of known length before that length; zero: kDefaultFrameGap. A
    // reply is complete at its length; frames of unknown length end after 3.5 characters of silence
    // (never more than this). Longer for an adapter or a network that delivers slowly.
    std::chrono::milliseconds frameGap{0};
    // After no answer the line stays quiet as long again, so a late answer is not taken for the next
    // request's. Off where every request goes to another address (a scan): an answer from the wrong
    // address is never taken as the right one anyway.
    bool quietAfterNoAnswer = true;
};

// The silence that ends a reply of known length under `settings`.
Nanoseconds replyGap(const LineSettings& settings);

enum class Outcome {
    Reply,     // the answer, checked
    Exception, // the meter's exception reply; `exceptionCode` says which
    Damaged,   // the last attempt's reply failed a check; `fault` says how
    NoAnswer,  // nothing of ours within the timeout, on every attempt
    Sent,      // a frame that gets no answer went out
};

struct ExchangeResult {
    Outcome outcome = Outcome::NoAnswer;
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply; // the checked reply when outcome is Reply
    // The registers of a checked read reply, in the order asked (the first asked at index 0); empty for
    // anything else. Whoever gets the result takes these instead of checking the reply again.
    std::vector<std::uint16_t> registers;
    int attempts = 0;
    Nanoseconds responseTime{}; // request sent to the reply's last byte, for Reply and Exception
    Nanoseconds longestWait{};  // the longest first-byte wait of its attempts (learned or the bound)
};

// What a frame on the line was, for the monitor, the trace and the counters.
enum class FrameKind {
    Request,      // sent, expects an answer
    Command,      // sent, expects none (the mode-switch text)
    Reply,        // our answer, checked
    Exception,    // our answer, an exception
    Damaged,      // meant as our answer, failed a check (`fault`)
    Echo,         // the request coming back from the adapter
    OtherStation, // a whole frame from another address
    Late,         // an answer that came after its timeout, dropped
    Stray,        // bytes between exchanges or after a reply, dropped
};

struct FrameEvent {
    TimePoint time;    // the frame's first byte
    bool sent = false; // false: received
    FrameKind kind = FrameKind::Stray;
    ReplyFault fault = ReplyFault::None; // for Damaged
    std::uint8_t exceptionCode = 0;      // for Exception
    std::span<const std::uint8_t> bytes; // valid during the callback only
};

// A short note for a frame in a trace: "" for a request or a good reply, else "bad CRC", "echo", ...
std::string_view frameNote(const FrameEvent& frame);

struct LineCounters {
    long requests = 0;   // every frame sent that expects an answer, retries included
    long replies = 0;    // good answers
    long exceptions = 0; // exception answers
    long noAnswers = 0;  // attempts with nothing of ours within the timeout
    long retries = 0;
    long echoes = 0;
    long lateReplies = 0;
    long strayFrames = 0;          // bytes between exchanges, after a reply, or from other stations
    std::array<long, 8> damaged{}; // attempts whose answer failed a check, by ReplyFault
    Nanoseconds lastResponse{};
    Nanoseconds maxResponse{};
    Nanoseconds totalResponse{}; // over replies and exceptions

    long damagedTotal() const;
    long damagedBy(ReplyFault fault) const { return damaged[static_cast<std::size_t>(fault)]; }
    Nanoseconds meanResponse() const;
};

// Adds what `from` counted to `into`: counts summed, the response times as over both.
void addCounters(LineCounters& into, const LineCounters& from);
// What `later` counted since `earlier`, two looks at one engine's counters. The longest response
// between them cannot be told apart from the ones before; it is taken as the last, which is exact
// around a single exchange.
LineCounters countsSince(const LineCounters& later, const LineCounters& earlier);

// One Modbus RTU master's line: what goes out, what comes back and what it means, with no I/O of its
// own. A driver either runs exchanges (start, then step until Done) or only watches a line that
// somebody else drives (observeSent, received, expire).
class LineEngine {
public:
    explicit LineEngine(LineSettings settings = {});

    struct Step {
        enum class Kind { Send, Wait, Done };
        Kind kind = Kind::Done;
        std::span<const std::uint8_t> bytes; // Send: write these, then call sent()
        TimePoint until{};                   // Wait: call step() again by then, or as bytes arrive
    };

    // Begins an exchange; an exchange still running is abandoned as unanswered.
    void start(std::span<const std::uint8_t> request, TimePoint now);
    Step step(TimePoint now);
    // The bytes of the last Send left the port at `now`.
    void sent(TimePoint now);
    const ExchangeResult& result() const { return m_result; }

    // Bytes that came in together, in order; `at` is when they were read. HeldBack: they may have waited
    // in the driver since the bytes before them, so the time between says nothing of the line's silence.
    enum class Arrival { AsRead, HeldBack };
    void received(std::span<const std::uint8_t> bytes, TimePoint at, Arrival arrival = Arrival::AsRead);

    // Watching: a frame somebody else sent at `at`. No pacing, no retries.
    void observeSent(std::span<const std::uint8_t> bytes, TimePoint at);
    // Watching: when expire() must run next to end a frame or a wait; max() when nothing is pending.
    TimePoint nextDeadline() const;
    void expire(TimePoint now);

    // Every frame, as it is cut (its known length, or silence).
    void setFrameObserver(std::function<void(const FrameEvent&)> observer) {
        m_onFrame = std::move(observer);
    }
    // Every finished exchange, run or watched.
    void setResultObserver(std::function<void(const ExchangeResult&)> observer) {
        m_onResult = std::move(observer);
    }

    const LineCounters& counters() const { return m_counters; }
    void resetCounters() { m_counters = {}; }
    const LineSettings& settings() const { return m_settings; }
    void setSettings(const LineSettings& settings);
    bool echoLearned() const { return m_echoLearned; }
    // The first-byte timeout the next attempt waits.
    Nanoseconds attemptTimeout() const;
    // A line that was closed and opened again: nothing pending, nothing learned of its timing.
    void reset();

private:
    enum class State { Idle, Pacing, Sending, Waiting, Done };

    void beginAttempt(TimePoint now);
    void takeByte(std::uint8_t byte, TimePoint at);
    void takeWaitingByte(std::uint8_t byte, TimePoint at);
    void cutOtherStations();
    void tryFinishReply(TimePoint now);
    std::pair<ReplyFault, std::uint8_t> check(std::span<const std::uint8_t> frame) const;
    void onSilence(TimePoint now);
    void onTimeout(TimePoint now);
    void hold(Outcome outcome, ReplyFault fault, std::uint8_t exceptionCode, std::vector<std::uint8_t> frame,
              TimePoint now);
    void releaseHeld(TimePoint now);
    void dropHeldAsLate();
    void finishAttempt(Outcome outcome, ReplyFault fault, std::uint8_t exceptionCode,
                       std::span<const std::uint8_t> frame, TimePoint now);
    void finishExchange(TimePoint now);
    void flushStray(FrameKind kind);
    void emitFrame(bool sent, FrameKind kind, std::span<const std::uint8_t> bytes, TimePoint time,
                   ReplyFault fault = ReplyFault::None, std::uint8_t exceptionCode = 0);
    void learnTurnaround(Nanoseconds turnaround);
    TimePoint earliestSend() const;
    // The reply in m_buffer (or the stray bytes) starts as an answer to the request would: its end
    // is its length, and only the long gap cuts it short.
    bool knownLength(std::span<const std::uint8_t> frame) const;
    std::size_t lengthOf(std::span<const std::uint8_t> frame) const; // 0 when unknown
    Nanoseconds bufferGap() const { return knownLength(m_buffer) ? m_replyGap : m_gap; }
    Nanoseconds strayGap() const { return knownLength(m_stray) ? m_replyGap : m_gap; }
    void flushStrayIfEnded(TimePoint now);
    bool active() const {
        return m_state == State::Pacing || m_state == State::Sending || m_state == State::Waiting;
    }

    LineSettings m_settings;
    Nanoseconds m_gap;      // ends a frame of unknown length
    Nanoseconds m_replyGap; // ends a reply of known length short of it
    // After a reply cut short: the time the rest of it would have taken, so the next request never
    // goes out into a reply still coming.
    Nanoseconds m_restQuiet{};
    State m_state = State::Idle;
    bool m_observing = false;

    std::vector<std::uint8_t> m_request;
    std::size_t m_replyLength = 0;
    ExchangeResult m_result;

    // The reply being received, and bytes that belong to no exchange.
    std::vector<std::uint8_t> m_buffer;
    TimePoint m_bufferStart{};
    std::vector<std::uint8_t> m_stray;
    TimePoint m_strayStart{};
    bool m_strayLate = false;
    EchoMatcher m_echo; // the request coming back before its answer, in this attempt

    TimePoint m_lastByte{};   // last byte received or sent
    TimePoint m_sentAt{};     // the current attempt's request left
    TimePoint m_deadline{};   // for the first byte of the answer
    TimePoint m_guardUntil{}; // after no answer: quiet until then, so a late answer is not taken for the next
    Nanoseconds m_guardSpan{};  // how long the guard lasts; a late answer inside it starts it again
    TimePoint m_exchangeEnd{};  // for --delay
    TimePoint m_pacingGiveUp{}; // a line that never falls quiet gets the request anyway then
    bool m_lastAttemptUnanswered = false;
    TimePoint m_unansweredSentAt{}; // when that unanswered attempt went out
    long m_exchangeNumber = 0;      // counts start()
    long m_unansweredExchange = 0;  // the exchange of that unanswered attempt
    std::vector<std::uint8_t> m_unansweredRequest;
    bool m_heldMaybeOlder = false; // the held answer may be an earlier exchange's
    bool m_askedAgain = false;     // this exchange already asked once more for that reason

    // An answer taken after an unanswered attempt may be that attempt's, late: it is held until the line
    // stays quiet long enough that no second answer (the one to this attempt) follows it.
    bool m_afterUnanswered = false; // this attempt followed an unanswered one
    bool m_confirming = false;
    std::vector<std::uint8_t> m_held;
    Outcome m_heldOutcome = Outcome::Reply;
    ReplyFault m_heldFault = ReplyFault::None;
    std::uint8_t m_heldCode = 0;
    TimePoint m_heldStart{};
    TimePoint m_heldEnd{};

    bool m_echoLearned = false;
    std::array<Nanoseconds, 8> m_turnarounds{};
    std::size_t m_turnaroundCount = 0;

    LineCounters m_counters;
    std::function<void(const FrameEvent&)> m_onFrame;
    std::function<void(const ExchangeResult&)> m_onResult;
};

} // namespace kvnt::protocol
