#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meter/registers.h"

namespace kvnt::cli {

// A Modbus TCP server in front of the meters one poller owns: it never touches the line itself. Reads
// (function 03) are answered from the latest good registers of the unit id, writes (function 06) are
// handed to the poller and answered when it has run them. One thread of its own multiplexes every
// connection, so a client that stalls holds nothing but its own socket.
class ModbusTcpServer {
public:
    struct Reading {
        meter::Registers registers{};
        std::chrono::steady_clock::duration age{}; // since the meter sent them
    };
    // The latest good reading of a unit id, or nothing before the first. Called on the server's thread.
    using Latest = std::function<std::optional<Reading>(std::uint8_t unit)>;

    enum class WriteOutcome {
        Written,        // the meter's echo confirmed it
        OutOfRange,     // past the register's write limit: illegal data value
        Guarded,        // a register that can spoil the readings or silence the meter: illegal data address
        Busy,           // the poller takes no more writes now
        NoAnswer,       // the meter did not confirm it: gateway target failed to respond
        MeterException, // the meter refused it with `exceptionCode`
    };
    struct WriteResult {
        WriteOutcome outcome = WriteOutcome::NoAnswer;
        std::uint8_t exceptionCode = 0; // MeterException only
    };
    using WriteDone = std::function<void(WriteResult)>; // may be called on any thread, once
    // Runs one write of `value` to register `reg` of `unit` in turn with the polls. Called on the server's
    // thread; must not wait for the line.
    using Write = std::function<void(std::uint8_t unit, std::uint16_t reg, std::uint16_t value, WriteDone)>;

    struct Options {
        std::string host = "127.0.0.1"; // a numeric IPv4 or IPv6 address
        int port = 502;                 // 0: a free one, see port()
        std::vector<std::uint8_t> units{1};
        std::chrono::milliseconds maxAge{10'000}; // older readings: exception 0B
        bool allowWrites = false;                 // without it function 06 gets exception 01
    };

    static constexpr std::size_t kMaxConnections = 32;
    static constexpr std::size_t kMaxWritesInFlight = 4;
    static constexpr std::chrono::milliseconds kRequestTime{2000}; // from a request's first byte to its last
    static constexpr std::chrono::milliseconds kIdleTime{120'000}; // with no request at all
    static constexpr std::chrono::milliseconds kWriteTime{15'000}; // for the poller to run a write

    ModbusTcpServer(Options options, Latest latest, Write write);
    ~ModbusTcpServer();
    ModbusTcpServer(const ModbusTcpServer&) = delete;
    ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

    // Listens and starts serving; false with the reason in `error`.
    bool start(std::string& error);
    // The port it listens on, once started.
    int port() const { return m_port; }
    std::size_t openConnections() const { return m_open.load(); }

    struct Completions; // written writes, from the poller's thread to the server's

private:
    void run();

    Options m_options;
    Latest m_latest;
    Write m_write;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<std::size_t> m_open{0};
    std::shared_ptr<Completions> m_completions;
    std::thread m_thread;
};

} // namespace kvnt::cli
