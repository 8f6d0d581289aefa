#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "protocol/catalogue.h"

namespace kvnt::protocol {
struct ExchangeResult;
}

namespace kvnt::tools {

// Records one CSV line per good reply to the full read, in the form of `kvnt poll --csv`: the header
// when the file is new, then a time stamp and the shown registers' values. Each line is written whole
// and pushed to the disk before the next, so a stop at any moment leaves complete lines. Recording
// goes on across reconnects until stop().
class CsvRecorder : public QObject {
    Q_OBJECT
public:
    explicit CsvRecorder(QObject* parent = nullptr);
    ~CsvRecorder() override;

    // Appends to `path`. False, with the reason in lastError() and failed(), when the file cannot be
    // opened or its header cannot be written; then nothing is recorded.
    bool startRecording(const QString& path);
    void stop();
    bool isRecording() const { return m_recording; }
    QString path() const { return m_file.fileName(); }
    QString lastError() const { return m_lastError; }
    long linesWritten() const { return m_lines; }

    // For the tests: the time stamp of each line.
    void setTimeSource(std::function<std::string()> now) { m_now = std::move(now); }

public slots:
    void onExchangeEnded(const kvnt::protocol::ExchangeResult& result);

signals:
    void recordingChanged(bool recording);
    // After each line written: how many so far.
    void lineWritten(long lines);
    // Opening, or a later write, failed: `message` names the file and the system's reason.
    void failed(const QString& message);

private:
    bool writeWhole(const std::string& text);
    void fail(const QString& message);

    QFile m_file;
    protocol::Catalogue m_catalogue;
    std::function<std::string()> m_now;
    QString m_lastError;
    long m_lines = 0;
    bool m_recording = false;
};

} // namespace kvnt::tools
