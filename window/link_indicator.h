#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>

namespace kvnt::window {

// Windows colour values, 0x00BBGGRR.
namespace colour {
inline constexpr std::uint32_t kBlack = 0;
inline constexpr std::uint32_t kGreen = 0x00FF00;
inline constexpr std::uint32_t kRed = 0x0000FF;
inline constexpr std::uint32_t kGrey = 0x808080;
} // namespace colour

// A circle filling its box, 1-pixel black outline, filled with its fill colour (black at start).
class LinkIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LinkIndicator(QWidget* parent = nullptr);
    std::uint32_t fillColour() const { return m_fillColour; }
    void setFillColour(std::uint32_t colourRef);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lamp in one colour as drawn last at this size, scale and background.
    struct Drawn {
        std::uint32_t fill = 0;
        QImage image;
        QImage converted; // the image in the window's pixel format, made when first asked
        const QImage& inFormat(QImage::Format format);
    };
    Drawn& drawnLamp();
    // False when it cannot, and a repaint must do.
    bool copyStraightToWindow();
    bool unobscured() const;

    std::uint32_t m_fillColour = colour::kBlack;
    // Every colour it takes, drawn once: a repaint is then a copy, twice a reply.
    std::array<Drawn, 4> m_drawn;
    QSize m_drawnSize;
    qreal m_drawnScale = 0;
    QColor m_drawnBackground;
};

} // namespace kvnt::window
