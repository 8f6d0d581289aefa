#pragma once

#include <QString>

namespace kvnt::tools {

// A tool tip holding texts from files, peers or the meter, shown as the letters they are: Qt takes a
// tip that looks like markup ("<h1>…") for rich text, so such a one is escaped, and any other kept.
QString plainToolTip(const QString& text);

} // namespace kvnt::tools
