#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cli/web_state.h"

namespace httplib {
class Server;
}

namespace kvnt::cli {

// A write asked for from the page, checked here for its form; the poll's owner of the line checks it
// against the register's rules, sends it and reads it back.
struct WebWrite {
    std::uint8_t id = 1;
    int reg = 0;
    std::string scaled; // as typed, in the register's unit
    bool confirmed = false;
};
struct WebWriteResult {
    int status = 200; // the HTTP status to answer with
    std::string message;
    std::uint8_t exceptionCode = 0; // the meter's, when it refused the write
};

struct WebOptions {
    std::string host = "127.0.0.1";
    int port = 8080; // 0: any free port
    bool allowWrites = false;
    std::string token; // from --token-file; never logged nor shown
    // Called on a web thread; may wait for the poll to take the write in turn.
    std::function<WebWriteResult(const WebWrite&)> write;
};

// The page, its files, the JSON API and the event stream, on threads of their own: no client, however
// slow or hostile, holds anything the poll needs. Limits: kMaxConnections open at once (more are told
// 503 and closed), kMaxStreams event streams, kLargestBody bytes in a request's body, and a client
// that stalls for kClientTime mid-request or mid-answer is dropped.
class WebServer {
public:
    static constexpr std::size_t kWorkers = 128;
    static constexpr std::size_t kMaxConnections = 512;
    static constexpr std::size_t kMaxStreams = 64;
    static constexpr std::size_t kLargestBody = 4096;
    static constexpr std::chrono::seconds kClientTime{5};
    static constexpr std::chrono::seconds kStreamQuiet{15}; // a comment keeps idle streams open

    explicit WebServer(WebState& state);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens and serves; false with the reason in `error`.
    bool start(WebOptions options, std::string& error);
    // The port it listens on (the one chosen when asked for 0).
    int port() const { return m_port; }
    void stop();

private:
    void route();

    WebState& m_state;
    WebOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<std::size_t> m_streams{0};
};

// kvnt write's guarded registers (they can spoil the readings or silence the meter): written from the
// page only when confirmed.
bool isGuardedRegister(int reg);

// True when `given` is `secret`, in a time that depends on their lengths only.
bool sameSecret(const std::string& given, const std::string& secret);

} // namespace kvnt::cli
