#pragma once

#include <QString>

#include "control/io/port_failure.h"
#include "control/io/port_problem.h"

namespace kvnt::tools {

// The window's words for a port problem: what is wrong, in plain words, with what to do about it. For
// a refused open on Linux: the group that owns the device and the command that adds the user to it;
// for a busy one, who holds it when its lock file says.
QString portProblem(const io::PortProblem& problem);
// The same for an open that failed. `group` empty: looked up.
QString portProblem(io::PortFailure failure, const QString& device, const QString& systemText = {},
                    QString group = {});
// The device went away while open.
QString lostProblem(const QString& device);

} // namespace kvnt::tools
