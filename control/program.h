#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "control/controller.h"
#include "control/globals.h"
#include "control/line_client.h"
#include "control/line_watch.h"
#include "control/reconnect.h"

class QSocketNotifier;

namespace kvnt::window {
class MainWindow;
}

namespace kvnt::control {

// What the program talks to; main.cpp gives the real ones, tests their own.
struct ProgramParts {
    std::unique_ptr<io::SettingsStore> store;
    std::unique_ptr<io::SerialPort> port;
    std::unique_ptr<io::Timer> writeBackTimer; // 时钟1
    std::unique_ptr<io::Timer> refreshTimer;   // 时钟2
    Pause pause;                               // the pause after a write; none: a one-shot timer
};

using WindowFactory = std::function<std::unique_ptr<window::MainWindow>()>;
using FatalMessage = std::function<void(const std::string& message)>;

// Start and exit around the message loop. initGlobals has run before; finish() releases the port, the
// window and then the globals, once.
class Program {
public:
    Program(Globals& globals, ProgramParts parts);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Creates the window and runs onMainWindowCreated; false when the window could not be made.
    bool start(const WindowFactory& makeWindow);
    // Shows the window centred and active.
    void show();
    int finish(int loopResult);

    window::MainWindow& window() { return *m_window; }
    Controller& controller() { return *m_controller; }
    io::SerialPort& port() { return *m_parts.port; }
    io::SettingsStore& store() { return *m_parts.store; }
    io::Timer& refreshTimer() { return *m_parts.refreshTimer; }
    io::Timer& writeBackTimer() { return *m_parts.writeBackTimer; }
    // The port's one owner: it sees everything the port sends and receives, for the tools, and runs the
    // exchanges of the tools that ask the meter themselves between the list's.
    LineWatch& lineWatch() { return m_lineWatch; }
    // A tool's way onto the line. While one of its exchanges runs, what comes back is its own: the
    // register list does not take it.
    LineClient& lineClient(LineUser user);
    // Brings the link back when its device returns after going away.
    Reconnect& reconnect() { return *m_reconnect; }

private:
    Globals& m_globals;
    ProgramParts m_parts;
    // Before the window: the tools the window owns watch it until the window is gone.
    LineWatch m_lineWatch;
    std::array<std::unique_ptr<LineClient>, kLineUsers> m_lineClients;
    std::unique_ptr<window::MainWindow> m_window;
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<Reconnect> m_reconnect;
    bool m_finished = false;
};

std::unique_ptr<window::MainWindow> makeMainWindow();

// While it lives, SIGTERM, SIGINT and SIGHUP end the message loop as closing the window does, so that
// finish() runs: the port closed with its lock file, the globals released, exit code 0. The handler only
// writes a byte to a socket pair; the loop reads it and quits. One at a time; nothing on Windows.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The whole run: start, message loop, exit. -1 when the window cannot be made: then the fatal message is
// shown and the globals are left as they are.
// What joins more to the program once its window and controller stand (the tools beside the window).
using Extension = std::function<void(Program& program)>;

int runProgram(Program& program, const WindowFactory& makeWindow, const FatalMessage& fatal,
               const Extension& extend = {});

} // namespace kvnt::control
