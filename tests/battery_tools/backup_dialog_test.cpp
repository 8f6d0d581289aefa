#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include "meter/atomic_file.h"
#include "meter/backup.h"
#include "tests/battery_tools/tool_rig.h"
#include "tests/fakes/memory_store.h"
#include "tools/backup_dialog.h"
#include "tools/language.h"

namespace kvnt::testing {
namespace {

// The backup the dialog saved in `file`, as the parser reads it.
meter::ParsedBackup savedBackup(const QString& file) {
    std::string error;
    const auto text = meter::readWholeFile(file.toStdString(), 1 << 20, error);
    EXPECT_TRUE(text) << error;
    return meter::parseBackup(text.value_or(std::string()), protocol::defaultCatalogue());
}

TEST(BackupDialog, SavesTheSettingsAndRestoresOnlyWhatChanged) {
    ToolRig rig;
    ASSERT_TRUE(rig.start({"--register", "12=146"}));
    tools::BackupDialog dialog(*rig.client);
    const QString file = QString::fromStdString(rig.dir.file("bank.json"));
    dialog.setFileChoosers([&] { return file; }, [&] { return file; });
    int confirmations = 0;
    dialog.setConfirmer([&](const QString&, const QString&) { return ++confirmations, true; });
    dialog.show();

    QSignalSpy saved(&dialog, &tools::BackupDialog::backupSaved);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QTest::mouseClick(dialog.backupButton(), Qt::LeftButton);
    ASSERT_TRUE(saved.wait(3000)) << dialog.statusLabel()->text().toStdString();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    auto parsed = savedBackup(file);
    ASSERT_TRUE(parsed.backup) << parsed.detail;
    EXPECT_EQ(parsed.backup->settings.at(12), 146);
    // The time carries its offset from UTC, as kvnt writes it: read by Qt's own ISO reader, it names the
    // moment of the click wherever the file is read later.
    const QString time = QString::fromStdString(parsed.backup->time);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"))
                    .match(time)
                    .hasMatch())
        << parsed.backup->time;
    const QDateTime stamped = QDateTime::fromString(time, Qt::ISODateWithMs);
    ASSERT_TRUE(stamped.isValid()) << parsed.backup->time;
    EXPECT_EQ(stamped.offsetFromUtc(), QDateTime::fromMSecsSinceEpoch(before).offsetFromUtc());
    EXPECT_GE(stamped.toMSecsSinceEpoch(), before);
    EXPECT_LE(stamped.toMSecsSinceEpoch(), after);

    // The file says 14.0 V and 11.0 V for the voltage bounds; the meter holds 14.6 V and 10.5 V.
    parsed.backup->settings[12] = 140;
    parsed.backup->settings[13] = 110;
    parsed.backup->settings[23] = 1; // another meter's calibration: kept unless chosen
    ASSERT_EQ(meter::writeFileAtomically(file.toStdString(),
                                         meter::backupJson(*parsed.backup, protocol::defaultCatalogue())),
              "");
    QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.planTable()->topLevelItemCount() == 3; }, 3000));
    EXPECT_EQ(dialog.planTable()->topLevelItem(0)->text(1), QStringLiteral("14.6 V"));
    EXPECT_EQ(dialog.planTable()->topLevelItem(0)->text(2), QStringLiteral("14.0 V"));
    EXPECT_EQ(dialog.planTable()->topLevelItem(2)->text(3), QStringLiteral("保留：另一台仪表的校准值"));
    ASSERT_TRUE(dialog.writeButton()->isEnabled());

    QSignalSpy ended(&dialog, &tools::BackupDialog::restoreEnded);
    QTest::mouseClick(dialog.writeButton(), Qt::LeftButton);
    ASSERT_TRUE(ended.wait(3000));
    EXPECT_TRUE(ended.at(0).at(0).toBool()) << dialog.statusLabel()->text().toStdString();
    EXPECT_EQ(confirmations, 1);
    const auto writes = rig.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0][3], 12);
    EXPECT_EQ(writes[1][3], 13);
    EXPECT_TRUE(dialog.statusLabel()->text().startsWith(QStringLiteral("已写入并回读：12, 13")));
}

// An adapter that hears itself, with skip-echo on: the backup and the restore's write and read-back
// each skip their request's echo.
TEST(BackupDialog, SavesAndRestoresThroughAnEchoingAdapter) {
    ToolRig rig;
    ASSERT_TRUE(rig.start({"--echo", "--register", "12=146"}, {.echo = protocol::EchoMode::On}));
    tools::BackupDialog dialog(*rig.client);
    const QString file = QString::fromStdString(rig.dir.file("bank.json"));
    dialog.setFileChoosers([&] { return file; }, [&] { return file; });
    dialog.setConfirmer([](const QString&, const QString&) { return true; });
    QSignalSpy saved(&dialog, &tools::BackupDialog::backupSaved);
    dialog.backup();
    ASSERT_TRUE(saved.wait(3000)) << dialog.statusLabel()->text().toStdString();
    auto parsed = savedBackup(file);
    ASSERT_TRUE(parsed.backup) << parsed.detail;
    EXPECT_EQ(parsed.backup->settings.at(12), 146);

    parsed.backup->settings[12] = 140;
    ASSERT_EQ(meter::writeFileAtomically(file.toStdString(),
                                         meter::backupJson(*parsed.backup, protocol::defaultCatalogue())),
              "");
    dialog.chooseRestore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.writeButton()->isEnabled(); }, 3000))
        << dialog.statusLabel()->text().toStdString();
    QSignalSpy ended(&dialog, &tools::BackupDialog::restoreEnded);
    dialog.writePlan();
    ASSERT_TRUE(ended.wait(3000));
    EXPECT_TRUE(ended.at(0).at(0).toBool()) << dialog.statusLabel()->text().toStdString();
    ASSERT_EQ(rig.writes().size(), 1u);
    EXPECT_EQ(rig.writes()[0][3], 12);
}

TEST(BackupDialog, RefusesABadFileWithoutTouchingTheLine) {
    struct Case {
        const char* name;
        const char* text; // nullptr: no file at all
        const char* reason;
    };
    const Case cases[] = {
        {"newer.json", R"({"format": "kvnt-meter-settings", "version": 3})", "由更新版本的程序写成"},
        {"notes.json", "not a settings file", "不是 JSON 文件"},
        {"missing.json", nullptr, "文件不存在"},
    };
    ToolRig rig;
    ASSERT_TRUE(rig.start());
    tools::BackupDialog dialog(*rig.client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = rig.dir.file(c.name);
        if (c.text) writeFile(file, c.text);
        dialog.setFileChoosers([] { return QString(); }, [&] { return QString::fromStdString(file); });
        QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
        const QString status = dialog.statusLabel()->text();
        EXPECT_TRUE(status.startsWith(QString::fromUtf8("文件被拒绝，没有写入任何内容：")))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromUtf8(c.reason))) << status.toStdString();
        // The reason in the window's language: no English words inside the Chinese message.
        EXPECT_FALSE(status.contains(QRegularExpression(QStringLiteral("[a-z]")))) << status.toStdString();
    }
    EXPECT_FALSE(rig.client->busy());
    EXPECT_TRUE(rig.received().empty());
}

// What a reader gets from the label: its words as drawn, markup only when the label takes it as such.
QString readText(const QLabel& label) {
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich) return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

TEST(BackupDialog, AFilesOwnTextsAreShownAsTheLettersTheyAre) {
    ToolRig rig;
    ASSERT_TRUE(rig.start());
    tools::BackupDialog dialog(*rig.client);
    std::string file = rig.dir.file("hostile.json");
    dialog.setFileChoosers([] { return QString(); }, [&] { return QString::fromStdString(file); });

    // A duplicate key is named in the refusal, where the window speaks the core's English.
    writeFile(file, "{\"format\": \"kvnt-meter-settings\", \"<h1>big</h1>\": 1, \"<h1>big</h1>\": 2}");
    QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
    EXPECT_TRUE(readText(*dialog.statusLabel()).contains(QString::fromUtf8("不是 JSON 文件")))
        << dialog.statusLabel()->text().toStdString();
    {
        MemoryStore store;
        tools::Language english(store, QLocale(QStringLiteral("en_US")));
        english.restore();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        EXPECT_TRUE(
            readText(*dialog.statusLabel()).contains(QStringLiteral("\"<h1>big</h1>\" appears twice")))
            << dialog.statusLabel()->text().toStdString();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    // The refusal goes to the log too, which stands on the terminal the window was started from.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
    writeFile(file, "{\"format\": \"kvnt-meter-settings\", \"\\u001b[2J\": 1, \"\\u001b[2J\": 2}");
    QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
    qInstallMessageHandler(before);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_FALSE(logged[0].contains(QChar(0x1B))) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains(QStringLiteral("\"\\x1B[2J\" appears twice"))) << logged[0].toStdString();

    // A whole file whose time is markup: the line is read, and the time stands as written.
    const auto catalogue = protocol::defaultCatalogue();
    meter::Registers registers{};
    registers[27] = 2;
    file = rig.dir.file("time.json");
    writeFile(file, meter::backupJson(meter::backupOf(registers, 1, "<b>noon</b>"), catalogue));
    QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
    EXPECT_TRUE(readText(*dialog.statusLabel()).contains(QStringLiteral("<b>noon</b>")))
        << dialog.statusLabel()->text().toStdString();
    EXPECT_TRUE(rig.idle());
}

} // namespace
} // namespace kvnt::testing
