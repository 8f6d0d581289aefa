#include "tools/csv_recorder.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "protocol/exchange.h"
#include "protocol/rows.h"
#include "record/reply_text.h"
#include "record/time_stamp.h"

namespace kvnt::tools {
namespace {

// On the disk, not only in the system's cache: the file stays whole if the machine stops.
bool syncToDisk(QFile& file) {
#ifdef _WIN32
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0 || errno == EINVAL; // EINVAL: a device that cannot sync
#endif
}

// A read of all 35 registers from 0: the lines hold registers 0 to 11 at their places.
bool isFullRead(const std::vector<std::uint8_t>& request) {
    return request.size() == 8 && request[1] == protocol::kReadHoldingRegisters && request[2] == 0 &&
           request[3] == 0 && (unsigned(request[4]) << 8 | request[5]) == protocol::kRegisterCount;
}

} // namespace

CsvRecorder::CsvRecorder(QObject* parent)
    : QObject(parent), m_catalogue(protocol::defaultCatalogue()), m_now(&record::isoTimeNow) {}

CsvRecorder::~CsvRecorder() {
    m_file.close();
}

bool CsvRecorder::startRecording(const QString& path) {
    stop();
    m_lastError.clear();
    m_lines = 0;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString reason = m_file.errorString();
        m_file.setFileName({});
        fail(tr("无法打开 %1 记录 CSV：%2").arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    if (m_file.size() == 0 && !writeWhole(record::csvHeader())) return false;
    m_recording = true;
    emit recordingChanged(true);
    return true;
}

void CsvRecorder::stop() {
    m_file.close();
    if (!m_recording) return;
    m_recording = false;
    emit recordingChanged(false);
}

void CsvRecorder::onExchangeEnded(const protocol::ExchangeResult& result) {
    if (!m_recording || result.outcome != protocol::Outcome::Reply || !isFullRead(result.request)) return;
    if (result.registers.size() != protocol::kRegisterCount) return;
    const protocol::RegisterValues values = protocol::registerValues(result.registers, m_catalogue);
    if (writeWhole(record::csvLine(m_now(), values))) emit lineWritten(++m_lines);
}

bool CsvRecorder::writeWhole(const std::string& text) {
    const qint64 before = m_file.isSequential() ? 0 : m_file.size();
    const qint64 size = qint64(text.size());
    // A short write says nothing of why; the write of the rest does.
    qint64 written = 0;
    while (written < size) {
        const qint64 step = m_file.write(text.data() + written, size - written);
        if (step <= 0) break;
        written += step;
    }
    if (written == size && m_file.flush() && syncToDisk(m_file)) return true;
    QString reason = m_file.errorString();
    if (written == size && m_file.error() == QFileDevice::NoError)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    const QString where = QDir::toNativeSeparators(m_file.fileName());
    // What part of the line got in is cut off again: the file keeps whole lines only.
    if (written > 0 && !m_file.isSequential()) m_file.resize(before);
    m_file.close();
    m_file.setFileName({});
    if (!m_recording) {
        fail(tr("无法写入 %1 记录 CSV：%2").arg(where, reason));
        return false;
    }
    m_recording = false;
    fail(tr("写入 %1 失败，记录已停止：%2").arg(where, reason));
    emit recordingChanged(false);
    return false;
}

void CsvRecorder::fail(const QString& message) {
    m_lastError = message;
    emit failed(message);
}

} // namespace kvnt::tools
