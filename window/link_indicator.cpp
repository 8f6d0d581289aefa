#include "window/link_indicator.h"

#include <QBackingStore>
#include <QPainter>
#include <QWindow>

#include <cstring>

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
    if (!copyStraightToWindow()) repaint();
}

bool LinkIndicator::copyStraightToWindow() {
    // The lamp is opaque and nothing lies over it, so its new pixels can go into the window's backing
    // store and out to the screen as they are: a widget repaint of these few pixels cost a hundred
    // microseconds, most of it in passing the paint through the widget tree.
    QWidget* top = window();
    QBackingStore* store = top->backingStore();
    QWindow* handle = top->windowHandle();
    if (!store || !handle || !handle->isExposed() || !isVisible() || !updatesEnabled() ||
        devicePixelRatioF() != 1.0 || !children().isEmpty())
        return false;
    auto* image = dynamic_cast<QImage*>(store->paintDevice());
    const QRect target(mapTo(top, QPoint()), size());
    if (!image || image->devicePixelRatio() != 1.0 || image->depth() != 32 ||
        !image->rect().contains(target) || !unobscured())
        return false;
    const QImage& lamp = drawnLamp().inFormat(image->format());
    store->beginPaint(target);
    const qsizetype rowBytes = qsizetype(lamp.width()) * 4;
    for (int y = 0; y < lamp.height(); ++y)
        std::memcpy(image->scanLine(target.y() + y) + qsizetype(target.x()) * 4, lamp.constScanLine(y),
                    std::size_t(rowBytes));
    store->endPaint();
    store->flush(target, handle);
    return true;
}

bool LinkIndicator::unobscured() const {
    // Inside each parent, and under no widget stacked above it there. Asked of the siblings directly:
    // the region arithmetic of visibleRegion() cost a quarter of the copy.
    const QWidget* widget = this;
    while (!widget->isWindow()) {
        const QWidget* parent = widget->parentWidget();
        if (!parent) return false;
        const QRect area = widget->geometry();
        if (!parent->rect().contains(area)) return false;
        bool above = false;
        for (const QObject* child : parent->children()) {
            if (child == widget) {
                above = true;
                continue;
            }
            const auto* sibling = qobject_cast<const QWidget*>(child);
            if (above && sibling && !sibling->isWindow() && sibling->isVisible() &&
                sibling->geometry().intersects(area))
                return false;
        }
        widget = parent;
    }
    return true;
}

const QImage& LinkIndicator::Drawn::inFormat(QImage::Format format) {
    if (image.format() == format) return image;
    if (converted.format() != format) converted = image.convertToFormat(format);
    return converted;
}

LinkIndicator::Drawn& LinkIndicator::drawnLamp() {
    const QColor background = palette().color(QPalette::Window);
    const qreal scale = devicePixelRatioF();
    if (m_drawnSize != size() || m_drawnScale != scale || m_drawnBackground != background) {
        for (Drawn& d : m_drawn) d = Drawn{};
        m_drawnSize = size();
        m_drawnScale = scale;
        m_drawnBackground = background;
    }
    Drawn* slot = &m_drawn.back();
    for (Drawn& d : m_drawn) {
        if (!d.image.isNull() && d.fill == m_fillColour) return d;
        if (d.image.isNull()) {
            slot = &d;
            break;
        }
    }
    slot->fill = m_fillColour;
    slot->converted = QImage();
    slot->image = QImage(size() * scale, QImage::Format_ARGB32_Premultiplied);
    slot->image.setDevicePixelRatio(scale);
    QPainter painter(&slot->image);
    painter.fillRect(rect(), background);
    // Aliased, so the outline stays one solid black pixel wide.
    painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
    painter.setBrush(fromColourRef(m_fillColour));
    painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
    return *slot;
}

void LinkIndicator::paintEvent(QPaintEvent*) {
    const QImage& lamp = drawnLamp().image;
    QPainter painter(this);
    painter.drawImage(0, 0, lamp);
}

} // namespace kvnt::window
