/*
 * Drives the register list inside a real main window and checks the order of its signals as well
 * as its contents. ListHarness writes the four signals into one text log; a test brings the list
 * into a known state, usually clears the log, acts and compares the whole log. The edit tests come
 * first, then focus, row changes made by the program, columns and header, and finally how the
 * selection is painted. Tests of plain row handling and column settings use a bare RegisterList
 * without a window.
 */
#include "tests/window/sample_rows.h"
#include "tests/window/window_test_support.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window/register_list.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace kvnt::window {
namespace {

using testing::focusName;
using testing::showActive;

// The main window with the twelve sample rows, shown and active, and a log of the list's four events.
// The edit-ends entry carries the cell's text at that moment, to show the typed text is not in yet.
class ListHarness {
public:
    // The list reference is bound to a widget of the window, so window must stay declared before
    // list: members are built in order of declaration. The rows go in before the signals are
    // connected, so filling them leaves no entries in the log.
    ListHarness() : list(*window.widgets().registerList) {
        testing::fillSampleRows(list);
        // Besides the log entry, this notes whether a line edit is already visible when the signal
        // arrives. The edit test expects editBegins to come before the editor appears.
        QObject::connect(&list, &RegisterList::editBegins, &window, [this](int row) {
            log << QStringLiteral("begins %1").arg(row);
            for (const QLineEdit* editor : list.viewport()->findChildren<QLineEdit*>())
                if (editor->isVisible()) editorShownAtBegin = true;
        });
        QObject::connect(&list, &RegisterList::editEnds, &window, [this](int row) {
            log << QStringLiteral("ends %1 %2").arg(row).arg(list.cellText(row));
        });
        QObject::connect(&list, &RegisterList::gotFocus, &window, [this] { log << QStringLiteral("focus"); });
        QObject::connect(&list, &RegisterList::focusedRowChanged, &window,
                         [this] { log << QStringLiteral("row"); });
        showActive(window);
    }

    // Gives viewport coordinates, which is why click() sends its event to the viewport. The column
    // is the logical one, so the result stays right after the user has moved columns.
    QPoint cellCentre(int row, int column) const {
        return list.visualRect(list.model()->index(row, column)).center();
    }
    void click(int row, int column) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cellCentre(row, column));
    }

    // The open editor: the list's line edit that has the focus.
    QLineEdit* editor() const {
        // The ancestor check excludes other line edits of the window, such as the interval box.
        // With no focus widget at all the cast gives null, and so does this method.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor && list.isAncestorOf(editor) ? editor : nullptr;
    }

    // The slow second click: a click on the selected row's first cell, held apart from a double click by
    // the view, which opens the editor only after the double-click interval.
    QLineEdit* slowSecondClick(int row, int column = 0) {
        // The row must already be selected, or this click merely selects it. Waiting for twice the
        // double-click interval leaves room for the view's delay; if no editor has come by then
        // the result is null, which some tests expect.
        click(row, column);
        return QTest::qWaitFor([this] { return editor() != nullptr; },
                               2 * QApplication::doubleClickInterval())
                   ? editor()
                   : nullptr;
    }

    // Selects the row, forgets what that logged, then opens the editor on its first cell.
    QLineEdit* startEdit(int row) {
        // The first click may log focus and row changes. Clearing them here lets the tests compare
        // a log that starts with "begins".
        click(row, 0);
        log.clear();
        return slowSecondClick(row);
    }

    // Selecting everything first makes the typed text replace the old one instead of adding to it.
    void type(QLineEdit& editor, const char* text) {
        QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&editor, QString::fromUtf8(text));
    }

    // The log outlives the window: closing the window with an editor open ends the edit.
    QStringList log;
    // Stays true once set, so one early editor during the harness's life is enough to fail the
    // check.
    bool editorShownAtBegin = false;
    MainWindow window;
    RegisterList& list;
};

// The text a cell had when the harness was filled, used as the expected value for whatever must
// not have changed.
QString sample(int row, int column = 0) {
    return QString::fromUtf8(testing::kSampleRows[std::size_t(row)][std::size_t(column)]);
}

// Both ways of ending give the same log: begins, ends, focus. The ends entry holds the old text
// even for Enter, because the cell changes after that signal. In the first case editEnds still
// sees row 3's sample text, and afterwards the cell reads "1500".
TEST(RegisterListEdit, EnterAndEscapeEndTheEditThenGiveTheListTheFocus) {
    const struct {
        const char* name;
        Qt::Key key;
        int row;
        const char* typed;
        bool taken;
    } cases[] = {
        {"Enter takes the text", Qt::Key_Return, 3, "1500", true},
        {"keypad Enter takes the text", Qt::Key_Enter, 11, "42", true},
        {"Esc keeps the old text", Qt::Key_Escape, 5, "2000", false},
        {"Esc on the first row", Qt::Key_Escape, 0, "7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListHarness h;
        QLineEdit* editor = h.startEdit(c.row);
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(h.editorShownAtBegin);
        EXPECT_EQ(editor->text(), sample(c.row));
        h.type(*editor, c.typed);
        QTest::keyClick(editor, c.key);
        // Waits for the last expected entry, so that a focus change arriving late is still
        // counted; the comparison below then demands that nothing else was logged.
        ASSERT_TRUE(QTest::qWaitFor([&h] { return h.log.contains("focus"); }));
        const QString ends = QStringLiteral("ends %1 %2").arg(c.row).arg(sample(c.row));
        EXPECT_EQ(h.log, QStringList({QStringLiteral("begins %1").arg(c.row), ends, "focus"}));
        EXPECT_EQ(h.list.cellText(c.row), c.taken ? QString::fromUtf8(c.typed) : sample(c.row));
        EXPECT_TRUE(h.list.hasFocus());
        EXPECT_EQ(h.editor(), nullptr);
    }
}

// Row 2 is selected beforehand, so every click on columns 1 to 4 is a second click on a selected
// row, the very case that opens an editor in column 0. Column 0 is tried last to show that the row
// was still ready for editing.
TEST(RegisterListEdit, OnlyTheFirstColumnOpensAnEditor) {
    ListHarness h;
    h.click(2, 0);
    h.log.clear();
    for (int column = 1; column < 5; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(h.slowSecondClick(2, column), nullptr);
    }
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();

    QLineEdit* editor = h.slowSecondClick(2, 0);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(h.log, QStringList{"begins 2"});
    // The editor is a child of the viewport, so its geometry and the cell's rectangle share one
    // coordinate system.
    EXPECT_TRUE(h.list.visualRect(h.list.model()->index(2, 0)).contains(editor->geometry().center()));
}

// Both waits run to the full two intervals, because an editor opened by the delayed trigger would
// appear only after the first one. The double click lands on a row that is selected by then and
// still must not start an edit.
TEST(RegisterListEdit, AFirstClickOrADoubleClickOpensNoEditor) {
    ListHarness h;
    h.click(6, 0);
    EXPECT_FALSE(
        QTest::qWaitFor([&h] { return h.editor() != nullptr; }, 2 * QApplication::doubleClickInterval()));
    QTest::mouseDClick(h.list.viewport(), Qt::LeftButton, {}, h.cellCentre(6, 0));
    EXPECT_FALSE(
        QTest::qWaitFor([&h] { return h.editor() != nullptr; }, 2 * QApplication::doubleClickInterval()));
    // The log does hold the focus and row entries of the first click, so the check is for the
    // begins entry alone.
    EXPECT_FALSE(h.log.contains("begins 6"));
}

// An item view would normally take Tab in an editor as a step to the next cell and could open an
// editor there. Here the text is stored and the focus goes to the list's neighbour in the Tab
// order: the device selector forward, the check box backward. The list does not get the focus in
// between, so the log has no focus entry.
TEST(RegisterListEdit, TabTakesTheTextAndLeavesTheListWithoutGivingItTheFocus) {
    const struct {
        Qt::Key key;
        const char* nextControl;
    } cases[] = {
        {Qt::Key_Tab, names::kDeviceId},
        {Qt::Key_Backtab, names::kAutoReadBox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nextControl);
        ListHarness h;
        QLineEdit* editor = h.startEdit(2);
        ASSERT_NE(editor, nullptr);
        h.type(*editor, "77");
        QTest::keyClick(editor, c.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(h.log, QStringList({"begins 2", "ends 2 " + sample(2)}));
        EXPECT_EQ(h.list.cellText(2), "77");
        EXPECT_EQ(focusName(), QString::fromUtf8(c.nextControl));
        EXPECT_EQ(h.editor(), nullptr);
        EXPECT_EQ(h.list.viewport()->findChildren<QLineEdit*>().size(), 0); // no editor on another row
    }
}

// The editor closes because it loses the focus to the button. The list itself gains none, hence no
// focus entry, and the typed text is kept as with Enter.
TEST(RegisterListEdit, ClickingAnotherControlTakesTheText) {
    ListHarness h;
    QLineEdit* editor = h.startEdit(4);
    ASSERT_NE(editor, nullptr);
    h.type(*editor, "9");
    QPushButton* read = h.window.widgets().readButton;
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_EQ(h.log, QStringList({"begins 4", "ends 4 " + sample(4)}));
    EXPECT_EQ(h.list.cellText(4), "9");
    EXPECT_TRUE(read->hasFocus());
}

// Fixes the order of a click on another row: the old edit ends first, then the list gets the
// focus, then the row changes. A handler for the row change can therefore rely on the edit of row
// 4 being over.
TEST(RegisterListEdit, ClickingAnotherRowTakesTheTextThenMovesTheFocusedRow) {
    ListHarness h;
    QLineEdit* editor = h.startEdit(4);
    ASSERT_NE(editor, nullptr);
    h.type(*editor, "321");
    h.click(8, 2);
    EXPECT_EQ(h.log, QStringList({"begins 4", "ends 4 " + sample(4), "focus", "row"}));
    EXPECT_EQ(h.list.cellText(4), "321");
    EXPECT_EQ(h.list.currentRow(), 8);
    EXPECT_EQ(h.editor(), nullptr);
}

// A fresh harness leaves the focus outside the list, so the first click logs both events. The
// check box comes directly before the list in the Tab order. The last step logs focus alone, since
// row 5 is still the current one when Tab enters.
TEST(RegisterListFocus, ClickAndTabIntoTheListRaiseGotFocus) {
    ListHarness h;
    h.click(1, 2);
    EXPECT_EQ(h.log, QStringList({"focus", "row"}));

    h.log.clear();
    h.window.widgets().autoReadBox->setFocus(Qt::OtherFocusReason);
    h.click(5, 3);
    EXPECT_EQ(h.log, QStringList({"focus", "row"}));

    h.log.clear();
    h.window.widgets().autoReadBox->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(h.window.widgets().autoReadBox, Qt::Key_Tab);
    EXPECT_TRUE(h.list.hasFocus());
    EXPECT_EQ(h.log, QStringList{"focus"});
}

// Qt's item views may pick a current cell by themselves when they gain the focus. This list must
// not, so entering by Tab logs no row change, and the first arrow key is what makes a row current.
TEST(RegisterListFocus, TabbingInMakesNoRowCurrentUntilAnArrowKey) {
    ListHarness h;
    h.window.widgets().autoReadBox->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(h.window.widgets().autoReadBox, Qt::Key_Tab);
    ASSERT_TRUE(h.list.hasFocus());
    EXPECT_FALSE(h.list.currentIndex().isValid());
    EXPECT_EQ(h.log, QStringList{"focus"});
    QTest::keyClick(&h.list, Qt::Key_Down);
    EXPECT_EQ(h.log, QStringList({"focus", "row"}));
    EXPECT_TRUE(h.list.currentIndex().isValid());
}

// Separates changes made by the program from those made by the user: only the latter raise
// focusedRowChanged. Since the rebuild leaves no current row, a click on the old position counts
// as a change again.
TEST(RegisterListRows, ProgramRebuildRaisesNoFocusedRowChangeAndLeavesNoRowCurrent) {
    ListHarness h;
    h.click(4, 1);
    ASSERT_EQ(h.log, QStringList({"focus", "row"}));
    ASSERT_EQ(h.list.currentRow(), 4);

    h.log.clear();
    testing::fillSampleRows(h.list); // deletes the current row among the others
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();
    EXPECT_FALSE(h.list.currentIndex().isValid());
    EXPECT_TRUE(h.list.selectedItems().isEmpty());
    EXPECT_EQ(h.list.rowCount(), 12);

    // The same row as before the rebuild: for the list it is a new one.
    h.click(4, 1);
    EXPECT_EQ(h.log, QStringList{"row"});
    // Another cell of the same row is no row change, so the log still has its single entry.
    h.click(4, 2);
    EXPECT_EQ(h.log, QStringList{"row"});
    h.click(9, 2);
    EXPECT_EQ(h.log, QStringList({"row", "row"}));
}

// A replaced row counts as a new one: its selection and current cell are gone without a signal.
// The list keeps the focus, so the next click on row 4 logs a row change and nothing else.
TEST(RegisterListRows, ReplaceRowEndsAsDeleteInsertAndSetDo) {
    ListHarness h;
    h.click(4, 1);
    h.log.clear();
    // Column 1 left unset (empty) must come back empty, not with the old text.
    const QStringList texts{"00042", "", "0x00 0x2A", "0x0004", sample(4, 4)};
    h.list.replaceRow(4, texts);
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();
    for (int column = 0; column < 5; ++column) EXPECT_EQ(h.list.cellText(4, column), texts[column]);
    EXPECT_FALSE(h.list.currentIndex().isValid());
    EXPECT_TRUE(h.list.selectedItems().isEmpty());
    EXPECT_EQ(h.list.rowCount(), 12);
    h.click(4, 1);
    EXPECT_EQ(h.log, QStringList{"row"});
    // Only column 0 of a replaced row stays editable.
    EXPECT_TRUE(h.list.item(4, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(h.list.item(4, 1)->flags() & Qt::ItemIsEditable);

    RegisterList empty; // no rows yet: the row is inserted
    empty.replaceRow(0, texts);
    ASSERT_EQ(empty.rowCount(), 1);
    EXPECT_EQ(empty.cellText(0, 2), "0x00 0x2A");
}

// The same texts go in twice with a different change in between. The second call must restore all
// five cells, so it cannot skip the row merely because it was given these texts before.
TEST(RegisterListRows, ReplaceRowFromUtf8PutsBackWhatEveryOtherChangeAltered) {
    const std::array<std::string, 5> texts{"00042", "4.2V", "0x00 0x2A", "0x0004", "备注"};
    const struct {
        const char* change;
        std::function<void(RegisterList&)> make;
    } cases[] = {
        {"setCellText", [](RegisterList& l) { l.setCellText(4, 1, "x"); }},
        {"the user's edit", [](RegisterList& l) { l.model()->setData(l.model()->index(4, 0), "123"); }},
        {"an item's own setText", [](RegisterList& l) { l.item(4, 3)->setText("y"); }},
        {"the item taken away", [](RegisterList& l) { delete l.takeItem(4, 2); }},
        {"the row deleted and inserted",
         [](RegisterList& l) {
             l.deleteRow(4);
             l.insertRow(4, "");
         }},
        {"a row above deleted", [](RegisterList& l) { l.deleteRow(3); }},
        {"a row inserted above", [](RegisterList& l) { l.insertRow(0, "1"); }},
    };
    // The last two cases alter what row 4 is without touching its cells: deleting row 3 moves the
    // old row 5 to position 4, and inserting at 0 moves the old row 3 there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        ListHarness h;
        h.list.replaceRow(4, texts);
        c.make(h.list);
        h.list.replaceRow(4, texts);
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(h.list.cellText(4, column).toStdString(), texts[std::size_t(column)]) << column;
    }

    // Nothing to change, and still the row is left neither selected nor current.
    ListHarness h;
    h.list.replaceRow(4, texts);
    h.click(4, 1);
    ASSERT_FALSE(h.list.selectedItems().isEmpty());
    h.list.replaceRow(4, texts);
    EXPECT_TRUE(h.list.selectedItems().isEmpty());
    EXPECT_FALSE(h.list.currentIndex().isValid());
}

// A refresh that keeps the user's row passes it through every row's replacement untouched: no selection
// change, no current change, so nothing but the changed cells is painted again.
TEST(RegisterListRows, ARefreshThatKeepsARowNeverDeselectsIt) {
    ListHarness h;
    h.click(4, 0); // the column keepRow() makes current
    h.log.clear();
    // keptRow() names the user's row, here 4. The number is passed to every replaceRow() of the
    // refresh and finally to keepRow(), which finds the row still selected and has nothing to
    // change.
    const int kept = h.list.keptRow();
    ASSERT_EQ(kept, 4);
    QSignalSpy selection(h.list.selectionModel(), &QItemSelectionModel::selectionChanged);
    QSignalSpy current(h.list.selectionModel(), &QItemSelectionModel::currentChanged);
    const std::array<std::string, 5> texts{"00042", "4.2V", "0x00 0x2A", "0x0004", "备注"};
    for (int row = 0; row < h.list.rowCount(); ++row) h.list.replaceRow(row, texts, kept);
    h.list.keepRow(kept);
    // The spies watch Qt's selection model and the log watches the list's own signals, so
    // deselecting and selecting again within the refresh would be noticed.
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(current.count(), 0);
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();
    EXPECT_EQ(h.list.keptRow(), 4);
    EXPECT_EQ(h.list.cellText(4, 1), "4.2V");

    // Named but no longer selected (the user's own change since): replaced as any other row.
    h.list.selectionModel()->clearSelection();
    h.list.replaceRow(4, texts, kept);
    // clearSelection() leaves the current cell in place, so row 4 was current but not selected.
    // Naming it as the kept row no longer protects it, and the replacement drops the current cell
    // too.
    EXPECT_FALSE(h.list.currentIndex().isValid());
}

// Changing one cell of the current row has the same effect as replacing the row. The next click
// logs no focus entry because the list still has the focus.
TEST(RegisterListRows, SetCellTextAloneAlsoLeavesNoRowCurrent) {
    ListHarness h;
    h.click(7, 0);
    h.log.clear();
    h.list.setCellText(7, 1, "x");
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_FALSE(h.list.currentIndex().isValid());
    h.click(7, 0);
    EXPECT_EQ(h.log, QStringList{"row"});
}

// Fixes the limits: inserting past the end appends, a negative position inserts nothing, and
// reading, writing or deleting outside the table is ignored or gives an empty text. Inserting at
// 5, 0 and 1 therefore leaves 00001, 00003, 00007.
TEST(RegisterListRows, OperationsOnMissingRowsAndCells) {
    RegisterList list;
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.cellText(0), "");
    list.deleteRow(0); // an empty list: nothing to delete
    list.insertRow(5, "00007");
    list.insertRow(0, "00001");
    list.insertRow(1, "00003");
    list.insertRow(-1, "never");
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.cellText(0), "00001");
    EXPECT_EQ(list.cellText(1), "00003");
    EXPECT_EQ(list.cellText(2), "00007"); // past the end appends
    for (int column = 1; column < 5; ++column) EXPECT_EQ(list.cellText(2, column), "");

    list.setCellText(1, 4, "remark");
    list.setCellText(3, 0, "no such row");
    list.setCellText(0, 5, "no such column");
    list.setCellText(-1, 0, "no such row");
    EXPECT_EQ(list.cellText(1, 4), "remark");
    EXPECT_EQ(list.cellText(3), "");
    EXPECT_EQ(list.cellText(0, 5), "");
    EXPECT_EQ(list.cellText(-1, -1), "");

    // With three rows, 3 is the first position past the end.
    list.deleteRow(3);
    list.deleteRow(-1);
    EXPECT_EQ(list.rowCount(), 3);
    list.deleteRow(0);
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.cellText(0), "00003");
    // The remark was written to row 1 and has moved up with its row after row 0 was deleted.
    EXPECT_EQ(list.cellText(0, 4), "remark");
}

// The widths add up to 675, which fits into the 687 pixels that the main window gives the list.
TEST(RegisterListDesign, ColumnsHeadersAndSettings) {
    const struct {
        const char* header;
        int width;
        Qt::Alignment alignment;
    } columns[] = {
        {"10进制结果", 75, Qt::AlignLeft | Qt::AlignVCenter},
        {"所对应数值", 80, Qt::AlignRight | Qt::AlignVCenter},
        {"16进制结果", 80, Qt::AlignCenter},
        {"数据地址位", 80, Qt::AlignCenter},
        {"数据备注项", 360, Qt::AlignLeft | Qt::AlignVCenter},
    };
    RegisterList list;
    // Alignment and flags are read from the items, and a table has no item for a cell that was not
    // filled, so all five columns get a text first.
    list.insertRow(0, "00001");
    for (int column = 1; column < 5; ++column) list.setCellText(0, column, "t");
    ASSERT_EQ(list.columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        const auto& expected = columns[column];
        EXPECT_EQ(list.horizontalHeaderItem(column)->text(), QString::fromUtf8(expected.header));
        EXPECT_EQ(list.columnWidth(column), expected.width);
        EXPECT_EQ(Qt::Alignment(list.item(0, column)->textAlignment()), expected.alignment);
        EXPECT_EQ(list.item(0, column)->flags().testFlag(Qt::ItemIsEditable), column == 0);
    }
    EXPECT_TRUE(list.showGrid());
    EXPECT_TRUE(list.verticalHeader()->isHidden());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    // This is the sole trigger, so neither a double click nor a key starts an edit. A click on a
    // cell that is already selected does.
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::SelectedClicked);
    EXPECT_FALSE(list.isSortingEnabled());
    EXPECT_TRUE(list.horizontalHeader()->sectionsMovable());
    EXPECT_FALSE(list.horizontalHeader()->sectionsClickable());
}

// The header must neither sort nor select. Column 3 is compared in all twelve rows, since sorting
// by any column could show up there as a changed order.
TEST(RegisterListHeader, ClickingAHeaderChangesNothing) {
    ListHarness h;
    QHeaderView* header = h.list.horizontalHeader();
    for (int column = 0; column < 5; ++column) {
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    }
    EXPECT_TRUE(h.log.isEmpty()) << h.log.join(", ").toStdString();
    EXPECT_TRUE(h.list.selectedItems().isEmpty());
    for (int row = 0; row < 12; ++row) EXPECT_EQ(h.list.cellText(row, 3), sample(row, 3));
}

// Moving a column changes its visual position but not its logical number, and the program's calls
// use the logical one.
TEST(RegisterListHeader, DraggingTheRemarksToTheLeftChangesOnlyTheDisplay) {
    ListHarness h;
    QHeaderView* header = h.list.horizontalHeader();
    const int y = header->height() / 2;
    // Column 4 starts at 315 with the designed widths, so the drag begins at 355. The loop moves
    // left in steps of 20 as far as 15, and the two events after it finish at 2, inside the first
    // column.
    const QPoint from(header->sectionViewportPosition(4) + 40, y);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
    for (int x = from.x(); x > 2; x -= 20) QTest::mouseMove(header->viewport(), QPoint(x, y));
    QTest::mouseMove(header->viewport(), QPoint(2, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(2, y));
    ASSERT_EQ(header->visualIndex(4), 0);
    ASSERT_EQ(header->visualIndex(0), 1);

    // The leftmost cell shown is the remark; the program still finds it as column 4.
    EXPECT_EQ(h.list.indexAt(QPoint(3, h.cellCentre(2, 0).y())).column(), 4);
    h.list.setCellText(2, 4, "moved");
    EXPECT_EQ(h.list.cellText(2, 4), "moved");
    EXPECT_EQ(h.list.cellText(2, 0), sample(2));

    // The editable cell is still column 0, now shown second.
    QLineEdit* editor = h.startEdit(2);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(h.log, QStringList{"begins 2"});
    EXPECT_EQ(editor->text(), sample(2));
    // The remark column now takes the first 360 pixels, so an editor starting right of 358 is in
    // the second place.
    EXPECT_GT(editor->geometry().left(), header->sectionSize(4) - 2);
    h.type(*editor, "12");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&h] { return h.log.contains("focus"); }));
    EXPECT_EQ(h.list.cellText(2, 0), "12");
    EXPECT_EQ(h.list.cellText(2, 4), "moved");
}

// Losing the focus changes the painting alone: the row stays selected and current throughout.
TEST(RegisterListLook, SelectionShowsOnlyWhileTheListHasTheFocus) {
    ListHarness h;
    // Three pixels in from the cell's corner the sample misses the grid line and the centred text,
    // so it shows the plain background.
    const QPoint blank = h.list.visualRect(h.list.model()->index(3, 3)).topLeft() + QPoint(3, 3);
    const auto shownAt = [&h](QPoint point) { return h.list.viewport()->grab().toImage().pixelColor(point); };
    const QColor base = h.list.palette().color(QPalette::Active, QPalette::Base);

    // While the editor has the focus the list has not.
    QLineEdit* editor = h.startEdit(3);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(shownAt(blank), base);
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(h.list.hasFocus());
    EXPECT_NE(shownAt(blank), base);

    h.window.widgets().readButton->setFocus(Qt::OtherFocusReason);
    // The pixel must match the base colour exactly, so a paler highlight for an unfocused list
    // would fail as well.
    EXPECT_EQ(shownAt(blank), base);
    EXPECT_EQ(h.list.currentRow(), 3); // still the focused row, only not shown
    // Five items are one full row, as the list selects whole rows of five columns.
    EXPECT_EQ(h.list.selectedItems().size(), 5);
}

} // namespace
} // namespace kvnt::window
