#include "tests/window/sample_rows.h"
#include "window/main_window.h"
#include "window/register_list.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace kvnt::window {
namespace {

// Not a check of pixels: a picture of the window for a person to look at.
TEST(Screenshot, WritesTheWindowWithTwelveRows) {
    MainWindow window;
    testing::fillSampleRows(*window.widgets().registerList);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.grab().toImage();
    ASSERT_EQ(image.size(), QSize(689, 313));
    EXPECT_TRUE(image.save(QStringLiteral(KVNT_SCREENSHOT_PATH))) << KVNT_SCREENSHOT_PATH;
}

} // namespace
} // namespace kvnt::window
