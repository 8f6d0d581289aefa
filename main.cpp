// Composes the real port, store, timers, window and controller; nothing else.
#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "control/globals.h"
#include "control/io/port_name.h"
#include "control/io/qt_timer.h"
#include "control/line_watch.h"
#include "control/program.h"
#include "tools/language.h"
#include "tools/tools.h"
#include "window/main_window.h"
#include "window/names.h"

#ifdef _WIN32
#include "control/io/windows/registry_store.h"
#include "control/io/windows/win_serial_port.h"
#else
#include "control/io/qsettings_store.h"
#include "control/io/qt_serial_port.h"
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

// Until the application stands, Qt's only fatal error is a display it cannot reach: the program then
// says so in plain words and ends with -1, instead of Qt's advice to reinstall and an abort's core file.
std::atomic<bool> g_starting{true};
QtMessageHandler g_qtHandler = nullptr;

void noDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_starting && type == QtFatalMsg) {
        const bool designed =
            kvnt::tools::shownLanguage(kvnt::tools::LanguageChoice::System, QLocale::system()) ==
            kvnt::tools::ShownLanguage::Designed;
        std::fputs(designed
                       ? "kvnt-host：没有可用的显示器，窗口无法打开。在没有显示器的机器上请使用 kvnt。\n"
                       : "kvnt-host: there is no display to open the window on. On a machine without one, "
                         "use kvnt.\n",
                   stderr);
        std::fflush(stderr);
        std::_Exit(-1);
    }
    // The platform plugins' own lines on the way to that error would only repeat it.
    if (g_starting && context.category && qstrncmp(context.category, "qt.qpa", 6) == 0) return;
    if (g_qtHandler) g_qtHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[]) {
    // On X the window repaints a few small squares on every reply. With a shared-memory image each
    // repaint first waits for the server to be done with the last one, a round trip that costs more
    // than sending those few pixels.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    g_qtHandler = qInstallMessageHandler(noDisplayHandler);
    QApplication app(argc, argv);
    g_starting = false;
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
    const auto deviceName = [&store](int portNumber) { return kvnt::io::portDeviceName(portNumber, store); };
#ifdef _WIN32
    // QSerialPort's reads wait on a completion port; this one reads through its own event.
    parts.port = std::make_unique<kvnt::io::WinSerialPort>(deviceName);
#else
    parts.port = std::make_unique<kvnt::io::QtSerialPort>(deviceName);
#endif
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
