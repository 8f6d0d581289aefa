#include "window/link_indicator.h"

#include <QPainter>

namespace kvnt::window {

namespace {

QColor fromColourRef(std::uint32_t colourRef) {
    return QColor(int(colourRef & 0xFFu), int((colourRef >> 8) & 0xFFu), int((colourRef >> 16) & 0xFFu));
}

} // namespace

LinkIndicator::LinkIndicator(QWidget* parent) : QWidget(parent) {
    // It paints its own background, the window's plain colour: a colour change then repaints this
    // small square only, not the window behind it as well.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LinkIndicator::setFillColour(std::uint32_t colourRef) {
    // Every received byte sets green again; only a change needs painting.
    if (colourRef == m_fillColour) return;
    m_fillColour = colourRef;
    // Drawn at once: the lamp shows the moment the line changes, and a posted repaint would cost the
    // event loop another turn twice a reply.
    repaint();
}

void LinkIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // Aliased, so the outline stays one solid black pixel wide.
    painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
    painter.setBrush(fromColourRef(m_fillColour));
    painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

} // namespace kvnt::window
