#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

#include "protocol/exchange.h"
#include "tools/frame_log.h"
#include "tools/pacer.h"
#include "tools/tool_window.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace kvnt::control {
class LineWatch;
struct WatchedFrame;
} // namespace kvnt::control

namespace kvnt::tools {

class ToolOptions;

// The counters in words, for the monitor's head; `since` is when counting began.
QString statisticsText(const protocol::LineCounters& counters, const QDateTime& since);
// One line for each tool that asked the meter since the last reset (find the meter, the settings form,
// backup and restore), counted apart from the list's: empty when none did.
QString toolStatisticsText(const control::LineWatch& watch);

// 链路监视: every frame on the window's line with its time, direction, bytes and meaning, and the line's
// counters above them. It only watches: nothing here writes to the line.
class LinkMonitor : public ToolWindow {
    Q_OBJECT
public:
    LinkMonitor(control::LineWatch& watch, ToolOptions& options, io::SettingsStore& store, QWidget* owner);

    FrameLogModel& frames() { return m_frames; }
    QTableView& frameView() { return *m_view; }
    bool isPaused() const { return m_paused; }
    QString statistics() const;
    // The frames as `kvnt --trace` writes them, one line each with its line break: the selected rows,
    // or every row when none is selected.
    QString traceText(bool selectedOnly);
    // Writes every row; false with the system's reason in `error` when the file cannot be written.
    bool saveTrace(const QString& path, QString* error = nullptr);

public:
    // The head's recording line and echo hint, for tests and screenshots; empty texts while hidden.
    QLabel* recordingNote() const { return m_recordingNote; }
    QLabel* echoHint() const { return m_echoHint; }

public slots:
    void setPaused(bool paused);
    void clearFrames();
    void copyFrames();
    void chooseFileAndSave();
    // Zero on the watch's counters, counting from now.
    void resetStatistics();
    // The open device went away at `from` and is waited for.
    void noteOutageStarted(const QDateTime& from);
    // It came back at `to` and the link was opened again.
    void noteOutage(const QDateTime& from, const QDateTime& to);
    // The wait ended without the device (the user disconnected).
    void noteOutageAbandoned();
    // A CSV recording on or off, and the lines it has written; shown in the head.
    void setRecording(bool on, const QString& file, long lines);
    // Automatic reading stopped at an unanswered request (retry off): the recording gets no lines.
    void setRecordingStalled(bool stalled);

private:
    // Shown and not minimised: only then are the new frames joined and the statistics refreshed.
    bool looked() const { return isVisible() && !isMinimized(); }
    void onFrameCut(const control::WatchedFrame& frame);
    void refreshStatistics();
    // The new frames join the list and the statistics change, in one repaint.
    void catchUp();
    // What waited while nobody looked joins now, and the refresh period starts again.
    void joinWhatWaited();
    void retranslate();
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showRecording();
    static QString echoHintText();

    control::LineWatch& m_watch;
    FrameLogModel m_frames;
    QTableView* m_view = nullptr;
    QLabel* m_statistics = nullptr;
    QLabel* m_pauseNote = nullptr;
    QLabel* m_recordingNote = nullptr;
    QLabel* m_echoHint = nullptr;
    std::vector<std::uint8_t> m_lastRequest; // the last request sent, to know its echo
    bool m_recording = false;
    QString m_recordingFile;
    long m_recordingLines = 0;
    bool m_recordingStalled = false;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QCheckBox* m_retryBox = nullptr;
    QCheckBox* m_skipEchoBox = nullptr;
    QSpinBox* m_frameGapBox = nullptr;
    Pacer m_refreshPace; // joins the new frames and refreshes the statistics
    QDateTime m_since;
    bool m_dirty = true;
    bool m_paused = false;
    long m_missedWhilePaused = 0;
    int m_outages = 0;
    QDateTime m_outageFrom; // of the last outage, or the one going on
    QDateTime m_outageTo;   // invalid while it goes on
    bool m_outageOngoing = false;
};

} // namespace kvnt::tools
