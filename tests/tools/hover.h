#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QWidget>

namespace kvnt::tools::testing {

// What the user sees on hovering a widget: some tips are written only when they are asked for.
inline QString hoverTip(QWidget& widget) {
    QHelpEvent hover(QEvent::ToolTip, QPoint(1, 1), widget.mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(&widget, &hover);
    return widget.toolTip();
}

} // namespace kvnt::tools::testing
