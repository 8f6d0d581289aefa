/*
 * Keeps the state of the serial link and changes it on the user's toggle, on requests and answers,
 * and when the port is lost. toggle() opens or closes the port as clickConnects() decides, and
 * reopen() retries after a failure. Changes of m_state go through setState(), which announces them
 * with stateChanged; indicatorColour() gives the colour for a state.
 */
#include "control/link_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "common/text.h"
#include "control/io/link_log.h"
#include "control/io/serial_port.h"
#include "control/selections.h"
#include "window/link_indicator.h"
#include "window/names.h"

namespace kvnt::control {

std::uint32_t indicatorColour(LinkState state) {
    switch (state) {
    case LinkState::Closed:
        return window::colour::kBlack;
    case LinkState::Linked:
        return window::colour::kGreen;
    case LinkState::Waiting:
    case LinkState::Failed:
    case LinkState::ClosedTried:
        return window::colour::kRed;
    case LinkState::Disconnected:
        return window::colour::kGrey;
    }
    return window::colour::kBlack;
}

// Failed is not among them: the port is shut, but the button already offers to disconnect, so the
// next toggle goes to Disconnected.
bool clickConnects(LinkState state) {
    return state == LinkState::Closed || state == LinkState::Disconnected || state == LinkState::ClosedTried;
}

LinkControl::LinkControl(io::SerialPort& port, io::SettingsStore& store, const window::MainWindowWidgets& w)
    : m_port(port), m_store(store), m_w(w) {
    connect(&m_port, &io::SerialPort::lost, this, &LinkControl::onLost);
}

void LinkControl::toggle() {
    if (clickConnects(m_state)) {
        m_port.setPortNumber(common::textToInt(m_w.portSelector->currentText().toStdString()));
        m_port.setBaudRate(common::textToInt(m_w.baudRate->currentText().toStdString()));
        const bool opened = m_port.open();
        if (opened) {
            setState(LinkState::Linked);
            // Stored only after a successful open, so a port that failed does not replace the last
            // one that worked.
            saveSelection(*m_w.deviceId, m_store, kDeviceIdKey);
            saveSelection(*m_w.portSelector, m_store, kPortKey);
        } else {
            qCInfo(io::lcLink) << "open of COM" << m_port.portNumber()
                               << "failed:" << m_port.lastFailureText();
            setState(LinkState::Failed);
        }
        // Changed after a failed open too, to match clickConnects(), which takes the next toggle
        // from Failed as a disconnect.
        window::setCaption(*m_w.connectButton, QString::fromUtf8(names::kDisconnectCaption));
        if (opened) emit connected();
        return;
    }
    // After a failed open or a lost device the port is closed already; closing again is harmless.
    m_port.close();
    setState(LinkState::Disconnected);
    window::setCaption(*m_w.connectButton, QString::fromUtf8(names::kConnectCaption));
    emit disconnected();
}

bool LinkControl::reopen() {
    // Works only from Failed and with the port number and baud rate already set; the selectors are
    // not read again. The caption is right as it stands, and connected is not emitted.
    if (m_state != LinkState::Failed || m_port.isOpen()) return false;
    if (!m_port.open()) {
        qCDebug(io::lcLink) << "reopen of" << m_port.devicePath() << "failed:" << m_port.lastFailureText();
        return false;
    }
    qCInfo(io::lcLink) << "reopened" << m_port.devicePath();
    setState(LinkState::Linked);
    return true;
}

// Linked becomes Waiting, and Closed or Disconnected becomes ClosedTried. In the other states
// nothing changes, so a second request while Waiting leaves it so.
void LinkControl::requestHandled() {
    if (m_state == LinkState::Linked) {
        setState(LinkState::Waiting);
    } else if (m_state == LinkState::Closed || m_state == LinkState::Disconnected) {
        setState(LinkState::ClosedTried);
    }
}

void LinkControl::answerMissed() {
    if (m_state == LinkState::Waiting) setState(LinkState::Linked);
}

void LinkControl::byteArrived() {
    // Only an open port delivers bytes, so only Waiting has anything to leave.
    if (m_state == LinkState::Waiting) setState(LinkState::Linked);
}

void LinkControl::onLost(io::PortFailure reason) {
    qCInfo(io::lcLink) << "the port was lost:" << int(reason) << m_port.lastFailureText();
    // As after a failed open: red, and the button keeps its caption, so its next click disconnects.
    if (!clickConnects(m_state)) setState(LinkState::Failed);
}

void LinkControl::setState(LinkState state) {
    // A repeated state sends no signal. The new one is stored before the signal, so a handler that
    // calls back in meets the new state.
    if (state == m_state) return;
    m_state = state;
    emit stateChanged(state);
}

} // namespace kvnt::control
