#pragma once

#include <QWidget>

#include <string>

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::tools {

// A tool's own window beside the main window: not modal, owned by it, and back at its last place and
// size when opened again, also in the next run (store key "Tools/<name>/geometry").
class ToolWindow : public QWidget {
    Q_OBJECT
public:
    ToolWindow(const std::string& name, io::SettingsStore& store, QWidget* owner);
    ~ToolWindow() override;

    std::string geometryKey() const { return "Tools/" + m_name + "/geometry"; }

public slots:
    // Shows it at its saved place the first time, raised and active.
    void openTool();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void saveGeometryNow();

    std::string m_name;
    io::SettingsStore& m_store;
    bool m_restored = false;
};

} // namespace kvnt::tools
