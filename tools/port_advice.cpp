/*
 * Builds the sentence shown for a serial port that was lost or would not open. The two shorter
 * entry points pack their arguments into a problem record and end in the first portProblem(),
 * which picks the wording by cause. Device names cross between Qt and std strings in QFile's file
 * name encoding, system messages and group names in the local 8-bit one.
 */
#include "tools/port_advice.h"

#include <QCoreApplication>
#include <QFile>

#include "common/text.h"

namespace kvnt::tools {
namespace {

// Free functions have no translation context of their own, so the texts are looked up under a
// fixed one.
QString tr(const char* text) {
    return QCoreApplication::translate("kvnt::tools::PortAdvice", text);
}

QString fromSystem(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

} // namespace

QString portProblem(const io::PortProblem& problem) {
    const QString device = QFile::decodeName(QByteArray::fromStdString(problem.device));
    // Tested before the failure code, so a loss wins whatever that code says.
    if (problem.lost) return tr("%1 已经不在了：适配器被拔出或断开。").arg(device);
    switch (problem.failure) {
    case io::PortFailure::None:
        return {};
    case io::PortFailure::NoSuchDevice:
        return tr("没有设备 %1：适配器没有插上，或者这个 COM 号对应的设备名不对（见“端口…”）。").arg(device);
    case io::PortFailure::Busy:
        if (problem.holder) {
            const QString program = QString::fromStdString(common::escapeControls(problem.holder->program));
            // The pid goes in first because arg() fills the lowest marker left, here %1, though it
            // stands second in the text. A "%1" inside the program name is then no longer
            // replaced.
            const QString holder = program.isEmpty()
                                       ? tr("进程 %1").arg(problem.holder->pid)
                                       : tr("%2，进程 %1").arg(problem.holder->pid).arg(program);
            return tr("%1 正被另一个程序占用（%2）：关闭那个程序后再联机。").arg(device, holder);
        }
        return tr("%1 正被另一个程序占用：关闭那个程序后再联机。").arg(device);
    case io::PortFailure::PermissionDenied: {
        if (problem.group.empty())
            return tr("没有打开 %1 的权限。").arg(device); // Windows gives COM ports no groups
        const QString group = fromSystem(problem.group);
        if (problem.rootOnly)
            return tr("没有打开 %1 的权限：它只对 root 开放。请管理员把它交给 %2 组（一条 udev "
                      "规则），然后运行 "
                      "sudo usermod -aG %2 $USER，再重新登录。")
                .arg(device, group);
        return tr("没有打开 %1 的权限：它属于 %2 组，而你不在这个组里。运行 sudo usermod -aG %2 $USER，"
                  "然后重新登录。")
            .arg(device, group);
    }
    case io::PortFailure::Other:
        break;
    }
    const QString systemText = fromSystem(problem.systemText);
    return systemText.isEmpty() ? tr("%1 打不开。").arg(device) : tr("%1 打不开：%2").arg(device, systemText);
}

QString portProblem(io::PortFailure failure, const QString& device, const QString& systemText,
                    QString group) {
    return portProblem(io::openProblem(failure, QFile::encodeName(device).toStdString(),
                                       systemText.toLocal8Bit().toStdString(),
                                       group.toLocal8Bit().toStdString()));
}

QString lostProblem(const QString& device) {
    return portProblem(io::lossProblem(QFile::encodeName(device).toStdString()));
}

} // namespace kvnt::tools
