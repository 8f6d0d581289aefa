#pragma once

#include <QLoggingCategory>

namespace kvnt::io {

// "kvnt.link": opens, closes, lost devices and every frame in hex. Debug output is off unless
// QT_LOGGING_RULES="kvnt.link.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcLink)

} // namespace kvnt::io
