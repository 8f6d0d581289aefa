#include "protocol/exchange.h"

#include <algorithm>

#include "protocol/crc.h"
#include "protocol/frames.h"
#include "protocol/line_names.h"

namespace kvnt::protocol {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::size_t kExceptionLength = 5;
// The longest RTU frame; bytes past twice that without a frame in them are babble.
constexpr std::size_t kLongestFrame = 256;

// The learned wait: this many times the slowest recent turnaround, never under the floor.
constexpr int kTurnaroundFactor = 4;
constexpr Nanoseconds kLearnedFloor = 20ms;
constexpr std::size_t kTurnaroundsBeforeLearning = 3;
// A held answer is taken for an earlier attempt's only while the turnaround that would mean stays within
// this many first-byte timeouts; a meter slower than that is no meter that answers at all.
constexpr int kLateTurnaroundFactor = 4;

bool crcMatches(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) return false;
    const std::uint16_t crc = modbusCrc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

bool isIntactRequest(std::span<const std::uint8_t> request) {
    return request.size() == 8 && crcMatches(request);
}

} // namespace

Nanoseconds characterTime(int baud) {
    return Nanoseconds(10'000'000'000LL / std::max(baud, 1));
}

Nanoseconds frameGap(int baud) {
    return std::max(Nanoseconds(2ms), characterTime(baud) * 7 / 2);
}

std::size_t expectedReplyLength(std::span<const std::uint8_t> request) {
    if (!isIntactRequest(request)) return 0;
    if (request[1] == kReadHoldingRegisters) {
        const std::size_t count = std::size_t(request[4]) << 8 | request[5];
        return 5 + 2 * count;
    }
    if (request[1] == kWriteSingleRegister) return 8;
    return 0;
}

std::string_view exceptionName(std::uint8_t code) {
    return exceptionNames(code).english;
}

std::string_view frameNote(const FrameEvent& frame) {
    switch (frame.kind) {
    case FrameKind::Request:
    case FrameKind::Command:
    case FrameKind::Reply:
        return {};
    case FrameKind::Exception:
        return "exception";
    case FrameKind::Damaged:
        return describe(frame.fault);
    case FrameKind::Echo:
        return "echo";
    case FrameKind::OtherStation:
        return "not for this request, dropped";
    case FrameKind::Late:
        return "late, dropped";
    case FrameKind::Stray:
        return "stray, dropped";
    }
    return {};
}

long LineCounters::damagedTotal() const {
    long total = 0;
    for (const long n : damaged) total += n;
    return total;
}

Nanoseconds LineCounters::meanResponse() const {
    const long answers = replies + exceptions;
    return answers > 0 ? totalResponse / answers : Nanoseconds{};
}

void addCounters(LineCounters& into, const LineCounters& from) {
    into.requests += from.requests;
    into.replies += from.replies;
    into.exceptions += from.exceptions;
    into.noAnswers += from.noAnswers;
    into.retries += from.retries;
    into.echoes += from.echoes;
    into.lateReplies += from.lateReplies;
    into.strayFrames += from.strayFrames;
    for (std::size_t f = 0; f < into.damaged.size(); ++f) into.damaged[f] += from.damaged[f];
    if (from.replies + from.exceptions > 0) into.lastResponse = from.lastResponse;
    into.maxResponse = std::max(into.maxResponse, from.maxResponse);
    into.totalResponse += from.totalResponse;
}

LineCounters countsSince(const LineCounters& later, const LineCounters& earlier) {
    LineCounters since;
    since.requests = later.requests - earlier.requests;
    since.replies = later.replies - earlier.replies;
    since.exceptions = later.exceptions - earlier.exceptions;
    since.noAnswers = later.noAnswers - earlier.noAnswers;
    since.retries = later.retries - earlier.retries;
    since.echoes = later.echoes - earlier.echoes;
    since.lateReplies = later.lateReplies - earlier.lateReplies;
    since.strayFrames = later.strayFrames - earlier.strayFrames;
    for (std::size_t f = 0; f < since.damaged.size(); ++f)
        since.damaged[f] = later.damaged[f] - earlier.damaged[f];
    since.totalResponse = later.totalResponse - earlier.totalResponse;
    if (since.replies + since.exceptions > 0) since.lastResponse = since.maxResponse = later.lastResponse;
    return since;
}

namespace {

Nanoseconds gapFor(const LineSettings& settings) {
    return std::min(frameGap(settings.baud), replyGap(settings));
}

} // namespace

Nanoseconds replyGap(const LineSettings& settings) {
    return settings.frameGap > Nanoseconds{} ? Nanoseconds(settings.frameGap) : Nanoseconds(kDefaultFrameGap);
}

LineEngine::LineEngine(LineSettings settings)
    : m_settings(settings), m_gap(gapFor(settings)), m_replyGap(replyGap(settings)) {}

void LineEngine::setSettings(const LineSettings& settings) {
    m_settings = settings;
    m_gap = gapFor(settings);
    m_replyGap = replyGap(settings);
    if (settings.echo != EchoMode::Auto) m_echoLearned = false;
}

void LineEngine::reset() {
    m_state = State::Idle;
    m_buffer.clear();
    m_stray.clear();
    m_echo.clear();
    m_echoLearned = false;
    m_turnaroundCount = 0;
    m_lastAttemptUnanswered = false;
    m_confirming = false;
    m_held.clear();
    m_guardUntil = m_exchangeEnd = m_lastByte = TimePoint{};
    m_restQuiet = m_guardSpan = Nanoseconds{};
}

Nanoseconds LineEngine::attemptTimeout() const {
    const Nanoseconds bound = m_settings.timeout;
    if (!m_settings.learnTimeout || m_turnaroundCount < kTurnaroundsBeforeLearning || m_lastAttemptUnanswered)
        return bound;
    const std::size_t samples = std::min(m_turnaroundCount, m_turnarounds.size());
    const Nanoseconds slowest = *std::max_element(m_turnarounds.begin(), m_turnarounds.begin() + samples);
    return std::clamp(slowest * kTurnaroundFactor, std::min(kLearnedFloor, bound), bound);
}

void LineEngine::learnTurnaround(Nanoseconds turnaround) {
    m_turnarounds[m_turnaroundCount % m_turnarounds.size()] = std::max(turnaround, Nanoseconds{});
    ++m_turnaroundCount;
}

TimePoint LineEngine::earliestSend() const {
    const Nanoseconds quiet = std::max({m_gap, m_restQuiet, m_stray.empty() ? m_gap : strayGap()});
    return std::max({m_lastByte + quiet, m_exchangeEnd + m_settings.delay, m_guardUntil});
}

// Another station's answer to the same question has the same length as ours.
std::size_t LineEngine::lengthOf(std::span<const std::uint8_t> frame) const {
    if (m_replyLength == 0 || frame.size() < 2) return 0;
    if (frame[1] == (m_request[1] | kExceptionFlag)) return kExceptionLength;
    return frame[1] == m_request[1] ? m_replyLength : 0;
}

bool LineEngine::knownLength(std::span<const std::uint8_t> frame) const {
    // A lone first byte with our address is most likely the start of our answer.
    if (m_replyLength > 0 && frame.size() == 1) return frame[0] == m_request[0];
    const std::size_t length = lengthOf(frame);
    return length > 0 && frame.size() < length;
}

TimePoint LineEngine::nextDeadline() const {
    if (m_state == State::Waiting) {
        if (m_buffer.empty()) return m_deadline;
        // Bytes that are no answer of ours do not hold the timeout off.
        if (!knownLength(m_buffer)) return std::min(m_lastByte + m_gap, m_deadline);
        return m_lastByte + m_replyGap;
    }
    if (!m_stray.empty()) return m_lastByte + strayGap();
    return TimePoint::max();
}

void LineEngine::flushStrayIfEnded(TimePoint now) {
    if (!m_stray.empty() && now >= m_lastByte + strayGap())
        flushStray(m_strayLate ? FrameKind::Late : FrameKind::Stray);
}

void LineEngine::emitFrame(bool sent, FrameKind kind, std::span<const std::uint8_t> bytes, TimePoint time,
                           ReplyFault fault, std::uint8_t exceptionCode) {
    if (!m_onFrame) return;
    FrameEvent event;
    event.time = time;
    event.sent = sent;
    event.kind = kind;
    event.fault = fault;
    event.exceptionCode = exceptionCode;
    event.bytes = bytes;
    m_onFrame(event);
}

void LineEngine::flushStray(FrameKind kind) {
    if (m_stray.empty()) return;
    if (kind == FrameKind::Late)
        ++m_counters.lateReplies;
    else
        ++m_counters.strayFrames;
    emitFrame(false, kind, m_stray, m_strayStart);
    m_stray.clear();
}

void LineEngine::start(std::span<const std::uint8_t> request, TimePoint now) {
    if (active()) {
        m_result.outcome = Outcome::NoAnswer;
        finishExchange(now);
    }
    m_observing = false;
    ++m_exchangeNumber;
    m_askedAgain = false;
    m_request.assign(request.begin(), request.end());
    m_replyLength = expectedReplyLength(request);
    m_result = {};
    m_result.request = m_request;
    m_state = State::Pacing;
    m_pacingGiveUp = std::max(now, m_guardUntil) + m_settings.timeout + m_settings.delay + m_gap;
}

LineEngine::Step LineEngine::step(TimePoint now) {
    for (;;) {
        switch (m_state) {
        case State::Idle:
        case State::Done:
            return {};
        case State::Sending:
            sent(now);
            continue;
        case State::Pacing: {
            flushStrayIfEnded(now);
            // A line that never falls quiet gets the request anyway, after as long as an exchange may take.
            const TimePoint giveUp = m_pacingGiveUp;
            const TimePoint earliest = earliestSend();
            if (now < earliest && now < giveUp) return {Step::Kind::Wait, {}, std::min(earliest, giveUp)};
            flushStray(m_strayLate ? FrameKind::Late : FrameKind::Stray);
            beginAttempt(now);
            return {Step::Kind::Send, m_request, {}};
        }
        case State::Waiting:
            if (!m_buffer.empty() && now >= m_lastByte + bufferGap()) {
                onSilence(now);
                continue;
            }
            if (now >= m_deadline && !knownLength(m_buffer)) {
                onTimeout(now);
                continue;
            }
            return {Step::Kind::Wait, {}, nextDeadline()};
        }
    }
}

void LineEngine::beginAttempt(TimePoint now) {
    m_state = State::Sending;
    ++m_result.attempts;
    if (m_result.attempts > 1) ++m_counters.retries;
    if (m_replyLength > 0) ++m_counters.requests;
    emitFrame(true, m_replyLength > 0 ? FrameKind::Request : FrameKind::Command, m_request, now);
}

void LineEngine::sent(TimePoint now) {
    if (m_state != State::Sending) return;
    m_sentAt = now;
    m_restQuiet = {};
    m_lastByte = std::max(m_lastByte, now);
    if (m_replyLength == 0) {
        m_result.outcome = Outcome::Sent;
        m_exchangeEnd = now;
        finishExchange(now);
        return;
    }
    m_state = State::Waiting;
    const Nanoseconds wait = attemptTimeout();
    m_deadline = now + wait;
    m_result.longestWait = std::max(m_result.longestWait, wait);
    // Only an answer to the same address, function and length can be taken for that attempt's.
    m_afterUnanswered = m_lastAttemptUnanswered && !m_observing && m_unansweredRequest.size() == 8 &&
                        m_unansweredRequest[0] == m_request[0] && m_unansweredRequest[1] == m_request[1] &&
                        expectedReplyLength(m_unansweredRequest) == m_replyLength;
    m_confirming = false;
    m_held.clear();
    m_buffer.clear();
    const bool isRead = m_request[1] == kReadHoldingRegisters;
    const bool expectEcho =
        m_settings.echo == EchoMode::On || (m_settings.echo == EchoMode::Auto && (m_echoLearned || isRead));
    if (expectEcho)
        m_echo.expect(m_request);
    else
        m_echo.clear();
}

void LineEngine::observeSent(std::span<const std::uint8_t> bytes, TimePoint at) {
    if (m_state == State::Waiting) {
        // Somebody asked again before the answer was complete.
        if (m_buffer.empty())
            finishAttempt(Outcome::NoAnswer, ReplyFault::None, 0, {}, at);
        else
            onSilence(at);
    }
    flushStray(m_strayLate ? FrameKind::Late : FrameKind::Stray);
    m_observing = true;
    ++m_exchangeNumber;
    m_request.assign(bytes.begin(), bytes.end());
    m_replyLength = expectedReplyLength(bytes);
    m_result = {};
    m_result.request = m_request;
    m_state = State::Sending;
    beginAttempt(at);
    sent(at);
}

void LineEngine::expire(TimePoint now) {
    if (m_state == State::Waiting) {
        if (!m_buffer.empty() && now >= m_lastByte + bufferGap()) onSilence(now);
        if (m_state == State::Waiting && now >= m_deadline && !knownLength(m_buffer)) onTimeout(now);
        return;
    }
    flushStrayIfEnded(now);
}

void LineEngine::received(std::span<const std::uint8_t> bytes, TimePoint at, Arrival arrival) {
    if (arrival == Arrival::HeldBack && !bytes.empty()) m_lastByte = std::max(m_lastByte, at);
    for (const std::uint8_t byte : bytes) takeByte(byte, at);
}

void LineEngine::takeByte(std::uint8_t byte, TimePoint at) {
    if (m_state == State::Waiting) {
        takeWaitingByte(byte, at);
        return;
    }
    // A stray answer of known length is not cut at a pause between an adapter's packets.
    if (!m_stray.empty() &&
        ((!knownLength(m_stray) && at >= m_lastByte + m_gap) || m_stray.size() >= 2 * kLongestFrame))
        flushStray(m_strayLate ? FrameKind::Late : FrameKind::Stray);
    if (m_stray.empty()) {
        m_strayStart = at;
        // Inside the quiet time after an unanswered request: most likely its answer, too late.
        m_strayLate = at < m_guardUntil;
    }
    // A late answer starts the quiet time again: an answer queued behind it may follow.
    if (at < m_guardUntil) m_guardUntil = std::max(m_guardUntil, at + m_guardSpan);
    m_stray.push_back(byte);
    m_lastByte = std::max(m_lastByte, at);
    if (const std::size_t length = lengthOf(m_stray); length > 0 && m_stray.size() == length)
        flushStray(m_strayLate ? FrameKind::Late : FrameKind::Stray);
}

void LineEngine::takeWaitingByte(std::uint8_t byte, TimePoint at) {
    // Only a frame of unknown length is cut by the time between arrivals: an answer of known length is
    // complete at its length, and its silence is judged by step() or expire() once the driver has read
    // what waits, so a reader that was kept busy sees no false end of frame.
    if (!m_buffer.empty() && !knownLength(m_buffer) && at >= m_lastByte + m_gap) {
        onSilence(at);
        if (m_state != State::Waiting) {
            takeByte(byte, at);
            return;
        }
    }
    if (m_buffer.empty() && m_echo.expecting()) {
        switch (m_echo.feed(byte)) {
        case EchoMatcher::Verdict::None:
            break;
        case EchoMatcher::Verdict::Holding:
            if (m_echo.held().size() == 1) m_bufferStart = at;
            m_lastByte = std::max(m_lastByte, at);
            return;
        case EchoMatcher::Verdict::Complete:
            ++m_counters.echoes;
            if (m_settings.echo == EchoMode::Auto) m_echoLearned = true;
            emitFrame(false, FrameKind::Echo, m_request, m_bufferStart);
            m_lastByte = std::max(m_lastByte, at);
            // The meter starts its turnaround once the request has passed the adapter.
            m_sentAt = at;
            m_deadline = std::max(m_deadline, at + attemptTimeout());
            return;
        case EchoMatcher::Verdict::Mismatch:
            // Not the echo: what matched so far is the start of the answer itself.
            if (m_settings.echo == EchoMode::Auto && m_request[1] == kReadHoldingRegisters)
                m_echoLearned = false;
            m_buffer.assign(m_echo.held().begin(), m_echo.held().end());
            break;
        }
    }
    if (m_buffer.empty()) m_bufferStart = at;
    m_buffer.push_back(byte);
    m_lastByte = std::max(m_lastByte, at);
    cutOtherStations();
    tryFinishReply(at);
}

// Another station's whole answer to the same question ends at its known length when its CRC holds; what
// follows may be ours even if no silence was seen between them.
void LineEngine::cutOtherStations() {
    const std::uint8_t address = m_request[0];
    const std::uint8_t function = m_request[1];
    while (m_buffer.size() >= 2 && m_buffer[0] != address) {
        const std::size_t length = m_buffer[1] == (function | kExceptionFlag) ? kExceptionLength
                                   : m_buffer[1] == function                  ? m_replyLength
                                                                              : 0;
        if (length == 0 || m_buffer.size() < length || !crcMatches(std::span(m_buffer).first(length))) return;
        ++m_counters.strayFrames;
        emitFrame(false, FrameKind::OtherStation, std::span(m_buffer).first(length), m_bufferStart);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(length));
    }
}

void LineEngine::tryFinishReply(TimePoint now) {
    if (m_buffer.empty()) return;
    const std::uint8_t address = m_request[0];
    const std::uint8_t function = m_request[1];
    if (m_buffer[0] != address) {
        if (m_buffer.size() > 2 * kLongestFrame) {
            ++m_counters.strayFrames;
            emitFrame(false, FrameKind::Stray, m_buffer, m_bufferStart);
            m_buffer.clear();
        }
        return;
    }
    std::size_t expected = 0;
    if (m_buffer.size() >= 2 && m_buffer[1] == (function | kExceptionFlag))
        expected = kExceptionLength;
    else if (m_buffer.size() >= 2 && m_buffer[1] == function)
        expected = m_replyLength;
    if (expected == 0 && m_buffer.size() > kLongestFrame) expected = m_buffer.size();
    if (expected == 0 || m_buffer.size() < expected) return;

    std::vector<std::uint8_t> rest(m_buffer.begin() + std::ptrdiff_t(expected), m_buffer.end());
    m_buffer.resize(expected);
    const auto [fault, code] = check(m_buffer);
    const Outcome outcome = fault == ReplyFault::None        ? Outcome::Reply
                            : fault == ReplyFault::Exception ? Outcome::Exception
                                                             : Outcome::Damaged;
    std::vector<std::uint8_t> frame = std::move(m_buffer);
    m_buffer.clear();
    if (m_confirming) dropHeldAsLate();
    if (outcome != Outcome::Damaged && m_afterUnanswered && m_state == State::Waiting)
        hold(outcome, fault, code, std::move(frame), now);
    else
        finishAttempt(outcome, fault, code, frame, now);
    // Bytes glued to the answer belong to nothing; they are cut with whatever follows them.
    if (!rest.empty()) {
        m_stray = std::move(rest);
        m_strayStart = now;
        m_strayLate = false;
    }
}

std::pair<ReplyFault, std::uint8_t> LineEngine::check(std::span<const std::uint8_t> frame) const {
    const std::uint8_t address = m_request[0];
    if (m_request[1] == kReadHoldingRegisters) {
        const auto count = static_cast<std::uint16_t>(m_request[4] << 8 | m_request[5]);
        const ReadReply reply = checkReadReply(frame, address, count);
        return {reply.fault, reply.exceptionCode};
    }
    RequestFrame request{};
    std::copy_n(m_request.begin(), request.size(), request.begin());
    const WriteReply reply = checkWriteReply(frame, address, request);
    return {reply.fault, reply.exceptionCode};
}

void LineEngine::onSilence(TimePoint now) {
    if (m_buffer.empty()) return;
    // The rest of a reply cut short would take this long still: the line stays quiet for the reply gap
    // and that long before the next request, so that it never goes out into the end of this one.
    if (const std::size_t length = lengthOf(m_buffer); length > m_buffer.size())
        m_restQuiet = m_replyGap + characterTime(m_settings.baud) * std::int64_t(length - m_buffer.size());
    const std::uint8_t address = m_request[0];
    if (m_buffer[0] != address) {
        // Another station's frame or noise: not this request's answer, which may still come.
        ++m_counters.strayFrames;
        emitFrame(false, FrameKind::OtherStation, m_buffer, m_bufferStart);
        m_buffer.clear();
        return;
    }
    // Ended by silence before its known length. A whole frame with a good CRC says its byte count was
    // wrong; anything else was cut short.
    ReplyFault fault = check(m_buffer).first;
    if (fault == ReplyFault::None || fault == ReplyFault::Exception) fault = ReplyFault::Truncated;
    if (fault == ReplyFault::Truncated && m_request[1] == kReadHoldingRegisters && m_buffer.size() >= 3 &&
        m_buffer[1] == kReadHoldingRegisters && m_buffer.size() == 5u + m_buffer[2] && crcMatches(m_buffer))
        fault = ReplyFault::BadByteCount;
    const std::vector<std::uint8_t> frame = std::move(m_buffer);
    m_buffer.clear();
    if (m_confirming) dropHeldAsLate();
    finishAttempt(Outcome::Damaged, fault, 0, frame, now);
}

void LineEngine::onTimeout(TimePoint now) {
    if (!m_buffer.empty()) {
        // Bytes that are no answer of ours, still coming at the timeout: a babbling line.
        ++m_counters.strayFrames;
        emitFrame(false, FrameKind::OtherStation, m_buffer, m_bufferStart);
        m_buffer.clear();
    }
    if (m_confirming) {
        releaseHeld(now);
        return;
    }
    if (m_echo.expecting() && !m_echo.held().empty()) {
        // Part of the echo and then nothing: the adapter's echo was cut, the meter never answered.
        m_stray.assign(m_echo.held().begin(), m_echo.held().end());
        m_strayStart = m_bufferStart;
        m_strayLate = false;
        flushStray(FrameKind::Stray);
    }
    finishAttempt(Outcome::NoAnswer, ReplyFault::None, 0, {}, now);
}

// Under the late hypothesis the meter took (start - unanswered send) to answer; its answer to this
// attempt would then begin that long after this attempt went out, or after this answer's last byte for
// a meter that answers one request at a time. The quiet lasts until then with a margin, and never less
// than twice this answer's own turnaround or the reply gap. A late turnaround past a few timeouts is
// no hypothesis worth waiting for: then the quiet stays within the timeout.
void LineEngine::hold(Outcome outcome, ReplyFault fault, std::uint8_t exceptionCode,
                      std::vector<std::uint8_t> frame, TimePoint now) {
    m_confirming = true;
    m_held = std::move(frame);
    m_heldOutcome = outcome;
    m_heldFault = fault;
    m_heldCode = exceptionCode;
    m_heldStart = m_bufferStart;
    m_heldEnd = now;
    const Nanoseconds turnaround = std::max(m_bufferStart - m_sentAt, Nanoseconds{});
    const Nanoseconds lateTurnaround = m_bufferStart - m_unansweredSentAt;
    const Nanoseconds bound = m_settings.timeout;
    const TimePoint ownQuiet = now + std::max(2 * turnaround, m_replyGap);
    m_heldMaybeOlder = false;
    if (lateTurnaround <= kLateTurnaroundFactor * bound) {
        m_heldMaybeOlder = m_unansweredExchange != m_exchangeNumber;
        const TimePoint secondAnswer = now + lateTurnaround;
        m_deadline = std::max(ownQuiet, secondAnswer + std::max(m_replyGap, lateTurnaround / 4));
    } else {
        m_deadline = std::min(now + bound, ownQuiet);
    }
    m_echo.clear();
}

void LineEngine::releaseHeld(TimePoint now) {
    if (m_heldMaybeOlder && !m_askedAgain && !m_observing) {
        // No second answer, and the held one may be an earlier exchange's, late, while this request's
        // own was lost: taking it could give this request an older one's answer. It is dropped, and the
        // request asked once more; whatever answers that is this exchange's own.
        dropHeldAsLate();
        m_askedAgain = true;
        m_lastAttemptUnanswered = false;
        m_exchangeEnd = now;
        m_state = State::Pacing;
        m_pacingGiveUp = std::max(now, m_guardUntil) + m_settings.timeout + m_settings.delay + m_gap;
        return;
    }
    m_confirming = false;
    m_bufferStart = m_heldStart;
    const std::vector<std::uint8_t> frame = std::move(m_held);
    m_held.clear();
    finishAttempt(m_heldOutcome, m_heldFault, m_heldCode, frame, m_heldEnd);
}

// A second answer came: the held one was the earlier attempt's, and this one is the attempt's own.
void LineEngine::dropHeldAsLate() {
    m_confirming = false;
    m_afterUnanswered = false;
    ++m_counters.lateReplies;
    emitFrame(false, FrameKind::Late, m_held, m_heldStart);
    m_held.clear();
}

void LineEngine::finishAttempt(Outcome outcome, ReplyFault fault, std::uint8_t exceptionCode,
                               std::span<const std::uint8_t> frame, TimePoint now) {
    m_exchangeEnd = now;
    const bool answered = outcome == Outcome::Reply || outcome == Outcome::Exception;
    if (answered) {
        const Nanoseconds response = now - m_sentAt;
        m_counters.lastResponse = response;
        m_counters.maxResponse = std::max(m_counters.maxResponse, response);
        m_counters.totalResponse += response;
        learnTurnaround(m_bufferStart - m_sentAt);
        m_lastAttemptUnanswered = false;
        m_result.responseTime = response;
    }
    switch (outcome) {
    case Outcome::Reply:
        ++m_counters.replies;
        emitFrame(false, FrameKind::Reply, frame, m_bufferStart);
        m_result.reply.assign(frame.begin(), frame.end());
        m_result.registers.clear();
        if (m_request[1] == kReadHoldingRegisters) {
            // Checked already: its byte count is twice the count asked, and the frame holds it all.
            for (std::size_t at = 3; at + 1 < frame.size() - 2; at += 2)
                m_result.registers.push_back(std::uint16_t(frame[at] << 8 | frame[at + 1]));
        }
        break;
    case Outcome::Exception:
        ++m_counters.exceptions;
        emitFrame(false, FrameKind::Exception, frame, m_bufferStart, fault, exceptionCode);
        m_result.exceptionCode = exceptionCode;
        break;
    case Outcome::Damaged:
        ++m_counters.damaged[static_cast<std::size_t>(fault)];
        emitFrame(false, FrameKind::Damaged, frame, m_bufferStart, fault);
        break;
    case Outcome::NoAnswer: {
        ++m_counters.noAnswers;
        // Quiet for as long again before the line is used: an answer on its way now is dropped as late,
        // never taken for the answer to the next request.
        const Nanoseconds waited = m_deadline - m_sentAt;
        m_guardSpan = m_settings.quietAfterNoAnswer ? waited : Nanoseconds{};
        m_guardUntil = now + m_guardSpan;
        m_lastAttemptUnanswered = true;
        m_unansweredSentAt = m_sentAt;
        m_unansweredExchange = m_exchangeNumber;
        m_unansweredRequest = m_request;
        break;
    }
    case Outcome::Sent:
        break;
    }
    m_result.outcome = outcome;
    m_result.fault = fault;
    m_buffer.clear();
    m_echo.clear();
    const bool retry = !answered && !m_observing && m_result.attempts <= m_settings.retries;
    if (retry) {
        m_state = State::Pacing;
        m_pacingGiveUp = std::max(now, m_guardUntil) + m_settings.timeout + m_settings.delay + m_gap;
        return;
    }
    finishExchange(now);
}

void LineEngine::finishExchange(TimePoint /*now*/) {
    m_state = m_observing ? State::Idle : State::Done;
    m_buffer.clear();
    if (m_onResult) m_onResult(m_result);
}

} // namespace kvnt::protocol
