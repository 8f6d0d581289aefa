// Editing a row's first cell and writing it back, driven by real clicks and keys on the real list.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>

#include "tests/control/replies.h"
#include "tests/control/rig.h"

namespace kvnt::testing {
namespace {

using window::colour::kGreen;
using window::colour::kRed;

Bytes writeFrame(std::uint8_t address, std::uint8_t reg, std::uint16_t value) {
    Bytes frame{
        address, 0x06, 0x00, reg, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value),
        0,       0};
    reseal(frame);
    return frame;
}

// A meter behind the fake port: echoes writes, answers reads with its registers.
struct FakeMeter {
    std::vector<std::uint16_t> registers = kSampleRegisters;
    Bytes answer(std::span<const std::uint8_t> request) {
        if (request.size() != 8) return {};
        if (request[1] == 0x06) {
            registers[request[3]] = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
            return Bytes(request.begin(), request.end());
        }
        if (request[1] == 0x03) return replyFor(request[0], registers);
        return {};
    }
};

// A rig connected to a meter, with the twelve rows read once.
struct EditRig : Rig {
    FakeMeter meter;
    explicit EditRig(control::Pause pause = {}) : Rig(true, std::move(pause)) {
        port.setResponder([this](std::span<const std::uint8_t> request) { return meter.answer(request); });
        w.deviceId->setCurrentIndex(1);
        connectLink();
        read();
        port.processDeliveries();
        port.clearSent();
    }

    QPoint cellCentre(int row) const {
        return w.registerList->visualRect(w.registerList->model()->index(row, 0)).center();
    }
    // The slow second click on the selected row's first cell opens the editor.
    QLineEdit* openEditor(int row) {
        QWidget* viewport = w.registerList->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre(row));
        QTest::qWait(QApplication::doubleClickInterval() + 50); // a double click opens nothing
        QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre(row));
        QLineEdit* editor = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                editor = viewport->findChild<QLineEdit*>();
                return editor != nullptr && editor->isVisible();
            },
            3000);
        return shown ? editor : nullptr;
    }
    void edit(int row, const QString& text, Qt::Key closeKey) {
        QLineEdit* editor = openEditor(row);
        ASSERT_NE(editor, nullptr);
        if (closeKey != Qt::Key_Escape) {
            editor->selectAll();
            QTest::keyClicks(editor, text);
        }
        closeWith(editor, closeKey);
    }
    // The delegate commits and closes from a queued call: wait until the editor is gone.
    static void closeWith(QLineEdit* editor, Qt::Key key) {
        QPointer<QLineEdit> open(editor);
        QTest::keyClick(editor, key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 3000));
    }
};

TEST(Editing, EachEditPutsItsFrameOnTheLine) {
    struct Case {
        const char* name;
        int row;
        const char* text;
        Qt::Key key;
        Bytes frame;
    };
    const Case cases[] = {
        {"row 3 to 1500", 3, "1500", Qt::Key_Return, {0x01, 0x06, 0x00, 0x03, 0x05, 0xDC, 0x7B, 0x03}},
        {"row 5 to 2000, clamped to 1250",
         5,
         "2000",
         Qt::Key_Return,
         {0x01, 0x06, 0x00, 0x05, 0x04, 0xE2, 0x1B, 0x42}},
        {"row 5 to -7", 5, "-7", Qt::Key_Return, {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x99, 0xCB}},
        {"row 5 to abc", 5, "abc", Qt::Key_Return, {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x99, 0xCB}},
        {"row 5 to 12abc", 5, "12abc", Qt::Key_Return, writeFrame(1, 5, 12)},
        {"row 3 closed by Esc writes its old value", 3, "", Qt::Key_Escape, writeFrame(1, 3, 1234)},
        {"row 0 to 7", 0, "7", Qt::Key_Return, {0x01, 0x06, 0x00, 0x00, 0x00, 0x07, 0xC8, 0x08}},
        {"row 0 to 80, clamped to 50", 0, "80", Qt::Key_Return, writeFrame(1, 0, 50)},
        {"row 0 to 0", 0, "0", Qt::Key_Return, {0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x89, 0xCA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditRig rig;
        rig.edit(c.row, QString::fromUtf8(c.text), c.key);
        ASSERT_EQ(rig.port.sent().size(), 1u);
        EXPECT_EQ(rig.port.sent()[0], c.frame);
        EXPECT_EQ(rig.writeBackTimer.period(), 100);
        if (c.row == 0) {
            const std::uint16_t address = c.frame[5];
            EXPECT_EQ(rig.w.deviceId->currentText(), QString::number(address));
            EXPECT_EQ(rig.store.text("Modbus_id"), std::to_string(address));
        }
    }
}

TEST(Editing, OneShotReadsBackOnceAroundItsPauseAndReArmsRefresh) {
    EditRig rig;
    rig.click(rig.w.autoReadBox);
    ASSERT_TRUE(rig.refreshTimer.isCounting());
    rig.w.rxBufferBox->setText("1,3,");

    QLineEdit* editor = rig.openEditor(6);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(rig.refreshTimer.isCounting()); // stopped as the edit begins
    rig.receive({7, 7, 7});                      // bytes during the edit: green, never stored
    EXPECT_EQ(rig.buffer(), "1,3,");
    EXPECT_EQ(rig.colour(), kGreen);
    editor->selectAll();
    QTest::keyClicks(editor, "999");
    EditRig::closeWith(editor, Qt::Key_Return);
    ASSERT_EQ(rig.port.sent().size(), 1u);
    rig.port.processDeliveries(); // the meter's echo of the write
    EXPECT_EQ(rig.buffer(), "1,3,");
    EXPECT_EQ(rig.colour(), kGreen);

    rig.port.clearSent();
    ASSERT_TRUE(rig.writeBackTimer.fire());
    EXPECT_FALSE(rig.writeBackTimer.isCounting()); // one shot
    ASSERT_EQ(rig.port.sent().size(), 1u);         // the second read finds the indicator red
    EXPECT_EQ(rig.port.sent()[0], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}));
    ASSERT_EQ(rig.sleeps.size(), 1u);
    EXPECT_EQ(rig.sleeps[0], std::chrono::milliseconds(200));
    EXPECT_EQ(rig.refreshTimer.period(), 3000);

    rig.port.processDeliveries();
    EXPECT_EQ(rig.w.registerList->cellText(6, 0), "00999");
}

// The pause is a timer: the handler returns at once, and what comes meanwhile (the reply to the first
// read, a click) waits and is handled in order after it, as if the window thread had slept.
TEST(Editing, ThePauseBetweenTheReadBacksBlocksNothingAndTheWindowsEventsWaitItOut) {
    EditRig rig(control::timerPause());
    rig.edit(6, "999", Qt::Key_Return);
    rig.port.processDeliveries(); // the meter's echo of the write
    ASSERT_EQ(rig.colour(), kGreen);
    rig.port.clearSent();

    ASSERT_TRUE(rig.writeBackTimer.fire());
    ASSERT_TRUE(rig.controller->gate().holding()); // returned with the pause still running
    ASSERT_EQ(rig.port.sent().size(), 1u);
    rig.port.processDeliveries(); // the reply comes during the pause
    rig.read();                   // and so does a click
    EXPECT_EQ(rig.port.sent().size(), 1u);
    EXPECT_EQ(rig.colour(), kRed);
    EXPECT_EQ(rig.buffer(), "");
    EXPECT_EQ(rig.w.registerList->cellText(6, 0), "999"); // as typed: no reply has been applied
    EXPECT_EQ(rig.refreshTimer.period(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.controller->gate().holding(); }, 5000));
    ASSERT_EQ(rig.sleeps.size(), 1u);
    EXPECT_EQ(rig.sleeps[0], std::chrono::milliseconds(200));
    // The second read found the link red and sent nothing; then the reply, then the click's read.
    ASSERT_EQ(rig.port.sent().size(), 2u);
    EXPECT_EQ(rig.port.sent()[1], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}));
    EXPECT_EQ(rig.w.registerList->cellText(6, 0), "00999");
}

TEST(Editing, DeviceAddressMovesOnlyWhenTheWriteWentOut) {
    EditRig rig;
    rig.store.setText("Modbus_id", "1");
    rig.connectLink(); // disconnect: the rows stay
    ASSERT_FALSE(rig.port.isOpen());
    rig.edit(0, "7", Qt::Key_Return);
    EXPECT_EQ(rig.port.sent().size(), 0u);
    EXPECT_EQ(rig.w.deviceId->currentText(), "1");
    EXPECT_EQ(rig.store.text("Modbus_id"), "1");
    EXPECT_EQ(rig.colour(), kRed);
}

TEST(Editing, WriteGoesOutWhileOpenAndRed) {
    EditRig rig;
    rig.port.setResponder({}); // a meter that stays silent
    rig.read();
    ASSERT_EQ(rig.colour(), kRed);
    rig.port.clearSent();
    rig.edit(3, "42", Qt::Key_Return);
    ASSERT_EQ(rig.port.sent().size(), 1u);
    EXPECT_EQ(rig.port.sent()[0], writeFrame(1, 3, 42));
    EXPECT_EQ(rig.colour(), kRed);
    rig.writeBackTimer.fire();
    EXPECT_EQ(rig.port.sent().size(), 1u); // no answer: both reads of the one shot stay quiet
}

TEST(Editing, AnEditLeftByAClickElsewhereWaitsForTheNextFocusedRowChange) {
    EditRig rig;
    QLineEdit* editor = rig.openEditor(3);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "77");
    rig.click(rig.w.readButton); // ends the edit by focus loss; the read resumes reception
    EXPECT_EQ(rig.globals.writePending, 1);
    EXPECT_EQ(rig.globals.rx.rxPaused, 0);
    ASSERT_EQ(rig.port.sent().size(), 1u); // the read only
    rig.port.processDeliveries();          // its reply rewrites every row, the edited one too
    EXPECT_EQ(rig.w.registerList->cellText(3, 0), "01234");

    QTest::mouseClick(rig.w.registerList->viewport(), Qt::LeftButton, {}, rig.cellCentre(7));
    ASSERT_EQ(rig.port.sent().size(), 2u); // the focused-row change writes what the cell holds now
    EXPECT_EQ(rig.port.sent()[1], writeFrame(1, 3, 1234));
    EXPECT_EQ(rig.writeBackTimer.period(), 0); // and starts no read-back
}

} // namespace
} // namespace kvnt::testing
