// Composes the real port, store, timers, window and controller; nothing else.
#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <memory>
#include <new>

#include "control/globals.h"
#include "control/io/port_name.h"
#include "control/io/qt_serial_port.h"
#include "control/io/qt_timer.h"
#include "control/line_watch.h"
#include "control/program.h"
#include "tools/tools.h"
#include "window/main_window.h"
#include "window/names.h"

#ifdef _WIN32
#include "control/io/windows/registry_store.h"
#else
#include "control/io/qsettings_store.h"
#endif

namespace {

void showFatal(const std::string& message) {
    QMessageBox::critical(nullptr, QString::fromUtf8(kvnt::names::kCaption), QString::fromStdString(message));
}

// Memory that cannot be had ends the program at once, without releasing the globals.
[[noreturn]] void outOfMemory() {
    std::set_new_handler(nullptr);
    showFatal("Out of memory.");
    std::_Exit(-1);
}

} // namespace

int main(int argc, char* argv[]) {
    // On X the window repaints a few small squares on every reply. With a shared-memory image each
    // repaint first waits for the server to be done with the last one, a round trip that costs more
    // than sending those few pixels.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    std::set_new_handler(outOfMemory);

    kvnt::control::Globals globals;
    kvnt::control::initGlobals(globals);

    kvnt::control::ProgramParts parts;
#ifdef _WIN32
    parts.store = std::make_unique<kvnt::io::RegistryStore>();
#else
    parts.store = std::make_unique<kvnt::io::QSettingsStore>();
#endif
    const kvnt::io::SettingsStore& store = *parts.store;
    parts.port = std::make_unique<kvnt::io::QtSerialPort>(
        [&store](int portNumber) { return kvnt::io::portDeviceName(portNumber, store); });
    parts.writeBackTimer = std::make_unique<kvnt::io::QtTimer>();
    parts.refreshTimer = std::make_unique<kvnt::io::QtTimer>();

    kvnt::control::Program program(globals, std::move(parts));
    const kvnt::control::StopSignals stopSignals;
    // The tools beside the designed window, from its context menu.
    const auto addTools = [](kvnt::control::Program& p) {
        kvnt::tools::Tools& tools = kvnt::tools::installTools(p.window(), p.lineWatch(), p.store());
        tools.joinController(p.controller(), p.lineWatch());
        tools.addProgramTools(p);
    };
    return kvnt::control::runProgram(program, kvnt::control::makeMainWindow, showFatal, addTools);
}
