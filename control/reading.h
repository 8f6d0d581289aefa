#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

#include "window/main_window.h"

namespace kvnt::io {
class SerialPort;
class Timer;
} // namespace kvnt::io

namespace kvnt::control {

class EventGate;
class LinkControl;
class ListLine;
class ReceiveSide;
struct Globals;

// The requests that wait for the link to be usable: the read request, by button, by the refresh timer
// and by the write-back, and the mode switch.
class ReadControl : public QObject {
    Q_OBJECT
public:
    ReadControl(Globals& globals, LinkControl& link, ReceiveSide& receive, ListLine& line, EventGate& gate,
                io::Timer& refreshTimer, const window::MainWindowWidgets& w);

    void sendReadRequest();
    void sendModeSwitch();
    // Runs the refresh timer with the interval box's period while the check box is checked.
    void armRefreshTimer();
    void stopRefresh();

private:
    void onIntervalChanged(const QString& text);
    void onDisconnected();

    Globals& m_globals;
    LinkControl& m_link;
    ReceiveSide& m_receive;
    ListLine& m_line;
    io::Timer& m_refreshTimer;
    window::MainWindowWidgets m_w;
    // The address the 设备ID box names, kept as its text changes: asked of the box on every tick it
    // cost more than building the request.
    std::uint8_t m_address = 0;
};

} // namespace kvnt::control
