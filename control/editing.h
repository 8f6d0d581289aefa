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

class EventGate;
class LinkControl;
class ListLine;
class ReadControl;
class ReceiveSide;
struct Globals;

// The pause between the two read-backs of a write, `length` long; `then` runs once it is over. The
// program's is a one-shot timer, so the window thread and the port go on meanwhile; a test's may run
// `then` at once. Either way the window's events wait for its end (EventGate).
using Pause = std::function<void(std::chrono::milliseconds length, std::function<void()> then)>;
Pause timerPause();

// Editing a row's first cell: reception paused while the edit is open, the value clamped and written,
// then read back by the one-shot write-back timer.
class EditControl : public QObject {
    Q_OBJECT
public:
    EditControl(Globals& globals, LinkControl& link, ReceiveSide& receive, ReadControl& reader,
                ListLine& line, EventGate& gate, io::SettingsStore& store, io::Timer& writeBackTimer,
                Pause pause, const window::MainWindowWidgets& w);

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
    ListLine& m_line;
    EventGate& m_gate;
    io::SettingsStore& m_store;
    io::Timer& m_writeBackTimer;
    Pause m_pause;
    window::MainWindowWidgets m_w;
};

} // namespace kvnt::control
