// Not a check of pixels: pictures of every tool at a known state, in Chinese and in English, for a person
// to look at and for the README (build/dev/screenshots/<tool>-<language>.png).
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/program_harness.h"
#include "tools/backup_dialog.h"
#include "tools/battery_view.h"
#include "tools/link_monitor.h"
#include "tools/meter_finder.h"
#include "tools/port_dialog.h"
#include "tools/settings_form.h"
#include "tools/tools_menu.h"
#include "tools/trend_plot.h"
#include "window/register_list.h"

namespace kvnt::tools {
namespace {

using testing::Answer;
using testing::ProgramHarness;

QString screenshotPath(const QString& tool, const char* language) {
    QDir().mkpath(QStringLiteral(KVNT_SCREENSHOT_DIR));
    return QStringLiteral(KVNT_SCREENSHOT_DIR "/%1-%2.png").arg(tool, QLatin1String(language));
}

// The window with its open menu drawn over it where the menu stands on the screen.
QImage windowWithMenu(QWidget& window, QMenu& menu) {
    const QRect windowArea(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect menuArea = menu.geometry();
    const QRect all = windowArea.united(menuArea);
    QImage image(all.size() * window.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(window.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(windowArea.topLeft() - all.topLeft(), window.grab());
    painter.drawPixmap(menuArea.topLeft() - all.topLeft(), menu.grab());
    return image;
}

// Ten more minutes of a battery discharging in waves, one reply every 3 s, from the registers read: the
// plot's own span when it opens.
void fillTrend(TrendPlot& plot, const std::vector<std::uint16_t>& registers) {
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 1; i <= 200; ++i) {
        std::vector<std::uint16_t> r = registers;
        const double wave = 1.6 * std::sin(i / 8.0);
        const double current = 2.15 + wave;
        const double voltage = 12.86 - 0.05 * wave - 0.0004 * i;
        r[3] = std::uint16_t(std::lround(voltage * 100));
        r[4] = std::uint16_t(std::lround(current * 1000));
        r[5] = std::uint16_t(std::lround((25.3 + i * 0.01 + 0.3 * wave) * 10));
        r[6] = std::uint16_t(std::lround(voltage * current * 100));
        plot.addReply(now.addSecs(3 * i), r);
    }
}

TEST(Screenshots, EveryToolInChineseAndInEnglish) {
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        ProgramHarness h(QLocale::c(), language);
        ASSERT_NE(h.tools, nullptr);
        Tools& tools = *h.tools;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window()));
        // A reply's bytes as 9600 baud brings them, eight in about 8 ms: the monitor's response times are a
        // real line's (75 bytes take some 78 ms), not an instant fake's.
        h.port().setPacketDelivery(std::chrono::milliseconds(8), 8);
        h.connect();
        ASSERT_TRUE(h.read());

        // The context menu, opened on the list.
        window::RegisterList& list = *h.window().widgets().registerList;
        tools.menu().popup(list.viewport()->mapToGlobal(QPoint(list.columnWidth(0) / 2, 40)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tools.menu().menu().isVisible(); }, 1000));
        EXPECT_TRUE(windowWithMenu(h.window(), tools.menu().menu()).save(screenshotPath("menu", language)));
        tools.menu().menu().hide();
        EXPECT_TRUE(h.window().grab().save(screenshotPath("window", language)));

        BatteryView& battery = tools.batteryView();
        battery.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&battery));
        EXPECT_TRUE(battery.grab().save(screenshotPath("battery", language)));

        SettingsForm& form = tools.settingsForm();
        form.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.itemFor(21)->text(2).isEmpty(); }, 3000));
        form.registerTree()->setCurrentItem(form.itemFor(21));
        form.valueEdit()->selectAll();
        QTest::keyClicks(form.valueEdit(), QStringLiteral("90")); // typed: the raw value and frame follow
        EXPECT_TRUE(form.grab().save(screenshotPath("settings", language)));
        form.hide();

        // A backup, two settings changed on the meter, and the plan to put them back.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("meter.json"));
        BackupDialog& backup = tools.backupDialog();
        backup.setFileChoosers([file] { return file; }, [file] { return file; });
        backup.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&backup));
        QSignalSpy saved(&backup, &BackupDialog::backupSaved);
        backup.backup();
        ASSERT_TRUE(saved.count() > 0 || saved.wait(3000));
        h.registers()[21] = 90;
        h.registers()[12] = 146;
        backup.chooseRestore();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backup.planTable()->topLevelItemCount() > 0; }, 3000));
        backup.resize(backup.width(), 260); // the plan's two rows, without the empty table below
        EXPECT_TRUE(backup.grab().save(screenshotPath("backup", language)));
        backup.hide();

        // The link monitor after a good read, an exception and a damaged reply.
        h.answerNext({Answer::Exception, Answer::DamagedCrc});
        ASSERT_TRUE(h.read());
        ASSERT_TRUE(h.read());
        tools.openMonitor();
        LinkMonitor& monitor = tools.monitor();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
        monitor.frames().flush();
        EXPECT_TRUE(monitor.grab().save(screenshotPath("monitor", language)));
        monitor.hide();

        TrendPlot& plot = tools.trendPlot();
        fillTrend(plot, h.registers());
        plot.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
        plot.refresh();
        EXPECT_TRUE(plot.grab().save(screenshotPath("trend", language)));
        plot.hide();

        PortDialog& ports = tools.portDialog();
        ports.openFor(1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ports));
        EXPECT_TRUE(ports.grab().save(screenshotPath("ports", language)));
        ports.hide();

        // The finder after a whole scan of the line: the meter at address 1.
        MeterFinder& finder = tools.meterFinder();
        QSignalSpy scanned(&finder, &MeterFinder::scanEnded);
        finder.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&finder));
        ASSERT_TRUE(scanned.count() > 0 || scanned.wait(20000));
        EXPECT_TRUE(finder.grab().save(screenshotPath("finder", language)));
        finder.hide();
    }
}

} // namespace
} // namespace kvnt::tools
