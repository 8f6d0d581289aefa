#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kvnt::tools {

// Asks the user a yes/no question before something that cannot be taken back; true goes ahead. The
// windows take one in, so tests answer without a dialog box.
using Confirmer = std::function<bool(const QString& title, const QString& text)>;
Confirmer messageBoxConfirmer(QWidget* parent);

} // namespace kvnt::tools
