// Start and exit around the message loop.
#include <gtest/gtest.h>

#include <QTimer>

#include "control/program.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/manual_timer.h"
#include "tests/fakes/memory_store.h"
#include "window/main_window.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

struct Parts {
    FakeSerialPort* port = nullptr;
    control::ProgramParts parts;
    Parts() {
        auto fakePort = std::make_unique<FakeSerialPort>();
        port = fakePort.get();
        parts.port = std::move(fakePort);
        parts.store = std::make_unique<MemoryStore>();
        parts.writeBackTimer = std::make_unique<ManualTimer>();
        parts.refreshTimer = std::make_unique<ManualTimer>();
        parts.sleep = [](std::chrono::milliseconds) {};
    }
};

TEST(Program, AWindowThatCannotBeMadeEndsWithMinusOneAndReleasesNothing) {
    control::Globals globals;
    control::initGlobals(globals);
    Parts parts;
    control::Program program(globals, std::move(parts.parts));
    std::vector<std::string> messages;
    const int rc = control::runProgram(
        program, []() -> std::unique_ptr<window::MainWindow> { throw std::bad_alloc(); },
        [&](const std::string& message) { messages.push_back(message); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(globals.releaseCount, 0);
}

TEST(Program, ClosingTheWindowWithThePortOpenReleasesItAndTheGlobalsOnce) {
    control::Globals globals;
    control::initGlobals(globals);
    Parts parts;
    FakeSerialPort* port = parts.port;
    control::Program program(globals, std::move(parts.parts));
    EXPECT_EQ(program.port().objectName(), QString::fromUtf8(names::kSerialPort));
    EXPECT_EQ(program.refreshTimer().objectName(), QString::fromUtf8(names::kRefreshTimer));
    EXPECT_EQ(program.writeBackTimer().objectName(), QString::fromUtf8(names::kWriteBackTimer));
    QTimer::singleShot(0, &program.port(), [&] {
        program.controller().toggleConnection();
        ASSERT_TRUE(port->isOpen());
        program.window().close();
    });
    const int rc = control::runProgram(program, control::makeMainWindow, [](const std::string&) {});
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(globals.releaseCount, 1);
    program.finish(0);
    EXPECT_EQ(globals.releaseCount, 1);
}

} // namespace
} // namespace kvnt::testing
