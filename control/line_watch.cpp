/*
 * Shares one serial line between the list, whose requests go straight to the port, and the tools,
 * whose requests wait in m_queue. What the port sends and receives is fed to the engine, and the
 * observers set in the constructor turn its frames and results into signals. pump() moves the
 * tools' exchanges on: it starts the next, sends, sets m_deadline for a wait and ends what is
 * done; submit(), received bytes and the timer lead back to it. m_running says who holds the line,
 * and counters, engine settings and the way of received bytes follow it.
 */
#include "control/line_watch.h"

#include "control/io/serial_port.h"

#include <algorithm>
#include <span>

namespace kvnt::control {
namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

std::size_t indexOf(LineUser user) {
    return static_cast<std::size_t>(user);
}

// Rounds up, so the timer is not set short of the deadline: 2.3 ms left gives 3. A deadline
// already past gives 0, and the cap of one day (86,400,000 ms) keeps the value within an int.
int timerMs(protocol::TimePoint due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - protocol::LineClock::now());
    return int(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

} // namespace

LineWatch::LineWatch(protocol::LineSettings settings, QObject* parent)
    : QObject(parent), m_engine(settings), m_settings(settings) {
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &LineWatch::onDeadline);
    m_engine.setFrameObserver([this](const protocol::FrameEvent& event) {
        WatchedFrame frame;
        // The engine's time is the steady clock; the monitor shows the wall clock at the same moment.
        frame.wallTime = std::chrono::system_clock::now() -
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             protocol::LineClock::now() - event.time);
        frame.lineTime = event.time;
        frame.sent = event.sent;
        frame.kind = event.kind;
        frame.fault = event.fault;
        frame.exceptionCode = event.exceptionCode;
        frame.bytes.assign(event.bytes.begin(), event.bytes.end());
        emit frameCut(frame);
    });
    m_engine.setResultObserver([this](const protocol::ExchangeResult& result) {
        emit exchangeEnded(result);
        if (m_running) return; // a tool's: pump() hands it over
        // Only a request that got no answer is remembered, so that onSent() can tell a repeat of
        // it from a new one; another outcome forgets it.
        if (result.outcome == protocol::Outcome::NoAnswer)
            m_unansweredListRequest = result.request;
        else
            m_unansweredListRequest.clear();
        emit listExchangeEnded(result);
    });
}

// The engine counts for the present holder only, and its figures are not yet in m_counters; they
// are added to a copy here, so reading changes nothing.
protocol::LineCounters LineWatch::counters(LineUser user) const {
    protocol::LineCounters counted = m_counters[indexOf(user)];
    if (lineHolder() == user) protocol::addCounters(counted, m_engine.counters());
    return counted;
}

void LineWatch::resetCounters() {
    m_counters = {};
    m_engine.resetCounters();
}

// Must run before m_running changes, since lineHolder() reads it: called later, the counts would
// go to the next holder. Clearing the engine's counters keeps them from being added twice.
void LineWatch::settleCounters() {
    protocol::addCounters(m_counters[indexOf(lineHolder())], m_engine.counters());
    m_engine.resetCounters();
}

protocol::LineSettings LineWatch::withExchange(const protocol::LineSettings& exchange) const {
    protocol::LineSettings settings = m_settings;
    settings.timeout = exchange.timeout;
    settings.learnTimeout = exchange.learnTimeout;
    settings.retries = exchange.retries;
    settings.delay = exchange.delay;
    return settings;
}

void LineWatch::setSettings(const protocol::LineSettings& settings) {
    m_settings = settings;
    // With a tool's exchange under way the new line settings take effect at once, but its own
    // timeout, retries and delay stay on top until it ends.
    m_engine.setSettings(m_running ? withExchange(m_running->exchange) : settings);
}

void LineWatch::drive(io::SerialPort& port) {
    m_port = &port;
    watchPort(port);
    connect(&port, &io::SerialPort::bytesSent, this, &LineWatch::onSent);
    connect(&port, &io::SerialPort::bytesReceived, this, &LineWatch::onReceived);
    connect(&port, &io::SerialPort::lost, this, &LineWatch::onLineReset);
}

bool LineWatch::sendForList(std::span<const std::uint8_t> bytes) {
    if (!m_port) return false;
    if (m_running) {
        if (!m_port->isOpen()) return false;
        // Copied, because the caller's bytes need not outlive this call. True here means held, not
        // yet sent; pump() sends it once the tool is done.
        m_heldForList.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    return m_port->send(bytes);
}

void LineWatch::submit(LineUser user, std::vector<std::uint8_t> request,
                       const protocol::LineSettings& exchange) {
    m_queue.push_back({user, std::move(request), exchange});
    pump();
}

void LineWatch::cancel(LineUser user) {
    std::erase_if(m_queue, [user](const Queued& queued) { return queued.user == user; });
    if (!m_running || m_running->user != user) return;
    // The answer may be on its way: the exchange runs out unseen, and asks no more.
    m_running->cancelled = true;
    // m_running stays set, so what still comes in is kept from the list, and busy() already says
    // no for this exchange.
    m_running->exchange.retries = 0;
    m_engine.setSettings(withExchange(m_running->exchange));
}

bool LineWatch::busy(LineUser user) const {
    if (m_running && m_running->user == user && !m_running->cancelled) return true;
    return std::any_of(m_queue.begin(), m_queue.end(), [user](const Queued& q) { return q.user == user; });
}

void LineWatch::onSent(const QByteArray& bytes) {
    if (m_sendingTool) return; // the engine sent it, and knows
    const std::span<const std::uint8_t> sent = bytesOf(bytes);
    // The same bytes sent again after no answer count as one retry of the list. The memory is then
    // cleared, so a third sending counts only if the second went unanswered too.
    if (!m_unansweredListRequest.empty() && std::ranges::equal(sent, m_unansweredListRequest)) {
        ++m_counters[indexOf(LineUser::List)].retries;
        m_unansweredListRequest.clear();
    }
    m_engine.observeSent(sent, protocol::LineClock::now());
    emit listSent(bytes);
    rearm();
}

void LineWatch::onReceived(const QByteArray& bytes) {
    const protocol::TimePoint now = protocol::LineClock::now();
    const protocol::LineEngine::Arrival arrival = m_arrivals.arrival(now);
    const std::span<const std::uint8_t> received = bytesOf(bytes);
    // Stamped as they came in: the times are the line's, however long the batch waited for this
    // thread. Otherwise the time of delivery is all there is.
    const auto* port = qobject_cast<const io::SerialPort*>(sender());
    if (!port) port = m_arrivals.port();
    const std::span<const io::ArrivedPart> parts =
        port ? port->batchArrivals() : std::span<const io::ArrivedPart>{};
    // The stamps are used only if they cover the whole batch. With parts ending at 1 and 8 for 8
    // bytes, the engine gets byte 0 with the first time, then bytes 1 to 7 with the second.
    if (!parts.empty() && parts.back().end == received.size()) {
        std::size_t from = 0;
        for (const io::ArrivedPart& part : parts) {
            // An empty part, or one that ends before the last one taken, would make the length
            // below zero or wrap round.
            if (part.end <= from || part.end > received.size()) continue;
            m_engine.received(received.subspan(from, part.end - from), part.at,
                              part.heldBack ? protocol::LineEngine::Arrival::HeldBack
                                            : protocol::LineEngine::Arrival::AsRead);
            from = part.end;
        }
    } else {
        m_engine.received(received, now, arrival);
    }
    if (m_running) {
        pump();
        return;
    }
    emit listReceived(bytes);
    // Needed besides pump(), which returns before its own rearm() when no port is driven and the
    // line is only watched.
    rearm();
    pump();
}

void LineWatch::onLineReset() {
    m_engine.reset();
    m_deadline.stop();
    m_heldForList.clear();
    if (m_running || !m_queue.empty()) failTools();
}

void LineWatch::onDeadline() {
    if (m_running) {
        pump();
        return;
    }
    // Not silence while what came in is still on its way here.
    if (const auto wait = m_arrivals.lookAgainIn(protocol::LineClock::now())) {
        m_deadline.start(*wait);
        return;
    }
    m_engine.expire(protocol::LineClock::now());
    rearm();
    pump();
}

void LineWatch::rearm() {
    // During a tool's exchange pump() sets the timer from the engine's steps; setting it here as
    // well would overwrite that wait.
    if (m_running) return;
    const protocol::TimePoint due = m_engine.nextDeadline();
    if (due == protocol::TimePoint::max()) {
        m_deadline.stop();
        return;
    }
    m_deadline.start(timerMs(m_arrivals.notBeforeReadsResume(due)));
}

bool LineWatch::lineFree() const {
    return !m_running && m_engine.nextDeadline() == protocol::TimePoint::max() &&
           !m_arrivals.lookAgainIn(protocol::LineClock::now());
}

void LineWatch::startNext() {
    settleCounters(); // what the list did so far stays the list's
    Queued next = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = Running{next.user, next.settings};
    m_engine.setSettings(withExchange(next.settings));
    m_deadline.stop();
    m_engine.start(next.request, protocol::LineClock::now());
}

void LineWatch::endRunning(const protocol::ExchangeResult& result) {
    settleCounters();
    const Running ended = *m_running;
    // Cleared, and the line's settings restored, before the signal, so a handler finds the line
    // released and may submit again.
    m_running.reset();
    m_engine.setSettings(m_settings);
    if (!ended.cancelled) emit toolFinished(ended.user, result);
}

void LineWatch::failTools() {
    if (m_running) settleCounters();
    // The users are gathered first and told last, when the queue is already empty. Each gets one
    // signal however many requests it loses: three queued for Backup end in a single
    // toolLineFailed. A cancelled exchange alone gives none.
    std::array<bool, kLineUsers> failed{};
    if (m_running && !m_running->cancelled) failed[indexOf(m_running->user)] = true;
    for (const Queued& queued : m_queue) failed[indexOf(queued.user)] = true;
    if (m_running) m_engine.reset();
    m_running.reset();
    m_queue.clear();
    m_engine.setSettings(m_settings);
    for (std::size_t n = 0; n < kLineUsers; ++n)
        if (failed[n]) emit toolLineFailed(static_cast<LineUser>(n));
}

void LineWatch::pump() {
    // A handler of toolFinished may submit the next request: the loop already running takes it up.
    if (m_pumping || !m_port) return;
    m_pumping = true;
    // Each pass looks at the state afresh, since a send or a signal may have changed it. The loop
    // ends when there is nothing to run, the line is not free or a wait has been set.
    for (;;) {
        if (!m_running) {
            // The list's requests held back by a tool's exchange go first, in order.
            while (!m_heldForList.empty() && !m_running) {
                const std::vector<std::uint8_t> request = std::move(m_heldForList.front());
                m_heldForList.pop_front();
                m_port->send(request);
            }
            if (m_queue.empty()) break;
            if (!m_port->isOpen()) {
                failTools();
                continue;
            }
            // The list's exchange under way, or bytes still coming, keep the line.
            if (!lineFree()) break;
            startNext();
        }
        const protocol::TimePoint now = protocol::LineClock::now();
        // Bytes on their way here are no silence, and no quiet line to send into.
        if (const auto wait = m_arrivals.lookAgainIn(now)) {
            m_deadline.start(*wait);
            break;
        }
        const protocol::LineEngine::Step step = m_engine.step(now);
        if (step.kind == protocol::LineEngine::Step::Kind::Send) {
            if (m_running->cancelled) {
                // Cancelled before it went out: nothing more is asked.
                m_engine.reset();
                settleCounters();
                m_running.reset();
                m_engine.setSettings(m_settings);
                continue;
            }
            // Marks a bytesSent raised during this send as the engine's own; without it onSent()
            // would report the tool's request as the list's.
            m_sendingTool = true;
            const bool sent = m_port->send(step.bytes);
            m_sendingTool = false;
            if (!sent) {
                failTools();
                continue;
            }
            // The time is taken after the send returns, so the time spent in the port's send is
            // not counted as waiting for the answer.
            m_engine.sent(protocol::LineClock::now());
            continue;
        }
        if (step.kind == protocol::LineEngine::Step::Kind::Wait) {
            m_deadline.start(timerMs(step.until));
            break;
        }
        // Neither a send nor a wait is left, so the exchange is over. The next pass sends the
        // list's held requests before it looks at the queue.
        endRunning(m_engine.result());
    }
    m_pumping = false;
    // Leaves the timer alone if a tool still runs; otherwise it is set for what the engine expects
    // next, or stopped.
    rearm();
}

} // namespace kvnt::control
