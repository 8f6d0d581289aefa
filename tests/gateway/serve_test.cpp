// kvnt serve's Modbus TCP server on the simulator's meter, against mbpoll and libmodbus, and against
// hostile clients while the poll goes on.
#include <gtest/gtest.h>

#include <regex>

#include "tests/cli/cli_fixture.h"
#include "tests/gateway/clients.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Function 06 frames the meter received.
std::vector<LoggedFrame> writesLogged(const std::vector<LoggedFrame>& received) {
    std::vector<LoggedFrame> writes;
    for (const auto& frame : received)
        if (frame.bytes.size() >= 2 && frame.bytes[1] == 0x06) writes.push_back(frame);
    return writes;
}

// When each good reply to a poll came, in seconds of the day, from kvnt's --trace:
// "07:05:25.818 RX 01 03 46 00 01 ..." (a read of 35 registers answered by address 1).
std::vector<double> pollTimes(const std::string& trace) {
    static const std::regex reply(R"(^([0-9]{2}):([0-9]{2}):([0-9]{2}\.[0-9]+) RX 01 03 46 )");
    std::vector<double> times;
    for (const auto& line : lines(trace)) {
        std::smatch m;
        if (!std::regex_search(line, m, reply)) continue;
        double t = std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stod(m[3]);
        if (!times.empty() && t < times.back() - 43200) t += 86400; // past midnight
        times.push_back(t);
    }
    return times;
}

class ServeModbusTcp : public CliTest {
protected:
    void SetUp() override { startSim(kHeldRegisters); }
    void TearDown() override {
        if (m_serve.running()) {
            m_serve.signal(SIGINT);
            EXPECT_TRUE(m_serve.wait(20s)) << "kvnt serve did not stop";
        }
    }
    // kvnt serve with the page and the Modbus TCP server on free ports; the port once it has polled.
    int startServe(std::vector<std::string> extra = {}, const std::string& interval = "0.2") {
        std::vector<std::string> args{KVNT_PATH,     "serve",        "--port",     pty(),
                                      "--trace",     "--interval",   interval,     "--http",
                                      "127.0.0.1:0", "--modbus-tcp", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(m_serve.start(args, dir().path(), env()));
        static const std::regex where("Modbus TCP on 127\\.0\\.0\\.1:([0-9]+)");
        std::smatch m;
        std::string err;
        const bool started = waitUntil([&] {
            err = m_serve.err();
            return std::regex_search(err, m, where) && !pollTimes(err).empty();
        });
        EXPECT_TRUE(started) << err;
        return started ? std::stoi(m[1]) : 0;
    }
    Child m_serve;
};

TEST_F(ServeModbusTcp, PeersReadTheMeterAndHearTheExceptions) {
    const int port = startServe();
    const Result all = mbpoll(dir(), port, {"-a", "1", "-r", "1", "-c", "35", "-t", "4", "127.0.0.1"});
    ASSERT_EQ(all.exitCode, 0) << all.out << all.err;
    // The simulator holds what the fixture gave it.
    EXPECT_TRUE(contains(all.out, "[3]: \t515")) << all.out;
    EXPECT_TRUE(contains(all.out, "[4]: \t1234")) << all.out;
    EXPECT_TRUE(contains(all.out, "[21]: \t77")) << all.out;
    EXPECT_TRUE(contains(all.out, "[35]: \t")) << all.out;

    Client client(port, 1);
    std::vector<std::uint16_t> got;
    ASSERT_EQ(client.read(0, 35, got), 0);
    EXPECT_EQ(got[4], 1500);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* words;
    };
    const Case cases[] = {
        {"function 04", {"-r", "1", "-t", "3", "127.0.0.1"}, "Illegal function"},
        {"register 35", {"-r", "36", "-t", "4", "127.0.0.1"}, "Illegal data address"},
        {"36 registers", {"-r", "1", "-c", "36", "-t", "4", "127.0.0.1"}, "Illegal data address"},
        {"a write without --allow-writes", {"-r", "10", "-t", "4", "127.0.0.1", "600"}, "Illegal function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-a", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result refused = mbpoll(dir(), port, args);
        EXPECT_TRUE(contains(refused.out + refused.err, c.words)) << refused.out << refused.err;
    }
    EXPECT_TRUE(writesLogged(logged("RX")).empty());
}

TEST_F(ServeModbusTcp, AllowedWritesGoToTheMeterInTurnAndReadBack) {
    const int port = startServe({"--allow-writes"});
    const Result written = mbpoll(dir(), port, {"-a", "1", "-r", "10", "-t", "4", "127.0.0.1", "600"});
    EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
    const Result back = mbpoll(dir(), port, {"-a", "1", "-r", "10", "-t", "4", "127.0.0.1"});
    EXPECT_TRUE(contains(back.out, "[10]: \t600")) << back.out;
    auto writes = writesLogged(logged("RX"));
    ASSERT_EQ(writes.size(), 1u);
    // 01 06 00 09 02 58 and its CRC, 59 52 (CRC-16/MODBUS, worked out apart from our code).
    EXPECT_EQ(writes[0].bytes, (std::vector<std::uint8_t>{0x01, 0x06, 0x00, 0x09, 0x02, 0x58, 0x59, 0x52}));

    // kvnt write's rules: nothing past the register's limit, nothing that can silence the meter.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* words;
    };
    const Case cases[] = {
        {"capacity 10001, its limit 10000", {"-r", "10", "127.0.0.1", "10001"}, "Illegal data value"},
        {"the output mode", {"-r", "28", "127.0.0.1", "1"}, "Illegal data address"},
        {"a voltage calibration", {"-r", "24", "127.0.0.1", "1000"}, "Illegal data address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-a", "1", "-t", "4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result refused = mbpoll(dir(), port, args);
        EXPECT_TRUE(contains(refused.out + refused.err, c.words)) << refused.out << refused.err;
    }
    EXPECT_EQ(writesLogged(logged("RX")).size(), 1u);
}

TEST_F(ServeModbusTcp, AWriteDoesNotWaitForTheNextRound) {
    const int port = startServe({"--allow-writes"}, "60"); // one poll, then a minute's sleep
    const Result written = mbpoll(dir(), port, {"-a", "1", "-r", "10", "-t", "4", "127.0.0.1", "700"});
    EXPECT_EQ(written.exitCode, 0) << written.out << written.err; // within mbpoll's 5 s
    const Result back = mbpoll(dir(), port, {"-a", "1", "-r", "10", "-t", "4", "127.0.0.1"});
    EXPECT_TRUE(contains(back.out, "[10]: \t700")) << back.out;
    EXPECT_EQ(writesLogged(logged("RX")).size(), 1u);
}

TEST_F(ServeModbusTcp, HostileClientsNeitherStopThePollNorWrite) {
    const int port = startServe({"--allow-writes"});
    Client steady(port, 1); // reading throughout, as a SCADA does
    std::vector<std::uint16_t> got;
    ASSERT_EQ(steady.read(0, 35, got), 0);
    const double before = pollTimes(m_serve.err()).back();

    const std::vector<std::vector<std::uint8_t>> hostile = {
        {0x00, 0x01, 0x00},                                                       // half a header
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},                               // MBAP length 0
        {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x06, 0x00, 0x09, 0x02, 0x58}, // length 65535
    };
    std::vector<int> refused;
    for (const auto& bytes : hostile) {
        const int fd = rawConnect(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        refused.push_back(fd);
    }
    std::vector<int> flood;
    for (int n = 0; n < 500; ++n) {
        const int fd = rawConnect(port);
        ASSERT_GE(fd, 0) << n;
        flood.push_back(fd);
    }
    EXPECT_EQ(steady.read(0, 35, got), 0);
    EXPECT_EQ(got[3], 1234);
    // Every hostile header gets its connection closed (the half one when its time is up), and so does
    // every connection past the limit.
    EXPECT_EQ(countClosed(refused, refused.size()), refused.size());
    EXPECT_GE(countClosed(flood, flood.size() - 32), flood.size() - 32);
    for (const int fd : refused) ::close(fd);
    for (const int fd : flood) ::close(fd);
    EXPECT_EQ(steady.read(0, 35, got), 0);
    Client late(port, 1); // a new client finds room
    EXPECT_EQ(late.read(0, 35, got), 0);

    // The poll went on at its interval throughout: no gap near the time a stalled poll would take.
    ASSERT_TRUE(waitUntil([&] { return pollTimes(m_serve.err()).back() > before + 3.0; }));
    const std::vector<double> times = pollTimes(m_serve.err());
    for (std::size_t n = 1; n < times.size(); ++n)
        if (times[n] > before) {
            EXPECT_LT(times[n] - times[n - 1], 1.5) << "poll " << n;
        }
    EXPECT_TRUE(writesLogged(logged("RX")).empty());
}

} // namespace
} // namespace kvnt::testing
