#include "control/controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>

#include <string>

#include "common/text.h"
#include "control/io/serial_port.h"
#include "control/io/settings_store.h"
#include "control/io/timer.h"
#include "control/refresh_period.h"
#include "control/selections.h"
#include "protocol/accumulator.h"
#include "protocol/frames.h"
#include "window/link_indicator.h"
#include "window/names.h"
#include "window/register_list.h"

Q_LOGGING_CATEGORY(lcControl, "kvnt.control", QtWarningMsg)

namespace kvnt::control {
namespace {

constexpr std::string_view kModeSwitchCommand = "QRMZ";
constexpr std::int32_t kWriteBackDelayMs = 100;
constexpr std::chrono::milliseconds kWriteBackPause{200};

std::string utf8(const QString& text) {
    return text.toStdString();
}

void remember(Globals& globals, const protocol::RequestFrame& frame) {
    globals.requestFrame = frame;
    globals.crcInput.assign(frame.begin(), frame.begin() + 6);
}

} // namespace

Controller::Controller(Globals& globals, io::SerialPort& port, io::SettingsStore& store,
                       io::Timer& refreshTimer, io::Timer& writeBackTimer, Sleep sleep,
                       window::MainWindow& window)
    : m_globals(globals), m_port(port), m_store(store), m_refreshTimer(refreshTimer),
      m_writeBackTimer(writeBackTimer), m_sleep(std::move(sleep)), m_window(&window), m_w(window.widgets()) {
    connect(m_w.connectButton, &QPushButton::clicked, this, &Controller::toggleConnection);
    connect(m_w.modeButton, &QPushButton::clicked, this, &Controller::sendModeSwitch);
    connect(m_w.readButton, &QPushButton::clicked, this, &Controller::sendReadRequest);
    // clicked, not toggled: the program unchecks the box on disconnect without a click.
    connect(m_w.autoReadBox, &QCheckBox::clicked, this, &Controller::armRefreshTimer);
    connect(m_w.intervalBox, &QLineEdit::textChanged, this, &Controller::onIntervalChanged);
    connect(&m_refreshTimer, &io::Timer::tick, this, &Controller::sendReadRequest);
    connect(&m_writeBackTimer, &io::Timer::tick, this, &Controller::onWriteBackTick);
    connect(&m_port, &io::SerialPort::bytesReceived, this, &Controller::onBytesReceived);
    connect(m_w.registerList, &window::RegisterList::editBegins, this, &Controller::onEditBegins);
    connect(m_w.registerList, &window::RegisterList::editEnds, this, &Controller::onEditEnds);
    connect(m_w.registerList, &window::RegisterList::gotFocus, this, &Controller::onListGetsFocus);
    connect(m_w.registerList, &window::RegisterList::focusedRowChanged, this,
            &Controller::onFocusedRowChanged);
}

void Controller::onMainWindowCreated() {
    // One consistent style for every control, switched on once, before anything else.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    m_globals.writePending = 0;
    m_globals.rx.rxPaused = 0;
    m_globals.catalogue =
        protocol::loadCatalogue(utf8(m_w.decimalsBox->text()), utf8(m_w.unitsBox->text()),
                                utf8(m_w.remarksBox->toPlainText()), utf8(m_w.maxLimitsBox->text()));
    restoreSelection(*m_w.deviceId, m_store, kDeviceIdKey);
    restoreSelection(*m_w.portSelector, m_store, kPortKey);
}

std::uint32_t Controller::linkColour() const {
    return m_w.linkIndicator->fillColour();
}
void Controller::setLinkColour(std::uint32_t colour) {
    m_w.linkIndicator->setFillColour(colour);
}

void Controller::toggleConnection() {
    if (m_w.connectButton->text() == QString::fromUtf8(names::kConnectCaption)) {
        m_port.setPortNumber(common::textToInt(utf8(m_w.portSelector->currentText())));
        m_port.setBaudRate(common::textToInt(utf8(m_w.baudRate->currentText())));
        if (m_port.open()) {
            setLinkColour(window::colour::kGreen);
            saveSelection(*m_w.deviceId, m_store, kDeviceIdKey);
            saveSelection(*m_w.portSelector, m_store, kPortKey);
        } else {
            qCInfo(lcControl) << "open of COM" << m_port.portNumber() << "failed";
            setLinkColour(window::colour::kRed);
        }
        m_w.connectButton->setText(QString::fromUtf8(names::kDisconnectCaption));
        return;
    }
    m_port.close();
    setLinkColour(window::colour::kGrey);
    m_w.connectButton->setText(QString::fromUtf8(names::kConnectCaption));
    m_refreshTimer.setPeriod(0);
    m_w.autoReadBox->setChecked(false); // raises no click
}

void Controller::sendModeSwitch() {
    if (linkColour() == window::colour::kGreen) m_port.send(std::string(kModeSwitchCommand));
    m_globals.rx.frameComplete = 0;
    m_globals.rx.rxByteCount = 0;
    setLinkColour(window::colour::kRed);
}

void Controller::sendReadRequest() {
    const protocol::RequestFrame frame =
        protocol::readRequest(protocol::deviceAddress(utf8(m_w.deviceId->currentText())));
    remember(m_globals, frame);
    m_w.rxBufferBox->setText(QString());
    m_globals.rx.rxByteCount = 0;
    m_globals.rx.rxPaused = 0;
    if (linkColour() == window::colour::kGreen) m_port.send(frame);
    m_globals.rx.frameComplete = 0;
    m_globals.rx.rxByteCount = 0;
    setLinkColour(window::colour::kRed);
}

void Controller::armRefreshTimer() {
    m_refreshTimer.setPeriod(m_w.autoReadBox->isChecked() ? refreshPeriodMs(utf8(m_w.intervalBox->text()))
                                                          : 0);
}

void Controller::onIntervalChanged(const QString& text) {
    if (m_w.autoReadBox->isChecked()) m_refreshTimer.setPeriod(refreshPeriodMs(utf8(text)));
}

void Controller::onBytesReceived(const QByteArray& batch) {
    const unsigned session = m_port.session();
    QPointer<Controller> alive(this);
    for (const char byte : batch) {
        onPortByte(static_cast<std::uint8_t>(byte));
        // A handler of rowsApplied may have closed the port: the rest of the batch is dropped with it.
        if (!alive || m_port.session() != session) return;
    }
}

void Controller::onPortByte(int value) {
    if (m_window.isNull()) return;
    setLinkColour(window::colour::kGreen);
    std::string buffer = utf8(m_w.rxBufferBox->text());
    const protocol::ByteOutcome outcome = protocol::accumulateByte(m_globals.rx, buffer, value);
    if (!outcome.stored && !outcome.completed) return;
    m_w.rxBufferBox->setText(QString::fromStdString(buffer));
    if (outcome.completed && !outcome.reply) qCInfo(lcControl) << "damaged reply dropped";
    if (outcome.reply) applyRows(protocol::decodeReply(*outcome.reply, m_globals.catalogue));
}

void Controller::applyRows(const protocol::Rows& rows) {
    for (int n = 0; n < protocol::kShownRegisters; ++n) {
        QStringList texts;
        for (const std::string& text : rows[static_cast<std::size_t>(n)])
            texts << QString::fromStdString(text);
        m_w.registerList->replaceRow(n, texts);
    }
    emit rowsApplied();
}

void Controller::onEditBegins(int /*row*/) {
    m_refreshTimer.setPeriod(0);
    m_globals.rx.rxPaused = 1;
    m_globals.rx.frameComplete = 0;
    m_globals.rx.rxByteCount = 0;
}

void Controller::onEditEnds(int row) {
    m_globals.editRow = row;
    m_globals.writePending = 1;
}

void Controller::onListGetsFocus() {
    if (m_globals.rx.rxPaused != 1) return;
    commitCellEdit();
    m_writeBackTimer.setPeriod(kWriteBackDelayMs);
}

void Controller::onFocusedRowChanged() {
    commitCellEdit();
}

void Controller::onWriteBackTick() {
    m_writeBackTimer.setPeriod(0);
    sendReadRequest();
    m_sleep(kWriteBackPause);
    sendReadRequest();
    armRefreshTimer();
}

void Controller::commitCellEdit() {
    if (m_globals.writePending != 1) return;
    m_globals.writePending = 0;
    const QString text = m_w.registerList->cellText(m_globals.editRow, 0);
    m_globals.writeValue = common::textToInt(utf8(text));
    buildWriteFrame();
    const bool sent = m_port.send(*m_globals.requestFrame);
    // Only a write that reached the open port moves the selector: otherwise the meter keeps its old
    // address and every later request would go to an address it does not answer.
    if (m_globals.editRow == 0 && sent) {
        window::setComboPosition(*m_w.deviceId, m_globals.writeValue);
        saveSelection(*m_w.deviceId, m_store, kDeviceIdKey);
    }
    setLinkColour(window::colour::kRed);
}

void Controller::buildWriteFrame() {
    const auto& limits = m_globals.catalogue.maxLimits;
    const auto row = static_cast<std::size_t>(m_globals.editRow);
    const std::string limit = (m_globals.editRow >= 0 && row < limits.size()) ? limits[row] : std::string();
    m_globals.writeValue = protocol::clampWriteValue(m_globals.writeValue, limit);
    const protocol::RequestFrame frame = protocol::writeRequest(
        protocol::deviceAddress(utf8(m_w.deviceId->currentText())), m_globals.editRow, m_globals.writeValue);
    remember(m_globals, frame);
}

} // namespace kvnt::control
