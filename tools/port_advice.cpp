#include "tools/port_advice.h"

#include <QCoreApplication>

#include "control/io/port_info.h"

namespace kvnt::tools {
namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("kvnt::tools::PortAdvice", text);
}

} // namespace

QString portProblem(io::PortFailure failure, const QString& device, const QString& systemText,
                    QString group) {
    switch (failure) {
    case io::PortFailure::None:
        return {};
    case io::PortFailure::NoSuchDevice:
        return tr("没有设备 %1：适配器没有插上，或者这个 COM 号对应的设备名不对（见“端口…”）。").arg(device);
    case io::PortFailure::Busy:
        return tr("%1 正被另一个程序占用：关闭那个程序后再联机。").arg(device);
    case io::PortFailure::PermissionDenied:
#ifdef Q_OS_UNIX
        if (group.isEmpty()) group = io::deviceGroup(device);
        if (group.isEmpty()) group = QStringLiteral("dialout");
        return tr("没有打开 %1 的权限：它属于 %2 组，而你不在这个组里。运行 sudo usermod -aG %2 $USER，"
                  "然后重新登录。")
            .arg(device, group);
#else
        Q_UNUSED(group); // Windows gives COM ports no groups
        return tr("没有打开 %1 的权限。").arg(device);
#endif
    case io::PortFailure::Other:
        break;
    }
    return systemText.isEmpty() ? tr("%1 打不开。").arg(device) : tr("%1 打不开：%2").arg(device, systemText);
}

QString lostProblem(const QString& device) {
    return tr("%1 已经不在了：适配器被拔出或断开。").arg(device);
}

} // namespace kvnt::tools
