/*
 * Scans a range of device addresses over the shared line client, lists the meters that answer and
 * emits the one the user picks. start() checks the link and the client, swaps in quick line
 * settings and calls askNext(), which submits one request; onFinished() records the answer and
 * calls askNext() for the following address. m_next holds the address being asked and is empty
 * outside a scan. Completion, cancelling and a lost line end in finish(), which gives the client
 * its saved settings back. The rows of m_list and the entries of m_found run in the same order and
 * are cleared together.
 */
#include "tools/meter_finder.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "control/line_client.h"
#include "control/link_control.h"
#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "protocol/frames.h"
#include "protocol/rows.h"
#include "record/reply_text.h"
#include "tools/line_texts.h"
#include "tools/live_label.h"

namespace kvnt::tools {
namespace {

// Gives the voltage with its unit, or an empty text when the result is no reply or has the wrong
// number of registers; foundVoltage is reached only with the full set.
QString voltageText(const protocol::ExchangeResult& result) {
    if (result.outcome != protocol::Outcome::Reply || result.registers.size() != meter::kFoundRegisterCount)
        return {};
    const protocol::RegisterValue voltage = meter::foundVoltage(result.registers);
    const std::string number = record::plainNumber(voltage);
    if (number.empty()) return MeterFinder::tr("应答（电压无法显示）");
    return QString::fromStdString(number + " " + voltage.unit);
}

// What a meter answered, as the list shows it.
QString foundText(const protocol::ExchangeResult& result) {
    // Anything but a reply is worded as an exception, so callers must pass just these two
    // outcomes, as onFinished does.
    if (result.outcome == protocol::Outcome::Reply) return voltageText(result);
    return MeterFinder::tr("应答，异常 %1（%2）")
        .arg(exceptionCodeText(result.exceptionCode), exceptionName(result.exceptionCode));
}

} // namespace

MeterFinder::MeterFinder(control::LineClient& client, control::LinkControl& link, QWidget* parent)
    : QWidget(parent, Qt::Window), m_client(client), m_link(link) {
    setObjectName(QStringLiteral("meterFinder"));
    resize(420, 380);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    // Both ends of the range are asked, hence the + 1: the first address sets the bar to 1 and the
    // last one fills it.
    m_progress->setRange(0, kLastAddress - kFirstAddress + 1);
    m_progress->setValue(0);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("foundMeters"));
    m_list->setColumnCount(2);
    m_list->setRootIsDecorated(false);
    m_status = new LiveLabel(this);
    m_status->setObjectName(QStringLiteral("scanStatus"));
    m_status->setWordWrap(true);
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("startScan"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancelScan"));
    m_cancel->setEnabled(false);
    m_use = new QPushButton(this);
    m_use->setObjectName(QStringLiteral("useMeter"));
    m_use->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_use);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_progress);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    // The widgets were made without texts; they get them here, in the same way as after a language
    // change.
    retranslate();

    connect(m_start, &QPushButton::clicked, this, &MeterFinder::start);
    connect(m_cancel, &QPushButton::clicked, this, &MeterFinder::cancel);
    connect(m_use, &QPushButton::clicked, this, &MeterFinder::useSelected);
    // The first meter found is selected while the scan still runs, so the scan is checked too;
    // finish() decides again from the selection.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_use->setEnabled(!scanning() && !m_list->selectedItems().isEmpty()); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &MeterFinder::useSelected);
    connect(&m_client, &control::LineClient::finished, this, &MeterFinder::onFinished);
    connect(&m_client, &control::LineClient::lineFailed, this, &MeterFinder::onLineFailed);
    // The port closed or went away under the scan: what is left cannot be asked.
    connect(&m_link, &control::LinkControl::stateChanged, this, [this](control::LinkState state) {
        // The port is still open in these two states, so the scan and its list stay valid.
        if (state == control::LinkState::Linked || state == control::LinkState::Waiting) return;
        // The scan is ended before the list is emptied, because finish() enables the button when a
        // row is selected; the lines below then have the last word.
        if (scanning()) onLineFailed();
        // What was found was on the line just closed: another port, or another bus, may follow.
        m_found.clear();
        m_list->clear();
        m_use->setEnabled(false);
    });
}

QLabel* MeterFinder::statusLabel() const {
    return m_status;
}

void MeterFinder::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void MeterFinder::retranslate() {
    setWindowTitle(tr("查找设备"));
    m_list->setHeaderLabels({tr("设备ID"), tr("电压")});
    m_start->setText(tr("开始查找"));
    m_cancel->setText(tr("取消"));
    m_use->setText(tr("选用"));
    // Row i belongs to m_found[i]. The text is made again from the kept answer, so no meter has to
    // be asked twice; the status label renews its own words.
    for (int i = 0; i < m_list->topLevelItemCount() && i < int(m_found.size()); ++i) {
        Found& found = m_found[std::size_t(i)];
        found.what = foundText(found.answer);
        m_list->topLevelItem(i)->setText(1, found.what);
    }
}

void MeterFinder::open() {
    show();
    raise();
    activateWindow();
    // Opening the window starts a scan at once; with one already running it just comes to the
    // front.
    if (!scanning()) start();
}

// Returns false with the reason in the status line when no scan can start; the earlier results and
// the client's settings are then untouched.
bool MeterFinder::start() {
    if (scanning()) return false;
    switch (m_link.state()) {
    case control::LinkState::Linked:
        break;
    case control::LinkState::Waiting:
        m_status->setWords([] { return tr("一次读取正在等待应答：等它结束（或指示灯变绿）后再查找。"); });
        return false;
    case control::LinkState::Failed:
        m_status->setWords([] { return tr("串口打不开或已失去：先点击“断开”，再“联机”。"); });
        return false;
    case control::LinkState::Closed:
    case control::LinkState::Disconnected:
    case control::LinkState::ClosedTried:
        m_status->setWords([] { return tr("串口没有打开：先点击“联机”，再查找。"); });
        return false;
    }
    // The client is shared, and the scan replaces its settings, which must not happen under
    // another tool's exchange.
    if (m_client.busy()) {
        m_status->setWords([] { return tr("另一个工具正在使用线路：稍后再试。"); });
        return false;
    }
    m_found.clear();
    m_list->clear();
    // Kept for finish() to restore. The quick settings begin as a copy, so the fields not changed
    // below stay as the user has them.
    m_saved = m_client.settings();
    protocol::LineSettings quick = m_saved;
    // Nobody at an address answers nothing: waiting long for it, or asking twice, only slows the scan.
    quick.timeout = kTimeout;
    quick.learnTimeout = false;
    quick.retries = 0;
    quick.delay = std::chrono::milliseconds(0);
    m_client.setSettings(quick);
    // Must be set before askNext(), which does nothing without an address.
    m_next = kFirstAddress;
    m_progress->setValue(0);
    m_start->setEnabled(false);
    m_use->setEnabled(false);
    m_cancel->setEnabled(true);
    askNext();
    return true;
}

void MeterFinder::askNext() {
    if (!m_next) return;
    if (*m_next > kLastAddress) {
        // The count is captured by value because the label calls this again on a language change,
        // when m_found may already be empty.
        finish([count = m_found.size()] {
            return count == 0 ? tr("设备ID %1 至 %2 都没有应答。").arg(kFirstAddress).arg(kLastAddress)
                              : tr("找到 %1 台仪表：选中一台，点击“选用”。").arg(count);
        });
        return;
    }
    m_status->setWords([address = *m_next] { return tr("正在询问设备ID %1 …").arg(address); });
    const protocol::RequestFrame frame =
        protocol::readRequest(std::uint8_t(*m_next), meter::kFoundFirstRegister, meter::kFoundRegisterCount);
    // Stored before the request is submitted, so that onFinished can tell its result from those of
    // other tools.
    m_asked.assign(frame.begin(), frame.end());
    m_client.submit(m_asked);
}

void MeterFinder::onFinished(const protocol::ExchangeResult& result) {
    // The client serves other tools too: only the answer to our own request is ours.
    if (!m_next || result.request != m_asked) return;
    const int address = *m_next;
    // An exception also proves that a meter is there, so it is listed; silence and damaged replies
    // are not.
    if (result.outcome == protocol::Outcome::Reply || result.outcome == protocol::Outcome::Exception)
        m_found.push_back({address, foundText(result), result});
    // Addresses only rise during a scan, so the last entry carries this address only if it was
    // added just now.
    if (m_found.size() > 0 && m_found.back().address == address) {
        auto* item = new QTreeWidgetItem(m_list, {QString::number(address), m_found.back().what});
        // The number is stored beside its text, and useSelected() reads it from here.
        item->setData(0, Qt::UserRole, address);
        if (m_list->topLevelItemCount() == 1) m_list->setCurrentItem(item);
    }
    m_progress->setValue(address - kFirstAddress + 1);
    // After the last address this goes one past the range, which askNext() takes as the end of the
    // scan.
    m_next = address + 1;
    askNext();
}

void MeterFinder::onLineFailed() {
    // The client's signal and the link's state change may both report one loss; the second finds
    // no scan and does nothing.
    if (!scanning()) return;
    m_client.cancel();
    finish([] { return tr("线路断开，查找已停止。"); });
}

void MeterFinder::cancel() {
    if (!scanning()) return;
    // Ends the request under way at once: nothing more goes out.
    m_client.cancel();
    // The address is copied into the words here, because finish() empties m_next before they are
    // shown.
    finish([address = *m_next] { return tr("已取消：询问到设备ID %1。").arg(address); });
}

// The one way out of a scan. Emptying m_next and m_asked first makes late results count as
// foreign, and the signal goes out last, when the settings are restored and the buttons are ready
// for a new scan.
void MeterFinder::finish(std::function<QString()> status) {
    m_next.reset();
    m_asked.clear();
    m_client.setSettings(m_saved);
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    m_use->setEnabled(!m_list->selectedItems().isEmpty());
    m_status->setWords(std::move(status));
    emit scanEnded();
}

void MeterFinder::useSelected() {
    // A double click in the list arrives here even while the button is disabled, so a running scan
    // must be ruled out again.
    if (scanning()) return;
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return;
    const int address = selected.front()->data(0, Qt::UserRole).toInt();
    m_status->setWords([address] { return tr("已选用设备ID %1。").arg(address); });
    emit chosen(address);
}

} // namespace kvnt::tools
