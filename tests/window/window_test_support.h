#pragma once

#include "window/main_window.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace kvnt::window::testing {

template <typename T = QWidget> T* control(const QWidget& window, const char* name) {
    return window.findChild<T*>(QString::fromUtf8(name));
}

// Shown and active, so clicks and keys reach it as a user's would (with no window manager a new window
// is not active until something activates it).
inline void showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

inline QString focusName() {
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

} // namespace kvnt::window::testing
