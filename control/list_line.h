#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "control/io/serial_port.h"

namespace kvnt::control {

// Where the register list's requests go: straight to the port, or to the port's owner once the program
// has joined one, which sends them at once while no tool's exchange holds the line.
class ListLine {
public:
    using Route = std::function<bool(std::span<const std::uint8_t>)>;

    explicit ListLine(io::SerialPort& port) : m_port(port) {}

    bool send(std::span<const std::uint8_t> bytes) { return m_route ? m_route(bytes) : m_port.send(bytes); }
    bool send(const std::string& text) {
        return send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void route(Route route) { m_route = std::move(route); }

private:
    io::SerialPort& m_port;
    Route m_route;
};

} // namespace kvnt::control
