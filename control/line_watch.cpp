#include "control/line_watch.h"

#include "control/io/serial_port.h"

#include <algorithm>
#include <span>

namespace kvnt::control {
namespace {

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
    m_engine.received(bytesOf(bytes), now, m_arrivals.arrival(now));
    rearm();
}

void LineWatch::onLineReset() {
    m_engine.reset();
    m_deadline.stop();
}

void LineWatch::onDeadline() {
    // Not silence while what came in is still on its way here.
    if (const auto wait = m_arrivals.lookAgainIn(protocol::LineClock::now())) {
        m_deadline.start(*wait);
        return;
    }
    m_engine.expire(protocol::LineClock::now());
    rearm();
}

void LineWatch::rearm() {
    const protocol::TimePoint due = m_engine.nextDeadline();
    if (due == protocol::TimePoint::max()) {
        m_deadline.stop();
        return;
    }
    const protocol::TimePoint next = m_arrivals.notBeforeReadsResume(due);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - protocol::LineClock::now());
    m_deadline.start(int(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)));
}

} // namespace kvnt::control
