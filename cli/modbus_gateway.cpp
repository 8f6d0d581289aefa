/*
 * Answers Modbus TCP clients on behalf of the meters behind a ServeBridge. Reads are served from
 * the bridge's latest registers, with their age, and send nothing to a meter. Writes are checked
 * first, then queued for one thread that hands them to the bridge one at a time and reports each
 * result through the write's `done` callback.
 */
#include "cli/modbus_gateway.h"

#include <utility>

#include "cli/commands.h"
#include "cli/master.h"
#include "cli/serve.h"

namespace kvnt::cli {

using Gateway = ModbusTcpServer::WriteOutcome;

ModbusGateway::ModbusGateway(ServeBridge& bridge, ModbusTcpServer::Options options)
    : m_bridge(bridge),
      m_server(
          std::move(options),
          [this](std::uint8_t unit) -> std::optional<ModbusTcpServer::Reading> {
              const std::optional<ServeBridge::Latest> latest = m_bridge.latest(unit);
              if (!latest || latest->registers.size() < meter::kRegisterCount) return std::nullopt;
              ModbusTcpServer::Reading reading;
              std::copy_n(latest->registers.begin(), meter::kRegisterCount, reading.registers.begin());
              reading.age = std::chrono::steady_clock::now() - latest->at;
              return reading;
          },
          [this](std::uint8_t unit, std::uint16_t reg, std::uint16_t value, ModbusTcpServer::WriteDone done) {
              queue({unit, reg, value, std::move(done)});
          }) {}

// Writes already queued are still sent: the thread leaves only when stopped with an empty queue,
// so the join waits for them. Without a started thread there is nothing to stop.
ModbusGateway::~ModbusGateway() {
    if (!m_writer.joinable()) return;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

// Written here means only that the write may be sent. The register's range is tested before its
// limit is looked up.
ModbusTcpServer::WriteOutcome ModbusGateway::check(std::uint16_t reg, std::uint16_t value) {
    if (reg >= meter::kRegisterCount) return Gateway::Guarded;
    // Refused, not clamped: the echo a client checks must be the value it asked for.
    if (value > writeLimit(reg)) return Gateway::OutOfRange;
    if (!guardedRegisterWarning(reg).empty()) return Gateway::Guarded;
    return Gateway::Written;
}

bool ModbusGateway::start(std::string& error) {
    try {
        // Runs before the server starts, so that a write has a thread to take it from the first
        // request on.
        m_writer = threadWithoutStopSignals([this] { sendWrites(); });
    } catch (const std::system_error& failure) {
        error = failure.what();
        return false;
    }
    return m_server.start(error);
}

void ModbusGateway::queue(Write write) {
    if (const Gateway refused = check(write.reg, write.value); refused != Gateway::Written) {
        write.done({refused, 0});
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_writes.push_back(std::move(write));
    }
    m_wake.notify_one();
}

void ModbusGateway::sendWrites() {
    for (;;) {
        Write write;
        {
            // The lock covers only the queue; it is released before the bridge call, so queue()
            // need not wait for a meter.
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_writes.empty(); });
            if (m_writes.empty()) return;
            write = std::move(m_writes.front());
            m_writes.pop_front();
        }
        const WebWriteResult result = m_bridge.writeRaw(write.unit, write.reg, write.value, kWriteWait);
        // The exception code is tested before status 502, so a code the meter gave is passed on
        // rather than replaced by 0x04.
        if (result.status == 200)
            write.done({Gateway::Written, 0});
        else if (result.exceptionCode != 0)
            write.done({Gateway::MeterException, result.exceptionCode});
        else if (result.status == 502) // confirmed, but the meter holds another value: a device failure
            write.done({Gateway::MeterException, 0x04});
        else
            write.done({Gateway::NoAnswer, 0});
    }
}

} // namespace kvnt::cli
