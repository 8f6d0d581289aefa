// The Modbus TCP server, fed by the test, against libmodbus's client and mbpoll on 127.0.0.1, and
// against clients that send what no Modbus client should.
#include "cli/modbus_tcp_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "tests/cli/support.h"
#include "tests/gateway/clients.h"

namespace kvnt::testing {
namespace {

using Server = cli::ModbusTcpServer;

// 35 values that differ from each other and from their addresses, so a shifted block shows.
meter::Registers sampleRegisters() {
    meter::Registers r{};
    for (int n = 0; n < meter::kRegisterCount; ++n) r[std::size_t(n)] = std::uint16_t(1000 + 7 * n);
    // Register 0 leaves the 1000 + 7n pattern and holds 1, the same number as the unit id Gateway
    // files this block under.
    r[0] = 1;
    return r;
}

// What the poller would hand the server: readings by unit id, and the writes asked for.
struct FakeMeter {
    // Guards the members below: the server's callbacks use them while a test may be changing them,
    // so a test takes this lock before touching `readings` or `result` once the server has
    // started.
    std::mutex mutex;
    std::map<std::uint8_t, Server::Reading> readings;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> writes; // register, value
    // What the next writes are answered with. The second value is the meter's own exception code
    // and is 0 for the other outcomes.
    Server::WriteResult result{Server::WriteOutcome::Written, 0};
    bool silent = false; // the poller never answers a write

    // The callback keeps a pointer to this object, so the object must outlive the server that
    // holds it. It returns a copy made under the lock, and nullopt for a unit that has no entry.
    Server::Latest latest() {
        return [this](std::uint8_t unit) -> std::optional<Server::Reading> {
            const std::lock_guard lock(mutex);
            const auto found = readings.find(unit);
            if (found == readings.end()) return std::nullopt;
            return found->second;
        };
    }
    // Ignores the unit id it is given and works on unit 1's reading. A write is recorded whatever
    // the outcome, so `writeCount` tells how many requests got as far as this callback, refused
    // ones included.
    Server::Write write() {
        return [this](std::uint8_t, std::uint16_t reg, std::uint16_t value, Server::WriteDone done) {
            Server::WriteResult answer;
            {
                const std::lock_guard lock(mutex);
                if (silent) return;
                writes.emplace_back(reg, value);
                answer = result;
                // Stored before `done` is called, so a client that reads back after its
                // confirmation finds the new value. Other outcomes leave the reading as it was.
                if (answer.outcome == Server::WriteOutcome::Written) readings[1].registers[reg] = value;
            }
            // As the poller does: later, from its own thread.
            std::thread([done = std::move(done), answer] { done(answer); }).detach();
        };
    }
    std::size_t writeCount() {
        const std::lock_guard lock(mutex);
        return writes.size();
    }
};

// Starts a server on a fake meter. `meter` is declared before `server` so that it is destroyed
// after it, because the server's callbacks point into `meter`.
struct Gateway {
    FakeMeter meter;
    std::unique_ptr<Server> server;

    explicit Gateway(bool allowWrites, std::vector<std::uint8_t> units = {1, 3}) {
        // Only unit 1 gets a reading. Unit 3 is in the default list of polled units but has none,
        // which lets a test tell "not polled" from "polled, nothing yet".
        meter.readings[1] = {sampleRegisters(), std::chrono::milliseconds(200)};
        Server::Options options;
        // Port 0 lets the system pick a free port, so tests don't collide; the real one comes from
        // `port()` after the start.
        options.port = 0;
        options.units = std::move(units);
        options.allowWrites = allowWrites;
        options.maxAge = std::chrono::seconds(5);
        server = std::make_unique<Server>(options, meter.latest(), meter.write());
        std::string error;
        EXPECT_TRUE(server->start(error)) << error;
    }
    int port() const { return server->port(); }
};

TEST(ModbusTcpServer, LibmodbusReadsTheThirtyFiveRegisters) {
    Gateway gateway(false);
    Client client(gateway.port(), 1);
    std::vector<std::uint16_t> got;
    ASSERT_EQ(client.read(0, 35, got), 0) << modbus_strerror(errno);
    const meter::Registers want = sampleRegisters();
    EXPECT_EQ(got, std::vector<std::uint16_t>(want.begin(), want.end()));
    // The block starts at its own address here: register 34 must give 1000 + 7 * 34 = 1238, not
    // the first value of the table.
    ASSERT_EQ(client.read(34, 1, got), 0); // the last one alone
    EXPECT_EQ(got[0], want[34]);
}

TEST(ModbusTcpServer, AnswersWhatItCannotServeWithTheRightException) {
    struct Case {
        const char* name;
        int unit;
        int address;
        int count;
        int error; // as libmodbus names the exception it got
    };
    // The first three blocks each end at 36, one past the 35 registers: 35 + 1, 0 + 36 and 30 + 6.
    // The last two fail on the unit id, with a block that is itself valid.
    const Case cases[] = {
        {"one past the last register", 1, 35, 1, EMBXILADD},
        {"a count past 35", 1, 0, 36, EMBXILADD},
        {"a block running past the end", 1, 30, 6, EMBXILADD},
        {"a unit id nobody polls", 2, 0, 35, EMBXGPATH},
        {"a polled unit id with no reading yet", 3, 0, 35, EMBXGTAR},
    };
    Gateway gateway(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, since the unit id is set when the client is built.
        Client client(gateway.port(), c.unit);
        std::vector<std::uint16_t> got;
        EXPECT_EQ(client.read(c.address, c.count, got), c.error);
    }
    Client client(gateway.port(), 1);
    std::uint16_t input = 0;
    EXPECT_EQ(modbus_read_input_registers(client.ctx, 0, 1, &input), -1); // function 04: the meter has none
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(modbus_write_register(client.ctx, 9, 600), -1); // writes are off
    EXPECT_EQ(errno, EMBXILFUN);
    // The refused write was answered without the write callback being called.
    EXPECT_EQ(gateway.meter.writeCount(), 0u);
}

TEST(ModbusTcpServer, AnOldReadingIsNotPassedOff) {
    Gateway gateway(false);
    Client client(gateway.port(), 1);
    std::vector<std::uint16_t> got;
    ASSERT_EQ(client.read(0, 35, got), 0);
    {
        const std::lock_guard lock(gateway.meter.mutex);
        // The age is a plain stored value, so the reading goes stale without the test having to
        // wait. The client then gets the same exception as for a unit with no reading.
        gateway.meter.readings[1].age = std::chrono::seconds(6); // past the 5 s the server takes
    }
    EXPECT_EQ(client.read(0, 35, got), EMBXGTAR);
}

TEST(ModbusTcpServer, PassesWritesThroughOnlyWhenAllowed) {
    Gateway gateway(true);
    Client client(gateway.port(), 1);
    // libmodbus returns the number of registers written, so 1 is success and -1 an error with its
    // reason in errno.
    ASSERT_EQ(modbus_write_register(client.ctx, 9, 600), 1) << modbus_strerror(errno);
    std::vector<std::uint16_t> got;
    ASSERT_EQ(client.read(9, 1, got), 0);
    EXPECT_EQ(got[0], 600);

    struct Case {
        const char* name;
        Server::WriteResult result;
        int error;
    };
    // Each outcome of the callback and the exception a client must see for it. In the last one the
    // meter's code 4 reaches the client as exception 4, which libmodbus names EMBXSFAIL.
    const Case cases[] = {
        {"past the register's limit", {Server::WriteOutcome::OutOfRange, 0}, EMBXILVAL},
        {"a guarded register", {Server::WriteOutcome::Guarded, 0}, EMBXILADD},
        {"the poller's queue is full", {Server::WriteOutcome::Busy, 0}, EMBXSBUSY},
        {"the meter did not confirm", {Server::WriteOutcome::NoAnswer, 0}, EMBXGTAR},
        {"the meter's own exception", {Server::WriteOutcome::MeterException, 4}, EMBXSFAIL},
    };
    // All cases share one connection, so this also shows that an exception reply leaves it usable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard lock(gateway.meter.mutex);
            gateway.meter.result = c.result;
        }
        EXPECT_EQ(modbus_write_register(client.ctx, 9, 700), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Refused before the poller hears of it.
    EXPECT_EQ(modbus_write_register(client.ctx, 35, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // One accepted write and one for each case. The write to register 35 is missing from the
    // count.
    EXPECT_EQ(gateway.meter.writeCount(), 1u + std::size(cases));
}

TEST(ModbusTcpServer, MbpollReadsWritesAndHearsTheExceptions) {
    TempDir dir;
    Gateway gateway(true);
    const Result all =
        mbpoll(dir, gateway.port(), {"-a", "1", "-r", "1", "-c", "35", "-t", "4", "127.0.0.1"});
    ASSERT_EQ(all.exitCode, 0) << all.out << all.err;
    const meter::Registers want = sampleRegisters();
    // mbpoll numbers from 1, so register 34 must appear as "[35]: " followed by a tab and 1238.
    for (int n = 0; n < meter::kRegisterCount; ++n)
        EXPECT_NE(all.out.find("[" + std::to_string(n + 1) + "]: \t" + std::to_string(want[std::size_t(n)])),
                  std::string::npos)
            << n << "\n"
            << all.out;

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* words; // libmodbus's text for the exception, as mbpoll prints it
    };
    const Case cases[] = {
        {"input registers: function 04", {"-r", "1", "-t", "3"}, "Illegal function"},
        {"register 35", {"-r", "36", "-t", "4"}, "Illegal data address"},
        {"36 registers", {"-r", "1", "-c", "36", "-t", "4"}, "Illegal data address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-a", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("127.0.0.1");
        const Result refused = mbpoll(dir, gateway.port(), args);
        // Both streams are searched, so it doesn't matter which of them mbpoll prints the error
        // on.
        EXPECT_NE((refused.out + refused.err).find(c.words), std::string::npos) << refused.out << refused.err;
    }

    // A value after the host makes mbpoll write instead of read; -r 10 is register 9.
    const Result written =
        mbpoll(dir, gateway.port(), {"-a", "1", "-r", "10", "-t", "4", "127.0.0.1", "600"});
    EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
    const Result back = mbpoll(dir, gateway.port(), {"-a", "1", "-r", "10", "-t", "4", "127.0.0.1"});
    EXPECT_NE(back.out.find("[10]: \t600"), std::string::npos) << back.out;
}

// Opens a connection of its own, so it tests that a newcomer is accepted as well as answered.
// Register 3 must hold 1000 + 7 * 3 = 1021.
bool readsAll(int port) {
    Client client(port, 1);
    std::vector<std::uint16_t> got;
    return client.read(0, 35, got) == 0 && got[3] == sampleRegisters()[3];
}

TEST(ModbusTcpServer, HostileHeadersEndTheirOwnConnectionOnly) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The length field counts the unit id and the PDU: 4 covers the unit id, function 06 and a
    // register address, but no value. The cases with length 65535 and protocol id 1 carry a
    // complete write of 600 (0x0258) to register 9, so a server that overlooked the bad header
    // would show up in the write count.
    const Case cases[] = {
        {"half a header, then silence", {0x00, 0x01, 0x00}},
        {"MBAP length 0", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"MBAP length 65535, a write following",
         {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x06, 0x00, 0x09, 0x02, 0x58}},
        {"a write PDU cut short by its length", {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x06, 0x00, 0x09}},
        {"protocol id 1", {0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x01, 0x06, 0x00, 0x09, 0x02, 0x58}},
    };
    Gateway gateway(true);
    Client steady(gateway.port(), 1); // connected throughout, as a SCADA would be
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = rawConnect(gateway.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        std::vector<std::uint16_t> got;
        EXPECT_EQ(steady.read(0, 35, got), 0); // served while the other one hangs
        EXPECT_TRUE(readsAll(gateway.port()));
        // Closed, or for the short PDU answered with an exception: never left hanging.
        std::uint8_t answer[16];
        pollfd p{fd, POLLIN, 0};
        // A closed connection also counts as readable, so this waits for either an answer or the
        // close, for 10 s at most. For the half header the close has to come from the server
        // giving up on a client that sends nothing more.
        ASSERT_EQ(::poll(&p, 1, 10'000), 1);
        const ssize_t got1 = ::recv(fd, answer, sizeof answer, 0);
        if (got1 > 0) {
            // 7 bytes of MBAP header, then the function code and the exception code.
            EXPECT_EQ(got1, 9);
            EXPECT_EQ(answer[7], 0x86); // function 06 with the exception bit
            EXPECT_EQ(answer[8], 0x03); // illegal data value
        } else {
            EXPECT_LE(got1, 0);
        }
        ::close(fd);
    }
    EXPECT_EQ(gateway.meter.writeCount(), 0u);
}

TEST(ModbusTcpServer, FiveHundredConnectionsAtOnceLeaveTheWorkingClientsServed) {
    Gateway gateway(false);
    Client before(gateway.port(), 1);
    std::vector<std::uint16_t> got;
    // Makes this client one that has already been served before the flood begins.
    ASSERT_EQ(before.read(0, 35, got), 0);
    std::vector<int> flood;
    for (int n = 0; n < 500; ++n) {
        const int fd = rawConnect(gateway.port());
        ASSERT_GE(fd, 0) << n << ": " << std::strerror(errno);
        flood.push_back(fd);
    }
    EXPECT_EQ(before.read(0, 35, got), 0); // a client that works keeps its place
    EXPECT_TRUE(readsAll(gateway.port())); // and a new one finds room
    EXPECT_LE(gateway.server->openConnections(), Server::kMaxConnections);
    // Every connection past the limit was closed, not left waiting for an answer that never comes.
    const std::size_t closed = countClosed(flood, flood.size() - Server::kMaxConnections);
    // Closed before the check so that the sockets are released whatever its result.
    for (const int fd : flood) ::close(fd);
    EXPECT_GE(closed, flood.size() - Server::kMaxConnections);
}

} // namespace
} // namespace kvnt::testing
