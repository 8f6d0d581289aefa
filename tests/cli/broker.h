// A mosquitto broker of a test's own on 127.0.0.1, and the free loopback ports tests listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/support.h"

namespace kvnt::testing {

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning, so the number is found but not reserved: listen on it soon. A
// failed bind or getsockname gives 0.
inline int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// Tells whether something listens on the loopback port by making a real connection and dropping it
// at once, so the listener sees a client that sends nothing.
inline bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// A mosquitto broker of the test's own on 127.0.0.1, from a generated config file.
class Broker {
public:
    // The port is chosen once, here, and written into the config, so a stop() followed by start()
    // comes back at the same address. extraConfig is appended last and must be whole config lines.
    Broker(const TempDir& dir, std::string extraConfig = {}) : m_dir(dir), m_port(freePort()) {
        m_config = dir.file("mosquitto-" + std::to_string(m_port) + ".conf");
        writeFile(m_config,
                  "listener " + std::to_string(m_port) + " 127.0.0.1\npersistence false\n" +
                      // Run as root, it would switch to the mosquitto user, who cannot read the temp dir.
                      (::geteuid() == 0 ? "user root\n" : "") + extraConfig);
    }
    // True only once the port takes connections, so a client can connect straight after.
    bool start() {
        m_process = std::make_unique<Child>();
        return m_process->start({"mosquitto", "-c", m_config}, m_dir.path()) &&
               waitUntil([this] { return accepts(m_port); });
    }
    // Does nothing without a process, so the destructor may follow an explicit stop().
    void stop() {
        if (!m_process) return;
        m_process->signal(SIGTERM);
        m_process->wait(5s);
        m_process.reset();
    }
    ~Broker() { stop(); }
    int port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // mosquitto_sub for `count` messages on `topic`, started now.
    std::unique_ptr<Child> subscribe(const std::string& topic, int count,
                                     std::vector<std::string> extra = {}) {
        // -C ends the subscriber after `count` messages, -W after 20 seconds if they do not come.
        std::vector<std::string> args = {"mosquitto_sub",        "-h", "127.0.0.1", "-p",
                                         std::to_string(m_port), "-t", topic,       "-C",
                                         std::to_string(count),  "-W", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sub = std::make_unique<Child>();
        EXPECT_TRUE(sub->start(args, m_dir.path()));
        return sub;
    }

private:
    // Held by reference: the directory must outlive the broker.
    const TempDir& m_dir;
    int m_port;
    std::string m_config;
    std::unique_ptr<Child> m_process;
};

} // namespace kvnt::testing
