/*
 * Drives the tools' context menu and shortcuts on a real main window and checks that the window's
 * own behaviour stays as designed. Each test builds a Harness, which installs the tools on the
 * window and logs the register list's signals; a test clears that log before the step it examines
 * and then compares what was added. Popups, editors and activation arrive through the event loop,
 * so the tests wait for them before looking. The last test puts the window beside a table of
 * places and captions while the monitor, a recording and the menu are all active.
 */
#include "tools/tools_menu.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "control/line_watch.h"
#include "tests/fakes/memory_store.h"
#include "tests/window/sample_rows.h"
#include "tests/window/window_test_support.h"
#include "tools/csv_recorder.h"
#include "tools/link_monitor.h"
#include "tools/tools.h"
#include "window/link_indicator.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window/register_list.h"

namespace kvnt::tools {
namespace {

// The designed window with the sample rows and the tools installed, shown and active, and a log of the
// list's four events.
struct Harness {
    // The members are built in the order of their declaration: the store, the watch and the window
    // have to stand before the tools that are installed with them, and the list is a reference
    // into the window.
    Harness() : list(*window.widgets().registerList), tools(installTools(window, watch, store)) {
        window::testing::fillSampleRows(list);
        QObject::connect(&list, &window::RegisterList::editBegins, &window,
                         [this](int row) { log << QStringLiteral("begins %1").arg(row); });
        QObject::connect(&list, &window::RegisterList::editEnds, &window,
                         [this](int row) { log << QStringLiteral("ends %1").arg(row); });
        QObject::connect(&list, &window::RegisterList::gotFocus, &window, [this] { log << "focus"; });
        QObject::connect(&list, &window::RegisterList::focusedRowChanged, &window, [this] { log << "row"; });
        // Comes after the connections, so showing the window may already write to the log; tests
        // that compare the log clear it first.
        window::testing::showActive(window);
    }
    // A test that stops at a failed ASSERT can leave the menu open. The body runs before the
    // members are destroyed, so the menu is hidden while its window still exists.
    ~Harness() { tools.menu().menu().hide(); }

    // The point is in the coordinates of the list's viewport, which is why click() sends its
    // events there and not to the list itself.
    QPoint cell(int row, int column) const {
        return list.visualRect(list.model()->index(row, column)).center();
    }
    void click(int row, int column, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list.viewport(), button, {}, cell(row, column));
    }
    // The editor is recognised by the focus: a line edit counts only if it lies inside the list.
    // The window's other input fields therefore give null.
    QLineEdit* editor() const {
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor && list.isAncestorOf(editor) ? editor : nullptr;
    }
    // The editor opens only after the double-click interval has passed, so twice that time is
    // allowed. Where a test expects no editor, the whole time is spent waiting.
    bool waitForEditor() {
        return QTest::qWaitFor([this] { return editor() != nullptr; },
                               2 * QApplication::doubleClickInterval());
    }
    bool menuShown() {
        return QTest::qWaitFor([this] { return tools.menu().menu().isVisible(); }, 1000);
    }
    void closeMenu() {
        QTest::keyClick(&tools.menu().menu(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !tools.menu().menu().isVisible(); }, 1000));
    }

    QStringList log;
    // Declared before the window and the tools, and so destroyed after them.
    kvnt::testing::MemoryStore store;
    control::LineWatch watch;
    window::MainWindow window;
    window::RegisterList& list;
    Tools& tools;
};

TEST(ToolsMenu, HoldsTheToolsWithTheirShortcuts) {
    Harness h;
    const struct {
        QAction* action;
        const char* text;
        const char* shortcut;
    } entries[] = {
        {&h.tools.menu().monitorAction(), "链路监视", "Ctrl+M"},
        {&h.tools.menu().recordAction(), "记录 CSV…", "Ctrl+R"},
        {&h.tools.menu().trendAction(), "趋势图", "Ctrl+T"},
        {h.tools.menu().languageMenu().menuAction(), "语言 (Language)", ""},
    };
    const QList<QAction*> shown = h.tools.menu().menu().actions();
    // ASSERT, because the loop below reads by index. Only these four entries are here, as the
    // tools are installed without the rest of the program; the whole program's menu has nine.
    ASSERT_EQ(shown.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(entries[i].text);
        // Compares the pointers, so both the order and the identity of the actions are fixed, not
        // just their captions.
        EXPECT_EQ(shown[i], entries[i].action);
        EXPECT_EQ(entries[i].action->text(), QString::fromUtf8(entries[i].text));
        EXPECT_EQ(entries[i].action->shortcut().toString(), entries[i].shortcut);
    }
    EXPECT_TRUE(h.tools.menu().recordAction().isCheckable());
    QStringList languages;
    for (const QAction* a : h.tools.menu().languageMenu().actions()) languages << a->text();
    EXPECT_EQ(languages, QStringList({QString::fromUtf8("跟随系统"), QString::fromUtf8("中文"), "English"}));
    // Nothing hooked up yet: the entries of the other tools do nothing, so they are not offered.
    EXPECT_FALSE(h.tools.menu().trendAction().isEnabled());
    // Only the submenu as a whole is disabled; its three choices are there already.
    EXPECT_FALSE(h.tools.menu().languageMenu().isEnabled());
}

TEST(ToolsMenu, ARightClickOnTheListOpensItAndChangesNothingOfTheList) {
    Harness h;
    h.click(3, 0); // select row 3
    ASSERT_EQ(h.list.currentRow(), 3);
    h.log.clear();
    // Row 3 is the selected one, where a second click could begin an edit; row 6 is another one,
    // which a right click must not select.
    for (const auto& [row, column] : {std::pair{3, 0}, std::pair{6, 2}}) {
        SCOPED_TRACE(row);
        h.click(row, column, Qt::RightButton);
        ASSERT_TRUE(h.menuShown());
        // The slow second click would open the editor after the double-click interval.
        EXPECT_FALSE(h.waitForEditor());
        h.closeMenu();
        EXPECT_EQ(h.list.currentRow(), 3);
        // The current row and the selection are separate in Qt, so each is checked for itself.
        ASSERT_EQ(h.list.selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(h.list.selectionModel()->selectedRows()[0].row(), 3);
        EXPECT_TRUE(h.list.hasFocus());
    }
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();

    // The designed editing still works as before: the slow second click opens the editor.
    h.click(3, 0);
    // One click is enough here: row 3 is still current after the right clicks, so this counts as
    // the second click on it.
    ASSERT_TRUE(h.waitForEditor());
    EXPECT_EQ(h.log, QStringList{"begins 3"});
}

TEST(ToolsMenu, ARightClickWhileEditingLeavesTheEditOpen) {
    Harness h;
    h.click(5, 0);
    // The first click makes row 5 current, the second one asks for the editor.
    h.click(5, 0);
    ASSERT_TRUE(h.waitForEditor());
    // Kept so that the later comparison shows the same editor still open, not one that was closed
    // and opened again.
    QLineEdit* editor = h.editor();
    QTest::keyClicks(editor, "77");
    // Removes the "begins 5" of the opening, so that anything in the log afterwards comes from the
    // right click.
    h.log.clear();
    h.click(8, 0, Qt::RightButton);
    ASSERT_TRUE(h.menuShown());
    h.closeMenu();
    EXPECT_EQ(h.editor(), editor);
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();
    QTest::keyClick(editor, Qt::Key_Return);
    // "focus" is the last event of a finished edit, so the log is complete once it is there. The
    // comparison then fixes the order and shows that the right click on row 8 left no row change
    // behind.
    ASSERT_TRUE(QTest::qWaitFor([&h] { return h.log.contains("focus"); }));
    EXPECT_EQ(h.log, QStringList({"ends 5", "focus"}));
}

TEST(ToolsMenu, TheMenuKeyAndTheBackgroundOpenItToo) {
    Harness h;
    // The focus is given before the log is cleared, so its own "focus" entry does not count.
    h.list.setFocus(Qt::TabFocusReason);
    h.log.clear();
    // The event is built with the keyboard as its reason, which takes the place of a real press of
    // the menu key.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, h.list.rect().center(),
                          h.list.mapToGlobal(h.list.rect().center()));
    QApplication::sendEvent(&h.list, &key);
    ASSERT_TRUE(h.menuShown());
    h.closeMenu();
    // The list had the focus all along: no second "gets the focus".
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();

    QPoint background;
    // Looks along y = 3 for a point that no child covers. The topmost designed control begins at y
    // = 7, so x = 0 will do; since y is not 0, even that point is not null and ends the loop.
    for (int x = 0; x < h.window.width() && background.isNull(); ++x)
        if (!h.window.childAt(x, 3)) background = QPoint(x, 3);
    ASSERT_FALSE(background.isNull());
    QTest::mouseClick(&h.window, Qt::RightButton, {}, background);
    ASSERT_TRUE(h.menuShown());
    h.closeMenu();
}

TEST(ToolsMenu, ShortcutsOpenTheToolsFromTheMainWindow) {
    Harness h;
    QTemporaryDir dir;
    const QString csv = dir.filePath("bank.csv");
    h.tools.setCsvFileChooser([&csv] { return csv; });
    int trendOpened = 0;
    // The entry is disabled until it has a handler, and the shortcut of a disabled action does not
    // fire.
    h.tools.menu().setTrendHandler([&trendOpened] { ++trendOpened; });
    std::vector<LanguageChoice> chosen;
    h.tools.menu().setLanguageHandler([&chosen](LanguageChoice l) { chosen.push_back(l); });

    // The focus is put on a button, so the shortcuts are shown to work without the list having it.
    h.window.widgets().connectButton->setFocus();
    QTest::keyClick(&h.window, Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.tools.monitor()));
    EXPECT_TRUE(h.tools.monitor().isWindow());
    EXPECT_EQ(h.tools.monitor().parentWidget(), &h.window);
    EXPECT_EQ(h.tools.monitor().windowTitle(), QString::fromUtf8("链路监视"));

    h.tools.monitor().close();
    // The monitor was a window of its own and took the activation; the shortcuts belong to the
    // main window, which has to be active again first.
    h.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&h] { return QApplication::activeWindow() == &h.window; }));
    QTest::keyClick(&h.window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(h.tools.recorder().isRecording());
    EXPECT_TRUE(h.tools.menu().recordAction().isChecked());
    // The same shortcut starts and stops the recording, and the check mark has to follow the
    // recorder both times.
    QTest::keyClick(&h.window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(h.tools.recorder().isRecording());
    EXPECT_FALSE(h.tools.menu().recordAction().isChecked());

    // A file that cannot be written: the entry stays unchecked and a message says why.
    h.tools.setCsvFileChooser([&dir] { return dir.filePath("missing/bank.csv"); });
    QTest::keyClick(&h.window, Qt::Key_R, Qt::ControlModifier);
    // A checkable action checks itself when it is triggered, so after a failed start the mark has
    // to be taken back.
    EXPECT_FALSE(h.tools.menu().recordAction().isChecked());
    auto* message = h.window.findChild<QMessageBox*>("toolsMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isModal());
    // The system's own words for a missing folder, as a plain open of the same file gets them.
    QFile same(dir.filePath("missing/bank.csv"));
    EXPECT_FALSE(same.open(QIODevice::WriteOnly));
    EXPECT_TRUE(message->text().contains(same.errorString())) << message->text().toStdString();
#ifndef Q_OS_WIN
    // Windows words this error differently, so there only the comparison with the system's own
    // text applies.
    EXPECT_TRUE(message->text().contains("No such file or directory")) << message->text().toStdString();
#endif
    message->close();

    QTest::keyClick(&h.window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(trendOpened, 1);
    h.tools.menu().languageAction(LanguageChoice::English).trigger();
    EXPECT_EQ(chosen, std::vector<LanguageChoice>{LanguageChoice::English});
    EXPECT_TRUE(h.tools.menu().languageAction(LanguageChoice::English).isChecked());
}

// The designed controls, as the window tests check them: place and caption.
struct Designed {
    const char* name;
    // x, y, width and height in the coordinates of the main window.
    QRect place;
    const char* caption; // nullptr: not a captioned control
};
// Has to name each direct child of the window that is not a window itself; the order is free. The
// list at 1, 43 with 687 by 269 ends one pixel short of the 689 by 313 window. The blanks in the
// automatic reading caption leave room for the interval box, which lies at x 471 to 494 within the
// check box's 425 to 584.
const Designed kDesigned[] = {
    {names::kModeButton, {320, 7, 96, 31}, "仪表模式切换"},
    {names::kMaxLimitsBox, {335, 97, 272, 20}, nullptr},
    {names::kUnitsBox, {335, 167, 272, 20}, nullptr},
    {names::kDecimalsBox, {335, 135, 272, 20}, nullptr},
    {names::kRemarksBox, {335, 208, 272, 96}, nullptr},
    {names::kReadButton, {589, 7, 96, 31}, "手动读取数据"},
    {names::kRxBufferBox, {335, 67, 271, 21}, nullptr},
    {names::kIntervalBox, {471, 14, 24, 20}, nullptr},
    {names::kAutoReadBox, {425, 13, 160, 24}, "每隔     秒自动刷新数据"},
    {names::kBaudRate, {80, 12, 64, 20}, nullptr},
    {names::kRegisterList, {1, 43, 687, 269}, nullptr},
    {names::kDeviceId, {143, 13, 50, 20}, nullptr},
    {names::kDeviceIdLabel, {102, 10, 48, 24}, "设备ID:"},
    {names::kLinkIndicator, {205, 12, 20, 20}, nullptr},
    {names::kComLabel, {3, 8, 40, 24}, "COM:"},
    {names::kPortSelector, {44, 12, 50, 20}, nullptr},
    {names::kConnectButton, {233, 7, 80, 31}, "联机"},
};

TEST(ToolsBesideTheWindow, LeaveEveryDesignedControlAsItWas) {
    Harness h;
    QTemporaryDir dir;
    h.tools.openMonitor();
    ASSERT_TRUE(h.tools.startRecording(dir.filePath("bank.csv")));
    // popup() returns at once, unlike exec(), so the checks below run with the menu open.
    h.tools.menu().popup(h.window.mapToGlobal(QPoint(10, 100)));
    ASSERT_TRUE(h.menuShown());

    EXPECT_EQ(h.window.size(), QSize(689, 313));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    EXPECT_EQ(h.window.minimumSize(), QSize(689, 313));
    EXPECT_EQ(h.window.maximumSize(), QSize(689, 313));
    EXPECT_EQ(h.window.windowTitle(), QString::fromUtf8(names::kCaption));
    EXPECT_EQ(h.window.findChild<QMenuBar*>(), nullptr);
    QStringList controls;
    for (const QWidget* child : h.window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) controls << child->objectName();
    QStringList designed;
    for (const Designed& d : kDesigned) {
        SCOPED_TRACE(d.name);
        designed << QString::fromUtf8(d.name);
        const QWidget* widget = window::testing::control(h.window, d.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), d.place);
        if (!d.caption) continue;
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(d.caption));
        } else if (auto* label = qobject_cast<const QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(d.caption));
        }
    }
    // Children come in the order of the window's child list, so both lists are sorted. Comparing
    // them whole finds an added control as well as a missing one.
    controls.sort();
    designed.sort();
    EXPECT_EQ(controls, designed);
    EXPECT_EQ(h.window.widgets().linkIndicator->fillColour(), window::colour::kBlack);
    EXPECT_TRUE(h.tools.monitor().isVisible());
    EXPECT_FALSE(h.tools.monitor().isModal());
    // Locals are destroyed in reverse order, so the temporary folder goes before the harness; the
    // recording has to end while its file's folder is still there.
    h.tools.stopRecording();
}

} // namespace
} // namespace kvnt::tools
