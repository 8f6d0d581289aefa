#include "control/io/qt_timer.h"

namespace kvnt::io {

QtTimer::QtTimer(QObject* parent) : Timer(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    // Qt does not make up missed ticks: a timer overdue by several periods fires once, then counts on
    // from that moment, so at most one tick is ever waiting. The check drops a timeout that was already
    // under way when a handler stopped the timer.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_timer.isActive()) emit tick();
    });
}

void QtTimer::startCounting(std::int32_t periodMs) {
    if (periodMs > 0) m_timer.start(periodMs);
}

void QtTimer::stopCounting() {
    m_timer.stop();
}

} // namespace kvnt::io
