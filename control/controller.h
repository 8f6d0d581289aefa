#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

#include "control/editing.h"
#include "control/event_gate.h"
#include "control/globals.h"
#include "control/link_control.h"
#include "control/list_line.h"
#include "window/main_window.h"

namespace kvnt::io {
class SerialPort;
class SettingsStore;
class Timer;
} // namespace kvnt::io

namespace kvnt::control {

class LineWatch;
class ReadControl;
class ReceiveSide;

// The program's behaviour, joined to the widgets it is given: link control and the link state
// (LinkControl), the receive side (ReceiveSide), reading, refresh and the mode switch (ReadControl),
// editing and write-back (EditControl), and the saved selections at start.
class Controller : public QObject {
    Q_OBJECT
public:
    Controller(Globals& globals, io::SerialPort& port, io::SettingsStore& store, io::Timer& refreshTimer,
               io::Timer& writeBackTimer, Pause pause, window::MainWindow& window);
    ~Controller() override;

    void onMainWindowCreated();
    // The port's owner takes over the line: the list's requests go through it, and the list takes only
    // what it hands on (not a tool's answers).
    void listenThrough(LineWatch& owner);

    LinkState linkState() const;

    void toggleConnection();
    void sendModeSwitch();
    void sendReadRequest();
    void armRefreshTimer();
    // Received bytes as the port hands them out; one byte is a batch of one.
    void onBytesReceived(const QByteArray& batch);

    void onEditBegins(int row);
    void onEditEnds(int row);
    void onListGetsFocus();
    void onFocusedRowChanged();
    void onWriteBackTick();

    LinkControl& link() { return *m_link; }
    ReceiveSide& receiveSide() { return *m_receive; }
    ReadControl& reader() { return *m_reader; }
    EditControl& editor() { return *m_editor; }
    // Holds the window's events during the pause after a write.
    const EventGate& gate() const { return m_gate; }

signals:
    void rowsApplied(); // twelve decoded rows stand in the list
    void linkStateChanged(kvnt::control::LinkState state);

private:
    Globals& m_globals;
    io::SettingsStore& m_store;
    window::MainWindowWidgets m_w;
    EventGate m_gate;
    ListLine m_line;
    std::unique_ptr<LinkControl> m_link;
    std::unique_ptr<ReceiveSide> m_receive;
    std::unique_ptr<ReadControl> m_reader;
    std::unique_ptr<EditControl> m_editor;
    QMetaObject::Connection m_portReceived;
    QMetaObject::Connection m_portSent;
};

} // namespace kvnt::control
