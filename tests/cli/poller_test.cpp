// The poller in this process against kvnt-sim on a pty: what each part gets, and writes queued between polls.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/poller.h"
#include "tests/cli/support.h"
#include "tests/sim/sim_process.h"

namespace kvnt::testing {
namespace {

using namespace std::chrono_literals;
using cli::PolledReading;
using cli::Poller;
using cli::QueuedWrite;
using cli::WriteResult;
using protocol::Outcome;

// Every reading and event, as a part sees them; readings may be looked at from another thread.
class RecordingPart : public cli::PollPart {
public:
    bool take(const PolledReading& reading) override {
        const std::lock_guard lock(m_mutex);
        m_readings.push_back(reading);
        if (m_readings.size() == 1 && afterFirst) afterFirst();
        return true;
    }
    std::vector<PolledReading> readings() const {
        const std::lock_guard lock(m_mutex);
        return m_readings;
    }
    std::size_t count() const { return readings().size(); }
    void lineChanged(cli::LineEvent event, const std::string& why) override {
        const std::lock_guard lock(m_mutex);
        m_events.push_back({event, why});
    }
    std::vector<std::pair<cli::LineEvent, std::string>> events() const {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::function<void()> afterFirst; // run once, after the first reading

private:
    mutable std::mutex m_mutex;
    std::vector<PolledReading> m_readings;
    std::vector<std::pair<cli::LineEvent, std::string>> m_events;
};

class PollerTest : public ::testing::Test {
protected:
    // The serial port's notifiers need an application, as in kvnt.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "poller_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) static QCoreApplication application(argc, argv);
    }
    void startSim(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--baud", "0", "--frozen"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_sim.start(KVNT_SIM_PATH, args)) << m_sim.error();
    }
    // A session on the simulator without the window's saved selections: nothing of the user's is read.
    void openSession(std::vector<std::uint8_t> ids) {
        m_session.port = {m_sim.ptyPath(), m_sim.ptyPath()};
        m_session.ids = ids;
        m_session.id = ids.front();
        m_line.ids = ids;
        m_line.maxTimeoutMs = 200;
        m_line.retries = 0;
        m_session.master = std::make_unique<cli::Master>(m_session.trace,
                                                         cli::MasterSettings{.timeout = 200ms, .retries = 0});
        ASSERT_EQ(m_session.master->open(m_sim.ptyPath(), 9600).failure, io::PortFailure::None);
    }

    SimProcess m_sim;
    cli::LineOptions m_line;
    cli::Session m_session;
};

TEST_F(PollerTest, HandsEveryPollToEveryPartInTurn) {
    // Address 5 is not on the line: its polls carry the words for the silence, and no registers.
    startSim({"--address", "1-3", "--register", "3=1234", "--register", "20=77"});
    openSession({1, 5, 3});
    Poller poller(m_session, m_line, {.interval = 0s, .rounds = 2});
    RecordingPart first, second;
    poller.add(first);
    poller.add(second);
    EXPECT_EQ(poller.run(), Poller::End::Done);
    EXPECT_EQ(poller.rounds(), 2);

    const std::vector<PolledReading> readings = first.readings();
    ASSERT_EQ(readings.size(), 6u);
    EXPECT_EQ(second.count(), 6u);
    const std::uint8_t order[] = {1, 5, 3, 1, 5, 3};
    for (std::size_t n = 0; n < readings.size(); ++n) {
        SCOPED_TRACE(n);
        const PolledReading& reading = readings[n];
        EXPECT_EQ(reading.id, order[n]);
        if (reading.id == 5) {
            EXPECT_EQ(reading.outcome, Outcome::NoAnswer);
            EXPECT_FALSE(reading.registers);
            EXPECT_NE(reading.why.find("no answer from address 5"), std::string::npos) << reading.why;
            EXPECT_EQ(reading.link, cli::MeterLink::Silent);
            EXPECT_EQ(reading.failedBefore, n < 3 ? 0 : 1);
        } else {
            EXPECT_EQ(reading.outcome, Outcome::Reply);
            ASSERT_TRUE(reading.registers);
            EXPECT_EQ((*reading.registers)[3], 1234);
            EXPECT_EQ((*reading.registers)[20], 77);
            EXPECT_TRUE(reading.why.empty());
            EXPECT_EQ(reading.link, cli::MeterLink::Answering);
            EXPECT_EQ(reading.linkChanged, n < 3); // the first good reply brings it online
        }
    }
    EXPECT_EQ(poller.goodReplies(1), 2);
    EXPECT_EQ(poller.goodReplies(5), 0);
}

TEST_F(PollerTest, QueuedWritesGoOutBetweenPollsAndEndOnce) {
    startSim({"--address", "1-2", "--register", "20=77"});
    openSession({1, 2});
    // Rounds an hour apart: a write queued in the sleep goes out at once, not at the next round.
    Poller poller(m_session, m_line, {.interval = 3600s});
    RecordingPart part;
    poller.add(part);

    struct Case {
        const char* name;
        QueuedWrite write;
        WriteResult::Status status;
    };
    const Case refused[] = {
        // Not polled: the gateway serves only the meters this poller knows.
        {"an id not polled", {.id = 9, .reg = 20, .value = 5}, WriteResult::Status::UnknownId},
        // The frame carries the register's low byte only: 276 would land on register 20.
        {"a register past 34", {.id = 1, .reg = 276, .value = 5}, WriteResult::Status::BadRegister},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(poller.queueWrite(c.write).get().status, c.status);
    }

    std::future<WriteResult> early = poller.queueWrite({.id = 2, .reg = 20, .value = 99});
    // Given up on before the line was free: never sent (register 20 of address 2 keeps 99).
    std::future<WriteResult> givenUp =
        poller.queueWrite({.id = 2, .reg = 20, .value = 55, .sendBy = std::chrono::steady_clock::now() - 1s});
    WriteResult inSleep;
    std::thread caller([&] {
        if (waitUntil([&] { return part.count() >= 2; }, 30s)) {
            std::future<WriteResult> write =
                poller.queueWrite({.id = 1, .reg = 20, .value = 7, .readBack = true});
            if (write.wait_for(30s) == std::future_status::ready) inSleep = write.get();
        }
        poller.requestStop();
    });
    EXPECT_EQ(poller.run(), Poller::End::Stopped);
    caller.join();
    // Queued before the run: sent before the first poll.
    ASSERT_EQ(early.wait_for(0s), std::future_status::ready);
    const WriteResult written = early.get();
    EXPECT_EQ(written.status, WriteResult::Status::Sent);
    EXPECT_EQ(written.exchange.result.outcome, Outcome::Reply);
    ASSERT_EQ(givenUp.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(givenUp.get().status, WriteResult::Status::Expired);
    EXPECT_EQ(inSleep.status, WriteResult::Status::Sent);
    EXPECT_EQ(inSleep.exchange.result.outcome, Outcome::Reply);
    EXPECT_EQ(inSleep.held, std::optional<std::uint16_t>(7));
    EXPECT_FALSE(written.held); // no read back asked for

    // Once the poll has ended nothing more is taken.
    EXPECT_EQ(poller.queueWrite({.id = 1, .reg = 20, .value = 8}).get().status, WriteResult::Status::Stopped);
    EXPECT_EQ(poller.rounds(), 1);

    // The meter holds what was written: a second poller reads it back.
    Poller after(m_session, m_line, {.interval = 0s, .rounds = 1});
    RecordingPart check;
    after.add(check);
    after.run();
    const auto readings = check.readings();
    ASSERT_EQ(readings.size(), 2u);
    ASSERT_TRUE(readings[0].registers && readings[1].registers);
    EXPECT_EQ((*readings[0].registers)[20], 7);
    EXPECT_EQ((*readings[1].registers)[20], 99);
}

TEST_F(PollerTest, ALostLineEndsThePollOrIsWaitedForWithWritesRefused) {
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnecting" : "not reconnecting");
        startSim({});
        openSession({1});
        Poller poller(m_session, m_line, {.interval = 0s, .reconnect = reconnect});
        RecordingPart part;
        part.afterFirst = [&] { m_sim.stop(); }; // the adapter pulled out
        poller.add(part);
        if (!reconnect) {
            EXPECT_EQ(poller.run(), Poller::End::LineLost);
        } else {
            // The poller on this thread, as kvnt runs it (its port belongs here); the caller on another.
            WriteResult::Status status = WriteResult::Status::Sent;
            std::thread caller([&] {
                if (waitUntil([&] { return !part.events().empty(); }, 30s)) {
                    // Nothing can go out while the line is gone: the caller hears so at once.
                    std::future<WriteResult> write = poller.queueWrite({.id = 1, .reg = 20, .value = 5});
                    if (write.wait_for(30s) == std::future_status::ready) status = write.get().status;
                }
                poller.requestStop();
            });
            EXPECT_EQ(poller.run(), Poller::End::Stopped);
            caller.join();
            EXPECT_EQ(status, WriteResult::Status::Stopped);
        }
        EXPECT_EQ(part.count(), 1u);
        const auto events = part.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, cli::LineEvent::Lost);
        EXPECT_NE(events[0].second.find("the line closed"), std::string::npos) << events[0].second;
    }
}

} // namespace
} // namespace kvnt::testing
