#include "tools/tools_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

#include "window/main_window.h"
#include "window/register_list.h"

namespace kvnt::tools {

ToolsMenu::ToolsMenu(window::MainWindow& window) : QObject(&window), m_window(window) {
    window::RegisterList* list = window.widgets().registerList;
    m_list = list;
    m_listViewport = list->viewport();

    // A window of its own (a popup), so the main window's controls stay exactly the designed ones.
    m_menu = new QMenu(&window);
    m_menu->setObjectName(QStringLiteral("toolsMenu"));
    const auto addEntry = [this](const QString& text, const QKeySequence& shortcut) {
        QAction* action = m_menu->addAction(text);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        // On the main window too, so the shortcut works while the menu is closed.
        m_window.addAction(action);
        return action;
    };
    m_monitor = addEntry(QString(), QKeySequence(Qt::CTRL | Qt::Key_M));
    m_record = addEntry(QString(), QKeySequence(Qt::CTRL | Qt::Key_R));
    m_record->setCheckable(true);
    m_trend = addEntry(QString(), QKeySequence(Qt::CTRL | Qt::Key_T));
    m_trend->setEnabled(false);

    m_languageMenu = m_menu->addMenu(QString());
    m_languageMenu->setObjectName(QStringLiteral("languageMenu"));
    m_languages = new QActionGroup(this);
    m_languages->setExclusive(true);
    m_followSystem = m_languageMenu->addAction(QString());
    m_chinese = m_languageMenu->addAction(QStringLiteral("中文"));
    m_english = m_languageMenu->addAction(QStringLiteral("English"));
    for (QAction* action : {m_followSystem, m_chinese, m_english}) {
        action->setCheckable(true);
        m_languages->addAction(action);
    }
    m_followSystem->setChecked(true);
    m_languageMenu->setEnabled(false);

    connect(m_monitor, &QAction::triggered, this, &ToolsMenu::monitorRequested);
    connect(m_record, &QAction::triggered, this, &ToolsMenu::recordToggled);
    connect(m_trend, &QAction::triggered, this, [this] {
        if (m_openTrend) m_openTrend();
    });
    connect(m_languages, &QActionGroup::triggered, this, [this](QAction* action) {
        if (!m_chooseLanguage) return;
        m_chooseLanguage(action == m_chinese   ? LanguageChoice::Chinese
                         : action == m_english ? LanguageChoice::English
                                               : LanguageChoice::System);
    });

    retranslate();
    m_listViewport->installEventFilter(this);
    m_list->installEventFilter(this);
    m_window.installEventFilter(this);
}

QAction& ToolsMenu::addTool(const char* sourceText, const QKeySequence& shortcut) {
    QAction& action = addTool(tr(sourceText), shortcut);
    m_addedTools.emplace_back(&action, sourceText);
    return action;
}

QAction& ToolsMenu::addTool(const QString& text, const QKeySequence& shortcut) {
    auto* action = new QAction(text, m_menu);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        m_window.addAction(action);
    }
    m_menu->insertAction(m_languageMenu->menuAction(), action);
    return *action;
}

ToolsMenu::~ToolsMenu() {
    // The list and its viewport may already be gone when the window tears down its children.
    if (m_menu) m_menu->hide();
}

QAction& ToolsMenu::languageAction(LanguageChoice language) {
    switch (language) {
    case LanguageChoice::Chinese:
        return *m_chinese;
    case LanguageChoice::English:
        return *m_english;
    case LanguageChoice::System:
        break;
    }
    return *m_followSystem;
}

void ToolsMenu::setTrendHandler(std::function<void()> open) {
    m_openTrend = std::move(open);
    m_trend->setEnabled(bool(m_openTrend));
}

void ToolsMenu::setLanguageHandler(std::function<void(LanguageChoice)> choose) {
    m_chooseLanguage = std::move(choose);
    m_languageMenu->setEnabled(bool(m_chooseLanguage));
}

void ToolsMenu::showLanguage(LanguageChoice language) {
    languageAction(language).setChecked(true);
}

void ToolsMenu::popup(const QPoint& globalPos) {
    m_menu->popup(globalPos);
}

// The language names stay as they are: each is written in its own language.
void ToolsMenu::retranslate() {
    m_monitor->setText(tr("链路监视"));
    m_record->setText(tr("记录 CSV…"));
    m_trend->setText(tr("趋势图"));
    m_languageMenu->setTitle(tr("语言 (Language)"));
    m_followSystem->setText(tr("跟随系统"));
    for (const auto& [action, sourceText] : m_addedTools) action->setText(tr(sourceText));
    m_list->setToolTip(tr("右键单击打开工具：链路监视、记录 CSV、趋势图、语言"));
}

QPoint ToolsMenu::keyboardMenuPlace(QWidget* widget) const {
    return widget->mapToGlobal(widget->rect().center());
}

bool ToolsMenu::eventFilter(QObject* watched, QEvent* event) {
    const bool onList = watched == m_listViewport || watched == m_list;
    if (!onList && watched != &m_window) return false;
    // The window's own texts change with it; the menu's follow here.
    if (watched == &m_window && event->type() == QEvent::LanguageChange) retranslate();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton) return false;
        // Taken before the list sees it: the list would select and focus the row under the pointer.
        if (event->type() == QEvent::MouseButtonPress) popup(mouse->globalPosition().toPoint());
        return true;
    }
    case QEvent::ContextMenu: {
        auto* request = static_cast<QContextMenuEvent*>(event);
        if (request->reason() != QContextMenuEvent::Mouse)
            popup(keyboardMenuPlace(onList ? m_list : static_cast<QWidget*>(&m_window)));
        else if (watched == m_list)
            popup(request->globalPos()); // from the header, whose press opened nothing
        // On the rows and the background the press before it opened the menu already.
        return true;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // The menu's opening and closing hand the list a focus-out and a focus-in of their own; the list
        // had the focus throughout, and its "gets the focus" event must not be raised for them.
        return watched == m_list && static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
    case QEvent::ToolTip:
        // The rows carry no tool tips of their own; the list's says what a right click does.
        if (watched != m_listViewport) return false;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), m_list->toolTip(), m_list);
        return true;
    default:
        return false;
    }
}

} // namespace kvnt::tools
