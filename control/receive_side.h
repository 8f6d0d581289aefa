#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/accumulator.h"
#include "protocol/catalogue.h"
#include "protocol/echo.h"
#include "protocol/rows.h"

class QLineEdit;

namespace kvnt::io {
class SerialPort;
}
namespace kvnt::window {
class RegisterList;
}

namespace kvnt::control {

class LinkControl;

// The receive side: every byte moves the link state, is collected into the receive buffer unless
// reception is paused, and a complete reply is decoded into the register list's twelve rows.
//
// The buffer is held here in the accumulator's own text; the hidden box shows it at the end of every
// batch and before the rows are shown, so anyone who reads the box between events reads the buffer.
// A text written into the box from outside becomes the buffer.
class ReceiveSide : public QObject {
    Q_OBJECT
public:
    ReceiveSide(protocol::RxState& rx, protocol::Catalogue& catalogue, LinkControl& link,
                io::SerialPort& port, QLineEdit& bufferBox, window::RegisterList& list);

    // Bytes in arrival order. Stops when a handler of rowsApplied closes the port: the rest was never
    // delivered.
    void take(const QByteArray& batch);

    // With skipping on, the echo of each request sent (an adapter that hears itself) is taken off the
    // front of what comes back before anything else sees it: it moves no state and fills no buffer.
    void setSkipOwnEcho(bool on);
    void onSent(const QByteArray& request);

    // A new request: the buffer emptied, counting from 0, reception resumed.
    void startReply();
    // Counting starts again from 0; the buffer keeps what it holds, so the next reply is appended.
    void restartCount();
    // A list edit began: bytes are no longer kept.
    void pause();
    bool paused() const { return m_rx.rxPaused != 0; }

signals:
    void rowsApplied(); // twelve decoded rows stand in the list

private:
    // false when the rest of the batch is to be dropped.
    bool accumulate(std::uint8_t byte, unsigned session);
    void applyRows(const protocol::Rows& rows);
    void showBuffer();
    void onBoxEdited(const QString& text);

    protocol::RxState& m_rx;
    protocol::Catalogue& m_catalogue;
    LinkControl& m_link;
    io::SerialPort& m_port;
    QPointer<QLineEdit> m_box;
    QPointer<window::RegisterList> m_list;
    std::string m_buffer;
    std::string m_boxText; // what the box shows: it is written only when the buffer differs
    bool m_writingBox = false;
    bool m_skipOwnEcho = false;
    protocol::EchoMatcher m_echo;
};

} // namespace kvnt::control
