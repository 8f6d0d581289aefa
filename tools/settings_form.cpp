/*
 * Lists the meter's registers by group with value, unit, write limit and raw number, and writes
 * them one at a time. Requests go through submit(), which queues them in m_pending before the
 * shared line client gets them; onFinished() matches answers to the front of that queue. A read
 * fills m_registers, on which the scaling, the check of typed values and so every write depend. A
 * write passes check() and confirmWrite(), and unless the meter refuses it, a full read follows
 * whose result is compared with the value sent.
 */
#include "tools/settings_form.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/text.h"
#include "control/line_client.h"
#include "protocol/frames.h"
#include "tools/line_texts.h"
#include "tools/live_label.h"
#include "window/register_list.h"

namespace kvnt::tools {
namespace {

// The header labels in retranslate() follow this order. kColumnCount must stay last, as it sets
// the number of columns.
enum Column {
    kAddressColumn,
    kRemarkColumn,
    kValueColumn,
    kUnitColumn,
    kLimitColumn,
    kRawColumn,
    kColumnCount
};

QString hexPairs(std::span<const std::uint8_t> bytes) {
    return QString::fromStdString(common::hexBytes(bytes));
}

// Upper-case digits behind a lower-case 0x.
QString hexDigits(unsigned value, std::size_t width) {
    return QString::fromStdString(common::hexText(value, width));
}

} // namespace

// Free functions have no tr() of their own, so the form's is named to find these words in its
// translation context. Other units pass unchanged.
QString shownUnit(const std::string& unit) {
    // Two of the catalogue's units are words.
    if (unit == "秒") return SettingsForm::tr("秒");
    if (unit == "次") return SettingsForm::tr("次");
    return QString::fromStdString(unit);
}

// An outcome without a case here, a good reply among them, gives an empty text, so callers test
// for Reply first.
QString exchangeProblem(const protocol::ExchangeResult& result) {
    switch (result.outcome) {
    case protocol::Outcome::Exception:
        return SettingsForm::tr("仪表拒绝：异常 %1（%2）")
            .arg(exceptionCodeText(result.exceptionCode), exceptionName(result.exceptionCode));
    case protocol::Outcome::Damaged:
        return SettingsForm::tr("应答损坏（%1）").arg(faultName(result.fault));
    case protocol::Outcome::NoAnswer:
        return SettingsForm::tr("仪表无应答（%1 次尝试）").arg(result.attempts);
    default:
        return {};
    }
}

// Turning a LiveLabel* into a QLabel* needs LiveLabel's full definition, which is included above.
QLabel* SettingsForm::statusLabel() const {
    return m_status;
}

// Builds one row per register under its group and keeps it in m_items by register number, so later
// updates need no search. The rows live as long as the form; reads and language changes only
// replace their texts.
SettingsForm::SettingsForm(control::LineClient& client, QWidget* parent)
    : QWidget(parent, Qt::Window), m_client(client), m_confirm(messageBoxConfirmer(this)) {
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(kColumnCount);
    m_tree->setRootIsDecorated(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    for (QTreeWidgetItem*& group : m_groups) {
        group = new QTreeWidgetItem(m_tree);
        // Enabled but not selectable: a group can be opened and closed, but not chosen for
        // writing.
        group->setFlags(Qt::ItemIsEnabled);
        group->setFirstColumnSpanned(true);
    }
    for (int n = 0; n < meter::kRegisterCount; ++n) {
        auto* item = new QTreeWidgetItem(m_groups[std::size_t(meter::groupOf(n))]);
        item->setText(kAddressColumn, QStringLiteral("%1 (0x%2)").arg(n).arg(hexDigits(n, 4)));
        // The register number travels with the row. Group rows carry none, which is how
        // selectedRegister() tells the two apart.
        item->setData(kAddressColumn, Qt::UserRole, n);
        m_items[std::size_t(n)] = item;
    }
    m_tree->expandAll();
    m_tree->header()->setSectionResizeMode(kRemarkColumn, QHeaderView::Stretch);
    m_tree->header()->setStretchLastSection(false);
    m_tree->setColumnWidth(kAddressColumn, 130);
    m_tree->setColumnWidth(kValueColumn, 80);
    m_tree->setColumnWidth(kUnitColumn, 44);
    m_tree->setColumnWidth(kLimitColumn, 80);
    m_tree->setColumnWidth(kRawColumn, 140);

    m_selected = new QLabel(this);
    m_value = new QLineEdit(this);
    m_value->setObjectName(QStringLiteral("settingsValue"));
    m_raw = new QLabel(this);
    m_frame = new QLabel(this);
    m_frame->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status = new LiveLabel(this);
    m_status->setWordWrap(true);
    m_write = new QPushButton(this);
    m_read = new QPushButton(this);
    // Stays off until selectionChanged() finds both a chosen register and values read from the
    // meter.
    m_write->setEnabled(false);
    m_valueCaption = new QLabel(this);
    m_rawCaption = new QLabel(this);
    m_frameCaption = new QLabel(this);

    auto* edit = new QGridLayout;
    edit->addWidget(m_selected, 0, 0, 1, 4);
    edit->addWidget(m_valueCaption, 1, 0);
    edit->addWidget(m_value, 1, 1);
    edit->addWidget(m_write, 1, 2);
    edit->addWidget(m_read, 1, 3);
    edit->addWidget(m_rawCaption, 2, 0);
    edit->addWidget(m_raw, 2, 1, 1, 3);
    edit->addWidget(m_frameCaption, 3, 0);
    edit->addWidget(m_frame, 3, 1, 1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addLayout(edit);
    layout->addWidget(m_status);
    resize(860, 720);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &SettingsForm::selectionChanged);
    // textEdited comes only from the user's typing, not from setText(), so selectionChanged()
    // calls previewEdit() itself after it fills the field.
    connect(m_value, &QLineEdit::textEdited, this, &SettingsForm::previewEdit);
    connect(m_value, &QLineEdit::returnPressed, this, &SettingsForm::writeSelected);
    connect(m_write, &QPushButton::clicked, this, &SettingsForm::writeSelected);
    connect(m_read, &QPushButton::clicked, this, &SettingsForm::readAll);
    connect(&m_client, &control::LineClient::finished, this, &SettingsForm::onFinished);
    connect(&m_client, &control::LineClient::lineFailed, this, &SettingsForm::onLineFailed);
    retranslate();
}

void SettingsForm::retranslate() {
    setWindowTitle(tr("设备设置"));
    m_tree->setHeaderLabels({tr("地址"), tr("说明"), tr("数值"), tr("单位"), tr("写入上限"), tr("原始值")});
    // Used by group index, so the order must match the numbers that meter::groupOf() gives, with
    // one name for each entry of m_groups.
    const QString groupNames[] = {tr("标识"),       tr("测量值"), tr("报警限值"),
                                  tr("时间与显示"), tr("校准"),   tr("状态")};
    for (std::size_t g = 0; g < m_groups.size(); ++g) m_groups[g]->setText(0, groupNames[g]);
    for (int n = 0; n < meter::kRegisterCount; ++n) {
        m_items[std::size_t(n)]->setText(kRemarkColumn, remark(n));
        m_items[std::size_t(n)]->setToolTip(kRemarkColumn, remark(n));
    }
    m_write->setText(tr("写入"));
    m_read->setText(tr("全部读取"));
    m_valueCaption->setText(tr("新数值："));
    m_rawCaption->setText(tr("原始值："));
    m_frameCaption->setText(tr("发送帧："));
    // Not selectionChanged(), which would put the meter's value over the one being typed.
    showSelected();
    if (m_registers) showValues();
    // The value being typed stays; only its check is said again.
    if (selectedRegister() >= 0) previewEdit();
}

void SettingsForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

QString SettingsForm::remark(int reg) const {
    const auto& remarks = m_catalogue.remarks;
    // A register beyond the catalogue's remarks gets an empty text instead of a read past the end.
    const std::string text = std::size_t(reg) < remarks.size() ? remarks[std::size_t(reg)] : std::string();
    // The catalogue's remarks are the source texts of their translations.
    return QCoreApplication::translate(window::kRemarkContext, text.c_str());
}

void SettingsForm::open() {
    show();
    raise();
    activateWindow();
    readAll();
}

// The request is queued before the client gets the frame, so that an answer or failure signalled
// from within the call already finds it in m_pending. The frame is copied first because the move
// leaves pending without it.
void SettingsForm::submit(Pending pending) {
    const std::vector<std::uint8_t> frame = pending.frame;
    m_pending.push_back(std::move(pending));
    m_client.submit(frame);
}

void SettingsForm::readAll() {
    const protocol::RequestFrame request = protocol::readRequest(std::uint8_t(m_address));
    // Set before submit(), so that a failure reported during that call has the last word. The
    // address is captured by value, so the words keep naming the one that was asked.
    m_status->setWords([address = m_address] { return tr("正在读取地址 %1 的全部寄存器…").arg(address); });
    submit({Purpose::Read, {request.begin(), request.end()}});
}

void SettingsForm::noteExchange(const protocol::ExchangeResult& result) {
    // A Modbus RTU single-register write is 8 bytes: address, function code, then two each for
    // register, value and CRC. The size is tested first, which also makes reading byte 1 valid.
    const bool write = result.request.size() == 8 && result.request[1] == protocol::kWriteSingleRegister;
    if (!write || result.outcome == protocol::Outcome::Exception) return; // a refused write changed nothing
    readAgainIfShown();
}

void SettingsForm::readAgainIfShown() {
    // One read waiting is enough: it comes after every write already made, a restore's many included.
    const bool reading = std::any_of(m_pending.begin(), m_pending.end(),
                                     [](const Pending& p) { return p.purpose == Purpose::Read; });
    // A hidden form can skip this, because open() reads everything anyway.
    if (isVisible() && !reading) readAll();
}

void SettingsForm::onLineFailed() {
    // With nothing pending, the failure concerns another tool's request and the status line is
    // left as it is.
    if (m_pending.empty()) return;
    m_pending.clear();
    m_status->setWords([] { return tr("端口未打开：没有发送任何内容"); });
}

void SettingsForm::onFinished(const protocol::ExchangeResult& result) {
    // The client serves other tools too: only the answers to our own requests, in order, are ours.
    if (m_pending.empty() || result.request != m_pending.front().frame) return;
    // Taken off the queue before it is handled: onWritten() queues a new read, and the next answer
    // must be compared with that one. Moving it out first keeps it alive past pop_front().
    const Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    if (pending.purpose == Purpose::Read)
        onRead(result);
    else
        onWritten(pending, result);
}

void SettingsForm::onRead(const protocol::ExchangeResult& result) {
    if (result.outcome != protocol::Outcome::Reply) {
        // Dropped with the failed read, or a later, unrelated read would be judged against this
        // old write.
        m_readBack.reset();
        m_status->setWords([result] { return tr("读取失败：%1").arg(exchangeProblem(result)); });
        return;
    }
    // The copy below fills a fixed array, so a reply with any other number of registers is
    // ignored.
    if (result.registers.size() != meter::kRegisterCount) return;
    meter::Registers registers{};
    std::copy(result.registers.begin(), result.registers.end(), registers.begin());
    m_registers = registers;
    fill();
    // The time is captured as text, so saying the words again later still gives the moment of the
    // read.
    m_status->setWords([at = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))] {
        return tr("已读取：%1").arg(at);
    });
    // This read follows a write, so its verdict replaces the plain message above. Raw numbers are
    // compared: 120 sent and 100 read back gives the mismatch text.
    if (m_readBack) {
        const auto [reg, value] = *m_readBack;
        m_readBack.reset();
        m_status->setWords([reg, value, readBack = registers[std::size_t(reg)]] {
            return readBack == value
                       ? tr("寄存器 %1 已写入 %2，回读一致").arg(reg).arg(value)
                       : tr("寄存器 %1 回读为 %2，不是写入的 %3").arg(reg).arg(readBack).arg(value);
        });
    }
    emit registersRead(registers);
}

// selectionChanged() also puts the fresh value into the edit field, so a read replaces what was
// typed for the chosen register.
void SettingsForm::fill() {
    showValues();
    selectionChanged();
}

// Needs m_registers to be set. fill() runs just after onRead() sets it, and retranslate() tests it
// first.
void SettingsForm::showValues() {
    const meter::ScaledRegisters scaled = meter::scaledRegisters(*m_registers, m_catalogue);
    for (const meter::ScaledRegister& r : scaled) {
        QTreeWidgetItem* item = m_items[std::size_t(r.address)];
        item->setText(kValueColumn, r.known ? QString::fromStdString(r.text) : tr("—"));
        item->setText(kUnitColumn, shownUnit(r.unit));
        item->setText(kLimitColumn, QString::fromStdString(meter::rawInUnit(r.limit, r.decimals)));
        QString raw = QString::number(r.raw);
        // These two registers pack two status bytes into one number, so they are shown byte by
        // byte: 258 is high 0x01, low 0x02.
        if (r.address == meter::reg::kVoltageTemperatureStatus ||
            r.address == meter::reg::kCurrentOutputStatus) {
            const meter::StatusBytes bytes = meter::statusBytes(r.raw);
            raw = tr("高 0x%1 低 0x%2").arg(hexDigits(bytes.high, 2), hexDigits(bytes.low, 2));
        }
        item->setText(kRawColumn, raw);
    }
}

int SettingsForm::selectedRegister() const {
    const QList<QTreeWidgetItem*> items = m_tree->selectedItems();
    // The validity test matters: toInt() on missing data gives 0, which is a real register.
    if (items.isEmpty() || !items.front()->data(kAddressColumn, Qt::UserRole).isValid()) return -1;
    return items.front()->data(kAddressColumn, Qt::UserRole).toInt();
}

void SettingsForm::selectionChanged() {
    const int n = selectedRegister();
    // A read is needed as well as a selection, because the number of decimals depends on the
    // format register read from the meter.
    m_write->setEnabled(n >= 0 && m_registers.has_value());
    showSelected();
    if (n < 0) return;
    if (m_registers) {
        const meter::ScaledRegister r = meter::scaledRegisters(*m_registers, m_catalogue)[std::size_t(n)];
        // A value whose scaled form is not known is offered as its raw number.
        m_value->setText(r.known ? QString::fromStdString(r.text) : QString::number(r.raw));
    }
    previewEdit();
}

void SettingsForm::showSelected() {
    const int n = selectedRegister();
    m_selected->setText(n < 0 ? tr("选择一个寄存器") : tr("寄存器 %1：%2").arg(n).arg(remark(n)));
}

// Gives either the raw number to send or the reason for refusing it. The preview and the write
// both go through here, so they cannot disagree on what is allowed.
SettingsForm::Checked SettingsForm::check() const {
    const int n = selectedRegister();
    if (n < 0 || !m_registers) return {std::nullopt, tr("先读取仪表并选择一个寄存器")};
    const QString text = m_value->text();
    // The decimals relate the typed text to the raw number: with two of them, 12.34 stands for
    // 1234.
    const meter::TypedValue typed =
        meter::typedValue(text.toStdString(), n, meter::decimalsOf(n, (*m_registers)[meter::reg::kFormat]));
    // The refusals of `kvnt write --scaled`, word for word in English; the list would clamp silently,
    // here the value is refused, and the clamp it would get is named.
    const QString unit = shownUnit(m_catalogue.units[std::size_t(n)]);
    const QString limit = QString::fromStdString(meter::rawInUnit(typed.limit, typed.decimals));
    switch (typed.fault) {
    case meter::ScaledTextFault::None:
        return {typed.raw, {}};
    case meter::ScaledTextFault::NotANumber:
        return {std::nullopt, tr("“%1”不是一个数值（数字，可带小数点和小数）").arg(text)};
    case meter::ScaledTextFault::TooManyDecimals:
        return {std::nullopt, tr("“%1”的小数位多于寄存器的 %2 位").arg(text).arg(typed.decimals)};
    case meter::ScaledTextFault::TooLarge:
        return {std::nullopt, tr("“%1”太大").arg(text)};
    case meter::ScaledTextFault::BelowZero:
        return {std::nullopt, tr("%1 低于 0：不写入（列表会写入 0）").arg(text)};
    case meter::ScaledTextFault::AboveLimit:
        if (unit.isEmpty())
            return {std::nullopt, tr("%1 超过写入上限 %2（原始值 %3）：不写入（列表会截为 %3）")
                                      .arg(text, limit)
                                      .arg(typed.limit)};
        // arg() replaces each occurrence of a marker, so the one call with typed.limit fills both
        // places of %4.
        return {std::nullopt, tr("%1 超过写入上限 %2%3（原始值 %4）：不写入（列表会截为 %4）")
                                  .arg(text, limit, unit)
                                  .arg(typed.limit)};
    }
    // Reached only by a fault without a case above; the missing raw number still stops the write.
    return {std::nullopt, {}};
}

void SettingsForm::previewEdit() {
    const Checked checked = check();
    if (!checked.raw) {
        m_raw->setText(checked.problem);
        // A refused value has no frame, and one left here would belong to an earlier value.
        m_frame->clear();
        return;
    }
    // The same call with the same values as in writeSelected(), so these are the bytes a write
    // would send now. check() has already made sure that a register is chosen.
    const protocol::RequestFrame frame =
        protocol::writeRequest(std::uint8_t(m_address), selectedRegister(), std::int32_t(*checked.raw));
    m_raw->setText(QString::number(*checked.raw));
    m_frame->setText(hexPairs(frame));
}

// True means the write may go on: at once when the register and value need no guard, otherwise as
// the user answers. The raw number matters as well as the register, so both are passed to
// guardOf().
bool SettingsForm::confirmWrite(int reg, std::int64_t raw) {
    switch (meter::guardOf(reg, raw)) {
    case meter::Guard::Calibration:
        return m_confirm(
            tr("改写校准值"),
            tr("寄存器 %1 是本仪表硬件的校准值，改错后测量值将不准。确定写入 %2？").arg(reg).arg(raw));
    // The raw number is itself the threshold, so the question names it in amperes, using the
    // catalogue's decimals.
    case meter::Guard::CurrentZero:
        return m_confirm(
            tr("电流强制消零"),
            tr("强制消零会把小于 %1 A 的电流显示为 0，一般不要设置。确定写入？")
                .arg(QString::fromStdString(meter::rawInUnit(raw, meter::catalogueDecimals(reg)))));
    case meter::Guard::LeavesModbus:
        return m_confirm(
            tr("离开 Modbus 模式"),
            tr("输出模式改为 %1 后，仪表不再应答 Modbus，直到发送模式切换命令“QRMZ”。确定写入？").arg(raw));
    case meter::Guard::None:
        return true;
    }
    return true;
}

void SettingsForm::writeSelected() {
    // Each attempt says only its own outcome.
    m_status->clear();
    const Checked checked = check();
    const int n = selectedRegister();
    // Past this test n is a real register too, since check() gives no raw number without a
    // selection.
    if (!checked.raw) {
        m_status->setWords([problem = checked.problem] { return problem; });
        return;
    }
    if (!confirmWrite(n, *checked.raw)) {
        m_status->setWords([] { return tr("已取消：没有发送任何内容"); });
        return;
    }
    // Built from n and the value taken before the question, so what goes out is what the user
    // confirmed, even if the selection has changed since.
    const protocol::RequestFrame frame =
        protocol::writeRequest(std::uint8_t(m_address), n, std::int32_t(*checked.raw));
    m_status->setWords([n, raw = *checked.raw] { return tr("正在写入寄存器 %1 = %2…").arg(n).arg(raw); });
    submit({Purpose::Write, {frame.begin(), frame.end()}, n, *checked.raw});
}

void SettingsForm::onWritten(const Pending& pending, const protocol::ExchangeResult& result) {
    // A refused write left the meter as it was; any other went out and may have landed.
    if (result.outcome == protocol::Outcome::Exception) {
        m_status->setWords([reg = pending.reg, result] {
            return tr("写入寄存器 %1 失败：%2").arg(reg).arg(exchangeProblem(result));
        });
        return;
    }
    // The address must change before readAll() builds its request, or the read would go to the old
    // one: after writing 7, address 7 is asked. Listeners are told so that they can follow.
    if (pending.reg == meter::reg::kAddress) {
        m_address = int(pending.value);
        emit addressChanged(m_address);
    }
    readAll();
    // Kept for onRead(), which compares it with the same register in the values that come back.
    m_readBack = std::pair{pending.reg, pending.value};
    // Replaces the words readAll() has just set, so the line tells how the write went while the
    // read is under way. Without a good reply it says that the frame was sent, not that the value
    // was written.
    m_status->setWords([reg = pending.reg, value = pending.value, result] {
        return result.outcome == protocol::Outcome::Reply
                   ? tr("寄存器 %1 已写入 %2，正在回读").arg(reg).arg(value)
                   : tr("寄存器 %1 已发送，但%2；正在回读").arg(reg).arg(exchangeProblem(result));
    });
}

} // namespace kvnt::tools
