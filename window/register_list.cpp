#include "window/register_list.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <climits>

#include "protocol/rows.h"

namespace kvnt::window {

namespace {

// Width and alignment of each column; the headers come with the rows' layout.
struct Column {
    const char* header;
    int width;
    Qt::Alignment alignment;
};

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignCenter;

const std::array<Column, 5> kColumns = {{
    {protocol::kColumnHeaders[0], 75, kLeft},
    {protocol::kColumnHeaders[1], 80, kRight},
    {protocol::kColumnHeaders[2], 80, kCentre},
    {protocol::kColumnHeaders[3], 80, kCentre},
    {protocol::kColumnHeaders[4], 360, kLeft},
}};

constexpr int kEditableColumn = 0;
constexpr int kRemarkColumn = 4;

// Bumped by every language change: a remark cell's translation is looked up again after one.
int g_languageGeneration = 0;

// A remark cell keeps the catalogue's designed remark and gives its translation to whoever reads it: the
// view, the accessibility tree, a copy. A language switch needs no new reply. The translation is kept
// until the remark or the language changes, as the view reads a cell many times a paint.
class RemarkItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    QTableWidgetItem* clone() const override { return new RemarkItem(*this); }
    QVariant data(int role) const override {
        if (role != Qt::DisplayRole && role != Qt::EditRole) return QTableWidgetItem::data(role);
        const QString designed = QTableWidgetItem::data(Qt::DisplayRole).toString();
        if (m_generation != g_languageGeneration || designed != m_designed) {
            m_designed = designed;
            m_shown = designed.isEmpty() ? designed : RegisterList::shownRemark(designed);
            m_generation = g_languageGeneration;
        }
        return m_shown;
    }

private:
    mutable QString m_designed;
    mutable QString m_shown;
    mutable int m_generation = -1;
};

QTableWidgetItem* makeItem(int column, const QString& text) {
    auto* item = column == kRemarkColumn ? new RemarkItem(text) : new QTableWidgetItem(text);
    item->setTextAlignment(kColumns[std::size_t(column)].alignment);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (column == kEditableColumn) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

class ProgramChange {
public:
    explicit ProgramChange(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~ProgramChange() { m_flag = m_previous; }
    ProgramChange(const ProgramChange&) = delete;
    ProgramChange& operator=(const ProgramChange&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

} // namespace

class RegisterListDelegate : public QStyledItemDelegate {
public:
    explicit RegisterListDelegate(RegisterList& list) : QStyledItemDelegate(&list), m_list(list) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.column() != kEditableColumn) return nullptr;
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setMaxLength(INT_MAX);
        if (editor) m_list.editorCreated(editor, index.row());
        return editor;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shown(option);
        shown.state &= ~QStyle::State_MouseOver;
        // The selection shows only while the list itself has the focus (not while its editor has it).
        if (!m_list.hasFocus()) shown.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, shown, index);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto key = Qt::Key(static_cast<QKeyEvent*>(event)->key());
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && m_list.leaveByTab(key)) return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    RegisterList& m_list;
};

RegisterList::RegisterList(QWidget* parent) : QTableWidget(0, int(kColumns.size()), parent) {
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        auto* header = new QTableWidgetItem(shownHeader(int(c)));
        header->setTextAlignment(kColumns[c].alignment);
        setHorizontalHeaderItem(int(c), header);
        setColumnWidth(int(c), kColumns[c].width);
    }
    setItemDelegate(new RegisterListDelegate(*this));

    setShowGrid(true);
    setWordWrap(false);
    setSortingEnabled(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt delays a SelectedClicked edit by the double-click interval: the slow second click.
    setEditTriggers(QAbstractItemView::SelectedClicked);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);

    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setFirstSectionMovable(true);
    // Not clickable: a header click neither sorts nor selects a column.
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);

    // A click takes the focus only on the rows' area (see eventFilter): a click on the header gives the
    // list no focus, as it raises nothing else.
    setFocusPolicy(Qt::TabFocus);
    viewport()->installEventFilter(this);
    viewport()->setAttribute(Qt::WA_Hover, false);
    // Qt paints a view without the focus in the inactive colours: there the selection looks like no
    // selection.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Inactive, QPalette::Base));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Inactive, QPalette::Text));
    setPalette(colours);

    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_programChange && current.isValid()) emit focusedRowChanged();
            });
}

void RegisterList::deleteRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    const ProgramChange guard(m_programChange);
    removeRow(row);
    forgetFocusedRow();
}

void RegisterList::insertRow(int position, const QString& column0Text) {
    if (position < 0) return;
    position = std::min(position, rowCount());
    const ProgramChange guard(m_programChange);
    QTableWidget::insertRow(position);
    // Every cell gets an item: an empty cell without one would be editable.
    for (int c = 0; c < columnCount(); ++c)
        setItem(position, c, makeItem(c, c == 0 ? column0Text : QString()));
    forgetFocusedRow();
}

void RegisterList::setCellText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    const ProgramChange guard(m_programChange);
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
    else
        setItem(row, column, makeItem(column, text));
    forgetFocusedRow();
}

void RegisterList::replaceRow(int row, const QStringList& texts, int kept) {
    if (row < 0) return;
    if (row >= rowCount()) {
        insertRow(row, texts.value(0));
        for (int c = 1; c < columnCount(); ++c)
            if (!texts.value(c).isEmpty()) setCellText(row, c, texts.value(c));
        return;
    }
    const ProgramChange guard(m_programChange);
    for (int c = 0; c < columnCount(); ++c) {
        // An unchanged text raises no dataChanged, so that cell is not laid out and painted again.
        if (QTableWidgetItem* cell = item(row, c))
            cell->setText(texts.value(c));
        else
            setItem(row, c, makeItem(c, texts.value(c)));
    }
    // Deselected and selected again, the kept row would be repainted whole, with the header, on every
    // reply: at 0.15 s refresh that doubled the window's cost.
    if (row == kept && row == keptRow()) return;
    if (selectionModel()->isRowSelected(row, QModelIndex()))
        selectionModel()->select(model()->index(row, 0),
                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    if (currentIndex().row() == row) selectionModel()->clearCurrentIndex();
}

void RegisterList::replaceRow(int row, std::span<const std::string> texts, int kept) {
    QStringList shown;
    for (const std::string& text : texts) shown << QString::fromStdString(text);
    replaceRow(row, shown, kept);
}

int RegisterList::keptRow() const {
    const int row = currentRow();
    return row >= 0 && selectionModel()->isRowSelected(row, QModelIndex()) ? row : -1;
}

void RegisterList::keepRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    const ProgramChange guard(m_programChange);
    selectionModel()->setCurrentIndex(model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString RegisterList::cellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

QString RegisterList::shownText(int row, int column) const {
    return cellText(row, column);
}

QString RegisterList::shownHeader(int column) {
    if (column < 0 || column >= int(kColumns.size())) return {};
    return QCoreApplication::translate(kHeaderContext, kColumns[std::size_t(column)].header);
}

QString RegisterList::shownRemark(const QString& remark) {
    return QCoreApplication::translate(kRemarkContext, remark.toUtf8().constData());
}

void RegisterList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        ++g_languageGeneration;
        for (int c = 0; c < columnCount(); ++c)
            if (QTableWidgetItem* header = horizontalHeaderItem(c)) header->setText(shownHeader(c));
        // The remark cells translate as they are read: tell the view and the accessibility tree.
        if (rowCount() > 0)
            emit model()->dataChanged(model()->index(0, kRemarkColumn),
                                      model()->index(rowCount() - 1, kRemarkColumn), {Qt::DisplayRole});
    }
    QTableWidget::changeEvent(event);
}

void RegisterList::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    {
        const ProgramChange guard(m_programChange);
        QTableWidget::focusInEvent(event);
        // Qt makes the first row current on a focus-in that is not a click; only a click or an arrow key
        // moves the focused row here.
        if (!hadCurrent && currentIndex().isValid()) selectionModel()->clearCurrentIndex();
    }
    emit gotFocus();
}

bool RegisterList::eventFilter(QObject* object, QEvent* event) {
    if (object == viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        !hasFocus())
        setFocus(Qt::MouseFocusReason);
    return QTableWidget::eventFilter(object, event);
}

void RegisterList::commitData(QWidget* editor) {
    // Raised before the text goes into the cell.
    raiseEditEnds(editor);
    QTableWidget::commitData(editor);
}

void RegisterList::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    raiseEditEnds(editor);
    // An edit never moves on to another row.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    QTableWidget::closeEditor(editor, hint);
}

void RegisterList::editorCreated(QWidget* editor, int row) {
    m_editor = editor;
    m_editRow = row;
    emit editBegins(row);
}

void RegisterList::raiseEditEnds(QWidget* editor) {
    if (!editor || editor != m_editor) return;
    m_editor = nullptr;
    emit editEnds(m_editRow);
}

bool RegisterList::leaveByTab(Qt::Key key) {
    QWidget* next = nextControl(key);
    if (!next) return false;
    // The editor's focus-out closes it through the delegate, taking the text as any loss of focus does.
    next->setFocus(key == Qt::Key_Backtab ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

QWidget* RegisterList::nextControl(Qt::Key key) const {
    const QWidget* start = this;
    QWidget* candidate = const_cast<RegisterList*>(this);
    for (;;) {
        candidate =
            key == Qt::Key_Backtab ? candidate->previousInFocusChain() : candidate->nextInFocusChain();
        if (!candidate || candidate == start) return nullptr;
        if (isAncestorOf(candidate) || candidate->window() != window()) continue;
        if ((candidate->focusPolicy() & Qt::TabFocus) && candidate->isVisible() && candidate->isEnabled() &&
            !candidate->focusProxy())
            return candidate;
    }
}

void RegisterList::forgetFocusedRow() {
    selectionModel()->clearSelection();
    selectionModel()->clearCurrentIndex();
}

} // namespace kvnt::window
