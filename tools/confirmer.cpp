/*
 * Asks through a modal warning box whose default button is No, so that only choosing Yes returns
 * true.
 */
#include "tools/confirmer.h"

#include <QMessageBox>

namespace kvnt::tools {

Confirmer messageBoxConfirmer(QWidget* parent) {
    return [parent](const QString& title, const QString& text) {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
}

} // namespace kvnt::tools
