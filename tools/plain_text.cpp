/*
 * Escapes markup-like tool tip text, keeping its spaces and line breaks.
 */
#include "tools/plain_text.h"

#include <QTextDocument>

namespace kvnt::tools {

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

} // namespace kvnt::tools
