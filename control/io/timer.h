#pragma once

#include <QObject>

#include <cstdint>

namespace kvnt::io {

// A period in milliseconds, 0 for stopped. Writing the period it already has changes nothing, so a
// running count is not restarted; any other value stops it and, when above 0, starts counting afresh.
// A negative period counts as 0. Ticks that fall due while a handler runs are not made up.
class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setPeriod(std::int32_t periodMs) {
        if (periodMs < 0) periodMs = 0;
        if (periodMs == m_periodMs) return;
        m_periodMs = periodMs;
        stopCounting();
        if (periodMs > 0) startCounting(periodMs);
    }
    std::int32_t period() const { return m_periodMs; }

signals:
    void tick();

protected:
    virtual void startCounting(std::int32_t periodMs) = 0;
    virtual void stopCounting() = 0;

private:
    std::int32_t m_periodMs = 0;
};

} // namespace kvnt::io
