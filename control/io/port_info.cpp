/*
 * Lists the serial devices and wraps the std::string lookups for Qt callers, encoding paths as
 * file names on the way in. Each ports() call asks the system afresh, so nothing is cached.
 */
#include "control/io/port_info.h"

#include <QFile>
#include <QSerialPortInfo>

#include "control/io/port_lookup.h"

namespace kvnt::io {

QString byIdNameFor(const QString& device, const QString& folder) {
    // The std::string arguments pick the overload from port_lookup.h, so this does not call
    // itself.
    return QFile::decodeName(QByteArray::fromStdString(
        byIdNameFor(QFile::encodeName(device).toStdString(), QFile::encodeName(folder).toStdString())));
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
    // A group name is no file name, so it is decoded by locale.
    return QString::fromLocal8Bit(deviceGroup(QFile::encodeName(path).toStdString()));
}

PortFailure lookAtDevice(const QString& path) {
    return lookBeforeOpen(QFile::encodeName(path).toStdString()).failure;
}

PortFailure failureOfOpen(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::NoError:
        return PortFailure::None;
    // Possible even after a good look beforehand: the device may be unplugged between the two.
    case QSerialPort::DeviceNotFoundError:
        return PortFailure::NoSuchDevice;
    case QSerialPort::PermissionError:
        return PortFailure::Busy;
    default:
        return PortFailure::Other;
    }
}

} // namespace kvnt::io
