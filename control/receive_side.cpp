#include "control/receive_side.h"

#include <QLineEdit>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QStringList>

#include "control/io/serial_port.h"
#include "control/link_control.h"
#include "window/register_list.h"

Q_LOGGING_CATEGORY(lcReceive, "kvnt.receive", QtWarningMsg)

namespace kvnt::control {

ReceiveSide::ReceiveSide(protocol::RxState& rx, protocol::Catalogue& catalogue, LinkControl& link,
                         io::SerialPort& port, QLineEdit& bufferBox, window::RegisterList& list)
    : m_rx(rx), m_catalogue(catalogue), m_link(link), m_port(port), m_box(&bufferBox), m_list(&list),
      m_buffer(bufferBox.text().toStdString()), m_boxText(m_buffer) {
    // The box is never shown, so it need not lay its text out either: with no echo a new text costs
    // almost nothing, where laying out up to 299 characters on every batch cost more than the rest of
    // a reply. text() still gives the buffer exactly.
    bufferBox.setEchoMode(QLineEdit::NoEcho);
    connect(&bufferBox, &QLineEdit::textChanged, this, &ReceiveSide::onBoxEdited);
}

void ReceiveSide::setSkipOwnEcho(bool on) {
    m_skipOwnEcho = on;
    m_echo.clear();
}

void ReceiveSide::onSent(const QByteArray& request) {
    if (!m_skipOwnEcho) return;
    m_echo.expect(
        std::span(reinterpret_cast<const std::uint8_t*>(request.constData()), std::size_t(request.size())));
}

void ReceiveSide::take(const QByteArray& received) {
    QByteArray batch = received;
    if (m_echo.expecting()) {
        batch.clear();
        for (const char byte : received) {
            switch (m_echo.feed(static_cast<std::uint8_t>(byte))) {
            case protocol::EchoMatcher::Verdict::Holding:
            case protocol::EchoMatcher::Verdict::Complete:
                break;
            case protocol::EchoMatcher::Verdict::Mismatch:
                // Not the echo after all: what was held back is the start of the answer.
                for (const std::uint8_t held : m_echo.held()) batch.append(static_cast<char>(held));
                batch.append(byte);
                break;
            case protocol::EchoMatcher::Verdict::None:
                batch.append(byte);
                break;
            }
        }
    }
    if (batch.isEmpty() || !m_box || !m_list) return;
    // One byte or seventy-five, the state moves the same: green from the first.
    m_link.byteArrived();
    const unsigned session = m_port.session();
    for (const char byte : batch) {
        if (!accumulate(static_cast<std::uint8_t>(byte), session)) return;
    }
    showBuffer();
}

bool ReceiveSide::accumulate(std::uint8_t byte, unsigned session) {
    const protocol::ByteOutcome outcome = protocol::accumulateByte(m_rx, m_buffer, byte);
    if (!outcome.completed) return true;
    if (!outcome.reply) {
        qCInfo(lcReceive) << "damaged reply dropped";
        return true;
    }
    showBuffer();
    QPointer<ReceiveSide> alive(this);
    applyRows(protocol::decodeReply(*outcome.reply, m_catalogue));
    return alive && m_box && m_list && m_port.session() == session;
}

void ReceiveSide::applyRows(const protocol::Rows& rows) {
    // The rows are replaced as designed; the user's selected row stays selected, or at 1 s refresh the
    // slow second click that opens an edit never lands on a selected row.
    const int kept = m_list->keptRow();
    for (int n = 0; n < protocol::kShownRegisters; ++n)
        m_list->replaceRow(n, rows[static_cast<std::size_t>(n)], kept);
    m_list->keepRow(kept);
    emit rowsApplied();
}

void ReceiveSide::startReply() {
    m_buffer.clear();
    showBuffer();
    m_rx.rxByteCount = 0;
    m_rx.rxPaused = 0;
}

void ReceiveSide::restartCount() {
    m_rx.frameComplete = 0;
    m_rx.rxByteCount = 0;
}

void ReceiveSide::pause() {
    m_rx.rxPaused = 1;
    m_rx.frameComplete = 0;
    m_rx.rxByteCount = 0;
}

void ReceiveSide::showBuffer() {
    if (!m_box || m_buffer == m_boxText) return;
    m_boxText = m_buffer;
    m_writingBox = true;
    // Digits and commas only, unless a text came in through the box itself. The box's own signals
    // would only tell this side what it just wrote.
    const QSignalBlocker quiet(m_box.data());
    m_box->setText(QString::fromUtf8(m_buffer.data(), qsizetype(m_buffer.size())));
    m_writingBox = false;
}

void ReceiveSide::onBoxEdited(const QString& text) {
    if (m_writingBox) return;
    m_buffer = text.toStdString();
    m_boxText = m_buffer;
}

} // namespace kvnt::control
