/*
 * Drives the backup and restore window as a small state machine over a line client that works by
 * signals. m_step tells which exchange is awaited and m_waitingFor holds the request it must
 * answer, so a slot sends one frame, returns, and onFinished picks up from there. A backup is one
 * read followed by a file write. A restore parses the file, reads the meter, shows the differences
 * as a plan, and after a confirmation lets m_run hand out the frames one by one. Status texts are
 * given as functions with captured values, so they can be made again in another language.
 */
#include "tools/backup_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/text.h"
#include "control/line_client.h"
#include "meter/atomic_file.h"
#include "protocol/frames.h"
#include "protocol/rows.h"
#include "record/time_stamp.h"
#include "tools/language.h"
#include "tools/line_texts.h"
#include "tools/live_label.h"
#include "tools/settings_form.h"
#include "window/register_list.h"

Q_LOGGING_CATEGORY(lcBackup, "kvnt.backup", QtInfoMsg)

namespace kvnt::tools {
namespace {

// A register without a scaled text falls back to its raw number, so the table cell still tells
// what the meter holds.
QString valueText(const meter::ScaledRegister& r) {
    return (r.known ? QString::fromStdString(r.text) : QString::number(r.raw)) + QLatin1Char(' ') +
           shownUnit(r.unit);
}

// Gives "3, 7" for {3, 7} and the word for none for an empty list, so the sentence around it still
// reads whole.
QString registerList(const std::vector<int>& registers) {
    QStringList names;
    for (const int n : registers) names << QString::number(n);
    return names.isEmpty() ? BackupDialog::tr("无") : names.join(QStringLiteral(", "));
}

// Why a file cannot be restored, in the window's language. The core says exactly what is wrong in
// English: that detail follows in the English window, and goes to the log in every language.
QString refusedWords(const QString& path, bool read, meter::FileFault fault) {
    // Without any text there is no parse fault to go by, so the reason comes from the file as the
    // disk shows it at the time of this call.
    if (!read) {
        const QFileInfo file(path);
        if (!file.exists()) return BackupDialog::tr("文件不存在");
        if (file.size() > qint64(meter::kLargestBackupFile))
            return BackupDialog::tr("文件太大，不是设置文件");
        return BackupDialog::tr("文件读不出来");
    }
    // Damaged and None leave the switch for the general words below, so the function returns a
    // text for them too.
    switch (fault) {
    case meter::FileFault::NotJson:
        return BackupDialog::tr("不是 JSON 文件");
    case meter::FileFault::Foreign:
        return BackupDialog::tr("不是仪表设置文件");
    case meter::FileFault::NewerVersion:
        return BackupDialog::tr("由更新版本的程序写成");
    case meter::FileFault::Damaged:
    case meter::FileFault::None:
        break;
    }
    return BackupDialog::tr("文件已损坏");
}

} // namespace

// Defined here because the header only declares LiveLabel forward: turning it into a QLabel* needs
// the full class.
QLabel* BackupDialog::statusLabel() const {
    return m_status;
}

// The client is kept by reference and must outlive the dialog. Qt::Window gives the dialog its own
// window even when it has a parent.
BackupDialog::BackupDialog(control::LineClient& client, QWidget* parent)
    : QWidget(parent, Qt::Window), m_client(client), m_confirm(messageBoxConfirmer(this)) {
    // QFileDialog returns an empty string on cancel, which is what backup() and chooseRestore()
    // test for.
    m_saveTo = [this] {
        return QFileDialog::getSaveFileName(this, tr("保存设置"), QString(), tr("设置文件 (*.json)"));
    };
    m_restoreFrom = [this] {
        return QFileDialog::getOpenFileName(this, tr("恢复设置"), QString(), tr("设置文件 (*.json)"));
    };
    m_backup = new QPushButton(this);
    m_restore = new QPushButton(this);
    m_write = new QPushButton(this);
    // There is nothing to write until showPlan() has compared a file with the meter.
    m_write->setEnabled(false);
    m_calibration = new QCheckBox(this);
    m_plan = new QTreeWidget(this);
    m_plan->setRootIsDecorated(false);
    m_plan->setColumnCount(5);
    m_plan->header()->setStretchLastSection(true);
    m_status = new LiveLabel(this);
    // It shows a file's own texts (its time, a key, a path): never as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_backup);
    buttons->addWidget(m_restore);
    buttons->addStretch();
    buttons->addWidget(m_write);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_calibration);
    layout->addWidget(m_plan, 1);
    layout->addWidget(m_status);
    resize(820, 520);

    connect(m_backup, &QPushButton::clicked, this, &BackupDialog::backup);
    connect(m_restore, &QPushButton::clicked, this, &BackupDialog::chooseRestore);
    connect(m_write, &QPushButton::clicked, this, &BackupDialog::writePlan);
    // Ticking the box plans again from the file and registers already held, without another read
    // of the meter.
    connect(m_calibration, &QCheckBox::toggled, this, &BackupDialog::showPlan);
    connect(&m_client, &control::LineClient::finished, this, &BackupDialog::onFinished);
    connect(&m_client, &control::LineClient::lineFailed, this, &BackupDialog::onLineFailed);
    // Must come after the widgets are built, since it sets their texts.
    retranslate();
}

void BackupDialog::retranslate() {
    setWindowTitle(tr("备份/恢复"));
    m_backup->setText(tr("备份到文件…"));
    m_restore->setText(tr("从文件恢复…"));
    m_write->setText(tr("写入更改"));
    m_calibration->setText(tr("也写入文件中的校准值（寄存器 23、33）"));
    m_plan->setHeaderLabels({tr("寄存器"), tr("当前值"), tr("文件中的值"), tr("处理"), tr("说明")});
    // A plan on show is drawn again in the new words; while writing, the table stands empty.
    if (m_step == Step::Idle && m_file && m_target) showPlan();
}

// Qt sends LanguageChange when a translator is installed or removed. The base class still gets the
// event.
void BackupDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void BackupDialog::setFileChoosers(FileChooser saveTo, FileChooser restoreFrom) {
    m_saveTo = std::move(saveTo);
    m_restoreFrom = std::move(restoreFrom);
}

void BackupDialog::open() {
    show();
    raise();
    activateWindow();
}

// The request is stored before it is sent, because onFinished() knows its own result by comparing
// these bytes. Callers set m_step first for the same reason: a signal raised from inside the
// submit would otherwise meet an idle dialog and be dropped.
void BackupDialog::submit(const protocol::RequestFrame& frame) {
    m_waitingFor.assign(frame.begin(), frame.end());
    m_client.submit(m_waitingFor);
}

void BackupDialog::backup() {
    // One job at a time: m_path, m_waitingFor and m_step are shared by the whole dialog, so a
    // second start would overwrite those of the first.
    if (m_step != Step::Idle) return;
    m_path = m_saveTo();
    if (m_path.isEmpty()) return;
    m_step = Step::ReadingForBackup;
    // The address is captured by value, so the words keep naming the meter that was asked even if
    // setAddress() is called before they are made again.
    m_status->setWords([address = m_address] { return tr("正在读取地址 %1 的设置…").arg(address); });
    submit(protocol::readRequest(std::uint8_t(m_address)));
}

void BackupDialog::chooseRestore() {
    if (m_step != Step::Idle) return;
    const QString path = m_restoreFrom();
    if (path.isEmpty()) return;
    // The former file and its plan go before the new file is opened, so a refused file leaves no
    // older plan that could still be written.
    m_file.reset();
    m_target.reset();
    m_plan->clear();
    m_write->setEnabled(false);
    std::string error;
    const auto text = meter::readWholeFile(path.toStdString(), meter::kLargestBackupFile + 1, error);
    // Without a text an empty result stands in, so the refusal below can read its fault and detail
    // in both cases.
    const meter::ParsedBackup parsed =
        text ? meter::parseBackup(*text, protocol::defaultCatalogue()) : meter::ParsedBackup{};
    if (!text || !parsed.backup) {
        // The log may go to a terminal: the file's texts reach it escaped.
        qCInfo(lcBackup).noquote() << QString::fromStdString(common::escapeControls(path.toStdString()))
                                   << "refused:"
                                   << QString::fromStdString(common::escapeControls(
                                          text ? meter::describeFault(parsed.fault) + ": " + parsed.detail
                                               : error));
        // The language is asked when the words are made, not now, so the English detail comes and
        // goes with a change of language.
        m_status->setWords([path, read = bool(text), fault = parsed.fault,
                            detail = QString::fromStdString(text ? parsed.detail : error)] {
            const QString words = tr("文件被拒绝，没有写入任何内容：%1").arg(refusedWords(path, read, fault));
            return shownNow() == ShownLanguage::English && !detail.isEmpty()
                       ? words + QStringLiteral(" (") + detail + QLatin1Char(')')
                       : words;
        });
        return;
    }
    // The file alone makes no plan. m_target stays empty until the read sent below is answered,
    // and showPlan() and writePlan() do nothing until then.
    m_file = parsed.backup;
    m_step = Step::ReadingTarget;
    m_status->setWords([address = m_file->address, time = QString::fromStdString(m_file->time)] {
        return tr("文件来自地址 %1（%2）；正在读取当前仪表…").arg(address).arg(time);
    });
    submit(protocol::readRequest(std::uint8_t(m_address)));
}

void BackupDialog::onLineFailed() {
    if (m_step == Step::Idle) return;
    // A restore cut off part way still owes a report of what was written, so the run is closed and
    // reported like one that ended by itself.
    if (m_step == Step::Restoring && m_run) {
        m_run->abandon();
        finishRestore();
        return;
    }
    m_step = Step::Idle;
    m_status->setWords([] { return tr("端口未打开：没有发送任何内容"); });
}

void BackupDialog::onFinished(const protocol::ExchangeResult& result) {
    // The client's results are matched by request, so the answer to somebody else's frame passes
    // by without moving the state on.
    if (m_step == Step::Idle || result.request != m_waitingFor) return;
    if (m_step == Step::Restoring) {
        // The run takes failures as well as replies and decides itself what follows: next() gives
        // another frame, or nothing when the restore is over.
        m_run->take(result);
        if (const auto next = m_run->next()) return submit(*next);
        return finishRestore();
    }
    // The step is kept aside and the dialog set idle at once, so each return below leaves it ready
    // for the next job, and writePlan() accepts the plan shown at the end.
    const Step step = m_step;
    m_step = Step::Idle;
    if (result.outcome != protocol::Outcome::Reply) {
        m_status->setWords([result] { return tr("读取失败：%1").arg(exchangeProblem(result)); });
        return;
    }
    meter::Registers registers{};
    // The smaller of the two sizes limits the copy, so a reply of another length overruns neither
    // side.
    std::copy_n(result.registers.begin(), std::min(result.registers.size(), registers.size()),
                registers.begin());
    if (step == Step::ReadingForBackup) {
        const meter::Backup saved = meter::backupOf(registers, std::uint8_t(m_address), record::isoTimeNow());
        // The result is the text of the failure; empty means the file was written.
        const std::string failed = meter::writeFileAtomically(
            m_path.toStdString(), meter::backupJson(saved, protocol::defaultCatalogue()));
        if (!failed.empty()) {
            qCInfo(lcBackup).noquote()
                << "saving failed:" << QString::fromStdString(common::escapeControls(failed));
            m_status->setWords([path = m_path] { return tr("保存失败：无法写入 %1").arg(path); });
            return;
        }
        m_status->setWords([count = saved.settings.size(), path = m_path] {
            return tr("已保存 %1 项设置到 %2").arg(count).arg(path);
        });
        emit backupSaved(m_path);
        return;
    }
    // With the target stored, both halves of the comparison are there and the plan can be drawn.
    m_target = registers;
    showPlan();
}

// Builds the table anew from the file, the registers read and the calibration box. The old rows go
// first, so an early return leaves an empty table and not a stale one.
void BackupDialog::showPlan() {
    m_plan->clear();
    if (!m_file || !m_target || m_step == Step::Restoring) return;
    const auto catalogue = protocol::defaultCatalogue();
    const meter::RestorePlan plan = meter::planRestore(
        *m_file, *m_target, std::uint8_t(m_address),
        m_calibration->isChecked() ? meter::Calibration::Restore : meter::Calibration::Keep);
    meter::Registers wanted = *m_target;
    // The file's settings are laid over the meter's registers, and a register the file lacks keeps
    // the meter's value. A kept row therefore also shows the file's value, with the action column
    // telling that it is not written.
    for (const auto& [n, raw] : m_file->settings) wanted[std::size_t(n)] = raw;
    const meter::ScaledRegisters before = meter::scaledRegisters(*m_target, catalogue);
    const meter::ScaledRegisters after = meter::scaledRegisters(wanted, catalogue);
    for (const meter::PlanEntry& e : plan.entries) {
        // Equal registers get no row. Their case in the switch below does nothing and just
        // completes the list of actions.
        if (e.action == meter::PlanEntry::Action::Unchanged) continue;
        QString action;
        switch (e.action) {
        case meter::PlanEntry::Action::Write:
            action = tr("写入");
            break;
        case meter::PlanEntry::Action::KeepCalibration:
            action = tr("保留：另一台仪表的校准值");
            break;
        case meter::PlanEntry::Action::KeepOutputMode:
            action = tr("保留：离开模式 2 会中断 Modbus");
            break;
        case meter::PlanEntry::Action::Unchanged:
            break;
        }
        const auto n = std::size_t(e.address);
        // The item adds itself to the table given as its parent, and the table deletes it on
        // clear().
        new QTreeWidgetItem(m_plan,
                            {QString::number(e.address), valueText(before[n]), valueText(after[n]), action,
                             QCoreApplication::translate(window::kRemarkContext, before[n].remark.c_str())});
    }
    m_write->setEnabled(plan.writes() > 0);
    m_status->setWords([writes = plan.writes(), sameMeter = plan.sameMeter] {
        return writes == 0 ? tr("仪表已保存文件中的设置：无需写入")
                           : tr("将写入 %1 个寄存器%2")
                                 .arg(writes)
                                 .arg(sameMeter ? tr("（文件来自这台仪表）") : QString());
    });
}

// The plan is worked out again rather than stored, from the same four inputs as in showPlan().
// Change both calls together, or the meter is sent something other than what the table shows.
void BackupDialog::writePlan() {
    if (!m_file || !m_target || m_step != Step::Idle) return;
    const meter::RestorePlan plan = meter::planRestore(
        *m_file, *m_target, std::uint8_t(m_address),
        m_calibration->isChecked() ? meter::Calibration::Restore : meter::Calibration::Keep);
    if (plan.writes() == 0) return;
    if (!m_confirm(tr("恢复设置"),
                   tr("向地址 %1 的仪表写入 %2 个寄存器？").arg(m_address).arg(plan.writes()))) {
        m_status->setWords([] { return tr("已取消：没有写入任何内容"); });
        return;
    }
    // Replaces the run of an earlier restore, whose report has already been taken.
    m_run.emplace(plan, std::uint8_t(m_address));
    m_step = Step::Restoring;
    m_write->setEnabled(false);
    m_status->setWords([] { return tr("正在写入…"); });
    // Relies on the check of plan.writes() above: a plan with something to write has a first
    // frame.
    submit(*m_run->next());
}

// Ends a restore, whether it ran through or stopped. The registers read before it no longer
// describe the meter, so they are dropped, and another write needs a file to be chosen and the
// meter read again. The signal comes last, when the dialog is idle and can be used from a slot.
void BackupDialog::finishRestore() {
    m_step = Step::Idle;
    const meter::RestoreReport report = m_run->report();
    m_status->setWords([report] { return restoreWords(report); });
    m_target.reset();
    m_plan->clear();
    emit restoreEnded(report.complete());
}

// A full success is one line. With written {3, 7}, failedAt 9 and NoAnswer, the first line lists 3
// and 7, the second names register 9 and the cause, and the third lists what was not written.
QString BackupDialog::restoreWords(const meter::RestoreReport& report) {
    QString text = tr("已写入并回读：%1").arg(registerList(report.written));
    if (report.failedAt) {
        QString why;
        switch (report.fault) {
        case meter::StepFault::Refused:
            why = tr("仪表拒绝（异常 %1）").arg(exceptionCodeText(report.exceptionCode));
            break;
        case meter::StepFault::NoAnswer:
            why = tr("无应答");
            break;
        case meter::StepFault::Damaged:
            why = tr("应答损坏");
            break;
        case meter::StepFault::ReadBackDiffers:
            why = tr("回读为 %1").arg(report.readBack);
            break;
        case meter::StepFault::LineFailed:
            why = tr("端口已关闭");
            break;
        case meter::StepFault::None:
            break;
        }
        text += QLatin1Char('\n') + tr("停在寄存器 %1：%2").arg(*report.failedAt).arg(why) +
                QLatin1Char('\n') + tr("未写入：%1").arg(registerList(report.notWritten));
    }
    return text;
}

} // namespace kvnt::tools
