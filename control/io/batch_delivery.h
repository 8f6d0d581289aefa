#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "control/io/port_failure.h"

namespace kvnt::io {

class SerialPort;

// When a part of a batch came in: the bytes from the end of the part before up to `end`.
struct ArrivedPart {
    std::size_t end = 0;
    std::chrono::steady_clock::time_point at{};
    // It may have waited in the driver since the part before: the time between is no silence.
    bool heldBack = false;
};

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

    // `arrived`: when the bytes came in, for a port that stamps them as they arrive. A batch carries its
    // stamps only when every part of it has one.
    using Stamp = std::optional<std::chrono::steady_clock::time_point>;
    void queue(std::span<const std::uint8_t> bytes, Stamp arrived = std::nullopt);
    // Kept for the next delivery, which this neither runs nor posts.
    void add(std::span<const std::uint8_t> bytes, Stamp arrived = std::nullopt, bool heldBack = false);
    // Delivered now, unless a delivery is running or posted: then the bytes follow it, in order.
    void handOver(std::span<const std::uint8_t> bytes, Stamp arrived = std::nullopt);
    // The device has gone: the bytes not yet delivered are dropped, lost(reason) follows.
    void queueLoss(PortFailure reason);
    // Nothing queued before is delivered: neither bytes, nor a loss, nor a delivery already posted.
    void drop();

    std::size_t pendingBytes() const { return std::size_t(m_pending.size()); }
    // Changes with every drop(): a batch handed out under another generation belongs to a closed port.
    unsigned generation() const { return m_generation; }
    // While a bytesReceived handler runs: when each part of its batch came in, in order, the last
    // part's end the batch's size. Empty outside a handler, and for a batch not stamped throughout.
    std::span<const ArrivedPart> arrivals() const { return m_current; }

private:
    void post();
    void deliver(unsigned generation);
    void clearPending();

    SerialPort& m_port;
    QByteArray m_pending;
    std::vector<ArrivedPart> m_pendingArrivals;
    bool m_pendingStamped = true; // every part of m_pending has its stamp
    std::vector<ArrivedPart> m_current;
    std::optional<PortFailure> m_loss;
    unsigned m_generation = 0;
    bool m_posted = false;
    bool m_delivering = false;
};

} // namespace kvnt::io
