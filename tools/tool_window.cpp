#include "tools/tool_window.h"

#include <QByteArray>
#include <QHideEvent>

#include "control/io/settings_store.h"

namespace kvnt::tools {

ToolWindow::ToolWindow(const std::string& name, io::SettingsStore& store, QWidget* owner)
    : QWidget(owner, Qt::Window), m_name(name), m_store(store) {}

ToolWindow::~ToolWindow() {
    // Closing the program with the tool open hides nothing first.
    if (isVisible()) saveGeometryNow();
}

void ToolWindow::openTool() {
    if (!m_restored) {
        m_restored = true;
        // The store holds text only: the geometry goes in as base64.
        if (const auto saved = m_store.text(geometryKey()))
            restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
    }
    show();
    raise();
    activateWindow();
}

void ToolWindow::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) saveGeometryNow();
    QWidget::hideEvent(event);
}

void ToolWindow::saveGeometryNow() {
    m_store.setText(geometryKey(), saveGeometry().toBase64().toStdString());
}

} // namespace kvnt::tools
