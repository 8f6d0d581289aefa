#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>

#include "control/io/port_failure.h"

namespace kvnt::io {

class SerialPort;

// Hands received bytes to the window thread one batch at a time: what was queued before the posted
// event runs goes out as one bytesReceived, never inside the caller that queued it (bytes may come in
// while a handler sends). A loss goes out the same way, as lost. Every serial port delivers through
// this, the fake of the tests included.
//
// A port that read a batch in the event loop itself, with no handler of its bytes running, may hand
// it over at once instead: one turn of the loop less for every batch.
class BatchDelivery {
public:
    explicit BatchDelivery(SerialPort& port) : m_port(port) {}
    BatchDelivery(const BatchDelivery&) = delete;
    BatchDelivery& operator=(const BatchDelivery&) = delete;

    void queue(std::span<const std::uint8_t> bytes);
    // Delivered now, unless a delivery is running or posted: then the bytes follow it, in order.
    void handOver(std::span<const std::uint8_t> bytes);
    // The device has gone: the bytes not yet delivered are dropped, lost(reason) follows.
    void queueLoss(PortFailure reason);
    // Nothing queued before is delivered: neither bytes, nor a loss, nor a delivery already posted.
    void drop();

    std::size_t pendingBytes() const { return std::size_t(m_pending.size()); }
    // Changes with every drop(): a batch handed out under another generation belongs to a closed port.
    unsigned generation() const { return m_generation; }

private:
    void post();
    void deliver(unsigned generation);

    SerialPort& m_port;
    QByteArray m_pending;
    std::optional<PortFailure> m_loss;
    unsigned m_generation = 0;
    bool m_posted = false;
    bool m_delivering = false;
};

} // namespace kvnt::io
