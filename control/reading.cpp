/*
 * Builds the meter requests and sends them through the list's line, in step with the receive side
 * and the link state. A request goes out only while the link is usable, yet the byte count and
 * link state move either way. Refresh ticks come through the event gate and take the same path as
 * a direct read.
 */
#include "control/reading.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <string_view>

#include "control/event_gate.h"
#include "control/globals.h"
#include "control/io/timer.h"
#include "control/link_control.h"
#include "control/list_line.h"
#include "control/receive_side.h"
#include "control/refresh_period.h"
#include "protocol/frames.h"

namespace kvnt::control {
namespace {

constexpr std::string_view kModeSwitchCommand = "QRMZ";

} // namespace

ReadControl::ReadControl(Globals& globals, LinkControl& link, ReceiveSide& receive, ListLine& line,
                         EventGate& gate, io::Timer& refreshTimer, const window::MainWindowWidgets& w)
    : m_globals(globals), m_link(link), m_receive(receive), m_line(line), m_refreshTimer(refreshTimer),
      m_w(w), m_address(protocol::deviceAddress(w.deviceId->currentText().toStdString())) {
    connect(m_w.deviceId, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { m_address = protocol::deviceAddress(text.toStdString()); });
    connect(m_w.intervalBox, &QLineEdit::textChanged, this, &ReadControl::onIntervalChanged);
    connect(&m_refreshTimer, &io::Timer::tick, this,
            [this, &gate] { gate.pass([this] { sendReadRequest(); }); });
    connect(&m_link, &LinkControl::disconnected, this, &ReadControl::onDisconnected);
}

void ReadControl::sendReadRequest() {
    const protocol::RequestFrame frame = protocol::readRequest(m_address);
    rememberRequest(m_globals, frame);
    // Before the send, so the answer meets an empty buffer with reception resumed after a list
    // edit.
    m_receive.startReply();
    if (m_link.usable()) m_line.send(frame);
    m_receive.restartCount();
    m_link.requestHandled();
}

// Unlike a read, this leaves the buffer's text and any pause of reception as they are.
void ReadControl::sendModeSwitch() {
    if (m_link.usable()) m_line.send(std::string(kModeSwitchCommand));
    m_receive.restartCount();
    m_link.requestHandled();
}

// Period 0 stands for stopped, as in stopRefresh.
void ReadControl::armRefreshTimer() {
    m_refreshTimer.setPeriod(
        m_w.autoReadBox->isChecked() ? refreshPeriodMs(m_w.intervalBox->text().toStdString()) : 0);
}

void ReadControl::stopRefresh() {
    m_refreshTimer.setPeriod(0);
}

// While unchecked, the new text waits until armRefreshTimer reads it.
void ReadControl::onIntervalChanged(const QString& text) {
    if (m_w.autoReadBox->isChecked()) m_refreshTimer.setPeriod(refreshPeriodMs(text.toStdString()));
}

// Runs on the user's own disconnect; a lost device leaves the box checked, so refreshing can carry
// on after a reopen.
void ReadControl::onDisconnected() {
    stopRefresh();
    m_w.autoReadBox->setChecked(false); // raises no click
}

} // namespace kvnt::control
