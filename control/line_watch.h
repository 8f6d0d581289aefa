#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "control/port_arrivals.h"
#include "protocol/exchange.h"

namespace kvnt::io {
class SerialPort;
}

namespace kvnt::control {

// One frame as the watcher cut it, for the monitor; owns its bytes.
struct WatchedFrame {
    std::chrono::system_clock::time_point wallTime; // for the monitor's time stamps
    protocol::TimePoint lineTime;
    bool sent = false;
    protocol::FrameKind kind = protocol::FrameKind::Stray;
    protocol::ReplyFault fault = protocol::ReplyFault::None;
    std::uint8_t exceptionCode = 0;
    std::vector<std::uint8_t> bytes;
};

// Whose exchange it is. The list's are the window's own requests, sent at the moments it chooses; the
// others are a tool's, queued and run by the engine.
enum class LineUser { List, Finder, SettingsForm, Backup };
inline constexpr std::size_t kLineUsers = 4;

// The one owner of the window's line. Fed with what the port sent and received, its engine cuts frames,
// judges answers and counts, on the window thread. Once it drives a port it also runs the tools'
// exchanges on it, one at a time and only while the list has none under way, and hands the list the
// bytes that are the list's: a tool's answer never reaches the register list. The list's requests go out
// at once while no tool's exchange holds the line, else as soon as it ends; the list's latch and colours
// stay its own.
class LineWatch : public QObject {
    Q_OBJECT
public:
    explicit LineWatch(protocol::LineSettings settings = {}, QObject* parent = nullptr);

    // The list's figures (and what came between exchanges), and each tool's apart.
    protocol::LineCounters counters() const { return counters(LineUser::List); }
    protocol::LineCounters counters(LineUser user) const;
    void resetCounters();
    const protocol::LineEngine& engine() const { return m_engine; }
    // The line's own settings (baud, echo, frame gap) and those of the list's watched exchanges; a tool's
    // exchange runs with its own timeout, retries and delay on top.
    const protocol::LineSettings& settings() const { return m_settings; }
    void setSettings(const protocol::LineSettings& settings);
    // The port whose bytes these are: a frame's end is judged only once nothing it received waits to be
    // delivered, since it may hold bytes back in the driver while a reply arrives.
    void watchPort(const io::SerialPort& port) { m_arrivals.watch(port); }
    // Takes the port: everything it sends and receives comes here, and the tools' exchanges go out on it.
    void drive(io::SerialPort& port);

    // The list's request: sent now unless a tool's exchange holds the line (then after it, in order).
    // False when the port is closed or the send failed.
    bool sendForList(std::span<const std::uint8_t> bytes);
    // A tool's exchange, queued behind the others; toolFinished follows once, unless cancelled.
    void submit(LineUser user, std::vector<std::uint8_t> request, const protocol::LineSettings& exchange);
    // Drops the tool's queue and its exchange under way, with no toolFinished for any of them. An answer
    // already on its way is still kept from the list.
    void cancel(LineUser user);
    bool busy(LineUser user) const;
    // A tool's exchange holds the line now: what comes in is its answer.
    bool toolOnLine() const { return m_running.has_value(); }
    // The port watched; none before watchPort().
    const io::SerialPort* watchedPort() const { return m_arrivals.port(); }

public slots:
    void onSent(const QByteArray& bytes);
    void onReceived(const QByteArray& bytes);
    // The port was opened or closed: what was pending belongs to no exchange.
    void onLineReset();

signals:
    void frameCut(const kvnt::control::WatchedFrame& frame);
    // Every exchange, the list's and the tools'.
    void exchangeEnded(const kvnt::protocol::ExchangeResult& result);
    // The list's own exchanges only.
    void listExchangeEnded(const kvnt::protocol::ExchangeResult& result);
    // What the list sent, and what came back for it, for the register list's receive side.
    void listSent(const QByteArray& bytes);
    void listReceived(const QByteArray& bytes);
    void toolFinished(kvnt::control::LineUser user, const kvnt::protocol::ExchangeResult& result);
    // The port was closed, lost or could not send: the tool's exchange and its queue end unanswered.
    void toolLineFailed(kvnt::control::LineUser user);

private:
    struct Queued {
        LineUser user;
        std::vector<std::uint8_t> request;
        protocol::LineSettings settings;
    };
    struct Running {
        LineUser user;
        protocol::LineSettings exchange; // the tool's timeout, retries and delay
        bool cancelled = false;
    };

    void rearm();
    void onDeadline();
    void pump();
    void startNext();
    void endRunning(const protocol::ExchangeResult& result);
    void failTools();
    // The engine's counts since the last switch go to whoever had the line then.
    void settleCounters();
    protocol::LineSettings withExchange(const protocol::LineSettings& exchange) const;
    LineUser lineHolder() const { return m_running ? m_running->user : LineUser::List; }
    bool lineFree() const;

    protocol::LineEngine m_engine;
    protocol::LineSettings m_settings;
    QTimer m_deadline;
    PortArrivals m_arrivals;
    io::SerialPort* m_port = nullptr;
    std::deque<Queued> m_queue;
    std::optional<Running> m_running;
    std::deque<std::vector<std::uint8_t>> m_heldForList; // the list's requests waiting for a tool's end
    bool m_sendingTool = false;
    bool m_pumping = false;
    std::array<protocol::LineCounters, kLineUsers> m_counters{};
    // The list's read that went unanswered: the same read again is the list's retry.
    std::vector<std::uint8_t> m_unansweredListRequest;
};

// Adds `from` to `into`: counts summed, the slowest kept, the last taken where `from` has one.

} // namespace kvnt::control
