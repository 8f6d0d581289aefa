#pragma once

#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QAction;
class QActionGroup;
class QWidget;

namespace kvnt::window {
class MainWindow;
}

namespace kvnt::tools {

enum class Language { FollowSystem, Chinese, English };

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
    QAction& languageAction(Language language);

    // The trend window and the language setting live elsewhere; their entries stay disabled until
    // hooked up here.
    void setTrendHandler(std::function<void()> open);
    void setLanguageHandler(std::function<void(Language)> choose);
    // Checks the entry of the language in use, without calling the handler.
    void showLanguage(Language language);

    // Opens the menu at `globalPos`; it closes by itself on a choice or a click elsewhere.
    void popup(const QPoint& globalPos);

signals:
    void monitorRequested();
    void recordToggled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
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
    std::function<void()> m_openTrend;
    std::function<void(Language)> m_chooseLanguage;
};

} // namespace kvnt::tools
