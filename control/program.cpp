#include "control/program.h"

#include <QApplication>
#include <QSocketNotifier>

#include <new>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#endif

#include "control/io/serial_port.h"
#include "control/io/settings_store.h"
#include "control/io/timer.h"
#include "control/receive_side.h"
#include "window/main_window.h"
#include "window/names.h"

namespace kvnt::control {
Program::Program(Globals& globals, ProgramParts parts) : m_globals(globals), m_parts(std::move(parts)) {
    m_parts.port->setObjectName(QString::fromUtf8(names::kSerialPort));
    m_parts.writeBackTimer->setObjectName(QString::fromUtf8(names::kWriteBackTimer));
    m_parts.refreshTimer->setObjectName(QString::fromUtf8(names::kRefreshTimer));
    m_lineWatch.drive(*m_parts.port);
    // A tool asks twice more before it takes no answer for one.
    for (const LineUser user : {LineUser::Finder, LineUser::SettingsForm, LineUser::Backup})
        m_lineClients[std::size_t(user)] =
            std::make_unique<LineClient>(m_lineWatch, user, protocol::LineSettings{.retries = 2});
}

LineClient& Program::lineClient(LineUser user) {
    auto& client = m_lineClients[std::size_t(user)];
    // The list has no client: its requests are its own; asked for, it gets the settings form's.
    return client ? *client : *m_lineClients[std::size_t(LineUser::SettingsForm)];
}

Program::~Program() {
    // A run that never reached finish() (a failed start) leaves the globals alone.
    m_reconnect.reset();
    m_controller.reset();
    if (m_parts.port) m_parts.port->close();
    m_window.reset();
}

std::unique_ptr<window::MainWindow> makeMainWindow() {
    return std::make_unique<window::MainWindow>();
}

bool Program::start(const WindowFactory& makeWindow) {
    try {
        m_window = makeWindow();
    } catch (const std::exception&) {
        m_window.reset();
    }
    if (!m_window) return false;
    m_controller =
        std::make_unique<Controller>(m_globals, *m_parts.port, *m_parts.store, *m_parts.refreshTimer,
                                     *m_parts.writeBackTimer, m_parts.pause, *m_window);
    m_controller->onMainWindowCreated();
    m_reconnect = std::make_unique<Reconnect>(*m_parts.port, m_controller->link());
    m_controller->listenThrough(m_lineWatch);
    // Opened, closed or lost: whatever was on its way belongs to no exchange.
    QObject::connect(m_controller.get(), &Controller::linkStateChanged, &m_lineWatch,
                     [this, previous = m_controller->linkState()](LinkState state) mutable {
                         const bool wasOpen = previous == LinkState::Linked || previous == LinkState::Waiting;
                         const bool isOpen = state == LinkState::Linked || state == LinkState::Waiting;
                         if (wasOpen != isOpen) m_lineWatch.onLineReset();
                         previous = state;
                     });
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
    m_reconnect.reset();
    m_controller.reset();
    m_parts.port->close();
    m_window.reset();
    releaseGlobals(m_globals);
    return loopResult;
}

#ifndef _WIN32
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_stopPair[2] = {-1, -1};
struct sigaction g_previous[std::size(kStopSignals)];

void onStopSignal(int) {
    const int saved = errno; // the interrupted code may be about to read it
    const char byte = 1;
    // Non-blocking: with the pair full a quit is already on its way.
    [[maybe_unused]] const auto written = ::write(g_stopPair[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals() {
    if (g_stopPair[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_stopPair) != 0) {
        g_stopPair[0] = g_stopPair[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_stopPair[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [] {
        char bytes[16];
        while (::read(g_stopPair[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the loop's own waits carry on; the byte wakes them
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
    if (!m_notifier) return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    m_notifier.reset();
    ::close(g_stopPair[0]);
    ::close(g_stopPair[1]);
    g_stopPair[0] = g_stopPair[1] = -1;
}
#else
// A Windows program gets no such signals; closing it from outside closes its window.
StopSignals::StopSignals() = default;
StopSignals::~StopSignals() = default;
#endif

int runProgram(Program& program, const WindowFactory& makeWindow, const FatalMessage& fatal,
               const Extension& extend) {
    if (!program.start(makeWindow)) {
        fatal("The main window could not be created.");
        return -1;
    }
    if (extend) extend(program);
    program.show();
    return program.finish(QApplication::exec());
}

} // namespace kvnt::control
