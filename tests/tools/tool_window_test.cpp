#include "tools/tool_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "tests/fakes/memory_store.h"
#include "tests/tools/program_harness.h"
#include "tools/backup_dialog.h"
#include "tools/battery_view.h"
#include "tools/link_monitor.h"
#include "tools/meter_finder.h"
#include "tools/port_dialog.h"
#include "tools/settings_form.h"
#include "tools/trend_plot.h"

namespace kvnt::tools {
namespace {

// Every tool, moved and sized, closed by Esc or Ctrl+W and opened again as the menu opens it: back at
// its place, and saved for the next run.
TEST(ToolWindows, EachComesBackAtItsPlaceAndClosesOnEscOrCtrlW) {
    testing::ProgramHarness h(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(h.tools, nullptr);
    Tools& tools = *h.tools;
    struct Tool {
        const char* key;
        QWidget* window;
        std::function<void()> open;
    };
    const Tool list[] = {
        {"Tools/LinkMonitor/geometry", &tools.monitor(), [&] { tools.openMonitor(); }},
        {"Tools/TrendPlot/geometry", &tools.trendPlot(), [&] { tools.trendPlot().present(); }},
        {"Tools/BatteryView/geometry", &tools.batteryView(), [&] { tools.batteryView().open(); }},
        {"Tools/SettingsForm/geometry", &tools.settingsForm(), [&] { tools.settingsForm().open(); }},
        {"Tools/BackupDialog/geometry", &tools.backupDialog(), [&] { tools.backupDialog().open(); }},
        {"Tools/PortDialog/geometry", &tools.portDialog(), [&] { tools.portDialog().openFor(1); }},
        {"Tools/MeterFinder/geometry", &tools.meterFinder(), [&] { tools.meterFinder().open(); }},
    };
    int n = 0;
    for (const Tool& tool : list) {
        SCOPED_TRACE(tool.key);
        tool.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool.window));
        tool.window->setGeometry(60 + 10 * n, 50 + 7 * n, 520 + 4 * n, 380 + 3 * n);
        const QRect place = tool.window->geometry(); // no smaller than the window's layout allows
        // The shortcut of the window that has the focus.
        tool.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tool.window));
        QTest::keyClick(tool.window, n % 2 == 0 ? Qt::Key_Escape : Qt::Key_W,
                        n % 2 == 0 ? Qt::NoModifier : Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tool.window->isVisible(); }));
        EXPECT_TRUE(h.program->store().text(tool.key).has_value());
        tool.window->move(300, 300); // where a window manager might put it back
        tool.window->resize(300, 200);
        tool.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool.window));
        EXPECT_EQ(tool.window->geometry(), place);
        tool.window->close();
        ++n;
    }
}

// The place saved in one run is where the next run's window opens; one saved on a screen that has
// gone opens on a screen that is there.
TEST(ToolWindows, ThePlaceOutlivesTheProgramAndStaysOnAScreen) {
    kvnt::testing::MemoryStore store;
    const QRect place(90, 80, 500, 360);
    {
        QWidget window(nullptr, Qt::Window);
        new WindowPlace(window, "Probe", store);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(place);
    } // the program ends with the window open
    QWidget again(nullptr, Qt::Window);
    new WindowPlace(again, "Probe", store);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.geometry(), place);

    QWidget far(nullptr, Qt::Window);
    far.setGeometry(9000, 9000, 400, 300);
    store.setText("Tools/Far/geometry", far.saveGeometry().toBase64().toStdString());
    QWidget lost(nullptr, Qt::Window);
    new WindowPlace(lost, "Far", store);
    lost.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lost));
    bool seen = false;
    for (const QScreen* screen : QGuiApplication::screens())
        seen = seen || screen->availableGeometry().intersects(lost.frameGeometry());
    EXPECT_TRUE(seen) << lost.x() << "," << lost.y();
}

} // namespace
} // namespace kvnt::tools
