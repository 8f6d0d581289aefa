#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "cli/modbus_tcp_server.h"

namespace kvnt::cli {

class ServeBridge;

// serve's Modbus TCP server on the poll's bridge: reads come from the bridge's latest good registers,
// writes are checked as kvnt write checks them and sent through the bridge, between two polls.
class ModbusGateway {
public:
    // How long a write may wait for its turn on the line; less than the server waits for it, so that
    // the client hears what happened.
    static constexpr std::chrono::seconds kWriteWait{10};

    ModbusGateway(ServeBridge& bridge, ModbusTcpServer::Options options);
    ~ModbusGateway();
    ModbusGateway(const ModbusGateway&) = delete;
    ModbusGateway& operator=(const ModbusGateway&) = delete;

    bool start(std::string& error);
    int port() const { return m_server.port(); }

    // Whether a function 06 write of raw `value` to `reg` may go out, by kvnt write's rules without
    // --clamp or --yes: a Modbus client cannot be asked.
    static ModbusTcpServer::WriteOutcome check(std::uint16_t reg, std::uint16_t value);

private:
    struct Write {
        std::uint8_t unit = 1;
        std::uint16_t reg = 0;
        std::uint16_t value = 0;
        ModbusTcpServer::WriteDone done;
    };
    void queue(Write write);
    void sendWrites(); // the writer thread: one write at a time, as the line takes them

    ServeBridge& m_bridge;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Write> m_writes; // under m_mutex
    bool m_stop = false;        // under m_mutex
    std::thread m_writer;
    ModbusTcpServer m_server; // last: stopped first, so nothing is queued once the writer ends
};

} // namespace kvnt::cli
