#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kvnt::control {
class LineWatch;
}
namespace kvnt::protocol {
struct ExchangeResult;
}

namespace kvnt::tools {

enum class LinkTipState {
    NeverConnected, // no connect tried yet
    Open,           // port open, the link usable
    Waiting,        // a request is out and nothing has come back yet
    Failed,         // the port failed to open, or the adapter went away
    Disconnected,   // the user closed the port
};

struct LinkTipInputs {
    LinkTipState state = LinkTipState::NeverConnected;
    QDateTime since;                        // when the state began (Open and Waiting: the connect)
    QDateTime waitingSince;                 // Waiting: when the request went out
    std::optional<QDateTime> lastGoodReply; // the last checked reply, if any
    long damagedSinceGoodReply = 0;         // damaged replies since that reply (or since the start)
    bool lastRequestUnanswered = false;     // the last request's timeout ran out with nothing of ours
    bool retryEnabled = false;              // 无应答时重试 is on
    QString problem;                        // Failed: why the port cannot be opened, in plain words
    QString waitingFor;                     // Failed: the lost device waited for; empty when not waiting
    bool recording = false;                 // a CSV recording is on
    QString recordingFile;                  // its file, as chosen
    long recordingLines = 0;                // lines written to it so far
    QDateTime now;                          // when the tip is written: the age of the list's values
};

// The link indicator's tool tip: the state in words, since when, the last good reply, damage since,
// and what to do.
QString linkToolTip(const LinkTipInputs& inputs);

class LinkTipUpdater : public QObject {
    Q_OBJECT
public:
    LinkTipUpdater(QWidget& target, control::LineWatch& watch, QObject* parent = nullptr);

    const LinkTipInputs& inputs() const { return m_inputs; }
    // For the tests: the clock the updater stamps its times with.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

public slots:
    void setState(kvnt::tools::LinkTipState state);
    void setRetryEnabled(bool on);
    // Shown while Failed; cleared by any other state.
    void setProblem(const QString& problem);

public:
    // The same as words made when the tip is written, so they follow a language change.
    void setProblemWords(std::function<QString()> words);

public slots:
    void setWaitingFor(const QString& device);
    void setRecording(bool on, const QString& file, long lines);
    void onExchangeEnded(const kvnt::protocol::ExchangeResult& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QPointer<QWidget> m_target;
    bool m_stale = true;
    LinkTipInputs m_inputs;
    std::function<QString()> m_problemWords;
    // UTC: the local time zone is looked up only when the tip is written.
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace kvnt::tools
