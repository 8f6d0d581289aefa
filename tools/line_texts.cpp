#include "tools/line_texts.h"

#include <QCoreApplication>

namespace kvnt::tools {
namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("kvnt::tools::LineTexts", text);
}

} // namespace

QString faultName(protocol::ReplyFault fault) {
    switch (fault) {
    case protocol::ReplyFault::None:
        return tr("正常");
    case protocol::ReplyFault::Truncated:
        return tr("不完整");
    case protocol::ReplyFault::BadCrc:
        return tr("CRC 错误");
    case protocol::ReplyFault::OtherAddress:
        return tr("地址不符");
    case protocol::ReplyFault::OtherFunction:
        return tr("功能码不符");
    case protocol::ReplyFault::Exception:
        return tr("异常");
    case protocol::ReplyFault::BadByteCount:
        return tr("字节数不符");
    case protocol::ReplyFault::BadEcho:
        return tr("回送不符");
    }
    return tr("未知错误");
}

QString exceptionName(std::uint8_t code) {
    switch (code) {
    case 0x01:
        return tr("非法功能");
    case 0x02:
        return tr("非法数据地址");
    case 0x03:
        return tr("非法数据值");
    case 0x04:
        return tr("从站设备故障");
    case 0x05:
        return tr("确认");
    case 0x06:
        return tr("从站设备忙");
    case 0x08:
        return tr("存储奇偶性差错");
    case 0x0A:
        return tr("网关路径不可用");
    case 0x0B:
        return tr("网关目标设备响应失败");
    default:
        return tr("未知异常");
    }
}

} // namespace kvnt::tools
