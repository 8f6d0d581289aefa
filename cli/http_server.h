#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace kvnt::cli {

// A small HTTP/1.1 server for a few read-only pages (GET and HEAD), on one thread of its own that
// multiplexes every connection: a client that sends half a request, or never reads its answer, holds
// nothing but its own socket, is dropped when its time is up, and the oldest connection gives way when
// kMaxConnections are open. Every answer closes its connection.
class HttpServer {
public:
    struct Page {
        std::string contentType;
        std::function<std::string()> body; // called on the server's thread, once per GET or HEAD
    };

    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::chrono::milliseconds kRequestTime{2000}; // for the whole request head
    static constexpr std::chrono::milliseconds kAnswerTime{5000};  // for the client to take the answer
    static constexpr std::size_t kLargestRequest = 8 * 1024;

    HttpServer() = default;
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on a numeric IPv4 or IPv6 address; false with the system's reason in `error`.
    bool start(const std::string& address, int port, std::map<std::string, Page> pages, std::string& error);

    // The answer to one request head (the text up to its blank line), as it goes on the wire.
    std::string answer(const std::string& head) const;

private:
    void run();

    std::map<std::string, Page> m_pages; // by path
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // a pipe: a byte on it ends run()
    std::thread m_thread;
};

} // namespace kvnt::cli
