#pragma once

// The controller with fakes around it and the real window, shown offscreen.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

#include "control/controller.h"
#include "control/globals.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/manual_timer.h"
#include "tests/fakes/memory_store.h"
#include "window/link_indicator.h"
#include "window/main_window.h"
#include "window/register_list.h"

namespace kvnt::testing {

struct Rig {
    control::Globals globals;
    FakeSerialPort port;
    MemoryStore store;
    ManualTimer refreshTimer;
    ManualTimer writeBackTimer;
    std::vector<std::chrono::milliseconds> sleeps;
    window::MainWindow window;
    window::MainWindowWidgets w = window.widgets();
    std::unique_ptr<control::Controller> controller;

    // Without `pause`, the pause after a write is over at once.
    explicit Rig(bool show = true, control::Pause pause = {}) {
        control::initGlobals(globals);
        controller = std::make_unique<control::Controller>(
            globals, port, store, refreshTimer, writeBackTimer,
            [this, pause = std::move(pause)](std::chrono::milliseconds length, std::function<void()> then) {
                sleeps.push_back(length);
                // No event is handled during the pause: a posted delivery must still be waiting after it.
                if (pause)
                    pause(length, std::move(then));
                else
                    then();
            },
            window);
        controller->onMainWindowCreated();
        if (show) {
            window.show();
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window);
        }
    }

    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    void connectLink() { click(w.connectButton); }
    void read() { click(w.readButton); }
    std::uint32_t colour() const { return w.linkIndicator->fillColour(); }
    QString buffer() const { return w.rxBufferBox->text(); }

    // Bytes from the meter, delivered as the event loop would.
    void receive(const std::vector<std::uint8_t>& bytes) {
        port.deliver(bytes);
        port.processDeliveries();
    }
};

} // namespace kvnt::testing
