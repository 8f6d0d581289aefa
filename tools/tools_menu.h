#pragma once

#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

#include "tools/language.h"

class QAction;
class QActionGroup;
class QWidget;

namespace kvnt::window {
class MainWindow;
}

namespace kvnt::tools {

// The tools' menu: opened by a right click (or the menu key) on the register list or on the window's
// background, with each entry's shortcut working anywhere in the main window. The designed controls
// keep their look and behaviour: a right click on the list changes neither its selection nor its
// current row, starts no edit and gives it no focus.
class ToolsMenu : public QObject {
    Q_OBJECT
public:
    explicit ToolsMenu(window::MainWindow& window);
    ~ToolsMenu() override;

    QMenu& menu() { return *m_menu; }
    QAction& monitorAction() { return *m_monitor; } // 链路监视, Ctrl+M
    QAction& recordAction() { return *m_record; }   // 记录 CSV…, Ctrl+R, checked while recording
    QAction& trendAction() { return *m_trend; }     // 趋势图, Ctrl+T
    QMenu& languageMenu() { return *m_languageMenu; }
    QAction& languageAction(LanguageChoice language);

    // The trend window and the language setting live elsewhere; their entries stay disabled until
    // hooked up here.
    void setTrendHandler(std::function<void()> open);
    void setLanguageHandler(std::function<void(LanguageChoice)> choose);
    // Checks the entry of the language in use, without calling the handler.
    void showLanguage(LanguageChoice language);

    // Another tool's entry, before the language submenu; its shortcut works anywhere in the main window.
    // `sourceText` is marked with QT_TRANSLATE_NOOP("kvnt::tools::ToolsMenu", …) and shown translated,
    // also after a language change; a QString is shown as it is.
    QAction& addTool(const char* sourceText, const QKeySequence& shortcut = {});
    QAction& addTool(const QString& text, const QKeySequence& shortcut = {});

    // Opens the menu at `globalPos`; it closes by itself on a choice or a click elsewhere.
    void popup(const QPoint& globalPos);

signals:
    void monitorRequested();
    void recordToggled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    QPoint keyboardMenuPlace(QWidget* widget) const;

    window::MainWindow& m_window;
    QWidget* m_list = nullptr;
    QWidget* m_listViewport = nullptr;
    QPointer<QMenu> m_menu;
    QAction* m_monitor = nullptr;
    QAction* m_record = nullptr;
    QAction* m_trend = nullptr;
    QMenu* m_languageMenu = nullptr;
    QActionGroup* m_languages = nullptr;
    QAction* m_followSystem = nullptr;
    QAction* m_chinese = nullptr;
    QAction* m_english = nullptr;
    std::vector<std::pair<QAction*, const char*>> m_addedTools; // with their source texts
    std::function<void()> m_openTrend;
    std::function<void(LanguageChoice)> m_chooseLanguage;
};

} // namespace kvnt::tools
