#pragma once

#include <QString>

#include "control/io/port_failure.h"

namespace kvnt::tools {

// Why `device` cannot be opened, in plain words, with what to do about it. For a refused open on Linux:
// the group that owns the device and the command that adds the user to it. `group` empty: looked up.
QString portProblem(io::PortFailure failure, const QString& device, const QString& systemText = {},
                    QString group = {});
// The device went away while open.
QString lostProblem(const QString& device);

} // namespace kvnt::tools
