#include "tools/line_texts.h"

#include <QCoreApplication>

#include "common/text.h"
#include "protocol/line_names.h"

namespace kvnt::tools {
namespace {

// The source text is the table's Chinese; the English translator answers from the same table.
QString shown(const protocol::LineName& name) {
    return QCoreApplication::translate(kLineTextsContext, name.chinese.data());
}

} // namespace

QString faultName(protocol::ReplyFault fault) {
    return shown(protocol::faultNames(fault));
}

QString exceptionName(std::uint8_t code) {
    return shown(protocol::exceptionNames(code));
}

QString exceptionCodeText(std::uint8_t code) {
    return QString::fromStdString(common::hexText(code, 2));
}

} // namespace kvnt::tools
