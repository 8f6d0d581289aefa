#pragma once

#include "control/io/timer.h"

#include <QTimer>

#include <cstdint>

namespace kvnt::io {

// io::Timer on a precise QTimer (the coarse default drifts by up to 5%). QTimer::setInterval restarts a
// running timer even with the same value and start(0) fires without pause; io::Timer compares and stops
// before it calls in here, so neither reaches QTimer.
class QtTimer : public Timer {
    Q_OBJECT
public:
    explicit QtTimer(QObject* parent = nullptr);

    bool isCounting() const { return m_timer.isActive(); }
    // Milliseconds until the next tick; -1 while stopped.
    int remainingMs() const { return m_timer.remainingTime(); }

protected:
    void startCounting(std::int32_t periodMs) override;
    void stopCounting() override;

private:
    QTimer m_timer;
};

} // namespace kvnt::io
