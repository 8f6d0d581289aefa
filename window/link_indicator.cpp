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

const QImage& LinkIndicator::drawnLamp() {
    const QColor background = palette().color(QPalette::Window);
    const qreal scale = devicePixelRatioF();
    if (m_drawnSize != size() || m_drawnScale != scale || m_drawnBackground != background) {
        for (Drawn& d : m_drawn) d.image = QImage();
        m_drawnSize = size();
        m_drawnScale = scale;
        m_drawnBackground = background;
    }
    Drawn* slot = &m_drawn.back();
    for (Drawn& d : m_drawn) {
        if (!d.image.isNull() && d.fill == m_fillColour) return d.image;
        if (d.image.isNull()) {
            slot = &d;
            break;
        }
    }
    slot->fill = m_fillColour;
    slot->image = QImage(size() * scale, QImage::Format_ARGB32_Premultiplied);
    slot->image.setDevicePixelRatio(scale);
    QPainter painter(&slot->image);
    painter.fillRect(rect(), background);
    // Aliased, so the outline stays one solid black pixel wide.
    painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
    painter.setBrush(fromColourRef(m_fillColour));
    painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
    return slot->image;
}

void LinkIndicator::paintEvent(QPaintEvent*) {
    const QImage& lamp = drawnLamp();
    QPainter painter(this);
    painter.drawImage(0, 0, lamp);
}

} // namespace kvnt::window
