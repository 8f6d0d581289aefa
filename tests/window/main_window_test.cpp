/*
 * Checks the main window against its design, then drives it with synthetic keys and mouse clicks.
 * The kControls table is the reference for kind, place, text, items, selection and visibility; two
 * tests walk it, one to compare what the window holds and one to show that it holds nothing more.
 * The remaining tests cover what the table leaves out: the accessor struct, window flags and icon,
 * centring, lamp pixels, drop-down behaviour, Tab order and overlapping controls. Each test builds
 * its own window, so no state passes between them, and those that depend on visibility, focus or
 * painted pixels show it first.
 */
#include "tests/window/window_test_support.h"
#include "window/link_indicator.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window/register_list.h"

#include <QBackingStore>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>

namespace kvnt::window {
namespace {

using testing::control;
using testing::focusName;
using testing::showActive;

// Both ends are included: numbers(0, 50) yields 51 entries with "50" at position 50, while
// numbers(1, 20) puts "6" at position 5. If first is greater than last, the result is empty.
QStringList numbers(int first, int last) {
    QStringList items;
    for (int n = first; n <= last; ++n) items << QString::number(n);
    return items;
}

// Tries one widget class after another, because Qt has no common text accessor. The button branch
// serves push buttons and check boxes alike. A widget of none of these classes gives a null
// string, which compares equal to the empty text in its table row.
QString textOf(const QWidget& widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    if (auto* box = qobject_cast<const QLineEdit*>(&widget)) return box->text();
    if (auto* box = qobject_cast<const QPlainTextEdit*>(&widget)) return box->toPlainText();
    if (auto* list = qobject_cast<const QComboBox*>(&widget)) return list->currentText();
    if (auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
    return {};
}

// A widget that is no drop-down list gives an empty list, the same as the {} in its table row, so
// the caller can compare without asking for the kind first.
QStringList itemsOf(const QWidget& widget) {
    QStringList items;
    if (auto* list = qobject_cast<const QComboBox*>(&widget))
        for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// The selected position of a drop-down list, the checked state of a check box, -1 for the others.
int selectionOf(const QWidget& widget) {
    // A drop-down list with nothing selected reports -1 as well, so the class name check is what
    // tells the two cases apart.
    if (auto* list = qobject_cast<const QComboBox*>(&widget)) return list->currentIndex();
    if (auto* box = qobject_cast<const QCheckBox*>(&widget)) return box->isChecked() ? 1 : 0;
    return -1;
}

// The short catalogue texts as the register catalogue stores them.
constexpr const char* kDecimals =
    "0//0//0//2//2//1//2//1//0//1//1//2//1//1//1//1//1//1//1//1//0//0//2//0//1//2//2//0//0//0//1//1//1//0//0";
// Slashes that follow one another enclose empty fields: the six at the start are three empty units
// before the first V. Split at "//", the text has 35 fields, as many as the decimals and the
// limits, so a unit dropped here would shift those after it against the other two texts.
constexpr const char* kUnits =
    "//////V//A//℃//W//Ah//Wh//Ah//V//%//V//V//A//A//℃//℃//℃//℃//秒//秒//A////A//A//mV////////V//V//V////次";
// The literal is joined from three pieces. The first two end in "//", so no separator is lost at
// the joins and the count stays at 35.
constexpr const char* kMaxLimits =
    "50//255//65535//65535//65535//1250//1250//65535//65535//10000//1000//10000//"
    "10000//10000//10000//10000//1250//1250//1250//1250//65535//65535//255//65535//"
    "10000//200//10000//5//65535//65535//65535//10000//10000//65535//65535";

// Compared with isVisible() once the window is shown; No therefore means hidden inside a visible
// window.
enum class Shown { Yes, No };

// One row of the design. The place is in the parent's coordinates, as geometry() reports it. The
// kind must equal the exact class name with its namespace, so a subclass with its own Q_OBJECT
// would not match. The selection follows selectionOf(), with -1 for widgets that have none.
struct ExpectedControl {
    const char* name;
    const char* kind; // class name
    QRect place;
    const char* text; // nullptr: the remarks text, checked on its own
    QStringList items;
    int selection;
    Shown shown;
};

// Some rectangles overlap on purpose of the layout: the interval box spans x 471 to 494 inside the
// check box's 425 to 584, and the device selector starts at 143 while its label runs to 149. The
// mouse tests at the end depend on both overlaps. The five hidden text boxes have places inside
// the register list's rectangle.
const ExpectedControl kControls[] = {
    {names::kModeButton, "QPushButton", {320, 7, 96, 31}, "仪表模式切换", {}, -1, Shown::Yes},
    {names::kMaxLimitsBox, "QLineEdit", {335, 97, 272, 20}, kMaxLimits, {}, -1, Shown::No},
    {names::kUnitsBox, "QLineEdit", {335, 167, 272, 20}, kUnits, {}, -1, Shown::No},
    {names::kDecimalsBox, "QLineEdit", {335, 135, 272, 20}, kDecimals, {}, -1, Shown::No},
    {names::kRemarksBox, "QPlainTextEdit", {335, 208, 272, 96}, nullptr, {}, -1, Shown::No},
    {names::kReadButton, "QPushButton", {589, 7, 96, 31}, "手动读取数据", {}, -1, Shown::Yes},
    {names::kRxBufferBox, "QLineEdit", {335, 67, 271, 21}, "", {}, -1, Shown::No},
    {names::kIntervalBox, "QLineEdit", {471, 14, 24, 20}, "3", {}, -1, Shown::Yes},
    {names::kAutoReadBox, "QCheckBox", {425, 13, 160, 24}, "每隔     秒自动刷新数据", {}, 0, Shown::Yes},
    {names::kBaudRate,
     "QComboBox",
     {80, 12, 64, 20},
     "9600",
     {"2400", "4800", "9600", "14400", "19200", "38400", "115200"},
     2,
     Shown::No},
    {names::kRegisterList, "kvnt::window::RegisterList", {1, 43, 687, 269}, "", {}, -1, Shown::Yes},
    {names::kDeviceId, "QComboBox", {143, 13, 50, 20}, "0", numbers(0, 50), 0, Shown::Yes},
    {names::kDeviceIdLabel, "QLabel", {102, 10, 48, 24}, "设备ID:", {}, -1, Shown::Yes},
    {names::kLinkIndicator, "kvnt::window::LinkIndicator", {205, 12, 20, 20}, "", {}, -1, Shown::Yes},
    {names::kComLabel, "QLabel", {3, 8, 40, 24}, "COM:", {}, -1, Shown::Yes},
    {names::kPortSelector, "QComboBox", {44, 12, 50, 20}, "6", numbers(1, 20), 5, Shown::Yes},
    {names::kConnectButton, "QPushButton", {233, 7, 80, 31}, "联机", {}, -1, Shown::Yes},
};

// The window has to be visible first, because a child's isVisible() stays false as long as its
// parent is hidden. The trace names the table row in a failure message. A missing control ends the
// whole test, since the lines after it dereference the pointer.
TEST(MainWindowDesign, EveryControlHasItsKindPlaceTextItemsSelectionAndVisibility) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const ExpectedControl& expected : kControls) {
        SCOPED_TRACE(expected.name);
        const QWidget* widget = control(window, expected.name);
        ASSERT_NE(widget, nullptr);
        // geometry() is relative to the parent, so the table's places are window coordinates only
        // for direct children.
        EXPECT_EQ(widget->parentWidget(), &window);
        EXPECT_STREQ(widget->metaObject()->className(), expected.kind);
        EXPECT_EQ(widget->geometry(), expected.place);
        // The remarks row has no text here; RemarksBoxCarriesTheThirtyFiveRemarks checks that one.
        if (expected.text) {
            EXPECT_EQ(textOf(*widget), QString::fromUtf8(expected.text));
        }
        EXPECT_EQ(itemsOf(*widget), expected.items);
        EXPECT_EQ(selectionOf(*widget), expected.selection);
        EXPECT_EQ(widget->isVisible(), expected.shown == Shown::Yes);
    }
}

// Compares names in both directions, so a missing, extra, unnamed or doubly made control fails.
// Looking at direct children leaves out the inner widgets that Qt builds itself, such as viewports
// and scroll bars. Both lists are sorted because the order of children need not be that of the
// table.
TEST(MainWindowDesign, HoldsNoOtherControls) {
    MainWindow window;
    QStringList expected;
    for (const ExpectedControl& c : kControls) expected << QString::fromUtf8(c.name);
    QStringList made;
    for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        made << child->objectName();
    expected.sort();
    made.sort();
    EXPECT_EQ(made, expected);
}

// Checks both ends and the number of separators instead of the full text. 34 separators make 35
// remarks, which fits the addresses 0000H to 0022H, as 22 hexadecimal is 34. The text must also
// stay a single line, joined by "//" alone.
TEST(MainWindowDesign, RemarksBoxCarriesTheThirtyFiveRemarks) {
    MainWindow window;
    const QString remarks = window.widgets().remarksBox->toPlainText();
    EXPECT_TRUE(
        remarks.startsWith(QString::fromUtf8("地址:0000H 本设备地址ID号//地址:0001H 当前设置界面步骤//")));
    EXPECT_TRUE(remarks.endsWith(
        QString::fromUtf8("//地址:0022H 充放电循环次数 充电电流超过-1.000A且持续30秒才算1次有效充电")));
    EXPECT_EQ(remarks.count(QStringLiteral("//")), 34);
    EXPECT_FALSE(remarks.contains(QLatin1Char('\n')));
}

// Compares addresses, so two fields of the same type that were swapped are caught, which a check
// of type or presence would miss.
TEST(MainWindowDesign, WidgetsHandsOutTheNamedControls) {
    MainWindow window;
    const MainWindowWidgets& w = window.widgets();
    const std::pair<const QWidget*, const char*> fields[] = {
        {w.modeButton, names::kModeButton},       {w.maxLimitsBox, names::kMaxLimitsBox},
        {w.unitsBox, names::kUnitsBox},           {w.decimalsBox, names::kDecimalsBox},
        {w.remarksBox, names::kRemarksBox},       {w.readButton, names::kReadButton},
        {w.rxBufferBox, names::kRxBufferBox},     {w.intervalBox, names::kIntervalBox},
        {w.autoReadBox, names::kAutoReadBox},     {w.baudRate, names::kBaudRate},
        {w.registerList, names::kRegisterList},   {w.deviceId, names::kDeviceId},
        {w.deviceIdLabel, names::kDeviceIdLabel}, {w.linkIndicator, names::kLinkIndicator},
        {w.comLabel, names::kComLabel},           {w.portSelector, names::kPortSelector},
        {w.connectButton, names::kConnectButton},
    };
    // The null check comes first because two null pointers would compare equal and hide a missing
    // control.
    for (const auto& [field, name] : fields) {
        SCOPED_TRACE(name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field, control(window, name));
    }
}

// Being no QDialog matters for the keys: a dialog closes on Escape and lets Enter press its
// default button, which EnterAndEscapeClickNothingAndCloseNothing rules out.
TEST(MainWindow, IsAFixedPlainWindowWithCaptionIconAndNoMaximizeButton) {
    MainWindow window;
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(qobject_cast<QDialog*>(&window), nullptr);
    EXPECT_EQ(window.windowTitle(),
              QString::fromUtf8("[Vorlund]KVNT_A1高精度仪表Modbus协议上位机控制程序v1.0.0"));
    // With minimum and maximum equal to the size, the user has no other size to drag the window
    // to.
    EXPECT_EQ(window.size(), QSize(689, 313));
    EXPECT_EQ(window.minimumSize(), QSize(689, 313));
    EXPECT_EQ(window.maximumSize(), QSize(689, 313));

    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    // QIcon may return a smaller pixmap than requested, so the size of the result is checked too.
    const QImage image = icon.pixmap(QSize(48, 48)).toImage();
    EXPECT_EQ(image.size(), QSize(48, 48));
    EXPECT_EQ(image.depth(), 32);
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0); // a shape, not a square
    EXPECT_EQ(qAlpha(image.pixel(24, 24)), 255);
}

// The frame is centred, not the client area, and its margins are known only once the window is on
// screen; hence the wait before centreOnScreen(). The halves are rounded by integer division: a
// 689 by 313 frame on a 1920 by 1080 screen would start at (615, 383).
TEST(MainWindow, CentresItsFrameOnThePrimaryScreen) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.centreOnScreen();
    // The full screen geometry counts here, with no allowance for a task bar or panel.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window.frameGeometry();
    EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
}

// Covers properties that have no column in the kControls table.
TEST(MainWindowControls, CarryTheirDesignedSettings) {
    MainWindow window;
    const MainWindowWidgets& w = window.widgets();

    const QFont com = w.comLabel->font();
    EXPECT_EQ(com.pixelSize(), 16);
    EXPECT_TRUE(com.bold());
    EXPECT_FALSE(w.deviceIdLabel->font().bold());
    for (const QLabel* label : {w.comLabel, w.deviceIdLabel}) {
        EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    EXPECT_EQ(w.intervalBox->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.remarksBox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w.remarksBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    for (const QComboBox* list : {w.portSelector, w.deviceId, w.baudRate}) EXPECT_FALSE(list->isEditable());
    for (const QPushButton* button : {w.modeButton, w.readButton, w.connectButton}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    // No colour has been set at this point, so this is the lamp's starting colour.
    EXPECT_EQ(w.linkIndicator->fillColour(), colour::kBlack);
}

// The window is not shown here, so isVisible() would be false for every control. isHidden() still
// tells them apart, being true for a child only if it was hidden itself.
TEST(MainWindowControls, HiddenControlsCannotTakeTheFocus) {
    MainWindow window;
    const MainWindowWidgets& w = window.widgets();
    for (const QWidget* hidden : std::initializer_list<const QWidget*>{
             w.maxLimitsBox, w.unitsBox, w.decimalsBox, w.remarksBox, w.rxBufferBox, w.baudRate}) {
        SCOPED_TRACE(hidden->objectName().toStdString());
        EXPECT_EQ(hidden->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(hidden->isHidden());
    }
}

TEST(MainWindowControls, EditBoxesLimitNoLength) {
    MainWindow window;
    // A receive buffer of a few long replies is far past QLineEdit's default of 32767 characters.
    const QString longText(100000, QLatin1Char('7'));
    // The limit is tested twice, as a setting and by storing a text, because QLineEdit cuts a text
    // that is too long without reporting it.
    for (QLineEdit* box :
         {window.widgets().rxBufferBox, window.widgets().intervalBox, window.widgets().unitsBox}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_EQ(box->maxLength(), INT_MAX);
        box->setText(longText);
        EXPECT_EQ(box->text().size(), longText.size());
    }
}

// Samples single pixels of the 20 by 20 lamp: its centre for the fill, its corner for the
// background and the middle of the top and left edges for the outline. The background is taken
// beforehand from the same corner, which lies outside the circle.
TEST(MainWindowControls, LinkIndicatorDrawsAnOutlinedCircleInItsFillColour) {
    MainWindow window;
    LinkIndicator& indicator = *window.widgets().linkIndicator;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QColor background = window.grab().toImage().pixelColor(indicator.geometry().topLeft());
    // Black is also the starting colour, so it comes last: after blue it shows only if the setter
    // really changed it.
    const struct {
        std::uint32_t colourRef;
        QColor shown;
    } cases[] = {
        {colour::kGreen, QColor(0, 255, 0)},
        {colour::kRed, QColor(255, 0, 0)},
        {colour::kGrey, QColor(128, 128, 128)},
        {0x00FF0000, QColor(0, 0, 255)}, // blue sits in the high byte of a Windows colour value
        {colour::kBlack, QColor(0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.name().toStdString());
        indicator.setFillColour(c.colourRef);
        EXPECT_EQ(indicator.fillColour(), c.colourRef);
        const QImage image = window.grab(indicator.geometry()).toImage();
        EXPECT_EQ(image.pixelColor(10, 10), c.shown);
        EXPECT_EQ(image.pixelColor(0, 0), background);         // outside the circle
        EXPECT_EQ(image.pixelColor(10, 0), QColor(Qt::black)); // the outline, top and left
        EXPECT_EQ(image.pixelColor(0, 10), QColor(Qt::black));
        // The window shows what the lamp draws, in its place.
        const auto* shown = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
        // grab() renders the widgets anew and so cannot prove that the window's own buffer is up
        // to date; this image is that buffer. A null pointer means that the platform paints into
        // something other than a QImage.
        ASSERT_NE(shown, nullptr);
        const QRect onWindow(indicator.mapTo(&window, QPoint()), indicator.size());
        // Both sides are converted to one format, so that the comparison is about pixels and not
        // about how the two images store them.
        EXPECT_EQ(shown->copy(onWindow).convertToFormat(QImage::Format_RGB32),
                  indicator.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
}

// The height counts the field and its popup together. Row height and frame vary with font and
// style, hence the margin of 20 pixels either way. The lists have 51 and 20 entries, yet both must
// land in the same range.
TEST(DropDownList, OpensAbout160PixelsHighTogetherWithItsField) {
    MainWindow window;
    showActive(window);
    for (QComboBox* list : {window.widgets().deviceId, window.widgets().portSelector}) {
        SCOPED_TRACE(list->objectName().toStdString());
        list->showPopup();
        QWidget* popup = list->view()->window();
        ASSERT_TRUE(QTest::qWaitFor([popup] { return popup->isVisible(); }));
        const int opened = list->height() + popup->height();
        EXPECT_GE(opened, 140);
        EXPECT_LE(opened, 180);
        list->hidePopup();
    }
}

// Positions past the end select the last item, so 51 and 100000 both give 50. Negative ones select
// nothing, so -2 and INT_MIN give -1 and an empty text.
TEST(DropDownList, PositionSetterClampsToTheItems) {
    const struct {
        int position;
        int selected;
        const char* text;
    } cases[] = {
        {0, 0, "0"},        {7, 7, "7"},  {50, 50, "50"}, {51, 50, "50"},
        {100000, 50, "50"}, {-1, -1, ""}, {-2, -1, ""},   {INT_MIN, -1, ""},
    };
    MainWindow window;
    QComboBox& deviceId = *window.widgets().deviceId;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // Without this step a setter that ignored its argument could pass on what the previous
        // case left behind.
        setComboPosition(deviceId, 3); // away from the expected position first
        setComboPosition(deviceId, c.position);
        EXPECT_EQ(deviceId.currentIndex(), c.selected);
        EXPECT_EQ(deviceId.currentText(), QString::fromUtf8(c.text));
    }
    // In an empty list the last position is -1, which is the same as no selection.
    QComboBox empty;
    setComboPosition(empty, 4);
    EXPECT_EQ(empty.currentIndex(), -1);
}

// Eight presses lead through the eight shown controls and back to the first, so the expected list
// has nine names. The hidden controls must not appear, and the register list counts as one stop:
// Tab leaves it instead of moving between its cells.
TEST(MainWindowKeys, TabVisitsTheShownControlsInDesignOrder) {
    MainWindow window;
    showActive(window);
    const QStringList order = {names::kModeButton,   names::kReadButton,   names::kIntervalBox,
                               names::kAutoReadBox,  names::kRegisterList, names::kDeviceId,
                               names::kPortSelector, names::kConnectButton};
    window.widgets().modeButton->setFocus(Qt::OtherFocusReason);
    QStringList forward{focusName()};
    for (int i = 0; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus now, since the previous press moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << focusName();
    }
    EXPECT_EQ(forward, order + QStringList{order.first()});

    // The forward round ended on the first control, so the backward one starts there and meets the
    // last control next.
    QStringList backward{focusName()};
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        backward << focusName();
    }
    QStringList reversed(order.rbegin(), order.rend());
    EXPECT_EQ(backward, QStringList{order.first()} + reversed);
}

// The spies run through the whole loop and are summed once at the end, so a click caused from any
// of the eight controls shows up there. The visibility check sits inside the loop and names the
// control at which the window closed.
TEST(MainWindowKeys, EnterAndEscapeClickNothingAndCloseNothing) {
    MainWindow window;
    showActive(window);
    const MainWindowWidgets& w = window.widgets();
    QSignalSpy mode(w.modeButton, &QPushButton::clicked);
    QSignalSpy read(w.readButton, &QPushButton::clicked);
    QSignalSpy connect(w.connectButton, &QPushButton::clicked);
    QSignalSpy autoRead(w.autoReadBox, &QCheckBox::clicked);
    for (QWidget* target :
         std::initializer_list<QWidget*>{w.modeButton, w.readButton, w.intervalBox, w.autoReadBox,
                                         w.registerList, w.deviceId, w.portSelector, w.connectButton}) {
        SCOPED_TRACE(target->objectName().toStdString());
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
        // Gives queued events a chance to act before the window is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_EQ(mode.count() + read.count() + connect.count() + autoRead.count(), 0);
    EXPECT_FALSE(w.autoReadBox->isChecked());
}

// The two controls are siblings that overlap, so which one gets a click depends on their stacking
// order. childAt() returns the topmost: the box's centre is at (482, 23) in the window, also
// inside the check box.
TEST(MainWindowMouse, IntervalBoxLiesOverTheCheckBoxCaption) {
    MainWindow window;
    showActive(window);
    const MainWindowWidgets& w = window.widgets();
    const QPoint onIntervalBox = w.intervalBox->geometry().center();
    EXPECT_EQ(window.childAt(onIntervalBox), w.intervalBox);

    QTest::mouseClick(w.intervalBox, Qt::LeftButton, {}, w.intervalBox->rect().center());
    EXPECT_FALSE(w.autoReadBox->isChecked());
    EXPECT_TRUE(w.intervalBox->hasFocus());

    // The caption around the box still belongs to the check box.
    QTest::mouseClick(w.autoReadBox, Qt::LeftButton, {}, QPoint(8, w.autoReadBox->height() / 2));
    // The click was 8 pixels from the check box's left edge, at x 433 in the window and so to the
    // left of the interval box, which starts at 471.
    EXPECT_TRUE(w.autoReadBox->isChecked());
}

// The shared strip runs from x 143 to 149 and y 13 to 32, with its centre at (146, 22). childAt()
// passes over hidden children, so the window is shown before asking.
TEST(MainWindowMouse, DeviceIdSelectorLiesOverTheEndOfItsLabel) {
    MainWindow window;
    window.show();
    const QRect label = window.widgets().deviceIdLabel->geometry();
    const QRect selector = window.widgets().deviceId->geometry();
    const QRect overlap = label.intersected(selector);
    ASSERT_FALSE(overlap.isEmpty());
    EXPECT_EQ(window.childAt(overlap.center()), window.widgets().deviceId);
}

} // namespace
} // namespace kvnt::window
