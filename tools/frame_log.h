#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "protocol/exchange.h"

namespace kvnt::control {
struct WatchedFrame;
}

namespace kvnt::tools {

// One frame of the monitor, as the line watch cut it, or a row the monitor adds of its own.
struct FrameEntry {
    enum class Note {
        Frame,    // a frame on the line
        Paused,   // the list stopped taking frames here
        Resumed,  // and took them again; `missed` frames went by meanwhile
        NoAnswer, // the request in `bytes` had no answer after `attempts` tries
    };
    Note note = Note::Frame;
    int missed = 0;
    int attempts = 0;
    std::chrono::system_clock::time_point wallTime;
    bool sent = false;
    protocol::FrameKind kind = protocol::FrameKind::Stray;
    protocol::ReplyFault fault = protocol::ReplyFault::None;
    std::uint8_t exceptionCode = 0;
    std::vector<std::uint8_t> bytes;
};

FrameEntry entryOf(const control::WatchedFrame& frame);

// What the frame is, in words: "读取请求：地址 1，寄存器 0 至 34", "损坏的应答：bad CRC", ...
QString frameDescription(const FrameEntry& frame);
// Local time of day with milliseconds: "HH:MM:SS.mmm".
QString clockText(std::chrono::system_clock::time_point time);
// The line `kvnt --trace` writes for the frame, without its line break:
// "12:00:00.123 RX 01 83 02 C0 F1 (exception)".
std::string traceLine(const FrameEntry& frame);

enum class FrameLook { Normal, Bad, Dropped, Echo };
FrameLook frameLook(protocol::FrameKind kind);

// The last `capacity` frames in a ring: appending never moves the frames already held, and once the
// ring is full each new frame takes the place of the oldest. Appends are gathered and handed to the
// views in one insertion per flush, so a burst of frames costs the window one relayout; the owner
// chooses when to flush.
class FrameLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, DirectionColumn, BytesColumn, MeaningColumn, ColumnCount };
    static constexpr int kDefaultCapacity = 10000;

    explicit FrameLogModel(int capacity = kDefaultCapacity, QObject* parent = nullptr);

    int capacity() const { return m_capacity; }
    // Held frames, oldest first; appended frames that were not flushed yet are not counted.
    int size() const { return m_count; }
    const FrameEntry& at(int row) const;

    // Queued, the newest ring's worth of them, until the next flush.
    void append(FrameEntry entry);
    void flush();
    void clear();
    // After a language change: the views fetch the headers and the meanings again.
    void retranslate();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    FrameEntry& slot(int row) { return m_ring[std::size_t((m_first + row) % m_capacity)]; }

    int m_capacity;
    std::vector<FrameEntry> m_ring;
    int m_first = 0;
    int m_count = 0;
    std::deque<FrameEntry> m_pending;
};

} // namespace kvnt::tools
