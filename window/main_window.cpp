#include "window/main_window.h"

#include "protocol/catalogue.h"
#include "window/link_indicator.h"
#include "window/names.h"
#include "window/register_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QStyleOptionButton>

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

namespace kvnt::window {

namespace {

constexpr QSize kClientSize(689, 313);
// The dynamic property that keeps a button's designed caption, the source of its translation.
constexpr const char* kDesignedCaption = "designedCaption";
// A drop-down list together with its selection field, when opened.
constexpr int kOpenedListHeight = 160;
constexpr int kIconSize = 48;

enum class Kind { PushButton, EditBox, MultiLineEditBox, CheckBox, DropDownList, ListView, Label, Circle };
enum class Shown { Yes, No };
enum class Look { Plain, CentredText, Bold16, WideBlanks };

struct Control {
    const char* name;
    Kind kind;
    QRect place; // left, top, width, height within the client area
    QString text;
    Shown shown = Shown::Yes;
    Look look = Look::Plain;
    QStringList items = {};
    int selected = -1;
};

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QStringList numberItems(int first, int last) {
    QStringList items;
    for (int n = first; n <= last; ++n) items << QString::number(n);
    return items;
}

// The design, in the order the controls are stored: an earlier control lies on top of a later one, and
// the Tab key follows this order. The two timers and the serial port have no shape and live in control/.
std::vector<Control> design() {
    const QString limits = fromUtf8(protocol::kMaxLimitsText);
    const QString units = fromUtf8(protocol::kUnitsText);
    const QString decimals = fromUtf8(protocol::kDecimalsText);
    const QString remarks = fromUtf8(protocol::kRemarksText);
    const QStringList baudRates = {"2400", "4800", "9600", "14400", "19200", "38400", "115200"};
    // clang-format off
    return {
        {names::kModeButton,    Kind::PushButton,       {320, 7, 96, 31},    "仪表模式切换"},
        {names::kMaxLimitsBox,  Kind::EditBox,          {335, 97, 272, 20},  limits, Shown::No},
        {names::kUnitsBox,      Kind::EditBox,          {335, 167, 272, 20}, units, Shown::No},
        {names::kDecimalsBox,   Kind::EditBox,          {335, 135, 272, 20}, decimals, Shown::No},
        {names::kRemarksBox,    Kind::MultiLineEditBox, {335, 208, 272, 96}, remarks, Shown::No},
        {names::kReadButton,    Kind::PushButton,       {589, 7, 96, 31},    "手动读取数据"},
        {names::kRxBufferBox,   Kind::EditBox,          {335, 67, 271, 21},  "", Shown::No},
        {names::kIntervalBox,   Kind::EditBox,          {471, 14, 24, 20},   "3",
         Shown::Yes, Look::CentredText},
        {names::kAutoReadBox,   Kind::CheckBox,         {425, 13, 160, 24},  "每隔     秒自动刷新数据",
         Shown::Yes, Look::WideBlanks},
        {names::kBaudRate,      Kind::DropDownList,     {80, 12, 64, 20},    "", Shown::No, Look::Plain,
         baudRates, 2},
        {names::kRegisterList,  Kind::ListView,         {1, 43, 687, 269},   ""},
        {names::kDeviceId,      Kind::DropDownList,     {143, 13, 50, 20},   "", Shown::Yes, Look::Plain,
         numberItems(0, 50), 0},
        {names::kDeviceIdLabel, Kind::Label,            {102, 10, 48, 24},   "设备ID:"},
        {names::kLinkIndicator, Kind::Circle,           {205, 12, 20, 20},   ""},
        {names::kComLabel,      Kind::Label,            {3, 8, 40, 24},      "COM:",
         Shown::Yes, Look::Bold16},
        {names::kPortSelector,  Kind::DropDownList,     {44, 12, 50, 20},    "", Shown::Yes, Look::Plain,
         numberItems(1, 20), 5},
        {names::kConnectButton, Kind::PushButton,       {233, 7, 80, 31},    names::kConnectCaption},
    };
    // clang-format on
}

// The interval box lies over the five blanks of this caption. Blanks of the default font here are far
// narrower than the design's, so the caption is drawn (and hit-tested) with en spaces, half an em each;
// its text keeps the plain blanks. Single blanks between words of a translation stay as they are.
class WideBlanksCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void initStyleOption(QStyleOptionButton* option) const override {
        QCheckBox::initStyleOption(option);
        option->text = shownCaption(*this);
    }
};

QWidget* makePushButton(const Control& control, QWidget* parent) {
    auto* button = new QPushButton(parent);
    setCaption(*button, control.text);
    // Not a default button: Enter clicks nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QWidget* makeEditBox(const Control& control, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    // No limit: QLineEdit keeps only 32767 characters by default, and the receive buffer grows past that.
    box->setMaxLength(INT_MAX);
    box->setText(control.text);
    if (control.look == Look::CentredText) box->setAlignment(Qt::AlignCenter);
    return box;
}

QWidget* makeMultiLineEditBox(const Control& control, QWidget* parent) {
    auto* box = new QPlainTextEdit(control.text, parent);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return box;
}

QWidget* makeCheckBox(const Control& control, QWidget* parent) {
    auto* box = control.look == Look::WideBlanks ? new WideBlanksCheckBox(parent) : new QCheckBox(parent);
    setCaption(*box, control.text);
    box->setChecked(false);
    return box;
}

int visibleItemsFor(const QComboBox& list) {
    const int itemHeight = std::max(1, list.view()->sizeHintForRow(0));
    return std::max(1, (kOpenedListHeight - list.height()) / itemHeight);
}

QWidget* makeDropDownList(const Control& control, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    list->addItems(control.items);
    list->setCurrentIndex(control.selected);
    // A list-style popup (not a menu over the field), so the number of visible items sets its height.
    list->setStyleSheet("QComboBox { combobox-popup: 0; }");
    return list;
}

QWidget* makeLabel(const Control& control, QWidget* parent) {
    auto* label = new QLabel(control.text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(false);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(colours);
    if (control.look == Look::Bold16) {
        QFont font = label->font();
        // The face the system gives Chinese text, as a label in the Chinese character set gets it.
        const QRawFont chinese = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
        if (chinese.isValid()) font.setFamilies({chinese.familyName()});
        font.setPixelSize(16);
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QWidget* makeControl(const Control& control, QWidget* parent) {
    switch (control.kind) {
    case Kind::PushButton:
        return makePushButton(control, parent);
    case Kind::EditBox:
        return makeEditBox(control, parent);
    case Kind::MultiLineEditBox:
        return makeMultiLineEditBox(control, parent);
    case Kind::CheckBox:
        return makeCheckBox(control, parent);
    case Kind::DropDownList:
        return makeDropDownList(control, parent);
    case Kind::ListView:
        return new RegisterList(parent);
    case Kind::Label:
        return makeLabel(control, parent);
    case Kind::Circle:
        return new LinkIndicator(parent);
    }
    return nullptr;
}

// A charged battery with a bolt over it, drawn here so the program needs no image file.
QIcon makeIcon() {
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(QPen(QColor(40, 40, 40), 2.5));
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRoundedRect(QRectF(3, 12, 38, 28), 4, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawRoundedRect(QRectF(41, 20, 5, 12), 1.5, 1.5);

    painter.setBrush(QColor(40, 170, 60));
    for (int bar = 0; bar < 3; ++bar) painter.drawRect(QRectF(7 + bar * 11, 16, 8, 20));

    QPainterPath bolt;
    bolt.moveTo(25, 6);
    bolt.lineTo(14, 28);
    bolt.lineTo(22, 28);
    bolt.lineTo(18, 44);
    bolt.lineTo(32, 22);
    bolt.lineTo(24, 22);
    bolt.closeSubpath();
    painter.setPen(QPen(QColor(60, 40, 0), 1.5));
    painter.setBrush(QColor(255, 200, 0));
    painter.drawPath(bolt);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setWindowIcon(makeIcon());
    setFixedSize(kClientSize);

    const std::vector<Control> controls = design();
    std::vector<QWidget*> made;
    for (const Control& control : controls) {
        QWidget* widget = makeControl(control, this);
        widget->setObjectName(QString::fromUtf8(control.name));
        widget->setGeometry(control.place);
        if (auto* list = qobject_cast<QComboBox*>(widget)) list->setMaxVisibleItems(visibleItemsFor(*list));
        if (control.shown == Shown::No) {
            widget->setFocusPolicy(Qt::NoFocus);
            widget->hide();
            // Never shown, so nothing to lay out: without this every byte of a reply would shape the
            // whole receive buffer text again.
            if (auto* box = qobject_cast<QLineEdit*>(widget)) box->setEchoMode(QLineEdit::NoEcho);
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) m_labels.push_back({label, control.text});
        made.push_back(widget);
    }
    // Qt stacks a later sibling on top; the design stacks an earlier one on top (the interval box over the
    // check box's caption, the device-ID selector over the end of its label).
    for (auto widget = made.rbegin(); widget != made.rend(); ++widget) (*widget)->raise();

    const auto find = [this]<typename T>(T*& field, const char* name) {
        field = findChild<T*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
    };
    find(m_widgets.modeButton, names::kModeButton);
    find(m_widgets.maxLimitsBox, names::kMaxLimitsBox);
    find(m_widgets.unitsBox, names::kUnitsBox);
    find(m_widgets.decimalsBox, names::kDecimalsBox);
    find(m_widgets.remarksBox, names::kRemarksBox);
    find(m_widgets.readButton, names::kReadButton);
    find(m_widgets.rxBufferBox, names::kRxBufferBox);
    find(m_widgets.intervalBox, names::kIntervalBox);
    find(m_widgets.autoReadBox, names::kAutoReadBox);
    find(m_widgets.baudRate, names::kBaudRate);
    find(m_widgets.registerList, names::kRegisterList);
    find(m_widgets.deviceId, names::kDeviceId);
    find(m_widgets.deviceIdLabel, names::kDeviceIdLabel);
    find(m_widgets.linkIndicator, names::kLinkIndicator);
    find(m_widgets.comLabel, names::kComLabel);
    find(m_widgets.portSelector, names::kPortSelector);
    find(m_widgets.connectButton, names::kConnectButton);
    // A screen reader on Linux names a selector by the label in front of it (and elsewhere by its
    // accessible name, set with the texts).
    m_widgets.comLabel->setBuddy(m_widgets.portSelector);
    m_widgets.deviceIdLabel->setBuddy(m_widgets.deviceId);

    retranslate();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void MainWindow::retranslate() {
    setWindowTitle(translatedCaption(QString::fromUtf8(names::kCaption)));
    // Nothing writes a label but this, so a label shows the translation of its designed text.
    for (const auto& [label, designed] : m_labels) label->setText(translatedCaption(designed));
    for (QAbstractButton* button : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        setCaption(*button, designedCaption(*button));
    // What each selector and the interval box hold, for a screen reader.
    m_widgets.portSelector->setAccessibleName(tr("串口号"));
    m_widgets.deviceId->setAccessibleName(tr("设备ID"));
    m_widgets.intervalBox->setAccessibleName(tr("自动刷新间隔（秒）"));
    m_widgets.linkIndicator->setAccessibleName(tr("联机状态"));
}

void MainWindow::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QSize frame = frameGeometry().size();
    move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

QString translatedCaption(const QString& designed) {
    return QCoreApplication::translate(kCaptionContext, designed.toUtf8().constData());
}

void setCaption(QAbstractButton& button, const QString& designed) {
    button.setProperty(kDesignedCaption, designed);
    button.setText(translatedCaption(designed));
}

QString designedCaption(const QAbstractButton& button) {
    const QVariant designed = button.property(kDesignedCaption);
    return designed.isValid() ? designed.toString() : button.text();
}

QString shownCaption(const QAbstractButton& button) {
    QString shown = button.text();
    if (!qobject_cast<const QCheckBox*>(&button)) return shown;
    // Only a run of blanks is the room for the interval box.
    for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
        if (shown[i] != QLatin1Char(' ') || shown[i + 1] != QLatin1Char(' ')) continue;
        while (i < shown.size() && shown[i] == QLatin1Char(' ')) shown[i++] = QChar(0x2002);
    }
    return shown;
}

void setComboPosition(QComboBox& combo, int position) {
    if (position < -1) position = -1;
    if (position >= combo.count()) position = combo.count() - 1;
    combo.setCurrentIndex(position);
}

} // namespace kvnt::window
