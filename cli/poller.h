#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/master.h"
#include "meter/registers.h"
#include "protocol/frames.h"
#include "record/time_stamp.h"

namespace kvnt::cli {

struct LineOptions;
struct Session;

// A bus meter that has not answered this many polls in a row is skipped for kRoundsSkipped rounds, then
// asked once again: a meter switched off costs the others one wait in every kRoundsSkipped + 1 rounds.
inline constexpr int kSilentPollsBeforeSkipping = 3;
inline constexpr int kRoundsSkipped = 10;

using MeterRegisters = meter::Registers; // register n at index n

// A meter is Silent until its first good reply.
enum class MeterLink { Answering, Silent };

// One meter's poll as the output parts get it: the registers of a good reply, or why there are none.
struct PolledReading {
    std::uint8_t id = 1;
    std::chrono::system_clock::time_point at; // when the poll ended
    record::LocalTime time;                   // the same moment, in local time with its offset
    std::optional<MeterRegisters> registers;  // the checked reply's registers; none without a good reply
    protocol::Outcome outcome = protocol::Outcome::NoAnswer; // Reply exactly when there are registers
    std::string why; // the words for a poll without registers; empty with them
    // Answering while it answers; Silent after kFailedPollsToOffline polls in a row without a good reply.
    MeterLink link = MeterLink::Silent;
    bool linkChanged = false;        // this poll changed `link`
    int failedBefore = 0;            // polls of this meter in a row without a good reply, before this one
    int silentInARow = 0;            // polls in a row without any answer, this one included
    bool skipStarts = false;         // a silent bus meter is skipped from now on (said once until it answers)
    protocol::LineCounters counters; // this meter's share of the line's counters so far
};

// What the poller tells its parts besides readings.
struct RoundEnd {
    long rounds = 0;                 // rounds completed so far, this one included
    protocol::LineCounters counters; // the whole line's
};
enum class LineEvent { Lost, Back };

// An output of the poll: CSV, JSON lines, MQTT, metrics, a terminal view, a web page. Called on the
// poller's thread, in the order of the polls; a part that hands readings to other threads copies them.
class PollPart {
public:
    virtual ~PollPart() = default;
    // False when this part cannot go on (its file or stream failed): the poll stops.
    virtual bool take(const PolledReading& reading) = 0;
    // After every round the line finished; false stops the poll, and the parts after it are not told.
    virtual bool roundEnded(const RoundEnd&) { return true; }
    // The line went away (with the words for it) and, when reconnecting, came back. No reading is
    // handed over for the poll that found the line gone.
    virtual void lineChanged(LineEvent, const std::string& /*why*/) {}
};

// A function 06 write, sent to the meter between polls.
struct QueuedWrite {
    std::uint8_t id = 1;
    std::uint16_t reg = 0;
    std::uint16_t value = 0;
    // A write its asker has given up on never goes out later, unseen: not started after this, it ends
    // Expired. A write once started ends within its exchange's own timeouts.
    std::chrono::steady_clock::time_point sendBy = std::chrono::steady_clock::time_point::max();
    bool readBack = false; // once echoed, the register is read back in the same turn
};
struct WriteResult {
    enum class Status {
        Sent,        // the exchange ran: `exchange` tells how it ended (a Reply: the meter echoed it)
        UnknownId,   // not one of the polled ids: nothing sent
        BadRegister, // past the meter's registers: the frame's one register byte would alias another
        Stopped,     // the poll ended first, or the line is lost: nothing sent
        Expired,     // its sendBy passed before the line was free: nothing sent
    };
    Status status = Status::Stopped;
    Exchange exchange;
    Exchange readBack;                 // when asked for and the write was echoed
    std::optional<std::uint16_t> held; // what the read back found in the register
};

struct PollerSettings {
    std::chrono::duration<double> interval{3.0}; // from the start of one round to the start of the next
    long rounds = 0;                             // 0: until stopped
    bool reconnect = true;                       // a lost line is waited for, then polled again
};

// Polls `ids` in turn on one master, round after round, and hands every poll to the parts. Silent meters
// on a bus are skipped for a while; a lost line is waited for (with `reconnect`); writes queued from any
// thread run on the line between polls, in the order queued.
class Poller {
public:
    Poller(Session& session, const LineOptions& line, PollerSettings settings);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Not owned; called in the order added.
    void add(PollPart& part);

    enum class End { Done, Stopped, LineLost, PartFailed };
    // Runs on the calling thread until the rounds are done, a stop signal, requestStop(), a lost line
    // without `reconnect`, or a part that cannot go on. Run it on the thread that takes the stop signals
    // (the main thread) so that Ctrl-C ends a wait for a reply at once.
    End run();
    // From any thread: run() returns after the exchange in progress.
    void requestStop();

    // From any thread; a write queued before run() waits for it. `done` is called once, on the poller's
    // thread (or on this one when nothing can be sent); it must not queue a write or wait on the poller.
    // A write queued while the poller sleeps between rounds goes out at once, else after the poll in
    // progress. The write is sent as given: limits and guarded registers are the caller's to check.
    void queueWrite(const QueuedWrite& write, std::function<void(const WriteResult&)> done);
    std::future<WriteResult> queueWrite(const QueuedWrite& write);

    // On the poller's thread, or once run() has returned.
    long rounds() const { return m_rounds; }
    long goodReplies(std::uint8_t id) const;                // 0 for an id not polled
    protocol::LineCounters counters(std::uint8_t id) const; // this meter's share of the line's counters
    const std::vector<std::uint8_t>& ids() const { return m_ids; }

private:
    struct Meter;
    struct Pending {
        QueuedWrite write;
        std::function<void(const WriteResult&)> done;
    };
    bool pollMeter(Meter& meter, bool& lostThisRound);
    void runWrites();
    void failWrites(WriteResult::Status status);
    bool sleepUntilOrWoken(std::chrono::steady_clock::time_point deadline); // false: stop
    bool waitForLine();                                                     // false: stop
    bool stopping() const;
    void drainWake();

    Session& m_session;
    const LineOptions& m_line;
    PollerSettings m_settings;
    std::vector<std::uint8_t> m_ids;
    std::vector<Meter> m_meters;
    std::vector<PollPart*> m_parts;
    long m_rounds = 0;
    int m_wake[2] = {-1, -1}; // a pipe: its read end wakes the sleep between rounds
    mutable std::mutex m_mutex;
    std::deque<Pending> m_writes; // under m_mutex
    bool m_stop = false;          // under m_mutex
    bool m_ended = false;         // under m_mutex: run() has returned, writes are refused
    End m_end = End::Done;
};

} // namespace kvnt::cli
