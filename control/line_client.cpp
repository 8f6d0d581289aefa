#include "control/line_client.h"

#include <algorithm>
#include <span>

#include "control/io/serial_port.h"

namespace kvnt::control {
LineClient::LineClient(io::SerialPort& port, protocol::LineSettings settings, QObject* parent)
    : QObject(parent), m_port(port), m_engine(settings), m_arrivals(&port) {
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
    m_engine.received(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), now,
        m_arrivals.arrival(now));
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
        // Bytes on their way here are no silence, and no quiet line to send into.
        if (const auto wait = m_arrivals.lookAgainIn(protocol::LineClock::now())) {
            m_wake.start(*wait);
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
