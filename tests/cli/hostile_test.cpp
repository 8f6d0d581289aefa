// Peers that never stop sending or break the framing, on both TCP transports and a pty: kvnt gives a
// result within its timeout, stops promptly on a signal and never spins.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sends until the other side is gone or the peer stops; false once sending failed.
bool sendAll(int fd, const Bytes& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// A Modbus TCP read request from kvnt: its transaction id, or nothing when none came.
std::optional<std::uint16_t> readRequest(int fd) {
    std::uint8_t request[12];
    std::size_t got = 0;
    while (got < sizeof request) {
        const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
        if (n <= 0) return std::nullopt;
        got += std::size_t(n);
    }
    return std::uint16_t(request[0] << 8 | request[1]);
}

// The answer to a read of 35 registers under `transaction` from `unit`, as Modbus TCP carries it.
Bytes mbapReply(std::uint16_t transaction, std::uint8_t unit) {
    Bytes frame = {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 73, unit, 0x03, 70};
    frame.resize(frame.size() + 70, 0);
    return frame;
}

// A TCP server on 127.0.0.1 with a port of its own that treats each client with `behaviour`.
class Peer {
public:
    using Behaviour = std::function<void(int client, const std::atomic<bool>& stop)>;
    explicit Peer(Behaviour behaviour) : m_behaviour(std::move(behaviour)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Peer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) continue;
            ++m_connections;
            m_behaviour(client, m_stop);
            ::close(client);
        }
    }

    Behaviour m_behaviour;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// Keeps the connection until kvnt closes it or the test ends.
void holdOpen(int client, const std::atomic<bool>& stop) {
    std::uint8_t sink[256];
    while (!stop) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(client, sink, sizeof sink, 0) <= 0) return;
    }
}

Peer::Behaviour floodOf(std::function<Bytes(std::uint16_t transaction)> frame) {
    return [frame](int client, const std::atomic<bool>& stop) {
        const auto transaction = readRequest(client);
        if (!transaction) return;
        Bytes burst;
        for (int n = 0; n < 50; ++n) {
            const Bytes one = frame(*transaction);
            burst.insert(burst.end(), one.begin(), one.end());
        }
        while (!stop && sendAll(client, burst)) {
        }
    };
}

Peer::Behaviour badHeader(Bytes header) {
    return [header](int client, const std::atomic<bool>& stop) {
        if (!readRequest(client)) return;
        Bytes frame = header;
        frame.resize(frame.size() + 80, 0x03);
        sendAll(client, frame);
        holdOpen(client, stop);
    };
}

// Noise without end on a pty, as a floating RS-485 line sends it.
class NoisyPty {
public:
    NoisyPty() {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[64] = {};
        ::openpty(&m_master, &m_slave, name, &raw, nullptr);
        m_path = name;
        m_thread = std::thread([this] {
            const Bytes noise(512, 0x5A);
            while (!m_stop) {
                pollfd p{m_master, POLLOUT | POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                std::uint8_t sink[256];
                if ((p.revents & POLLIN) && ::read(m_master, sink, sizeof sink) > 0) m_heard = true;
                if (p.revents & POLLOUT) (void)::write(m_master, noise.data(), noise.size());
            }
        });
    }
    ~NoisyPty() {
        m_stop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    const std::string& path() const { return m_path; }
    // kvnt has sent something: it has the line open.
    bool heard() const { return m_heard; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_heard{false};
    std::thread m_thread;
};

class Hostile : public CliTest {};

constexpr auto kBound = 10s; // a 300 ms timeout, once; far more than it needs, never minutes

TEST_F(Hostile, APeerThatNeverStopsSendingGetsNoAnswerAndAStop) {
    struct Case {
        const char* name;
        Peer::Behaviour behaviour; // empty: the noisy pty
        const char* scheme;
        const char* said = "no answer from address 1";
    };
    const Case cases[] = {
        {"endless zeros over tcp://",
         [](int client, const std::atomic<bool>& stop) {
             const Bytes zeros(4096, 0);
             while (!stop && sendAll(client, zeros)) {
             }
         },
         "tcp://"},
        {"valid frames for another transaction over modbus-tcp://",
         floodOf([](std::uint16_t t) { return mbapReply(std::uint16_t(t + 1), 1); }), "modbus-tcp://"},
        {"valid frames from another unit over modbus-tcp://",
         floodOf([](std::uint16_t t) { return mbapReply(t, 2); }), "modbus-tcp://",
         // Our transaction answered, from another unit: a reply that is not ours, not silence.
         "no valid reply from address 1"},
        {"noise without end on a pty", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Peer> peer;
        std::unique_ptr<NoisyPty> noisy;
        std::string port;
        if (c.behaviour) {
            peer = std::make_unique<Peer>(c.behaviour);
            port = std::string(c.scheme) + "127.0.0.1:" + std::to_string(peer->port());
        } else {
            noisy = std::make_unique<NoisyPty>();
            port = noisy->path();
        }
        const Result read = kvnt({"read", "--port", port, "--timeout", "300", "--retries", "0"});
        EXPECT_EQ(read.exitCode, 1) << read.err;
        EXPECT_TRUE(contains(read.err, c.said)) << read.err;
        EXPECT_LT(read.elapsed, kBound);

        Child poll;
        ASSERT_TRUE(poll.start({KVNT_PATH, "poll", "--port", port, "--timeout", "300", "--interval", "0"},
                               dir().path(), env()));
        // Under way, and reading the flood: a stop must still be prompt.
        ASSERT_TRUE(waitUntil([&] { return peer ? peer->connections() >= 1 : noisy->heard(); }));
        EXPECT_TRUE(poll.running()) << poll.err();
        poll.signal(SIGTERM);
        const auto code = poll.wait(5s);
        ASSERT_TRUE(code.has_value()) << "still running 5 s after SIGTERM";
    }
}

TEST_F(Hostile, BadModbusTcpFramingIsNamedAndReconnectsBackOff) {
    struct Case {
        const char* name;
        Bytes header; // transaction 1, then protocol id, length, unit
    };
    const Case cases[] = {
        {"MBAP length 0", {0, 1, 0, 0, 0, 0, 1}},     {"MBAP length 1", {0, 1, 0, 0, 0, 1, 1}},
        {"MBAP length 255", {0, 1, 0, 0, 0, 255, 1}}, {"MBAP length 65535", {0, 1, 0, 0, 255, 255, 1}},
        {"protocol id 1", {0, 1, 0, 1, 0, 73, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(badHeader(c.header));
        const std::string port = "modbus-tcp://127.0.0.1:" + std::to_string(peer.port());
        const Result read = kvnt({"read", "--port", port, "--timeout", "300"});
        EXPECT_NE(read.exitCode, 0);
        EXPECT_TRUE(contains(read.err, "broke Modbus TCP framing (" + std::string(c.name) + ")")) << read.err;
        EXPECT_FALSE(contains(read.err, "went away")) << read.err;
    }

    // A poll that reconnects backs off: 1 s, then 2 s, between the connections after the first.
    Peer peer(badHeader({0, 1, 0, 0, 0, 0, 1}));
    Child poll;
    ASSERT_TRUE(
        poll.start({KVNT_PATH, "poll", "--port", "modbus-tcp://127.0.0.1:" + std::to_string(peer.port()),
                    "--interval", "1", "--timeout", "300"},
                   dir().path(), env()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return peer.connections() >= 3; }, 30s)) << poll.err();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    poll.signal(SIGTERM);
    ASSERT_TRUE(poll.wait(5s).has_value());
    EXPECT_LT(poll.cpuTime(), 2s) << "a busy loop";
    EXPECT_FALSE(contains(poll.err(), "went away")) << poll.err();
    EXPECT_TRUE(contains(poll.err(), "broke Modbus TCP framing (MBAP length 0)")) << poll.err();
}

} // namespace
} // namespace kvnt::testing
