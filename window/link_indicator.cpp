#include "window/link_indicator.h"

#include <QPainter>

namespace kvnt::window {

namespace {

QColor fromColourRef(std::uint32_t colourRef) {
    return QColor(int(colourRef & 0xFFu), int((colourRef >> 8) & 0xFFu), int((colourRef >> 16) & 0xFFu));
}

} // namespace

LinkIndicator::LinkIndicator(QWidget* parent) : QWidget(parent) {}

void LinkIndicator::setFillColour(std::uint32_t colourRef) {
    m_fillColour = colourRef;
    update();
}

void LinkIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.0, Qt::SolidLine));
    painter.setBrush(fromColourRef(m_fillColour));
    // Half a pixel in, so the 1-pixel outline lies on the box's outermost pixels rather than across them.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace kvnt::window
