#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

#include "control/editing.h"
#include "control/globals.h"
#include "control/link_control.h"
#include "window/main_window.h"

namespace kvnt::io {
class SerialPort;
class SettingsStore;
class Timer;
} // namespace kvnt::io

namespace kvnt::control {

class ReadControl;
class ReceiveSide;

// The program's behaviour, joined to the widgets it is given: link control and the link state
// (LinkControl), the receive side (ReceiveSide), reading, refresh and the mode switch (ReadControl),
// editing and write-back (EditControl), and the saved selections at start.
class Controller : public QObject {
    Q_OBJECT
public:
    Controller(Globals& globals, io::SerialPort& port, io::SettingsStore& store, io::Timer& refreshTimer,
               io::Timer& writeBackTimer, Sleep sleep, window::MainWindow& window);
    ~Controller() override;

    void onMainWindowCreated();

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

signals:
    void rowsApplied(); // twelve decoded rows stand in the list
    void linkStateChanged(kvnt::control::LinkState state);

private:
    Globals& m_globals;
    io::SettingsStore& m_store;
    window::MainWindowWidgets m_w;
    std::unique_ptr<LinkControl> m_link;
    std::unique_ptr<ReceiveSide> m_receive;
    std::unique_ptr<ReadControl> m_reader;
    std::unique_ptr<EditControl> m_editor;
};

} // namespace kvnt::control
