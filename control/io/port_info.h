#pragma once

#include <QSerialPort>
#include <QString>

#include <vector>

#include "control/io/port_failure.h"

namespace kvnt::io {

// A serial device the system has now, as the port dialog lists it.
struct PortInfo {
    QString path;         // the device node: /dev/ttyUSB0, COM3
    QString byIdPath;     // its stable name under /dev/serial/by-id; empty when it has none
    QString description;  // "USB-RS485 Cable", as the driver names it
    QString manufacturer; // as the adapter reports it
    QString serialNumber;

    bool operator==(const PortInfo&) const = default;
};

// Where the port dialog learns which devices exist; a fake list in tests.
class PortSource {
public:
    virtual ~PortSource() = default;
    virtual std::vector<PortInfo> ports() const = 0;
};

// The system's devices (QSerialPortInfo), each matched with the by-id link that resolves to it.
class SystemPortSource : public PortSource {
public:
    explicit SystemPortSource(QString byIdFolder = QStringLiteral("/dev/serial/by-id"))
        : m_byIdFolder(std::move(byIdFolder)) {}
    std::vector<PortInfo> ports() const override;

private:
    QString m_byIdFolder;
};

// The lookups of port_lookup.h, for the Qt faces.
QString byIdNameFor(const QString& device, const QString& folder = QStringLiteral("/dev/serial/by-id"));
QString deviceGroup(const QString& path);
PortFailure lookAtDevice(const QString& path);

// Why QSerialPort's open failed, once lookBeforeOpen found the device openable: a permission error is
// then another program holding it.
PortFailure failureOfOpen(QSerialPort::SerialPortError error);

} // namespace kvnt::io
