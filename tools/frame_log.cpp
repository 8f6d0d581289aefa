/*
 * Turns frames cut from the line into the monitor's table rows, trace lines and colours. entryOf()
 * copies a watched frame into a FrameEntry, append() queues it, and flush() moves the queue into
 * the ring, where data() reads it through at(). Queued entries stay invisible to the views until
 * that flush. Row 0 is the oldest held frame and sits at m_first, so rows map to slots modulo the
 * capacity. Descriptions are built when a view asks for them, so a language change needs no change
 * to the stored entries.
 */
#include "tools/frame_log.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <iterator>

#include "common/text.h"
#include "control/line_watch.h"
#include "protocol/frames.h"
#include "protocol/reply.h"
#include "record/time_stamp.h"
#include "tools/line_texts.h"

namespace kvnt::tools {
namespace {

using protocol::FrameKind;

// High byte first: 00 23 gives 35. The caller must have checked that bytes[at + 1] exists.
unsigned word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return unsigned(bytes[at]) << 8 | bytes[at + 1];
}

bool isModeSwitch(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kText[] = {'Q', 'R', 'M', 'Z'};
    // This form of std::equal compares the lengths too, so a longer frame that merely starts with
    // QRMZ does not match.
    return std::equal(bytes.begin(), bytes.end(), std::begin(kText), std::end(kText));
}

QString requestDescription(const std::vector<std::uint8_t>& bytes) {
    // Only intact requests are Request frames: 8 bytes with a good CRC.
    if (bytes.size() == 8 && bytes[1] == protocol::kReadHoldingRegisters) {
        const unsigned start = word(bytes, 2);
        // For 01 03 00 00 00 23 plus its CRC, start is 0 and count is 35, shown as registers 0 to
        // 34.
        const unsigned count = word(bytes, 4);
        // Both numbers are unsigned, so without this case start 0 with count 0 would show
        // 4294967295 as the last register.
        if (count == 0) return FrameLogModel::tr("读取请求：地址 %1，0 个寄存器").arg(bytes[0]);
        return FrameLogModel::tr("读取请求：地址 %1，寄存器 %2 至 %3")
            .arg(bytes[0])
            .arg(start)
            .arg(start + count - 1);
    }
    if (bytes.size() == 8 && bytes[1] == protocol::kWriteSingleRegister)
        return FrameLogModel::tr("写入请求：地址 %1，寄存器 %2 写入 %3")
            .arg(bytes[0])
            .arg(word(bytes, 2))
            .arg(word(bytes, 4));
    return FrameLogModel::tr("请求");
}

// Sizes are checked before bytes are read; a reply that is too short gets the plain word. A read
// reply's third byte counts data bytes, two per register, so 70 stands for 35 registers.
QString replyDescription(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= 3 && bytes[1] == protocol::kReadHoldingRegisters)
        return FrameLogModel::tr("应答：%1 个寄存器").arg(bytes[2] / 2);
    if (bytes.size() >= 6 && bytes[1] == protocol::kWriteSingleRegister)
        return FrameLogModel::tr("写入的应答（回送）：寄存器 %1 = %2")
            .arg(word(bytes, 2))
            .arg(word(bytes, 4));
    return FrameLogModel::tr("应答");
}

} // namespace

// note, missed and attempts keep their defaults, so the entry counts as a frame on the line.
FrameEntry entryOf(const control::WatchedFrame& frame) {
    FrameEntry entry;
    entry.wallTime = frame.wallTime;
    entry.sent = frame.sent;
    entry.kind = frame.kind;
    entry.fault = frame.fault;
    entry.exceptionCode = frame.exceptionCode;
    entry.bytes = frame.bytes;
    return entry;
}

QString frameDescription(const FrameEntry& frame) {
    // The note decides first: for the monitor's own rows the kind is not consulted, as it may just
    // hold its default, Stray.
    switch (frame.note) {
    case FrameEntry::Note::Frame:
        break;
    case FrameEntry::Note::Paused:
        return FrameLogModel::tr("—— 已暂停：此后的帧不记入 ——");
    case FrameEntry::Note::Resumed:
        return FrameLogModel::tr("—— 继续：暂停期间 %1 帧未记入 ——").arg(frame.missed);
    case FrameEntry::Note::NoAnswer:
        return FrameLogModel::tr("无应答：%1 次尝试后仍没有应答").arg(frame.attempts);
    }
    switch (frame.kind) {
    case FrameKind::Request:
        return requestDescription(frame.bytes);
    case FrameKind::Command:
        return isModeSwitch(frame.bytes) ? FrameLogModel::tr("模式切换命令 \"QRMZ\"")
                                         : FrameLogModel::tr("不需应答的帧");
    case FrameKind::Reply:
        return replyDescription(frame.bytes);
    case FrameKind::Exception:
        return FrameLogModel::tr("异常应答：%1（代码 %2）")
            .arg(exceptionName(frame.exceptionCode), exceptionCodeText(frame.exceptionCode));
    case FrameKind::Damaged:
        return FrameLogModel::tr("损坏的应答：%1").arg(faultName(frame.fault));
    case FrameKind::Echo:
        return FrameLogModel::tr("本机回显：请求被送回");
    case FrameKind::OtherStation:
        return FrameLogModel::tr("其他站的帧，已丢弃");
    case FrameKind::Late:
        return FrameLogModel::tr("迟到的应答，已丢弃");
    case FrameKind::Stray:
        return FrameLogModel::tr("杂散字节，已丢弃");
    }
    return {};
}

QString clockText(std::chrono::system_clock::time_point time) {
    return QString::fromStdString(record::clockText(record::localTime(time)));
}

// The note texts here bypass tr(), so they read the same whatever language the window shows.
std::string traceLine(const FrameEntry& frame) {
    const std::string clock = record::clockText(record::localTime(frame.wallTime));
    switch (frame.note) {
    case FrameEntry::Note::Frame:
        break;
    case FrameEntry::Note::Paused:
        return clock + " -- paused: frames from here on are not listed";
    case FrameEntry::Note::Resumed:
        return clock + " -- resumed: " + std::to_string(frame.missed) + " frames not listed while paused";
    case FrameEntry::Note::NoAnswer:
        return clock + " -- no answer to " + common::hexBytes(frame.bytes) + " after " +
               std::to_string(frame.attempts) + (frame.attempts == 1 ? " attempt" : " attempts");
    }
    protocol::FrameEvent event;
    event.sent = frame.sent;
    event.kind = frame.kind;
    event.fault = frame.fault;
    event.exceptionCode = frame.exceptionCode;
    const std::string_view note = protocol::frameNote(event);
    std::string line = record::clockText(record::localTime(frame.wallTime)) + (frame.sent ? " TX " : " RX ") +
                       common::hexBytes(frame.bytes);
    if (!note.empty()) line += " (" + std::string(note) + ')';
    return line;
}

// Both colour roles in data() go through this mapping, so a new frame kind needs its look chosen
// here.
FrameLook frameLook(protocol::FrameKind kind) {
    switch (kind) {
    case FrameKind::Damaged:
    case FrameKind::Exception:
        return FrameLook::Bad;
    case FrameKind::OtherStation:
    case FrameKind::Late:
    case FrameKind::Stray:
        return FrameLook::Dropped;
    case FrameKind::Echo:
        return FrameLook::Echo;
    case FrameKind::Request:
    case FrameKind::Command:
    case FrameKind::Reply:
        return FrameLook::Normal;
    }
    return FrameLook::Normal;
}

// A capacity below 1 is raised to 1, because at() and slot() divide by it. m_capacity is declared
// before m_ring and so has its final value when the ring is sized.
FrameLogModel::FrameLogModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(std::max(capacity, 1)), m_ring(std::size_t(m_capacity)) {}

// The row must lie in 0 to size() - 1; it is not checked here. With capacity 5 and m_first 3, row
// 4 is slot 2.
const FrameEntry& FrameLogModel::at(int row) const {
    return m_ring[std::size_t((m_first + row) % m_capacity)];
}

void FrameLogModel::append(FrameEntry entry) {
    // More than a ring's worth waiting: the oldest of them would be dropped at the flush anyway.
    if (int(m_pending.size()) >= m_capacity) m_pending.pop_front();
    m_pending.push_back(std::move(entry));
}

void FrameLogModel::flush() {
    if (m_pending.empty()) return;
    const int adding = int(m_pending.size());
    // The queue never exceeds the capacity, so dropping enough old rows makes room for all of it.
    // With capacity 5, 4 rows held and 3 queued, 4 + 3 - 5 = 2 rows go and the 5 newest remain.
    const int dropping = std::min(m_count, std::max(0, m_count + adding - m_capacity));
    if (dropping > 0) {
        beginRemoveRows({}, 0, dropping - 1);
        // Dropping only moves the start of the ring. The count must fall before endRemoveRows(),
        // when the views may ask for rowCount() again.
        m_first = (m_first + dropping) % m_capacity;
        m_count -= dropping;
        endRemoveRows();
    }
    beginInsertRows({}, m_count, m_count + adding - 1);
    // slot() counts from the old m_count here, so the count rises only after the loop. The slots
    // written are free, as the removal above came first.
    for (int i = 0; i < adding; ++i) slot(m_count + i) = std::move(m_pending[std::size_t(i)]);
    m_count += adding;
    endInsertRows();
    m_pending.clear();
}

void FrameLogModel::clear() {
    // Queued entries go too, or the next flush would bring them back. The ring's slots keep their
    // old contents until overwritten, out of the views' reach because m_count is 0.
    m_pending.clear();
    beginResetModel();
    m_first = 0;
    m_count = 0;
    endResetModel();
}

void FrameLogModel::retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // Among the cells, only the meanings depend on the language. An empty model has no last row to
    // name, hence the test.
    if (m_count > 0) emit dataChanged(index(0, MeaningColumn), index(m_count - 1, MeaningColumn));
}

int FrameLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

int FrameLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FrameLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_count) return {};
    const FrameEntry& frame = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return clockText(frame.wallTime);
        case DirectionColumn:
            if (frame.note != FrameEntry::Note::Frame) return QStringLiteral("—");
            return frame.sent ? QStringLiteral("TX") : QStringLiteral("RX");
        case BytesColumn:
            // A missed answer's row names the request it waited for.
            if (frame.note == FrameEntry::Note::Paused || frame.note == FrameEntry::Note::Resumed) return {};
            return QString::fromStdString(common::hexBytes(frame.bytes));
        case MeaningColumn:
            return frameDescription(frame);
        }
        return {};
    case Qt::ForegroundRole:
        if (frame.note == FrameEntry::Note::NoAnswer) return QBrush(QColor(0xB0, 0x00, 0x00));
        // NoAnswer was handled just above, so this leaves the pause and resume rows. Returning
        // here also keeps whatever kind they hold from choosing their colour.
        if (frame.note != FrameEntry::Note::Frame) return QBrush(QColor(0x20, 0x40, 0x90));
        switch (frameLook(frame.kind)) {
        case FrameLook::Bad:
            return QBrush(QColor(0xB0, 0x00, 0x00));
        case FrameLook::Dropped:
            return QBrush(QColor(0xA0, 0x50, 0x00));
        case FrameLook::Echo:
            return QBrush(QColor(0x80, 0x80, 0x80));
        case FrameLook::Normal:
            return {};
        }
        return {};
    case Qt::BackgroundRole:
        // The monitor's own rows stand out from the frames.
        if (frame.note == FrameEntry::Note::NoAnswer) return QBrush(QColor(0xFF, 0xE0, 0xE0));
        if (frame.note != FrameEntry::Note::Frame) return QBrush(QColor(0xE0, 0xE8, 0xFF));
        if (frameLook(frame.kind) == FrameLook::Bad) return QBrush(QColor(0xFF, 0xE0, 0xE0));
        if (frameLook(frame.kind) == FrameLook::Dropped) return QBrush(QColor(0xFF, 0xF0, 0xD8));
        return {};
    default:
        return {};
    }
}

QVariant FrameLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case TimeColumn:
        return tr("时间");
    case DirectionColumn:
        return tr("方向");
    case BytesColumn:
        return tr("字节");
    case MeaningColumn:
        return tr("说明");
    }
    return {};
}

} // namespace kvnt::tools
