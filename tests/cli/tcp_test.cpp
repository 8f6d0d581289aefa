// kvnt over a network: RTU frames through socat to the simulator's pty (tcp://), and Modbus TCP to
// libmodbus's server and to a scripted one (modbus-tcp://). Everything listens on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

#include "protocol/reply.h"
#include "tests/cli/broker.h"
#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

// Drives kvnt against three kinds of peer: the simulator behind a Bridge, a libmodbus server
// process, and sockets that the test itself answers from a thread. The Bridge tests cover reading,
// polling and reconnecting; the scripted servers send replies with a wrong transaction id or unit,
// to see what kvnt makes of them. Their sockets listen before the thread starts, so kvnt can
// connect at once. The last test needs a port where nobody listens.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// True when /proc/net/tcp shows a listener on 127.0.0.1:port. Asked there, not by connecting: socat
// without fork would take a probe for its one client.
bool listening(int port) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (const auto& line : lines(readFile("/proc/net/tcp"))) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true; // 0A: LISTEN
    }
    return false;
}

// socat bridging one TCP client on 127.0.0.1:port to a pty, as an RS-485 to Ethernet gateway in
// transparent mode does. It ends when its client goes.
class Bridge {
public:
    Bridge(const TempDir& dir, std::string pty, int port) : m_dir(dir), m_pty(std::move(pty)), m_port(port) {}
    // Returns true only once socat is listening, so a client started next is not refused. Each
    // start makes a new Child; the assignment destroys the old one, which kills and reaps it if it
    // still runs, so the port is let go before socat binds it again.
    bool start() {
        m_process = std::make_unique<Child>();
        // rawer: no line discipline on the pty, so every byte passes as it is.
        return m_process->start({"socat",
                                 "TCP-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr",
                                 "FILE:" + m_pty + ",rawer"},
                                m_dir.path()) &&
               waitUntil([this] { return listening(m_port); });
    }
    void kill() {
        if (!m_process) return;
        m_process->signal(SIGKILL);
        // Reaping before returning makes sure the process has let go of its socket, so start() can
        // take the same port again.
        m_process->wait(5s);
        m_process.reset();
    }
    // Gone by itself after its client left.
    bool ended() { return !m_process || m_process->wait(5s).has_value(); }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    const TempDir& m_dir;
    std::string m_pty;
    int m_port;
    std::unique_ptr<Child> m_process;
};

class Tcp : public CliTest {
protected:
    void SetUp() override {
        // An exit code of -1 means socat could not be started at all; skipping in SetUp keeps the
        // test bodies from running.
        if (run({"socat", "-V"}, dir().path()).exitCode == -1) GTEST_SKIP() << "socat is not installed";
    }
};

TEST_F(Tcp, ReadAndPollGoThroughABridgeToTheBus) {
    std::vector<std::string> sim = kHeldRegisters;
    sim.insert(sim.end(), {"--address", "1,3"});
    startSim(sim);
    Bridge bridge(dir(), pty(), freePort());
    ASSERT_TRUE(bridge.start());
    const Result read = kvnt({"read", "--port", bridge.url(), "--id", "3", "--json"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(contains(read.out, R"({"id":3,)")) << read.out;
    EXPECT_TRUE(contains(read.out, R"("address":3,"raw":1234,"value":12.34)")) << read.out;

    // socat serves one client and exits, so the read used it up; it must be gone before a second
    // one is started for the poll.
    ASSERT_TRUE(bridge.ended());
    ASSERT_TRUE(bridge.start());
    const Result poll =
        kvnt({"poll", "--port", bridge.url(), "--id", "1,3", "--count", "3", "--interval", "0"});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    const Csv csv = parseCsv(poll.out);
    // One header plus three rounds of two ids makes 7 records; odd rows are id 1 and even rows id
    // 3, so the ids are polled in the order given.
    ASSERT_EQ(csv.records.size(), 7u) << poll.out;
    for (std::size_t n = 1; n < csv.records.size(); ++n) EXPECT_EQ(csv.records[n][1], n % 2 ? "1" : "3");
}

TEST_F(Tcp, PollReconnectsWhenTheBridgeComesBack) {
    startSim(kHeldRegisters);
    Bridge bridge(dir(), pty(), freePort());
    ASSERT_TRUE(bridge.start());
    const std::string csvFile = dir().file("poll.csv");
    Child poll;
    ASSERT_TRUE(
        poll.start({KVNT_PATH, "poll", "--port", bridge.url(), "--interval", "0.05", "--csv", csvFile},
                   dir().path(), env()));
    auto csvLines = [&] { return lines(readFile(csvFile)).size(); };
    ASSERT_TRUE(waitUntil([&] { return csvLines() >= 4; })) << poll.err();

    bridge.kill();
    // The restart waits for this message, so kvnt has surely noticed the loss before the port is
    // served again.
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "waiting for it to come back"); })) << poll.err();
    ASSERT_TRUE(bridge.start()); // the same port
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "is back; polling again"); })) << poll.err();
    const std::size_t before = csvLines();
    ASSERT_TRUE(waitUntil([&] { return csvLines() >= before + 3; })) << poll.err();
    EXPECT_EQ(occurrences(poll.err(), "went away"), 1u) << poll.err(); // said once, not per attempt
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
    // The file must end on a record's line break: the interrupt may not cut a row short.
    EXPECT_TRUE(parseCsv(readFile(csvFile)).complete);
}

TEST_F(Tcp, ReadPollWriteAndScanSpeakModbusTcpToLibmodbus) {
    SimProcess server;
    std::vector<std::string> args = kHeldRegisters;
    args.insert(args.end(), {"--tcp", "0"});
    ASSERT_TRUE(server.start(KVNT_TEST_MODBUS_SERVER_PATH, args)) << server.error();
    const std::string url = "modbus-tcp://" + server.ptyPath(); // its first line: 127.0.0.1:PORT

    const Result read = kvnt({"read", "--port", url, "--json"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(contains(read.out, R"("address":3,"raw":1234,"value":12.34)")) << read.out;
    EXPECT_TRUE(contains(read.out, R"("address":4,"raw":1500,"value":1.500)")) << read.out;

    const Result poll = kvnt({"poll", "--port", url, "--count", "3", "--interval", "0"});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_EQ(parseCsv(poll.out).records.size(), 4u) << poll.out;

    const Result write = kvnt({"write", "--port", url, "--reg", "21", "--value", "30"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_TRUE(contains(write.out, "the meter holds it")) << write.out;
    EXPECT_EQ(server.readLine(5s), "HOLD 21=30");

    const Result scan = kvnt({"scan", "--port", url, "--ids", "0-4"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    // Comparing the whole output also proves that ids 0, 2, 3 and 4 are not listed.
    EXPECT_EQ(scan.out, "address 1: 12.34 V\n");
}

// A socket listening on an ephemeral loopback port, and that port; -1 when the system refused.
std::pair<int, int> listenOnLoopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 here, so bind picks a free one, and getsockname then writes it into
    // address. From listen() on the kernel queues connections, so a client may connect before
    // accept() runs. On success the caller must close the socket.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) ::close(listener);
        return {-1, 0};
    }
    return {listener, ntohs(address.sin_port)};
}

// One read request in, then two answers: the first under another transaction id, with other values.
void answerTwice(int listener, std::string& seen) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::uint8_t request[12];
    std::size_t got = 0;
    // TCP may deliver the request in pieces, so recv repeats until all 12 bytes are in or the peer
    // stops.
    while (got < sizeof request) {
        const ssize_t n = ::recv(client, request + got, sizeof request - got, 0);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    char text[64];
    // Each byte becomes three characters, so the caller can skip the two bytes of the transaction
    // id with substr(6).
    for (std::size_t i = 0; i < got; ++i) {
        std::snprintf(text, sizeof text, "%02X ", request[i]);
        seen += text;
    }
    auto answer = [&](std::uint16_t transaction, std::uint16_t voltage) {
        // MBAP: transaction, protocol 0, length (unit + function + count + 70 data bytes), unit 1.
        std::vector<std::uint8_t> frame = {
            std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 73, 1, 0x03, 70};
        // 35 registers of two bytes, high byte first, fill the 70 data bytes; 1234 goes out as 04
        // D2. With unit, function and count that makes the length 73.
        for (int reg = 0; reg < 35; ++reg) {
            const std::uint16_t value = reg == 3 ? voltage : reg == 2 ? 515 : 0;
            frame.push_back(std::uint8_t(value >> 8));
            frame.push_back(std::uint8_t(value));
        }
        ::send(client, frame.data(), frame.size(), MSG_NOSIGNAL);
    };
    const std::uint16_t transaction = std::uint16_t(request[0] << 8 | request[1]);
    // The wrong answer goes first, so a client that took whatever arrives next would report 9999.
    answer(std::uint16_t(transaction + 1), 9999);
    answer(transaction, 1234);
    std::uint8_t rest[64];
    // Reading on until kvnt closes keeps the connection open while it works through both answers.
    while (::recv(client, rest, sizeof rest, 0) > 0) {
    }
    ::close(client);
}

TEST_F(Tcp, AnAnswerToAnotherTransactionIsIgnored) {
    const auto [listener, port] = listenOnLoopback();
    ASSERT_GE(listener, 0);
    std::string request;
    std::thread server(answerTwice, listener, std::ref(request));
    const Result read = kvnt({"read", "--port", "modbus-tcp://127.0.0.1:" + std::to_string(port), "--json"});
    // The join comes before any ASSERT, since returning with a joinable thread ends the program,
    // and it makes the thread's writes to request visible here.
    server.join();
    ::close(listener);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // The request as Modbus TCP: protocol 0, length 6, unit 1, then 03 00 00 00 23 and no CRC.
    EXPECT_EQ(request.substr(6), "00 00 00 06 01 03 00 00 00 23 ");
    EXPECT_TRUE(contains(read.out, R"("address":3,"raw":1234,"value":12.34)")) << read.out;
    EXPECT_FALSE(contains(read.out, "9999")) << read.out;
}

// Each read request answered under its own transaction id, but from unit 2: a gateway that maps ids
// otherwise.
void answerFromUnitTwo(int listener) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::uint8_t request[12];
    // One connection may carry several requests, so a repeated one is answered too; a short read
    // means the client has gone and ends the loop.
    for (;;) {
        std::size_t got = 0;
        while (got < sizeof request) {
            const ssize_t n = ::recv(client, request + got, sizeof request - got, 0);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        if (got < sizeof request) break;
        // The transaction id is echoed, so the unit, 2 instead of 1, is what kvnt has to object
        // to. With 70 zero bytes added the frame is 79 long: 6 before the counted part, then 73.
        std::vector<std::uint8_t> frame = {request[0], request[1], 0, 0, 0, 73, 2, 0x03, 70};
        frame.resize(frame.size() + 70, 0);
        ::send(client, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    ::close(client);
}

TEST_F(Tcp, AnAnswerFromAnotherUnitIsNamedNotTakenForSilence) {
    const auto [listener, port] = listenOnLoopback();
    ASSERT_GE(listener, 0);
    std::thread server(answerFromUnitTwo, listener);
    const Result read =
        kvnt({"read", "--port", "modbus-tcp://127.0.0.1:" + std::to_string(port), "--timeout", "200"});
    server.join();
    ::close(listener);
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_TRUE(contains(read.err, "no valid reply from address 1")) << read.err;
    // The expected words come from protocol::describe, so rewording the fault there does not break
    // this test.
    EXPECT_TRUE(contains(read.err, std::string(protocol::describe(protocol::ReplyFault::OtherAddress))))
        << read.err;
    EXPECT_FALSE(contains(read.err, "no answer")) << read.err;
}

TEST_F(Tcp, ARefusedConnectionIsSaidPlainly) {
    const std::string port = std::to_string(freePort()); // nothing listens there
    for (const std::string scheme : {"tcp://", "modbus-tcp://"}) {
        SCOPED_TRACE(scheme);
        const Result read = kvnt({"read", "--port", scheme + "127.0.0.1:" + port});
        EXPECT_EQ(read.exitCode, 1);
        // The message has to repeat the URL with its scheme and carry the system's own reason.
        EXPECT_TRUE(
            contains(read.err, "cannot open " + scheme + "127.0.0.1:" + port + ": Connection refused"))
            << read.err;
        EXPECT_TRUE(read.out.empty()) << read.out;
    }
}

} // namespace
} // namespace kvnt::testing
