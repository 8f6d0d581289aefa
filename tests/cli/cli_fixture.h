#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/support.h"
#include "tests/sim/sim_process.h"

namespace kvnt::testing {

// A temp dir that is also the config home (the user's saved selections stay untouched), a simulator
// on a pty logging every frame, and kvnt run against it.
class CliTest : public ::testing::Test {
protected:
    // Unpaced and frozen unless the test says otherwise; the log is always on.
    void startSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--baud", "0", "--frozen", "--log", logPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_sim.start(KVNT_SIM_PATH, args)) << m_sim.error();
    }
    std::string pty() const { return m_sim.ptyPath(); }
    std::string logPath() const { return m_dir.file("sim.log"); }
    const TempDir& dir() const { return m_dir; }
    std::vector<std::string> env(std::vector<std::string> extra = {}) const {
        extra.push_back("XDG_CONFIG_HOME=" + m_dir.path());
        extra.push_back("KVNT_MQTT_PASSWORD=");
        // The designed table unless a test names a locale: the desktop's own must not decide.
        for (const char* locale : {"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}) {
            const std::string name = std::string(locale).substr(0, std::string(locale).find('=') + 1);
            bool named = false;
            for (const std::string& e : extra) named = named || e.rfind(name, 0) == 0;
            if (!named) extra.push_back(locale);
        }
        return extra;
    }
    Result kvnt(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
        args.insert(args.begin(), KVNT_PATH);
        return run(args, m_dir.path(), env(std::move(extraEnv)));
    }
    // kvnt COMMAND --port <the simulator> ARGS...
    Result kvntOnSim(const std::string& command, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {command, "--port", pty()});
        return kvnt(std::move(args));
    }
    std::vector<LoggedFrame> logged(const std::string& direction) const {
        std::vector<LoggedFrame> frames;
        for (auto& frame : readSimLog(logPath()))
            if (frame.direction == direction) frames.push_back(frame);
        return frames;
    }

    TempDir m_dir;
    SimProcess m_sim;
};

// The writes (function 06) the simulator was sent, as "register=value".
inline std::vector<std::string> writesSeen(const std::vector<LoggedFrame>& frames) {
    std::vector<std::string> writes;
    for (const LoggedFrame& f : frames)
        if (f.bytes.size() == 8 && f.bytes[1] == 0x06)
            writes.push_back(std::to_string((f.bytes[2] << 8) | f.bytes[3]) + "=" +
                             std::to_string((f.bytes[4] << 8) | f.bytes[5]));
    return writes;
}

// Registers the tests set, and what the window's rules make of them.
inline const std::vector<std::string> kHeldRegisters = {
    "--register", "2=515",  // 0x0203: voltage with 2 decimals, current with 3 and no sign
    "--register", "3=1234", // 12.34 V
    "--register", "4=1500", // 1.500 A
    "--register", "5=4146", // 4096 + 50: -5.0 ℃
    "--register", "20=77",
};

} // namespace kvnt::testing
