// The strict master's framing against a scripted meter on a pty of the test's own: the cases where
// timing inside one read decides, which kvnt-sim's fixed faults do not reach.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "sim/crc.h"
#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using Bytes = std::vector<std::uint8_t>;

Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = sim::crc16(frame);
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

// The answer to "read 35 registers from 0" with register 2 = 0x0203 and register 3 = `voltage`.
Bytes readReply(std::uint8_t address, std::uint16_t voltage) {
    Bytes frame = {address, 0x03, 70};
    for (int n = 0; n < 35; ++n) {
        const std::uint16_t value = n == 2 ? 0x0203 : n == 3 ? voltage : 0;
        frame.push_back(std::uint8_t(value >> 8));
        frame.push_back(std::uint8_t(value & 0xFF));
    }
    return withCrc(frame);
}

// The meter's side of a pty: the test's script reads requests and writes whatever it likes.
class ScriptedMeter {
public:
    ScriptedMeter() {
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0) return;
        m_path = ::ptsname(m_fd);
        termios mode{};
        ::tcgetattr(m_fd, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(m_fd, TCSANOW, &mode);
    }
    ~ScriptedMeter() {
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    const std::string& path() const { return m_path; }
    void play(std::function<void(ScriptedMeter&)> script) {
        m_thread = std::thread([this, script = std::move(script)] { script(*this); });
    }
    // The next 8-byte request; empty after `wait` without one.
    Bytes request(std::chrono::milliseconds wait = 5s) {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (bytes.size() < 8) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return {};
            std::uint8_t byte = 0;
            if (::read(m_fd, &byte, 1) == 1)
                bytes.push_back(byte);
            else
                std::this_thread::sleep_for(1ms); // no program on the other side between two runs
        }
        return bytes;
    }
    void send(const Bytes& bytes) { (void)!::write(m_fd, bytes.data(), bytes.size()); }

private:
    int m_fd = -1;
    std::string m_path;
    std::thread m_thread;
};

class Line : public CliTest {};

TEST_F(Line, AnotherStationsAnswerRightBeforeOursIsSetAside) {
    ScriptedMeter meter;
    ASSERT_FALSE(meter.path().empty());
    meter.play([](ScriptedMeter& m) {
        m.request();
        Bytes both = readReply(2, 9999);
        const Bytes ours = readReply(1, 1234);
        both.insert(both.end(), ours.begin(), ours.end()); // no silence between them
        m.send(both);
    });
    const Result read = kvnt({"read", "--json", "--port", meter.path(), "--retries", "0"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(contains(read.out, R"("address":3,"raw":1234,)")) << read.out;
}

// A reply is complete at its length: a pause inside it is no end unless it outlasts --frame-gap.
TEST_F(Line, APauseInsideAReplyEndsItOnlyPastTheFrameGap) {
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        const char* frameGap;
        bool complete;
    };
    const Case cases[] = {
        {"20 ms, as between two packets of an adapter", 20ms, "1000", true},
        {"300 ms, past a 30 ms gap", 300ms, "30", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMeter meter;
        meter.play([pause = c.pause](ScriptedMeter& m) {
            m.request();
            const Bytes reply = readReply(1, 1234);
            m.send(Bytes(reply.begin(), reply.begin() + 40));
            std::this_thread::sleep_for(pause);
            m.send(Bytes(reply.begin() + 40, reply.end()));
        });
        const Result read =
            kvnt({"read", "--json", "--port", meter.path(), "--retries", "0", "--frame-gap", c.frameGap});
        if (c.complete) {
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_TRUE(contains(read.out, "12.34")) << read.out;
        } else {
            EXPECT_EQ(read.exitCode, 1);
            EXPECT_TRUE(contains(read.err, "(the last reply: truncated)")) << read.err;
            EXPECT_TRUE(read.out.empty()) << read.out;
        }
    }
}

TEST_F(Line, BytesBetweenExchangesAreNotTheNextAnswer) {
    ScriptedMeter meter;
    meter.play([](ScriptedMeter& m) {
        m.request();
        m.send(readReply(1, 1234));
        std::this_thread::sleep_for(50ms);
        m.send(readReply(1, 9999)); // unasked: a late or duplicated answer
        m.request();
        std::this_thread::sleep_for(20ms);
        m.send(readReply(1, 1235));
    });
    const std::string csvPath = dir().file("log.csv");
    const Result poll =
        kvnt({"poll", "--port", meter.path(), "--interval", "0.3", "--count", "2", "--csv", csvPath});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    const Csv csv = parseCsv(readFile(csvPath));
    ASSERT_EQ(csv.records.size(), 3u);
    EXPECT_EQ(csv.records[1][4], "12.34");
    EXPECT_EQ(csv.records[2][4], "12.35");
}

// The answer to a read of `count` registers from `start`, out of `registers`.
Bytes readAnswer(const Bytes& request, const std::array<std::uint16_t, 35>& registers) {
    const unsigned start = unsigned(request[2] << 8 | request[3]);
    const unsigned count = unsigned(request[4] << 8 | request[5]);
    Bytes frame = {request[0], 0x03, std::uint8_t(2 * count)};
    for (unsigned n = start; n < start + count && n < registers.size(); ++n) {
        frame.push_back(std::uint8_t(registers[n] >> 8));
        frame.push_back(std::uint8_t(registers[n] & 0xFF));
    }
    return withCrc(frame);
}

bool intact(const Bytes& request) {
    return request.size() == 8 && withCrc(Bytes(request.begin(), request.begin() + 6)) == request;
}

// The meter stamps each answer with its request's number (register 3, shown as volts with 2 decimals)
// and answers requests 1 to 5 after 5 ms, all later ones after 300 ms, in order, as a line carries them.
TEST_F(Line, ATurnaroundThatJumpsLosesNoReplyAndNeverMisreadsALateOne) {
    ScriptedMeter meter;
    std::atomic<bool> stop{false};
    meter.play([&stop](ScriptedMeter& m) {
        using Clock = std::chrono::steady_clock;
        std::map<Clock::time_point, Bytes> due;
        std::uint16_t number = 0;
        while (!stop) {
            const auto wait = due.empty() ? 50ms
                                          : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                due.begin()->first - Clock::now());
            const Bytes request = m.request(std::max(wait, 0ms));
            if (intact(request)) {
                ++number;
                std::array<std::uint16_t, 35> registers{};
                registers[2] = 0x0203;
                registers[3] = number;
                due.emplace(Clock::now() + (number <= 5 ? 5ms : 300ms), readAnswer(request, registers));
            }
            while (!due.empty() && due.begin()->first <= Clock::now()) {
                m.send(due.begin()->second);
                due.erase(due.begin());
            }
        }
    });
    const std::string csvPath = dir().file("log.csv");
    const Result poll = kvnt(
        {"poll", "--port", meter.path(), "--interval", "0", "--count", "9", "--csv", csvPath, "--trace"});
    stop = true;
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    const Csv csv = parseCsv(readFile(csvPath));
    ASSERT_EQ(csv.records.size(), 1u + 9u) << poll.err;
    std::vector<std::string> stamps;
    for (std::size_t i = 1; i < csv.records.size(); ++i) stamps.push_back(csv.records[i][4]);
    // Request 6 waited the learned 20 ms and went unanswered; its answer came inside the retry's
    // window and was dropped as late. Each poll carries the answer to the last request it sent.
    EXPECT_EQ(stamps, (std::vector<std::string>{"0.01", "0.02", "0.03", "0.04", "0.05", "0.07", "0.08",
                                                "0.09", "0.10"}))
        << poll.err;
    EXPECT_TRUE(contains(poll.err, "(late, dropped)")) << poll.err;
    EXPECT_TRUE(contains(poll.err, "9 polls: 9 replies, 0 CRC errors, 1 timeouts, 1 retries")) << poll.err;
}

} // namespace
} // namespace kvnt::testing
