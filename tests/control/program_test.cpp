// Start and exit around the message loop.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTimer>

#include <csignal>
#include <optional>

#include "control/program.h"
#include "control/saved_selection.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/manual_timer.h"
#include "tests/fakes/memory_store.h"
#include "window/main_window.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

struct Parts {
    FakeSerialPort* port = nullptr;
    MemoryStore* store = nullptr;
    control::ProgramParts parts;
    Parts() {
        auto fakePort = std::make_unique<FakeSerialPort>();
        port = fakePort.get();
        parts.port = std::move(fakePort);
        auto memoryStore = std::make_unique<MemoryStore>();
        store = memoryStore.get();
        parts.store = std::move(memoryStore);
        parts.writeBackTimer = std::make_unique<ManualTimer>();
        parts.refreshTimer = std::make_unique<ManualTimer>();
        parts.pause = [](std::chrono::milliseconds, std::function<void()> then) { then(); };
    }
};

TEST(Program, AWindowThatCannotBeMadeEndsWithMinusOneAndReleasesNothing) {
    control::Globals globals;
    control::initGlobals(globals);
    control::rememberRequest(globals, protocol::readRequest(1));
    Parts parts;
    control::Program program(globals, std::move(parts.parts));
    std::vector<std::string> messages;
    const int rc = control::runProgram(
        program, []() -> std::unique_ptr<window::MainWindow> { throw std::bad_alloc(); },
        [&](const std::string& message) { messages.push_back(message); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(globals.requestFrame.has_value());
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
    EXPECT_TRUE(globals.catalogue.maxLimits.empty()); // released
    EXPECT_EQ(program.finish(7), 7);                  // a second finish releases nothing more
    EXPECT_TRUE(globals.catalogue.maxLimits.empty());
}

#ifndef _WIN32
// A stop signal is a close: the loop ends with 0 and the normal finish closes the port and releases the
// globals once. Raised from inside the loop, as a signal from outside would interrupt it.
TEST(Program, AStopSignalEndsTheRunAsAClose) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        control::Globals globals;
        control::initGlobals(globals);
        Parts parts;
        FakeSerialPort* port = parts.port;
        control::Program program(globals, std::move(parts.parts));
        const control::StopSignals stopSignals;
        QTimer::singleShot(0, &program.port(), [&] {
            program.controller().toggleConnection();
            ASSERT_TRUE(port->isOpen());
            std::raise(signalNumber);
        });
        const int rc = control::runProgram(program, control::makeMainWindow, [](const std::string&) {});
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(port->isOpen());
        EXPECT_TRUE(globals.catalogue.maxLimits.empty());
    }
}
#endif

// kvnt reads the window's saved selections with control::savedPortNumber and savedDeviceAddress; the
// window restores them into its lists, then opens a port and sends to an address. Both must come to the
// same port and address for every stored text.
TEST(SavedSelections, TheWindowAndTheCommandLineChooseTheSamePortAndAddress) {
    struct Case {
        std::optional<std::string> text; // stored in both Modbus_com and Modbus_id; nothing: not stored
        int port;                        // what the window opens
        int address;                     // where its read request goes
    };
    const Case cases[] = {
        {"0", 1, 0},
        {"3", 4, 3},
        {"07", 8, 7},    // a leading zero is no octal
        {" 5", 6, 5},    // leading blanks are skipped
        {"12a", 13, 12}, // the number before the letter
        {"+3", 4, 3},
        {"19", 20, 19},
        {"20", 20, 20}, // ports end at 20
        {"50", 20, 50},
        {"51", 20, 50},  // addresses end at 50
        {"300", 20, 50}, // past both ends: the last items
        {"-1", 1, 0},
        {"-5", 1, 0}, // none selected: port 1, address 0
        {"", 1, 0},
        {"abc", 1, 0},           // no number: the first items
        {"99999999999", 20, 50}, // beyond 32 bits
        {std::nullopt, 1, 0},    // nothing saved: the first items
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(not stored)"));
        control::Globals globals;
        control::initGlobals(globals);
        Parts parts;
        if (c.text) {
            parts.store->setText(control::kPortKey, *c.text);
            parts.store->setText(control::kDeviceIdKey, *c.text);
        }
        FakeSerialPort& port = *parts.port;
        const MemoryStore& store = *parts.store;
        control::Program program(globals, std::move(parts.parts));
        ASSERT_TRUE(program.start(control::makeMainWindow));
        const auto w = program.window().widgets();
        ASSERT_EQ(w.portSelector->count(), control::kPortItems);
        ASSERT_EQ(w.deviceId->count(), control::kDeviceIdItems);
        const std::string text = c.text.value_or("");
        EXPECT_EQ(w.portSelector->currentIndex(), control::savedPosition(text, control::kPortItems));
        EXPECT_EQ(w.deviceId->currentIndex(), control::savedPosition(text, control::kDeviceIdItems));

        // kvnt: the same, except that with nothing saved it takes its own defaults. Asked before the
        // connect, which saves the selections.
        EXPECT_EQ(control::savedPortNumber(store), c.text ? std::optional<int>(c.port) : std::nullopt);
        EXPECT_EQ(control::savedDeviceAddress(store),
                  c.text ? std::optional<std::uint8_t>(std::uint8_t(c.address)) : std::nullopt);
        program.controller().toggleConnection();
        program.controller().sendReadRequest();
        EXPECT_EQ(port.openedPortNumber(), c.port);
        ASSERT_EQ(port.sent().size(), 1u);
        EXPECT_EQ(port.sent()[0][0], c.address);

        program.finish(0);
    }
}

// savedPortNumber and savedDeviceAddress name item n as n + 1 and n: the window's lists must say so.
TEST(SavedSelections, ListItemsNameWhatTheirPositionsStandFor) {
    window::MainWindow window;
    const auto w = window.widgets();
    for (int n = 0; n < w.portSelector->count(); ++n)
        EXPECT_EQ(w.portSelector->itemText(n), QString::number(n + 1));
    for (int n = 0; n < w.deviceId->count(); ++n) EXPECT_EQ(w.deviceId->itemText(n), QString::number(n));
}

} // namespace
} // namespace kvnt::testing
