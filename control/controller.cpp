/*
 * Builds the parts that handle the link, reception, reading and editing, and ties the window's
 * widgets and the port's signals to them. Clicks and received bytes go through m_gate, which may
 * hold them back, while sent bytes and link states are passed on directly. The public methods
 * mostly hand their call to the part in charge. After construction, onMainWindowCreated sets the
 * starting state, and listenThrough can later put a LineWatch between the port and the list.
 */
#include "control/controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStyleFactory>

#include "control/io/serial_port.h"
#include "control/line_watch.h"
#include "control/reading.h"
#include "control/receive_side.h"
#include "control/selections.h"
#include "protocol/catalogue.h"
#include "window/link_indicator.h"

namespace kvnt::control {

// The parts are built in the order the members are declared, since each takes references to
// earlier ones: m_receive needs m_link, m_reader needs both, m_editor needs all three. Destruction
// runs the other way round, so keep that order in the class. The globals, port, store and timers
// are held or passed on by reference and must outlive the controller.
Controller::Controller(Globals& globals, io::SerialPort& port, io::SettingsStore& store,
                       io::Timer& refreshTimer, io::Timer& writeBackTimer, Pause pause,
                       window::MainWindow& window)
    : m_globals(globals), m_store(store), m_w(window.widgets()), m_line(port),
      m_link(std::make_unique<LinkControl>(port, store, m_w)),
      m_receive(std::make_unique<ReceiveSide>(globals.rx, globals.catalogue, *m_link, port, *m_w.rxBufferBox,
                                              *m_w.registerList)),
      m_reader(
          std::make_unique<ReadControl>(globals, *m_link, *m_receive, m_line, m_gate, refreshTimer, m_w)),
      m_editor(std::make_unique<EditControl>(globals, *m_link, *m_receive, *m_reader, m_line, m_gate, store,
                                             writeBackTimer, std::move(pause), m_w)) {
    // Every event of the window passes the gate: during the pause after a write it waits its turn.
    const auto gated = [this](auto handler) { return [this, handler] { m_gate.pass(handler); }; };
    connect(m_w.connectButton, &QPushButton::clicked, m_link.get(), gated([this] { m_link->toggle(); }));
    connect(m_w.modeButton, &QPushButton::clicked, m_reader.get(),
            gated([this] { m_reader->sendModeSwitch(); }));
    connect(m_w.readButton, &QPushButton::clicked, m_reader.get(),
            gated([this] { m_reader->sendReadRequest(); }));
    // clicked, not toggled: the program unchecks the box on disconnect without a click.
    connect(m_w.autoReadBox, &QCheckBox::clicked, m_reader.get(),
            gated([this] { m_reader->armRefreshTimer(); }));
    // Both port connections are kept so that listenThrough can cut exactly these two.
    m_portSent = connect(&port, &io::SerialPort::bytesSent, m_receive.get(), &ReceiveSide::onSent);
    // The batch is captured by value, so a handler that has to wait still owns its bytes after the
    // signal has returned.
    m_portReceived =
        connect(&port, &io::SerialPort::bytesReceived, m_receive.get(),
                [this](const QByteArray& batch) { m_gate.pass([this, batch] { m_receive->take(batch); }); });
    connect(m_receive.get(), &ReceiveSide::rowsApplied, this, &Controller::rowsApplied);
    // The indicator only shows the state; it repaints only when the colour changes.
    connect(m_link.get(), &LinkControl::stateChanged, m_w.linkIndicator,
            [indicator = m_w.linkIndicator](LinkState state) {
                indicator->setFillColour(indicatorColour(state));
            });
    // Connected after the indicator: Qt calls slots in the order of connection, so listeners hear
    // of a state once the indicator has its colour.
    connect(m_link.get(), &LinkControl::stateChanged, this, &Controller::linkStateChanged);
}

// Defined here because the header only forward-declares ReceiveSide and ReadControl, and
// unique_ptr needs the complete types to delete them.
Controller::~Controller() = default;

// The style factory returns null for a style it does not know, and the current style then stays.
// QApplication takes ownership of the new one.
void Controller::onMainWindowCreated() {
    // One consistent style for every control, switched on once, before anything else.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    m_globals.writePending = 0;
    m_globals.rx.rxPaused = 0;
    // The same tables the hidden boxes carry as text; they are never written, so nothing reads them back.
    m_globals.catalogue = protocol::defaultCatalogue();
    restoreSelection(*m_w.deviceId, m_store, kDeviceIdKey);
    restoreSelection(*m_w.portSelector, m_store, kPortKey);
}

// `owner` must live as long as m_line may send, because the route below holds a reference to it.
// Call this once: the new connections are not stored, so a second call would not remove them.
void Controller::listenThrough(LineWatch& owner) {
    // Without these cuts the list would get the port's bytes twice, directly and through `owner`.
    disconnect(m_portSent);
    disconnect(m_portReceived);
    connect(&owner, &LineWatch::listSent, m_receive.get(), &ReceiveSide::onSent);
    connect(&owner, &LineWatch::listReceived, m_receive.get(),
            [this](const QByteArray& batch) { m_gate.pass([this, batch] { m_receive->take(batch); }); });
    // The list's requests now leave through `owner`, whose result goes back to m_line.
    m_line.route([&owner](std::span<const std::uint8_t> bytes) { return owner.sendForList(bytes); });
}

LinkState Controller::linkState() const {
    return m_link->state();
}

// Acts at once, whereas a click on the button passes m_gate first; the same holds for the next
// three methods.
void Controller::toggleConnection() {
    m_link->toggle();
}
void Controller::sendModeSwitch() {
    m_reader->sendModeSwitch();
}
void Controller::sendReadRequest() {
    m_reader->sendReadRequest();
}
void Controller::armRefreshTimer() {
    m_reader->armRefreshTimer();
}
// Takes the same gated path as the port's own signal.
void Controller::onBytesReceived(const QByteArray& batch) {
    m_gate.pass([this, batch] { m_receive->take(batch); });
}
// The edit events go straight to m_editor, which was given m_gate at construction; nothing is held
// back at this level.
void Controller::onEditBegins(int row) {
    m_editor->onEditBegins(row);
}
void Controller::onEditEnds(int row) {
    m_editor->onEditEnds(row);
}
void Controller::onListGetsFocus() {
    m_editor->onListGetsFocus();
}
void Controller::onFocusedRowChanged() {
    m_editor->onFocusedRowChanged();
}
void Controller::onWriteBackTick() {
    m_editor->onWriteBackTick();
}

} // namespace kvnt::control
