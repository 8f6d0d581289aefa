#include "control/io/port_info.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include "control/io/port_failure.h"
#include "control/io/port_name.h"

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kvnt::io {

QString byIdNameFor(const QString& device, const QString& folder) {
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty()) return {};
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::Files | QDir::System, QDir::Name);
    for (const QFileInfo& link : links)
        if (link.canonicalFilePath() == target) return link.absoluteFilePath();
    return {};
}

std::vector<PortInfo> SystemPortSource::ports() const {
    std::vector<PortInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo port;
        port.path = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        port.byIdPath = byIdNameFor(port.path, m_byIdFolder);
        out.push_back(std::move(port));
    }
    return out;
}

QString deviceGroup(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    // getgrgid_r: the dialog's poll and the window share the thread, but the C library's buffer may not be.
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
    return QString::fromLocal8Bit(found->gr_name);
#else
    (void)path;
    return {};
#endif
}

PortFailure lookAtDevice(const QString& path) {
    if (!isDevicePath(path.toStdString())) return PortFailure::NoSuchDevice;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return errno == EACCES ? PortFailure::PermissionDenied : PortFailure::NoSuchDevice;
    if (::access(name.constData(), R_OK | W_OK) != 0 && errno == EACCES) return PortFailure::PermissionDenied;
    return PortFailure::None;
#else
    return QFileInfo::exists(path) || path.startsWith(QStringLiteral("\\\\.\\")) ? PortFailure::None
                                                                                 : PortFailure::NoSuchDevice;
#endif
}

} // namespace kvnt::io
