/*
 * Defines the link's logging category, which by default passes warnings and worse.
 */
#include "control/io/link_log.h"

namespace kvnt::io {

Q_LOGGING_CATEGORY(lcLink, "kvnt.link", QtWarningMsg)

} // namespace kvnt::io
