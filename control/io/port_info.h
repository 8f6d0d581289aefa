#pragma once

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

// The by-id link in `folder` whose target is `device` (both resolved); empty when none is.
QString byIdNameFor(const QString& device, const QString& folder = QStringLiteral("/dev/serial/by-id"));

// The group that owns the device node (`dialout`, `uucp`); empty when it cannot be told.
QString deviceGroup(const QString& path);

// Whether the device can be opened as far as a look without opening tells: no such device, or not
// permitted. None when it looks openable (it may still be held by another program).
PortFailure lookAtDevice(const QString& path);

} // namespace kvnt::io
