#include "control/program.h"

#include <QApplication>

#include <new>

#include "control/io/serial_port.h"
#include "control/io/settings_store.h"
#include "control/io/timer.h"
#include "window/main_window.h"
#include "window/names.h"

namespace kvnt::control {

Program::Program(Globals& globals, ProgramParts parts) : m_globals(globals), m_parts(std::move(parts)) {
    m_parts.port->setObjectName(QString::fromUtf8(names::kSerialPort));
    m_parts.writeBackTimer->setObjectName(QString::fromUtf8(names::kWriteBackTimer));
    m_parts.refreshTimer->setObjectName(QString::fromUtf8(names::kRefreshTimer));
}

Program::~Program() {
    // A run that never reached finish() (a failed start) leaves the globals alone.
    m_controller.reset();
    if (m_parts.port) m_parts.port->close();
    m_window.reset();
}

std::unique_ptr<window::MainWindow> makeMainWindow() { return std::make_unique<window::MainWindow>(); }

bool Program::start(const WindowFactory& makeWindow) {
    try {
        m_window = makeWindow();
    } catch (const std::exception&) {
        m_window.reset();
    }
    if (!m_window) return false;
    m_controller = std::make_unique<Controller>(m_globals, *m_parts.port, *m_parts.store, *m_parts.refreshTimer,
                                                *m_parts.writeBackTimer, m_parts.sleep, *m_window);
    m_controller->onMainWindowCreated();
    return true;
}

void Program::show() {
    m_window->show();
    m_window->centreOnScreen();
    // Without a window manager a new window is not active and gets no focus until the first click.
    m_window->activateWindow();
}

int Program::finish(int loopResult) {
    if (m_finished) return loopResult;
    m_finished = true;
    m_controller.reset();
    m_parts.port->close();
    m_window.reset();
    releaseGlobals(m_globals);
    return loopResult;
}

int runProgram(Program& program, const WindowFactory& makeWindow, const FatalMessage& fatal) {
    if (!program.start(makeWindow)) {
        fatal("The main window could not be created.");
        return -1;
    }
    program.show();
    return program.finish(QApplication::exec());
}

} // namespace kvnt::control
