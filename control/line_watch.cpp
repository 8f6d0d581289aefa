#include "control/line_watch.h"

#include "control/io/serial_port.h"

#include <algorithm>
#include <span>

namespace kvnt::control {
namespace {

// While received bytes wait to be delivered, a frame's end is looked for again this soon (ms).
constexpr int kLookAgain = 1;

std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

} // namespace

LineWatch::LineWatch(protocol::LineSettings settings, QObject* parent) : QObject(parent), m_engine(settings) {
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &LineWatch::onDeadline);
    m_engine.setFrameObserver([this](const protocol::FrameEvent& event) {
        WatchedFrame frame;
        // The engine's time is the steady clock; the monitor shows the wall clock at the same moment.
        frame.wallTime = std::chrono::system_clock::now() -
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             protocol::LineClock::now() - event.time);
        frame.lineTime = event.time;
        frame.sent = event.sent;
        frame.kind = event.kind;
        frame.fault = event.fault;
        frame.exceptionCode = event.exceptionCode;
        frame.bytes.assign(event.bytes.begin(), event.bytes.end());
        emit frameCut(frame);
    });
    m_engine.setResultObserver(
        [this](const protocol::ExchangeResult& result) { emit exchangeEnded(result); });
}

void LineWatch::onSent(const QByteArray& bytes) {
    m_engine.observeSent(bytesOf(bytes), protocol::LineClock::now());
    rearm();
}

void LineWatch::onReceived(const QByteArray& bytes) {
    const protocol::TimePoint now = protocol::LineClock::now();
    // Reads held since the last batch: these bytes may have waited in the driver.
    const auto held = m_port ? m_port->readsHeldUntil() : std::nullopt;
    const bool heldBack = held && *held > m_lastBatch;
    m_lastBatch = now;
    m_engine.received(bytesOf(bytes), now,
                      heldBack ? protocol::LineEngine::Arrival::HeldBack
                               : protocol::LineEngine::Arrival::AsRead);
    rearm();
}

void LineWatch::onLineReset() {
    m_engine.reset();
    m_deadline.stop();
}

void LineWatch::onDeadline() {
    if (m_port && m_port->bytesWaiting()) {
        // Not silence: what came in is on its way here. Reads held back resume by themselves; look
        // again once they have.
        const auto held = m_port->readsHeldUntil();
        const auto now = protocol::LineClock::now();
        const auto wait = held && *held > now
                              ? std::chrono::ceil<std::chrono::milliseconds>(*held - now).count() + kLookAgain
                              : kLookAgain;
        m_deadline.start(int(wait));
        return;
    }
    m_engine.expire(protocol::LineClock::now());
    rearm();
}

void LineWatch::rearm() {
    const protocol::TimePoint next = m_engine.nextDeadline();
    if (next == protocol::TimePoint::max()) {
        m_deadline.stop();
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - protocol::LineClock::now());
    m_deadline.start(int(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)));
}

} // namespace kvnt::control
