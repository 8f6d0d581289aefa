#pragma once

// A tool window's line: the real serial port and the engine's client, against kvnt-sim on a pty.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "control/io/qt_serial_port.h"
#include "control/line_client.h"
#include "tests/cli/support.h"
#include "tests/sim/sim_process.h"

namespace kvnt::testing {

class ToolRig {
public:
    TempDir dir;
    SimProcess meter;
    std::unique_ptr<io::QtSerialPort> port;
    std::unique_ptr<control::LineClient> client;

    // Frozen and unpaced unless `options` say otherwise; every frame is logged. `line` is the line's
    // settings (echo, frame gap) and the client's exchanges'.
    bool start(std::vector<std::string> options = {}, protocol::LineSettings line = {}) {
        options.insert(options.begin(), {"--baud", "0", "--frozen", "--log", logPath()});
        if (!meter.start(KVNT_SIM_PATH, options)) return false;
        port = std::make_unique<io::QtSerialPort>([this](int) { return meter.ptyPath(); });
        if (!port->open()) return false;
        client = std::make_unique<control::LineClient>(*port, line);
        return true;
    }
    std::string logPath() const { return dir.file("meter.log"); }
    // Frames the meter received, in order.
    std::vector<std::vector<std::uint8_t>> received() const {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto& frame : readSimLog(logPath()))
            if (frame.direction == "RX") frames.push_back(frame.bytes);
        return frames;
    }
    std::vector<std::vector<std::uint8_t>> writes() const {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto& frame : received())
            if (frame.size() == 8 && frame[1] == 0x06) frames.push_back(frame);
        return frames;
    }
    bool idle(int timeoutMs = 3000) const {
        return QTest::qWaitFor([this] { return !client->busy(); }, timeoutMs);
    }
};

// The screenshots a person looks at: build/dev/screenshots.
inline QString screenshotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(KVNT_SCREENSHOT_DIR));
    return QStringLiteral(KVNT_SCREENSHOT_DIR) + QLatin1Char('/') + name;
}

} // namespace kvnt::testing
