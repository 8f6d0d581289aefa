#pragma once

#include <QObject>

#include <chrono>
#include <functional>

#include "window/main_window.h"

namespace kvnt::io {
class SerialPort;
class SettingsStore;
class Timer;
} // namespace kvnt::io

namespace kvnt::control {

class LinkControl;
class ReadControl;
class ReceiveSide;
struct Globals;

// The window thread's pause: no event is handled while it lasts.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// Editing a row's first cell: reception paused while the edit is open, the value clamped and written,
// then read back by the one-shot write-back timer.
class EditControl : public QObject {
    Q_OBJECT
public:
    EditControl(Globals& globals, LinkControl& link, ReceiveSide& receive, ReadControl& reader,
                io::SerialPort& port, io::SettingsStore& store, io::Timer& writeBackTimer, Sleep sleep,
                const window::MainWindowWidgets& w);

    void onEditBegins(int row);
    void onEditEnds(int row);
    void onListGetsFocus();
    void onFocusedRowChanged();
    void onWriteBackTick();

private:
    void commitCellEdit();
    void buildWriteFrame();

    Globals& m_globals;
    LinkControl& m_link;
    ReceiveSide& m_receive;
    ReadControl& m_reader;
    io::SerialPort& m_port;
    io::SettingsStore& m_store;
    io::Timer& m_writeBackTimer;
    Sleep m_sleep;
    window::MainWindowWidgets m_w;
};

} // namespace kvnt::control
