#include "control/editing.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <string>

#include "common/text.h"
#include "control/event_gate.h"
#include "control/globals.h"
#include "control/io/timer.h"
#include "control/link_control.h"
#include "control/list_line.h"
#include "control/reading.h"
#include "control/receive_side.h"
#include "control/selections.h"
#include "protocol/frames.h"
#include "window/register_list.h"

namespace kvnt::control {
namespace {

constexpr std::int32_t kWriteBackDelayMs = 100;
constexpr std::chrono::milliseconds kWriteBackPause{200};

} // namespace

Pause timerPause() {
    return [](std::chrono::milliseconds length, std::function<void()> then) {
        QTimer::singleShot(length, Qt::PreciseTimer, QCoreApplication::instance(), std::move(then));
    };
}

EditControl::EditControl(Globals& globals, LinkControl& link, ReceiveSide& receive, ReadControl& reader,
                         ListLine& line, EventGate& gate, io::SettingsStore& store, io::Timer& writeBackTimer,
                         Pause pause, const window::MainWindowWidgets& w)
    : m_globals(globals), m_link(link), m_receive(receive), m_reader(reader), m_line(line), m_gate(gate),
      m_store(store), m_writeBackTimer(writeBackTimer), m_pause(pause ? std::move(pause) : timerPause()),
      m_w(w) {
    connect(m_w.registerList, &window::RegisterList::editBegins, this,
            [this](int row) { m_gate.pass([this, row] { onEditBegins(row); }); });
    connect(m_w.registerList, &window::RegisterList::editEnds, this,
            [this](int row) { m_gate.pass([this, row] { onEditEnds(row); }); });
    connect(m_w.registerList, &window::RegisterList::gotFocus, this,
            [this] { m_gate.pass([this] { onListGetsFocus(); }); });
    connect(m_w.registerList, &window::RegisterList::focusedRowChanged, this,
            [this] { m_gate.pass([this] { onFocusedRowChanged(); }); });
    connect(&m_writeBackTimer, &io::Timer::tick, this,
            [this] { m_gate.pass([this] { onWriteBackTick(); }); });
}

void EditControl::onEditBegins(int /*row*/) {
    m_reader.stopRefresh();
    m_receive.pause();
}

void EditControl::onEditEnds(int row) {
    m_globals.editRow = row;
    m_globals.writePending = 1;
}

void EditControl::onListGetsFocus() {
    if (!m_receive.paused()) return;
    commitCellEdit();
    m_writeBackTimer.setPeriod(kWriteBackDelayMs);
}

void EditControl::onFocusedRowChanged() {
    commitCellEdit();
}

void EditControl::onWriteBackTick() {
    m_writeBackTimer.setPeriod(0);
    m_reader.sendReadRequest();
    // The window's events wait out the pause, so the list takes no byte of the first read's reply
    // before the second read: that read finds the link as red as the first left it, and sends nothing.
    // The port and the line's owner go on reading, so the reply's time is the line's, not the pause's.
    m_gate.hold();
    m_pause(kWriteBackPause, [this, alive = QPointer<EditControl>(this)] {
        if (!alive) return;
        m_reader.sendReadRequest();
        m_reader.armRefreshTimer();
        m_gate.release();
    });
}

void EditControl::commitCellEdit() {
    if (m_globals.writePending != 1) return;
    m_globals.writePending = 0;
    const QString text = m_w.registerList->cellText(m_globals.editRow, 0);
    m_globals.writeValue = common::textToInt(text.toStdString());
    buildWriteFrame();
    // Whatever the link state: the meter's answer to a write is what makes a red link usable again.
    const bool sent = m_line.send(*m_globals.requestFrame);
    // Only a write that reached the open port moves the selector: otherwise the meter keeps its old
    // address and every later request would go to an address it does not answer.
    if (m_globals.editRow == 0 && sent) {
        window::setComboPosition(*m_w.deviceId, m_globals.writeValue);
        saveSelection(*m_w.deviceId, m_store, kDeviceIdKey);
    }
    m_link.requestHandled();
}

void EditControl::buildWriteFrame() {
    const auto& limits = m_globals.catalogue.maxLimits;
    const auto row = static_cast<std::size_t>(m_globals.editRow);
    const std::string limit = (m_globals.editRow >= 0 && row < limits.size()) ? limits[row] : std::string();
    m_globals.writeValue = protocol::clampWriteValue(m_globals.writeValue, limit);
    const protocol::RequestFrame frame =
        protocol::writeRequest(protocol::deviceAddress(m_w.deviceId->currentText().toStdString()),
                               m_globals.editRow, m_globals.writeValue);
    rememberRequest(m_globals, frame);
}

} // namespace kvnt::control
