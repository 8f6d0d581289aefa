#pragma once

// The real program (real port, store, timers, window and controller) in this process, against a meter
// in a child process on a pseudo-terminal. The meter's log says what went over the line.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/io/port_name.h"
#include "control/io/qsettings_store.h"
#include "control/io/qt_serial_port.h"
#include "control/io/qt_timer.h"
#include "control/program.h"
#include "tests/sim/sim_process.h"
#include "window/link_indicator.h"
#include "window/main_window.h"
#include "window/register_list.h"

namespace kvnt::testing {

using Bytes = std::vector<std::uint8_t>;

struct LogLine {
    std::string direction; // "RX": the meter received it, "TX": the meter sent it
    Bytes bytes;
    std::string rest; // what follows the bytes ("QRMZ", "ignored")
};

inline std::vector<LogLine> readLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string time, word;
        LogLine entry;
        if (!(words >> time >> entry.direction)) continue;
        while (words >> word) {
            if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                std::isxdigit(static_cast<unsigned char>(word[1])) && entry.rest.empty()) {
                entry.bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
            } else {
                entry.rest += (entry.rest.empty() ? "" : " ") + word;
            }
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

inline std::vector<Bytes> framesIn(const std::vector<LogLine>& log, const std::string& direction) {
    std::vector<Bytes> frames;
    for (const LogLine& l : log)
        if (l.direction == direction && l.rest.empty()) frames.push_back(l.bytes);
    return frames;
}

class LiveRig {
public:
    QTemporaryDir dir;
    SimProcess meter;
    control::Globals globals;
    std::unique_ptr<control::Program> program;
    window::MainWindowWidgets w;

    std::string configPath() const { return (dir.path() + "/KVNT_B2/kvnt-host.conf").toStdString(); }
    std::string logPath() const { return (dir.path() + "/meter.log").toStdString(); }

    // Starts kvnt-sim (COM1 points at it) with extra options.
    bool startSim(const std::vector<std::string>& options) {
        std::vector<std::string> args{"--config-dir", dir.path().toStdString(), "--log", logPath()};
        args.insert(args.end(), options.begin(), options.end());
        return meter.start(KVNT_SIM_PATH, args);
    }
    // Starts another meter program and points COM1 at its pty.
    bool startPeer(const std::string& program, const std::vector<std::string>& options) {
        if (!meter.start(program, options)) return false;
        QDir().mkpath(dir.path() + "/KVNT_B2");
        QFile file(QString::fromStdString(configPath()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        file.write(("[Ports]\nCOM1=" + meter.ptyPath() + "\n").c_str());
        return true;
    }

    void startProgram() {
        control::initGlobals(globals);
        control::ProgramParts parts;
        parts.store = std::make_unique<io::QSettingsStore>(QString::fromStdString(configPath()));
        const io::SettingsStore* store = parts.store.get();
        parts.port = std::make_unique<io::QtSerialPort>(
            [store](int portNumber) { return io::portDeviceName(portNumber, *store); });
        parts.writeBackTimer = std::make_unique<io::QtTimer>();
        parts.refreshTimer = std::make_unique<io::QtTimer>();
        program = std::make_unique<control::Program>(globals, std::move(parts));
        ASSERT_TRUE(program->start(control::makeMainWindow));
        w = program->window().widgets();
        program->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&program->window()));
    }

    ~LiveRig() {
        if (program) program->finish(0);
    }

    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    std::uint32_t colour() const { return w.linkIndicator->fillColour(); }
    QString cell(int row, int column) const { return w.registerList->cellText(row, column); }

    // Reads once and waits for the twelve rows.
    bool readAndWait(int timeoutMs = 3000) {
        QSignalSpy applied(&program->controller(), &control::Controller::rowsApplied);
        click(w.readButton);
        return applied.wait(timeoutMs);
    }

    // Types `text` into the first cell of `row` through the slow second click, and presses Enter.
    bool editCell(int row, const QString& text) {
        auto* list = w.registerList;
        const QPoint cell = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
        QTest::qWait(QApplication::doubleClickInterval() + 50); // not a double click
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
        QLineEdit* editor = nullptr;
        if (!QTest::qWaitFor([&] {
                editor = list->viewport()->findChild<QLineEdit*>();
                return editor && editor->isVisible();
            }))
            return false;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        return true;
    }

    std::vector<LogLine> log() const { return readLog(logPath()); }
    // Waits until the meter's log holds at least `count` lines.
    bool waitForLog(std::size_t count, int timeoutMs = 3000) {
        return QTest::qWaitFor([&] { return log().size() >= count; }, timeoutMs);
    }
};

// Register n of a 75-byte reply.
inline std::uint16_t registerIn(const Bytes& reply, int n) {
    return static_cast<std::uint16_t>(reply[3 + 2 * n] << 8 | reply[4 + 2 * n]);
}

} // namespace kvnt::testing
