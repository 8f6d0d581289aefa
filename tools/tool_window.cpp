#include "tools/tool_window.h"

#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>

#include "control/io/settings_store.h"

namespace kvnt::tools {

WindowPlace::WindowPlace(QWidget& window, const std::string& name, io::SettingsStore& store)
    : QObject(&window), m_window(window), m_name(name), m_store(store) {
    window.installEventFilter(this);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, &window);
        // Only while this window is active: the main window and the other tools keep their keys.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}

WindowPlace::~WindowPlace() {
    // Closing the program with the tool open hides nothing first.
    if (m_window.isVisible()) save();
}

void WindowPlace::save() {
    // The store holds text only: the geometry goes in as base64.
    m_store.setText(key(), m_window.saveGeometry().toBase64().toStdString());
}

void WindowPlace::restore() {
    const auto saved = m_store.text(key());
    if (!saved || !m_window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved))))
        return;
    // A screen unplugged since: the window comes back where it can be seen and moved.
    const QRect frame = m_window.frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(frame)) return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect placed = frame;
        placed.moveCenter(screen->availableGeometry().center());
        m_window.move(placed.topLeft());
    }
}

bool WindowPlace::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && !event->spontaneous()) {
        // Before the window maps: a window manager given no place picks one of its own.
        if (event->type() == QEvent::Show) restore();
        if (event->type() == QEvent::Hide) save();
    }
    return QObject::eventFilter(watched, event);
}

ToolWindow::ToolWindow(const std::string& name, io::SettingsStore& store, QWidget* owner)
    : QWidget(owner, Qt::Window), m_place(new WindowPlace(*this, name, store)) {}

void ToolWindow::openTool() {
    show();
    raise();
    activateWindow();
}

} // namespace kvnt::tools
