#include "control/io/batch_delivery.h"

#include <QMetaObject>
#include <QPointer>

#include "control/io/serial_port.h"

namespace kvnt::io {

void BatchDelivery::queue(std::span<const std::uint8_t> bytes, Stamp arrived) {
    if (bytes.empty()) return;
    add(bytes, arrived);
    post();
}

void BatchDelivery::add(std::span<const std::uint8_t> bytes, Stamp arrived, bool heldBack) {
    if (bytes.empty()) return;
    m_pending.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    if (!arrived) {
        m_pendingStamped = false;
        m_pendingArrivals.clear();
    } else if (m_pendingStamped) {
        m_pendingArrivals.push_back({std::size_t(m_pending.size()), *arrived, heldBack});
    }
}

void BatchDelivery::handOver(std::span<const std::uint8_t> bytes, Stamp arrived) {
    add(bytes, arrived);
    if (m_pending.isEmpty() || m_delivering || m_posted) return;
    deliver(m_generation);
}

void BatchDelivery::queueLoss(PortFailure reason) {
    clearPending();
    m_loss = reason;
    post();
}

void BatchDelivery::drop() {
    // A delivery already posted finds another generation and delivers nothing.
    ++m_generation;
    m_posted = false;
    clearPending();
    m_loss.reset();
}

void BatchDelivery::clearPending() {
    m_pending.clear();
    m_pendingArrivals.clear();
    m_pendingStamped = true;
}

void BatchDelivery::post() {
    if (m_posted) return;
    m_posted = true;
    // Queued: the bytes may have come in while a handler is still running (inside send).
    QMetaObject::invokeMethod(
        &m_port, [this, generation = m_generation] { deliver(generation); }, Qt::QueuedConnection);
}

void BatchDelivery::deliver(unsigned generation) {
    if (generation != m_generation) return;
    m_posted = false;
    // A handler that spins a nested event loop gets no new batch before it returns: the loop below
    // carries on with it then.
    if (m_delivering) return;
    QPointer<SerialPort> alive(&m_port);
    m_delivering = true;
    // Bytes that came in while a batch's handler ran (inside a send) follow as the next batch.
    while (generation == m_generation && (!m_pending.isEmpty() || m_loss)) {
        if (!m_pending.isEmpty()) {
            const QByteArray batch = std::exchange(m_pending, QByteArray());
            m_current = std::exchange(m_pendingArrivals, {});
            if (!std::exchange(m_pendingStamped, true)) m_current.clear();
            emit m_port.bytesReceived(batch);
            if (!alive) return;
            m_current.clear();
        } else {
            const PortFailure reason = *m_loss;
            m_loss.reset();
            emit m_port.lost(reason);
        }
        if (!alive) return;
    }
    m_delivering = false;
    // Closed and opened again inside a handler: the new bytes still get their own delivery.
    if (!m_pending.isEmpty() || m_loss) post();
}

} // namespace kvnt::io
