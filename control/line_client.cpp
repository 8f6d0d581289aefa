#include "control/line_client.h"

#include <algorithm>
#include <span>

#include "control/io/serial_port.h"

namespace kvnt::control {
namespace {

// While received bytes wait to be delivered, the engine is asked again this soon.
constexpr std::chrono::milliseconds kLookAgain{1};

} // namespace

LineClient::LineClient(io::SerialPort& port, protocol::LineSettings settings, QObject* parent)
    : QObject(parent), m_port(port), m_engine(settings) {
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &LineClient::pump);
}

void LineClient::submit(std::vector<std::uint8_t> request) {
    m_queue.push_back(std::move(request));
    pump();
}

void LineClient::cancel() {
    m_queue.clear();
    m_running = false;
    m_wake.stop();
    m_engine.reset();
}

void LineClient::onReceived(const QByteArray& bytes) {
    if (!m_running) return;
    const protocol::TimePoint now = protocol::LineClock::now();
    // Reads held since the last batch: these bytes may have waited in the driver, so the time since the
    // bytes before them is no silence on the line (else a reply is cut in two).
    const auto held = m_port.readsHeldUntil();
    const bool heldBack = held && *held > m_lastBatch;
    m_lastBatch = now;
    m_engine.received(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), now,
        heldBack ? protocol::LineEngine::Arrival::HeldBack : protocol::LineEngine::Arrival::AsRead);
    pump();
}

void LineClient::pump() {
    // A finished handler may submit the next request: it is taken up by the loop already running.
    if (m_pumping) return;
    m_pumping = true;
    for (;;) {
        if (!m_running) {
            if (m_queue.empty()) break;
            const std::vector<std::uint8_t> request = std::move(m_queue.front());
            m_queue.pop_front();
            m_engine.start(request, protocol::LineClock::now());
            m_running = true;
        }
        if (m_port.bytesWaiting()) {
            // Bytes on their way here are no silence, and no quiet line to send into: look again soon,
            // or once reads held back have resumed.
            const auto held = m_port.readsHeldUntil();
            const auto now = protocol::LineClock::now();
            m_wake.start(held && *held > now
                             ? std::chrono::ceil<std::chrono::milliseconds>(*held - now) + kLookAgain
                             : kLookAgain);
            break;
        }
        const protocol::LineEngine::Step step = m_engine.step(protocol::LineClock::now());
        if (step.kind == protocol::LineEngine::Step::Kind::Send) {
            if (!m_port.send(step.bytes)) {
                m_queue.clear();
                m_running = false;
                m_engine.reset();
                m_pumping = false;
                emit lineFailed();
                return;
            }
            m_engine.sent(protocol::LineClock::now());
            continue;
        }
        if (step.kind == protocol::LineEngine::Step::Kind::Wait) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(step.until - protocol::LineClock::now());
            m_wake.start(int(std::clamp<long long>(left.count(), 0, 3600 * 1000)));
            break;
        }
        m_running = false;
        const protocol::ExchangeResult result = m_engine.result();
        emit finished(result);
    }
    m_pumping = false;
}

} // namespace kvnt::control
