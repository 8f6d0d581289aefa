#pragma once

#include <QObject>

#include <cstdint>

#include "control/io/port_failure.h"
#include "window/main_window.h"

namespace kvnt::io {
class SerialPort;
class SettingsStore;
} // namespace kvnt::io

namespace kvnt::control {

// The link as the user sees it; the indicator shows it, the connect button's meaning follows from it.
enum class LinkState {
    Closed,       // black: no connect tried yet
    Linked,       // green: the port has just opened, or a byte has come since the last request
    Waiting,      // red: open, and nothing has come since the last request
    Failed,       // red: the open failed, or the device went away; the next click disconnects
    Disconnected, // grey: closed by the user
    ClosedTried,  // red: closed, and a request was attempted since
};

std::uint32_t indicatorColour(LinkState state);
// Whether a click of the connect button connects (otherwise it disconnects).
bool clickConnects(LinkState state);

// Opens and closes the port from the connect button, and holds the link state that every request
// and every received byte moves.
class LinkControl : public QObject {
    Q_OBJECT
public:
    LinkControl(io::SerialPort& port, io::SettingsStore& store, const window::MainWindowWidgets& w);

    LinkState state() const { return m_state; }
    // The read request and the mode switch send only then.
    bool usable() const { return m_state == LinkState::Linked; }

    void toggle();
    // A request was handled, sent or not: nothing has come back since.
    void requestHandled();
    void byteArrived();
    // The request waiting for its answer got none in time: with retry on, the link is usable again so
    // the next tick or click asks anew. Nothing changes unless it is waiting.
    void answerMissed();
    // The lost device is back: opened again with the settings of the last open, and green as after a
    // connect. Only from Failed with the port closed; false (still Failed) when the open fails.
    bool reopen();

signals:
    void stateChanged(kvnt::control::LinkState state);
    // The user opened the link (a click that opened the port; not a reopen after a loss).
    void connected();
    // The user closed the link.
    void disconnected();

private:
    void onLost(io::PortFailure reason);
    void setState(LinkState state);

    io::SerialPort& m_port;
    io::SettingsStore& m_store;
    window::MainWindowWidgets m_w;
    LinkState m_state = LinkState::Closed;
};

} // namespace kvnt::control
