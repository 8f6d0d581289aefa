#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>

#include "protocol/frames.h"
#include "tests/battery_tools/tool_rig.h"
#include "tools/settings_form.h"

namespace kvnt::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The form after its first read of the meter.
struct FormRig : ToolRig {
    std::unique_ptr<tools::SettingsForm> form;
    std::vector<QString> asked; // what the confirmer was asked, in order
    bool answer = false;

    bool open(std::vector<std::string> options = {}) {
        if (!start(std::move(options))) return false;
        form = std::make_unique<tools::SettingsForm>(*client);
        form->setConfirmer([this](const QString&, const QString& text) {
            asked.push_back(text);
            return answer;
        });
        form->open();
        return waitForStatus(QStringLiteral("已读取"));
    }
    bool waitForStatus(const QString& start, int timeoutMs = 3000) {
        return QTest::qWaitFor([&] { return form->statusLabel()->text().startsWith(start); }, timeoutMs);
    }
    void select(int n) {
        QTreeWidget* tree = form->registerTree();
        QTreeWidgetItem* item = form->itemFor(n);
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    void type(const QString& text) {
        QLineEdit* edit = form->valueEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    void clickWrite() { QTest::mouseClick(form->writeButton(), Qt::LeftButton); }
    QString cell(int n, int column) const { return form->itemFor(n)->text(column); }
};

TEST(SettingsForm, ShowsEveryRegisterInItsUnitFromOneRead) {
    // Raw values and what they mean, worked out by hand from the catalogue's decimals and units.
    struct Case {
        int n;
        std::uint16_t raw;
        const char* value;
        const char* unit;
        const char* limit;
    };
    const Case cases[] = {
        {0, 1, "1", "", "50"},
        {1, 0, "0", "", "255"},
        {2, 0x3213, "12819", "", "65535"},
        {3, 1234, "12.34", "V", "655.35"},  // decimals from register 2's low nibble of the high byte
        {4, 1500, "-1.500", "A", "65.535"}, // 0x13: negative, 3 decimals
        {5, 4146, "-5.0", "℃", "125.0"},
        {6, 1851, "-18.51", "W", "12.50"}, // the current's sign: charging
        {7, 523, "52.3", "Ah", "6553.5"},
        {8, 77, "77", "Wh", "65535"},
        {9, 1000, "100.0", "Ah", "1000.0"},
        {10, 144, "14.4", "V", "100.0"},
        {11, 5230, "52.30", "%", "100.00"},
        {12, 146, "14.6", "V", "1000.0"},
        {13, 105, "10.5", "V", "1000.0"},
        {14, 500, "50.0", "A", "1000.0"},
        {15, 0, "0.0", "A", "1000.0"},
        {16, 600, "60.0", "℃", "125.0"},
        {17, 0, "0.0", "℃", "125.0"},
        {18, 550, "55.0", "℃", "125.0"},
        {19, 10, "1.0", "℃", "125.0"},
        {20, 30, "30", "秒", "65535"},
        {21, 60, "60", "秒", "65535"},
        {22, 50, "0.50", "A", "2.55"},
        {23, 32768, "32768", "", "65535"},
        {24, 500, "50.0", "A", "1000.0"},
        {25, 3, "0.03", "A", "2.00"},
        {26, 125, "1.25", "mV", "100.00"},
        {27, 2, "2", "", "5"},
        {28, 0x1234, "4660", "", "65535"},
        {29, 0x0001, "1", "", "65535"},
        {30, 12220, "12.220", "V", "65.535"}, // 3 decimals from register 2's high nibble
        {31, 150, "15.0", "V", "1000.0"},
        {32, 105, "10.5", "V", "1000.0"},
        {33, 32768, "32768", "", "65535"},
        {34, 12, "12", "次", "65535"},
    };
    std::vector<std::string> options;
    for (const Case& c : cases) {
        if (c.n == 0) continue; // the address: --address would say it, 1 is the default
        options.insert(options.end(), {"--register", std::to_string(c.n) + "=" + std::to_string(c.raw)});
    }
    FormRig rig;
    ASSERT_TRUE(rig.open(options)) << rig.meter.error() << rig.form->statusLabel()->text().toStdString();
    ASSERT_EQ(rig.received().size(), 1u); // one request for all 35
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(rig.cell(c.n, 2), QString::fromUtf8(c.value));
        EXPECT_EQ(rig.cell(c.n, 3), QString::fromUtf8(c.unit));
        EXPECT_EQ(rig.cell(c.n, 4), QString::fromUtf8(c.limit));
    }
    // The status registers show their two bytes.
    EXPECT_EQ(rig.cell(28, 5), QStringLiteral("高 0x12 低 0x34"));
    EXPECT_EQ(rig.cell(29, 5), QStringLiteral("高 0x00 低 0x01"));
    EXPECT_TRUE(rig.form->itemFor(12)->parent()->text(0) == QStringLiteral("报警限值"));

    rig.form->resize(900, 760);
    ASSERT_TRUE(rig.form->grab().save(screenshotPath(QStringLiteral("settings-form.png"))));
}

TEST(SettingsForm, AValueInTheUsersUnitGoesOutAsItsRawValueAndIsReadBack) {
    FormRig rig;
    ASSERT_TRUE(rig.open());
    rig.select(12);
    EXPECT_EQ(rig.form->valueEdit()->text(), QStringLiteral("15.0"));
    rig.type(QStringLiteral("14.6"));
    EXPECT_EQ(rig.form->rawLabel()->text(), QStringLiteral("146"));
    // 01 06 00 0C 00 92 and the CRC C8 64 (an independent bitwise CRC in Python).
    EXPECT_EQ(rig.form->frameLabel()->text(), QStringLiteral("01 06 00 0C 00 92 C8 64"));
    rig.clickWrite();
    ASSERT_TRUE(rig.waitForStatus(QStringLiteral("寄存器 12 已写入 146，回读一致")))
        << rig.form->statusLabel()->text().toStdString();
    const auto frames = rig.received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], (Bytes{0x01, 0x06, 0x00, 0x0C, 0x00, 0x92, 0xC8, 0x64}));
    EXPECT_EQ(frames[2], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}));
    EXPECT_EQ(rig.cell(12, 2), QStringLiteral("14.6"));
}

TEST(SettingsForm, RefusesWhatTheListWouldClampBeforeSendingIt) {
    FormRig rig;
    ASSERT_TRUE(rig.open());
    struct Case {
        int n;
        const char* typed;
        const char* says;
    };
    const Case cases[] = {
        {12, "1000.1", "超过写入上限 1000.0V（原始值 10000）"},
        {5, "-3", "超过写入上限 125.0℃"}, // a cold temperature is 4096 + 30: past the limit the meter takes
        {13, "-0.1", "低于 0"},
        {13, "abc", "不是一个数值"},
        {14, "0.555", "的小数位多于寄存器的 1 位"}, // tenths only: refused, never rounded to 0.6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        rig.select(c.n);
        rig.type(QString::fromUtf8(c.typed));
        EXPECT_TRUE(rig.form->rawLabel()->text().contains(QString::fromUtf8(c.says)))
            << rig.form->rawLabel()->text().toStdString();
        EXPECT_TRUE(rig.form->frameLabel()->text().isEmpty());
        rig.clickWrite();
        EXPECT_TRUE(rig.form->statusLabel()->text().contains(QString::fromUtf8(c.says)));
        EXPECT_FALSE(rig.client->busy());
    }
    EXPECT_TRUE(rig.writes().empty());
}

// One table of typed texts, each through the form (typed and clicked) and through `kvnt write --scaled`,
// each face against a simulated meter of its own: the same raw value reaches the meter and is read back,
// or the same refusal in the same words (the form in English) and nothing is written.
TEST(SettingsForm, TakesATypedValueAsKvntWriteDoes) {
    struct Case {
        int reg;
        const char* typed;
        int raw;             // what the meter gets; -1: refused
        const char* refusal; // the words both faces give
    };
    // Register 2 = 0x3213: the voltage with 2 decimals, the second voltage (30) with 3, a current with 3.
    // Raw values and limits worked out by hand from the catalogue's decimals and write limits.
    const Case cases[] = {
        {9, "120.5", 1205, ""},
        {14, " 50.0 ", 500, ""},   // blanks and a trailing zero
        {22, "0.29", 29, ""},      // exact, though 0.29 × 100 is 28.999.. in binary
        {20, "45", 45, ""},        // seconds: no decimals
        {30, "12.220", 12220, ""}, // three decimals, as register 2 says, not the catalogue's one
        {25, "0.05", 5, ""},       // guarded: confirmed on both faces
        {23, "31000", 31000, ""},
        {14, "0.555", -1, "'0.555' has more decimals than the register holds (1)"},
        {22, "0.005", -1, "'0.005' has more decimals than the register holds (2)"},
        {30, "12.2205", -1, "'12.2205' has more decimals than the register holds (3)"},
        {14, "1e3", -1, "'1e3' is not a decimal number (digits, an optional point and decimals)"},
        {14, " ", -1, "' ' is not a decimal number (digits, an optional point and decimals)"}, // blank
        {14, "1234567890", -1, "'1234567890' is too large"},
        {13, "-0.1", -1, "-0.1 is below 0"},
        {12, "1000.1", -1, "1000.1 is above the limit 1000.0 V"},
        {5, "-3", -1, "-3 is above the limit 125.0 ℃"}, // a cold temperature is 4096 + 30
        {27, "6", -1, "6 is above the limit 5"},
    };
    const std::vector<std::string> format = {"--register", "2=12819"};
    FormRig rig;
    ASSERT_TRUE(rig.open(format));
    rig.answer = true;
    SimProcess kvntMeter;
    const std::string kvntLog = rig.dir.file("kvnt-meter.log");
    std::vector<std::string> options = {"--baud", "0", "--frozen", "--log", kvntLog};
    options.insert(options.end(), format.begin(), format.end());
    ASSERT_TRUE(kvntMeter.start(KVNT_SIM_PATH, options)) << kvntMeter.error();
    const auto kvntWrites = [&] {
        std::vector<Bytes> frames;
        for (const auto& frame : readSimLog(kvntLog))
            if (frame.direction == "RX" && frame.bytes.size() == 8 && frame.bytes[1] == 0x06)
                frames.push_back(frame.bytes);
        return frames;
    };
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/kvnt-host_en.qm")));
    QCoreApplication::installTranslator(&english);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reg) + " '" + c.typed + "'");
        const std::size_t formBefore = rig.writes().size();
        const std::size_t kvntBefore = kvntWrites().size();
        rig.select(c.reg);
        rig.type(QString::fromUtf8(c.typed));
        rig.clickWrite();
        // A home of its own: kvnt reads no saved selections another test is writing.
        const Result cli =
            run({KVNT_PATH, "write", "--port", kvntMeter.ptyPath(), "--id", "1", "--reg",
                 std::to_string(c.reg), "--scaled", c.typed, "--yes"},
                rig.dir.path(), {"HOME=" + rig.dir.path(), "XDG_CONFIG_HOME=" + rig.dir.path()});
        if (c.raw < 0) {
            EXPECT_TRUE(rig.form->rawLabel()->text().startsWith(QString::fromUtf8(c.refusal)))
                << rig.form->rawLabel()->text().toStdString();
            EXPECT_TRUE(rig.form->statusLabel()->text().startsWith(QString::fromUtf8(c.refusal)));
            EXPECT_EQ(cli.exitCode, 2) << cli.out;
            EXPECT_EQ(cli.err.rfind(std::string("kvnt: --scaled: ") + c.refusal, 0), 0u) << cli.err;
            EXPECT_EQ(rig.writes().size(), formBefore);
            EXPECT_EQ(kvntWrites().size(), kvntBefore);
            continue;
        }
        const QString readBack =
            QStringLiteral("Register %1 written with %2, read back the same").arg(c.reg).arg(c.raw);
        EXPECT_TRUE(rig.waitForStatus(readBack)) << rig.form->statusLabel()->text().toStdString();
        ASSERT_TRUE(rig.idle());
        EXPECT_EQ(cli.exitCode, 0) << cli.err;
        EXPECT_NE(cli.out.find("read back: " + std::to_string(c.raw) + ": the meter holds it"),
                  std::string::npos)
            << cli.out;
        const protocol::RequestFrame expected = protocol::writeRequest(1, c.reg, c.raw);
        const Bytes frame(expected.begin(), expected.end());
        ASSERT_EQ(rig.writes().size(), formBefore + 1);
        ASSERT_EQ(kvntWrites().size(), kvntBefore + 1);
        EXPECT_EQ(rig.writes().back(), frame);
        EXPECT_EQ(kvntWrites().back(), frame);
    }
    QCoreApplication::removeTranslator(&english);
}

TEST(SettingsForm, CalibrationZeroingAndOutputModeAskFirst) {
    FormRig rig;
    ASSERT_TRUE(rig.open());
    struct Case {
        int n;
        const char* typed;
        const char* warning;
    };
    const Case cases[] = {
        {23, "32000", "校准值"},
        {33, "32000", "校准值"},
        {25, "0.05", "强制消零"},
        {27, "1", "QRMZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        rig.asked.clear();
        rig.select(c.n);
        rig.type(QString::fromUtf8(c.typed));
        rig.answer = false;
        rig.clickWrite();
        ASSERT_EQ(rig.asked.size(), 1u);
        EXPECT_TRUE(rig.asked[0].contains(QString::fromUtf8(c.warning))) << rig.asked[0].toStdString();
        EXPECT_EQ(rig.writes().size(), 0u);
        EXPECT_FALSE(rig.client->busy());
    }
    // Said yes to, it goes out.
    rig.select(23);
    rig.type(QStringLiteral("32000"));
    rig.answer = true;
    rig.clickWrite();
    ASSERT_TRUE(rig.waitForStatus(QStringLiteral("寄存器 23 已写入 32000，回读一致")));
    // Staying in mode 2 asks nothing.
    rig.asked.clear();
    rig.select(27);
    rig.type(QStringLiteral("2"));
    rig.clickWrite();
    EXPECT_TRUE(rig.asked.empty());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.writes().size(), 2u);
}

TEST(SettingsForm, ANewAddressIsTakenOnlyWhenTheWriteWentOut) {
    FormRig rig;
    ASSERT_TRUE(rig.open());
    QSignalSpy moved(rig.form.get(), &tools::SettingsForm::addressChanged);
    rig.select(0);
    rig.type(QStringLiteral("7"));
    EXPECT_EQ(rig.form->frameLabel()->text(), QStringLiteral("01 06 00 00 00 07 C8 08"));
    rig.clickWrite();
    ASSERT_TRUE(rig.waitForStatus(QStringLiteral("寄存器 0 已写入 7，回读一致")))
        << rig.form->statusLabel()->text().toStdString();
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 7);
    EXPECT_EQ(rig.received().back()[0], 7); // the read-back asked the meter at its new address

    // With the port closed nothing goes out, and the address stays.
    rig.port->close();
    rig.select(0);
    rig.type(QStringLiteral("9"));
    rig.clickWrite();
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(rig.form->address(), 7);
    EXPECT_TRUE(rig.form->statusLabel()->text().contains(QStringLiteral("端口未打开")));
}

} // namespace
} // namespace kvnt::testing
