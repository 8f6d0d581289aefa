#pragma once

#include <QWidget>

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
    std::uint32_t m_fillColour = colour::kBlack;
};

} // namespace kvnt::window
