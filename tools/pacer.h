#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kvnt::tools {

// Runs a job at most once a period. A change is taken up on the event that brings it once the last run
// is a period old, so a busy line carries the job on wake-ups the window has anyway; a timer, half a
// period after that, runs it when nothing more comes.
class Pacer : public QObject {
public:
    Pacer(std::chrono::milliseconds period, std::function<void()> job, QObject* parent = nullptr);

    // Something changed: the job runs now when the period is over, else it is owed and comes later.
    void poke();
    // The job ran by other means: the period starts again and nothing is owed.
    void ran();
    // Nothing is owed any more (nobody looks).
    void cancel() { m_late.stop(); }
    bool owed() const { return m_late.isActive(); }

private:
    void run();

    std::chrono::milliseconds m_period;
    std::function<void()> m_job;
    QElapsedTimer m_sinceRun;
    QTimer m_late;
};

} // namespace kvnt::tools
