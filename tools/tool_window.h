#pragma once

#include <QObject>
#include <QWidget>

#include <string>

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::tools {

// Keeps a tool window's place and size (store key "Tools/<name>/geometry"): saved when it is hidden or
// the program ends, and put back each time it is shown, in this run and the next, moved onto a screen
// if the saved place lies off every screen. Esc and Ctrl+W close the window. Owned by the window; the
// store must outlive it.
class WindowPlace : public QObject {
    Q_OBJECT
public:
    WindowPlace(QWidget& window, const std::string& name, io::SettingsStore& store);
    ~WindowPlace() override;

    std::string key() const { return "Tools/" + m_name + "/geometry"; }
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore();

    QWidget& m_window;
    std::string m_name;
    io::SettingsStore& m_store;
};

// A tool's own window beside the main window: not modal, owned by it, with a WindowPlace.
class ToolWindow : public QWidget {
    Q_OBJECT
public:
    ToolWindow(const std::string& name, io::SettingsStore& store, QWidget* owner);

    std::string geometryKey() const { return m_place->key(); }

public slots:
    // Shows it at its saved place, raised and active.
    void openTool();

private:
    WindowPlace* m_place;
};

} // namespace kvnt::tools
