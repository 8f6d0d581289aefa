#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <span>
#include <string>

namespace kvnt::window {

// Translation contexts: the designed column headers, and the catalogue's remarks (source text: the
// designed remark).
inline constexpr const char* kHeaderContext = "kvnt::window::RegisterList";
inline constexpr const char* kRemarkContext = "kvnt::protocol::Remarks";

// The register list: five columns, whole-row single selection, in-place editing of column 0 by the slow
// second click on the selected row. Raises the four events the controller handles, in this order for an
// edit closed by Enter or Esc: editBegins, editEnds, gotFocus.
class RegisterList : public QTableWidget {
    Q_OBJECT
public:
    explicit RegisterList(QWidget* parent = nullptr);

    // Program-driven row operations: they never raise focusedRowChanged, and leave no row selected or
    // current. deleteRow of a missing row does nothing; insertRow past the end appends, at a negative
    // position it inserts nothing; setCellText of a missing row or column does nothing.
    void deleteRow(int row);
    void insertRow(int position, const QString& column0Text);
    void setCellText(int row, int column, const QString& text);
    // The row rebuilt in place: what deleteRow(row), insertRow(row, texts[0]) and setCellText for every
    // other non-empty text give, without relayout, and repainting only the cells whose text changes.
    // A row that does not exist yet is inserted. A refresh that keeps a row (keptRow(), then
    // keepRow()) names it: that row is not deselected on the way, so the refresh raises no selection
    // change and repaints only the cells whose text changes.
    void replaceRow(int row, const QStringList& texts, int kept = -1);
    // The same from UTF-8 texts, one a column.
    void replaceRow(int row, std::span<const std::string> texts, int kept = -1);
    // The row the user had selected and current before a refresh replaced the rows, selected and
    // current again, as a program change: the slow second click that opens an edit still finds it
    // selected. -1: none; nothing is raised either way.
    int keptRow() const;
    void keepRow(int row);
    // The empty text for a cell that does not exist. A remark (column 4) reads in the shown language:
    // the cell keeps the catalogue's text and translates it, so a language switch needs no new reply.
    QString cellText(int row, int column = 0) const;
    QString shownText(int row, int column) const;
    static QString shownHeader(int column);
    static QString shownRemark(const QString& remark);

signals:
    void editBegins(int row); // the editor exists and is not shown yet
    void editEnds(int row);   // also after Esc; the typed text is kept after this returns
    void focusedRowChanged(); // the user moved the focused row to a row that was not focused
    void gotFocus();          // any focus-in of the list itself

protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

protected slots:
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class RegisterListDelegate;

    void editorCreated(QWidget* editor, int row);
    void raiseEditEnds(QWidget* editor);
    // Tab in the editor: the focus goes to the next control of the window, so the edit ends as by a loss
    // of focus and the list never takes the focus on the way.
    bool leaveByTab(Qt::Key key);
    QWidget* nextControl(Qt::Key key) const;
    void forgetFocusedRow();

    bool m_programChange = false;
    QPointer<QWidget> m_editor; // the open editor until its editEnds has been raised
    int m_editRow = -1;
};

} // namespace kvnt::window
