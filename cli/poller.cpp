/*
 * Polls the meters in rounds on the thread that calls run(), and fits register writes from other
 * threads in between. A round asks the meters one after another through pollMeter, which keeps
 * their counts and hands a reading to the parts in the order they were added. Other threads reach
 * the loop through m_mutex, which guards the write queue and the stop and end flags, and through a
 * pipe whose bytes wake the sleeping loop. The line and the meters' state belong to run()'s thread
 * and have no lock.
 */
#include "cli/poller.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <utility>

#include "cli/commands.h"
#include "cli/discovery.h"

namespace kvnt::cli {
namespace {

using Clock = std::chrono::steady_clock;

timespec toTimespec(Clock::duration span) {
    // A deadline already past gives zero, since ppoll rejects a negative time. A span of 1.5 s
    // becomes 1 s and 500000000 ns.
    if (span.count() < 0) span = {};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

} // namespace

struct Poller::Meter {
    std::uint8_t id = 1;
    MeterAvailability availability;
    // This meter's share of the line's counters, summed from the differences around its own
    // exchanges.
    protocol::LineCounters counters;
    long good = 0;
    int failedInARow = 0; // polls without a good reply
    int silentInARow = 0; // polls without any answer
    int roundsToSkip = 0;
    // Cleared by a good reply and not by a bad answer, so a skip is announced once until the meter
    // reads well again.
    bool skipSaid = false;
};

Poller::Poller(Session& session, const LineOptions& line, PollerSettings settings)
    : m_session(session), m_line(line), m_settings(settings), m_ids(session.ids) {
    for (const std::uint8_t id : m_ids) {
        m_meters.emplace_back();
        m_meters.back().id = id;
    }
    // Without the pipe the sleep still ends on time and on signals; a queued write then waits for it.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

Poller::~Poller() {
    // Writes still queued are answered before the object goes, so that no caller is left waiting
    // on a future.
    failWrites(WriteResult::Status::Stopped);
    for (const int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

void Poller::add(PollPart& part) {
    // Kept as a pointer: the part must outlive the run.
    m_parts.push_back(&part);
}

// Reads the meters without the mutex, so call it on run()'s thread or once run() has ended. An
// unknown id gives 0.
long Poller::goodReplies(std::uint8_t id) const {
    for (const Meter& meter : m_meters)
        if (meter.id == id) return meter.good;
    return 0;
}

protocol::LineCounters Poller::counters(std::uint8_t id) const {
    for (const Meter& meter : m_meters)
        if (meter.id == id) return meter.counters;
    return {};
}

void Poller::requestStop() {
    {
        // The flag is set before the byte is written; the other way round, the loop could wake,
        // find no stop and sleep again.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    if (m_wake[1] >= 0) [[maybe_unused]]
        const auto written = ::write(m_wake[1], "s", 1);
}

bool Poller::stopping() const {
    const std::lock_guard lock(m_mutex);
    return m_stop || stopRequested();
}

void Poller::drainWake() {
    if (m_wake[0] < 0) return;
    char bytes[64];
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
}

// `done`, if set, is called once: here, on the caller's thread, for a refusal, or later by
// runWrites or failWrites. It runs with m_mutex released, so it may itself queue another write.
void Poller::queueWrite(const QueuedWrite& write, std::function<void(const WriteResult&)> done) {
    WriteResult refusal;
    if (write.reg >= protocol::kRegisterCount)
        refusal.status = WriteResult::Status::BadRegister;
    else if (std::find(m_ids.begin(), m_ids.end(), write.id) == m_ids.end())
        refusal.status = WriteResult::Status::UnknownId;
    else {
        std::unique_lock lock(m_mutex);
        // run() sets m_ended under the same mutex and empties the queue afterwards, so a write is
        // either refused here or queued in time to be answered.
        if (!m_ended) {
            m_writes.push_back({write, std::move(done)});
            lock.unlock();
            if (m_wake[1] >= 0) [[maybe_unused]]
                const auto written = ::write(m_wake[1], "w", 1);
            return;
        }
        refusal.status = WriteResult::Status::Stopped;
    }
    if (done) done(refusal);
}

std::future<WriteResult> Poller::queueWrite(const QueuedWrite& write) {
    // std::function needs a copyable callable and a promise cannot be copied, so the lambda holds
    // it through a shared_ptr.
    auto promise = std::make_shared<std::promise<WriteResult>>();
    std::future<WriteResult> result = promise->get_future();
    queueWrite(write, [promise](const WriteResult& outcome) { promise->set_value(outcome); });
    return result;
}

void Poller::runWrites() {
    Master& master = *m_session.master;
    for (;;) {
        Pending pending;
        {
            // The lock covers taking one write, not its exchange, so queueWrite on another thread
            // does not wait for the line.
            const std::lock_guard lock(m_mutex);
            if (m_writes.empty()) return;
            pending = std::move(m_writes.front());
            m_writes.pop_front();
        }
        WriteResult result;
        if (Clock::now() > pending.write.sendBy) {
            result.status = WriteResult::Status::Expired;
            if (pending.done) pending.done(result);
            continue;
        }
        // The master counts for the whole line; the difference from here charges this write and
        // its read-back to the meter addressed.
        const protocol::LineCounters before = master.counters();
        // Sent says that the exchange was tried; whether the meter accepted the write is told by
        // result.exchange.
        result.status = WriteResult::Status::Sent;
        result.exchange =
            master.transact(protocol::writeRequest(pending.write.id, pending.write.reg, pending.write.value));
        if (pending.write.readBack && result.exchange.is(protocol::Outcome::Reply)) {
            result.readBack = master.transact(protocol::readRequest(pending.write.id, pending.write.reg, 1));
            if (result.readBack.is(protocol::Outcome::Reply) && result.readBack.result.registers.size() == 1)
                result.held = result.readBack.result.registers[0];
        }
        for (Meter& meter : m_meters)
            if (meter.id == pending.write.id)
                protocol::addCounters(meter.counters, protocol::countsSince(master.counters(), before));
        if (pending.done) pending.done(result);
    }
}

void Poller::failWrites(WriteResult::Status status) {
    std::deque<Pending> failed;
    {
        const std::lock_guard lock(m_mutex);
        failed.swap(m_writes);
    }
    WriteResult result;
    result.status = status;
    for (Pending& pending : failed)
        if (pending.done) pending.done(result);
}

bool Poller::sleepUntilOrWoken(Clock::time_point deadline) {
    for (;;) {
        if (stopping()) return false;
        // Runs even when the deadline has passed, so the queue is served before each round. An
        // exchange takes time, hence the second stop check and the clock read afterwards.
        runWrites();
        if (stopping()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return true;
        const timespec ts = toTimespec(deadline - now);
        pollfd wake{m_wake[0], POLLIN, 0};
        // A stop signal ends ppoll with EINTR; a write queued or requestStop() makes the pipe readable.
        ::ppoll(m_wake[0] >= 0 ? &wake : nullptr, m_wake[0] >= 0 ? 1 : 0, &ts, nullptr);
        drainWake();
    }
}

bool Poller::waitForLine() {
    // The one reconnect policy decides when to open; its waits are this poller's, so that a stop asked
    // for from another thread ends them, and a caller waiting for a write hears at once that nothing can
    // go out while the line is gone.
    failWrites(WriteResult::Status::Stopped);
    return m_session.master->reopenWhenBack([this](Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            if (stopping()) return false;
            const timespec ts = toTimespec(deadline - Clock::now());
            pollfd wake{m_wake[0], POLLIN, 0};
            ::ppoll(m_wake[0] >= 0 ? &wake : nullptr, m_wake[0] >= 0 ? 1 : 0, &ts, nullptr);
            drainWake();
            // A write queued during the wait wakes ppoll; it is answered as Stopped here instead
            // of being held until the line returns.
            failWrites(WriteResult::Status::Stopped);
        }
        return !stopping();
    });
}

// False ends the run: a stop, a part that cannot go on, or the line lost for good. `lostThisRound`
// says the line went away and came back.
bool Poller::pollMeter(Meter& meter, bool& lostThisRound) {
    Master& master = *m_session.master;
    const bool bus = m_meters.size() > 1;
    const protocol::LineCounters before = master.counters();
    const protocol::RequestFrame request = protocol::readRequest(meter.id, 0, protocol::kRegisterCount);
    // On a bus, a meter that was silent last time is asked once, not retried: it costs the others one
    // wait, not three.
    const Exchange exchange =
        bus && meter.silentInARow > 0 ? master.transact(request, 0) : master.transact(request);
    protocol::addCounters(meter.counters, protocol::countsSince(master.counters(), before));
    if (exchange.line == LineEnd::Interrupted) {
        m_end = End::Stopped;
        return false;
    }
    if (exchange.line == LineEnd::Lost) {
        const std::string lost = failureText(exchange, m_session, m_line, meter.id);
        for (PollPart* part : m_parts) part->lineChanged(LineEvent::Lost, lost);
        if (!m_settings.reconnect) {
            m_end = End::LineLost;
            return false;
        }
        if (!waitForLine()) {
            // Only a stop ends the wait: asked for while unplugged, it ends the run as any stop does.
            m_end = End::Stopped;
            return false;
        }
        for (PollPart* part : m_parts) part->lineChanged(LineEvent::Back, {});
        // The meter gives no reading this time and its streaks stay as they were; run() starts the
        // round over.
        lostThisRound = true;
        return true;
    }

    PolledReading reading;
    reading.id = meter.id;
    reading.at = std::chrono::system_clock::now();
    reading.time = record::localTime(reading.at);
    reading.outcome = exchange.result.outcome;
    const bool answered = exchange.is(protocol::Outcome::Reply);
    if (answered) {
        ++meter.good;
        MeterRegisters registers{};
        // Copies what both sides have room for; registers missing from a short reply stay 0.
        std::copy_n(exchange.result.registers.begin(),
                    std::min(exchange.result.registers.size(), registers.size()), registers.begin());
        reading.registers = registers;
    } else {
        reading.why = failureText(exchange, m_session, m_line, meter.id);
    }
    reading.failedBefore = meter.failedInARow;
    meter.failedInARow = answered ? 0 : meter.failedInARow + 1;
    // Only silence counts: a meter that answers, however badly, is there.
    meter.silentInARow = exchange.is(protocol::Outcome::NoAnswer) ? meter.silentInARow + 1 : 0;
    reading.silentInARow = meter.silentInARow;
    // Set anew by each silent poll at or past the limit, so a meter still silent after its skipped
    // rounds is asked once and skipped again, while skipStarts is true just the first time.
    if (bus && meter.silentInARow >= kSilentPollsBeforeSkipping) {
        meter.roundsToSkip = kRoundsSkipped;
        reading.skipStarts = !meter.skipSaid;
        meter.skipSaid = true;
    }
    if (answered) meter.skipSaid = false;
    reading.linkChanged = meter.availability.note(answered);
    reading.link = meter.availability.available() ? MeterLink::Answering : MeterLink::Silent;
    reading.counters = meter.counters;
    for (PollPart* part : m_parts)
        if (!part->take(reading)) {
            m_end = End::PartFailed;
            return false;
        }
    return true;
}

Poller::End Poller::run() {
    m_end = End::Done;
    Clock::time_point nextStart = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(m_settings.interval);
    while (m_settings.rounds == 0 || m_rounds < m_settings.rounds) {
        if (!sleepUntilOrWoken(nextStart)) {
            m_end = End::Stopped;
            break;
        }
        const Clock::time_point start = Clock::now();
        bool lostThisRound = false;
        bool going = true;
        for (Meter& meter : m_meters) {
            if (meter.roundsToSkip > 0) {
                --meter.roundsToSkip;
                continue;
            }
            going = pollMeter(meter, lostThisRound);
            if (!going || lostThisRound) break;
            runWrites(); // in turn with the polls: a write waits for one poll at most
        }
        if (!going) break;
        // A round broken off by a lost line is not counted and starts again at once from the first
        // meter.
        if (lostThisRound) {
            nextStart = Clock::now();
            continue;
        }
        ++m_rounds;
        const RoundEnd round{m_rounds, m_session.master->counters()};
        for (PollPart* part : m_parts)
            if (going && !part->roundEnded(round)) going = false;
        if (!going) {
            m_end = End::PartFailed;
            break;
        }
        // With an interval of 10 s, a round of 3 s leaves a wait of 7 s; one of 12 s is followed
        // at once, and the lost time is not made up.
        nextStart = std::max(start + interval, Clock::now());
    }
    {
        const std::lock_guard lock(m_mutex);
        // Must come before failWrites: a write queued between the two steps would otherwise stay
        // unanswered until the destructor.
        m_ended = true;
    }
    failWrites(WriteResult::Status::Stopped);
    return m_end;
}

} // namespace kvnt::cli
