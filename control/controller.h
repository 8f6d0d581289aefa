#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>

#include "control/globals.h"
#include "protocol/rows.h"
#include "window/main_window.h"

namespace kvnt::io {
class SerialPort;
class SettingsStore;
class Timer;
} // namespace kvnt::io

namespace kvnt::control {

// The window thread's pause: no event is handled while it lasts.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The program's behaviour: link control and mode switch, reading and automatic refresh, the receive
// side, editing and write-back. It touches only the widgets it is given.
class Controller : public QObject {
    Q_OBJECT
public:
    Controller(Globals& globals, io::SerialPort& port, io::SettingsStore& store, io::Timer& refreshTimer,
               io::Timer& writeBackTimer, Sleep sleep, window::MainWindow& window);

    void onMainWindowCreated();

    void toggleConnection();
    void sendModeSwitch();
    void sendReadRequest();
    void armRefreshTimer();
    void onPortByte(int value);
    void onBytesReceived(const QByteArray& batch);

    void onEditBegins(int row);
    void onEditEnds(int row);
    void onListGetsFocus();
    void onFocusedRowChanged();
    void onWriteBackTick();

signals:
    void rowsApplied(); // twelve decoded rows stand in the list

private:
    void onIntervalChanged(const QString& text);
    void commitCellEdit();
    void buildWriteFrame();
    void applyRows(const protocol::Rows& rows);
    std::uint32_t linkColour() const;
    void setLinkColour(std::uint32_t colour);

    Globals& m_globals;
    io::SerialPort& m_port;
    io::SettingsStore& m_store;
    io::Timer& m_refreshTimer;
    io::Timer& m_writeBackTimer;
    Sleep m_sleep;
    QPointer<window::MainWindow> m_window;
    window::MainWindowWidgets m_w;
};

} // namespace kvnt::control
