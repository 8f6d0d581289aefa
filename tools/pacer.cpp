/*
 * Spaces out runs of a job: poke() either runs it at once or arms one single-shot timer that will.
 */
#include "tools/pacer.h"

#include <utility>

namespace kvnt::tools {

Pacer::Pacer(std::chrono::milliseconds period, std::function<void()> job, QObject* parent)
    : QObject(parent), m_period(period), m_job(std::move(job)) {
    m_late.setSingleShot(true);
    connect(&m_late, &QTimer::timeout, this, &Pacer::run);
}

void Pacer::poke() {
    const qint64 period = m_period.count();
    const qint64 elapsed = m_sinceRun.isValid() ? m_sinceRun.elapsed() : period;
    if (elapsed >= period) {
        run();
        return;
    }
    // With a 100 ms period and 30 ms elapsed, the timer waits 100 - 30 + 50 = 120 ms. Further
    // pokes leave a running timer alone, so they cannot put the job off.
    if (!m_late.isActive()) m_late.start(int(period - elapsed + period / 2));
}

void Pacer::ran() {
    m_late.stop();
    m_sinceRun.start();
}

void Pacer::run() {
    ran();
    m_job();
}

} // namespace kvnt::tools
