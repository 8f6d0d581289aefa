/*
 * Shows twenty COM numbers with the device each stands for, above the serial devices present, and
 * lets the user tie one to the other. refresh() is the centre: it refills the port table only when
 * the source's list differs from the last one, then judges the COM rows and the problem line
 * again. A timer calls it while the dialog is shown. The assigning slots share one path: write the
 * store's entry, refresh, emit mappingChanged. Reports from setOpenFailure() and setOpenHere() add
 * what a look at the device alone cannot tell.
 */
#include "tools/port_dialog.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "control/io/port_name.h"
#include "control/io/settings_store.h"
#include "tools/port_advice.h"

namespace kvnt::tools {
namespace {

// A new QTableWidgetItem is editable by default; these flags leave that out.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QString storeKey(int portNumber) {
    return QString::fromStdString(io::portKey(portNumber));
}

} // namespace

PortDialog::PortDialog(io::PortSource& source, io::SettingsStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window), m_source(source), m_store(store) {
    setObjectName(QStringLiteral("portDialog"));
    resize(820, 760);

    m_coms = new QTableWidget(kComPorts, ComColumnCount, this);
    m_coms->setObjectName(QStringLiteral("comTable"));
    m_ports = new QTableWidget(0, PortColumnCount, this);
    m_ports->setObjectName(QStringLiteral("portTable"));
    for (QTableWidget* table : {m_coms, m_ports}) {
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
    }
    m_coms->setColumnWidth(ComNumberColumn, 60);
    m_coms->setColumnWidth(ComDeviceColumn, 480);
    m_ports->setColumnWidth(PathColumn, 120);
    m_ports->setColumnWidth(ByIdColumn, 320);
    // The numbers are written once here; fillComs() fills only the other two columns.
    for (int row = 0; row < kComPorts; ++row)
        m_coms->setItem(row, ComNumberColumn, cell(QString::number(row + 1)));
    // All twenty rows at once: compact rows, and room for each of them and the header.
    m_coms->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Fixed rows keep the minimum height set in retranslate() true. With the scroll bar off,
    // taller rows would push the last ones out of reach.
    m_coms->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_coms->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("portProblem"));
    m_problem->setTextFormat(Qt::PlainText); // device names and the system's words
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_assign = new QPushButton(this);
    m_assign->setObjectName(QStringLiteral("assignPort"));
    m_default = new QPushButton(this);
    m_default->setObjectName(QStringLiteral("defaultPort"));

    m_pathCaption = new QLabel(this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("typedPort"));
    m_path->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    m_usePath = new QPushButton(this);
    m_usePath->setObjectName(QStringLiteral("useTypedPort"));
    m_pathCaption->setBuddy(m_path);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_assign);
    buttons->addWidget(m_default);
    buttons->addStretch();
    auto* typed = new QHBoxLayout;
    typed->addWidget(m_pathCaption);
    typed->addWidget(m_path, 1);
    typed->addWidget(m_usePath);
    auto* layout = new QVBoxLayout(this);
    m_comsCaption = new QLabel(this);
    m_portsCaption = new QLabel(this);
    layout->addWidget(m_comsCaption);
    layout->addWidget(m_coms, 3);
    layout->addWidget(m_problem);
    layout->addWidget(m_portsCaption);
    layout->addWidget(m_ports, 2);
    layout->addLayout(buttons);
    layout->addLayout(typed);

    // Must come after the last widget is made, since it sets their texts and also fills both
    // tables and the problem line.
    retranslate();

    connect(m_coms, &QTableWidget::itemSelectionChanged, this, &PortDialog::showProblem);
    connect(m_assign, &QPushButton::clicked, this, &PortDialog::assignSelected);
    connect(m_default, &QPushButton::clicked, this, &PortDialog::restoreDefault);
    connect(m_usePath, &QPushButton::clicked, this, &PortDialog::assignTypedPath);
    connect(m_path, &QLineEdit::returnPressed, this, &PortDialog::assignTypedPath);
    m_poll.setInterval(kPollInterval);
    connect(&m_poll, &QTimer::timeout, this, &PortDialog::refresh);
}

void PortDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Refills the tables from m_listed and the store, without asking the source for its ports again.
void PortDialog::retranslate() {
    setWindowTitle(tr("端口"));
    m_coms->setHorizontalHeaderLabels({tr("COM"), tr("设备"), tr("状态")});
    m_ports->setHorizontalHeaderLabels(
        {tr("设备"), tr("固定名称 (by-id)"), tr("描述"), tr("制造商"), tr("序列号")});
    m_assign->setText(tr("用于所选 COM"));
    m_default->setText(tr("恢复默认设备"));
    m_comsCaption->setText(tr("每个 COM 号对应的设备："));
    m_portsCaption->setText(tr("系统现有的串口（每秒刷新）："));
    m_pathCaption->setText(tr("或输入路径："));
    m_usePath->setText(tr("用此路径"));
    m_path->setToolTip(tr("列表中没有的设备，如 socat 的链接或 /dev/serial/by-id/ 下的名称"));
    // Room for all twenty rows under the header as it now reads: a Chinese header in a CJK font is
    // taller than the Latin one the table starts with.
    m_coms->setMinimumHeight(kComPorts * m_coms->verticalHeader()->defaultSectionSize() +
                             m_coms->horizontalHeader()->sizeHint().height() + 2 * m_coms->frameWidth() + 2);
    // The rows' words (a state, "(none)", the problem line) in the new language.
    fillPorts();
    fillComs();
    showProblem();
}

void PortDialog::openFor(int portNumber) {
    // COM 3 is row 2. A number outside 1 to 20 leaves the selection as it was, and the dialog is
    // shown all the same.
    if (portNumber >= 1 && portNumber <= kComPorts) m_coms->selectRow(portNumber - 1);
    show();
    raise();
    activateWindow();
}

void PortDialog::showEvent(QShowEvent* event) {
    // The timer first fires a whole interval after its start, so the lists are brought up to date
    // here.
    refresh();
    m_poll.start();
    QWidget::showEvent(event);
}

void PortDialog::hideEvent(QHideEvent* event) {
    m_poll.stop();
    QWidget::hideEvent(event);
}

int PortDialog::chosenCom() const {
    const QList<QTableWidgetItem*> selected = m_coms->selectedItems();
    // Rows are selected whole, so the first selected cell gives the row: row 4 is COM 5. 0 is free
    // to mean "none" because COM numbers start at 1.
    return selected.isEmpty() ? 0 : selected.front()->row() + 1;
}

QString PortDialog::deviceFor(int portNumber) const {
    return QString::fromStdString(io::portDeviceName(portNumber, m_store));
}

void PortDialog::refresh() {
    std::vector<io::PortInfo> now = m_source.ports();
    // An unchanged list leaves the port table alone. The COM rows are judged in either case,
    // because a device can become busy or change its permissions while the list stays the same.
    if (now != m_listed) {
        m_listed = std::move(now);
        fillPorts();
    }
    fillComs();
    showProblem();
}

// Row numbers shift as devices come and go, so the selection is remembered by path and set again
// on the row that now holds it. With /dev/ttyUSB1 selected in row 1 and /dev/ttyUSB0 unplugged,
// the selection follows it to row 0.
void PortDialog::fillPorts() {
    const QList<QTableWidgetItem*> selected = m_ports->selectedItems();
    const QString keep =
        selected.isEmpty() ? QString() : m_ports->item(selected.front()->row(), PathColumn)->text();
    m_ports->setRowCount(int(m_listed.size()));
    for (int row = 0; row < int(m_listed.size()); ++row) {
        const io::PortInfo& port = m_listed[std::size_t(row)];
        m_ports->setItem(row, PathColumn, cell(port.path));
        m_ports->setItem(row, ByIdColumn, cell(port.byIdPath.isEmpty() ? tr("（无）") : port.byIdPath));
        m_ports->setItem(row, DescriptionColumn, cell(port.description));
        m_ports->setItem(row, MakerColumn, cell(port.manufacturer));
        m_ports->setItem(row, SerialColumn, cell(port.serialNumber));
        if (!keep.isEmpty() && port.path == keep) m_ports->selectRow(row);
    }
}

// Judges each COM anew on every call, since its device, the link's target and the access to it can
// all change between two polls.
void PortDialog::fillComs() {
    for (int row = 0; row < kComPorts; ++row) {
        const QString device = deviceFor(row + 1);
        QString shown = device;
        // A link (by-id) says which node it stands for now.
        const QFileInfo info(device);
        // exists() follows the link, so one whose target is gone is shown without an arrow;
        // canonicalFilePath() would be empty for it.
        if (info.isSymLink() && info.exists()) shown += QStringLiteral(" → ") + info.canonicalFilePath();
        QString state;
        // The device open here would look busy, or free, to a look from outside: neither is so.
        const io::PortFailure look = device == m_openHere ? io::PortFailure::None : m_look(device);
        switch (look) {
        case io::PortFailure::None:
            // A remembered Busy overrules a look that found nothing wrong, but only for the very
            // device whose open failed. A fault found by the look itself goes to the cases below.
            state = device == m_openHere ? tr("已在本程序中打开")
                    : device == m_failedDevice && m_failure == io::PortFailure::Busy ? tr("被占用")
                                                                                     : tr("可用");
            break;
        case io::PortFailure::NoSuchDevice:
            state = tr("不存在");
            break;
        case io::PortFailure::PermissionDenied:
            state = tr("无权限");
            break;
        case io::PortFailure::Busy:
            state = tr("被占用");
            break;
        case io::PortFailure::Other:
            state = tr("打不开");
            break;
        }
        // Only what changed is written: the poll must not reset a selection or a scroll.
        for (const auto& [column, text] :
             {std::pair{int(ComDeviceColumn), shown}, std::pair{int(ComStateColumn), state}}) {
            QTableWidgetItem* item = m_coms->item(row, column);
            // The constructor makes no cells for these two columns, so the first fill creates them
            // and later ones only change their text.
            if (!item)
                m_coms->setItem(row, column, cell(text));
            else if (item->text() != text)
                item->setText(text);
        }
    }
}

void PortDialog::showProblem() {
    const int com = chosenCom();
    if (com == 0) {
        m_problem->clear();
        return;
    }
    const QString device = deviceFor(com);
    // An empty m_openHere means that nothing is open, so it must not count as a match.
    if (!m_openHere.isEmpty() && device == m_openHere) {
        m_problem->setText(tr("COM%1：%2 已在本程序中打开。").arg(com).arg(device));
        return;
    }
    // A fault the look finds now comes before the remembered one, which may be out of date; the
    // remembered failure and its text are used only when the look finds none.
    io::PortFailure failure = m_look(device);
    QString text;
    // What the window's open met tells more than a look can (another program holding it).
    if (failure == io::PortFailure::None && device == m_failedDevice) {
        failure = m_failure;
        text = m_failureText;
    }
    m_problem->setText(failure == io::PortFailure::None
                           ? tr("COM%1：%2 可以打开。").arg(com).arg(device)
                           : tr("COM%1：%2").arg(com).arg(portProblem(failure, device, text)));
}

void PortDialog::setOpenFailure(const QString& device, io::PortFailure failure, const QString& text) {
    // Reporting None forgets the failed device, so the rows and the problem line go by the look
    // alone again.
    m_failedDevice = failure == io::PortFailure::None ? QString() : device;
    m_failure = failure;
    m_failureText = text;
    // A hidden dialog needs no redrawing: showEvent() refreshes it before it is seen.
    if (isVisible()) refresh();
}

void PortDialog::setOpenHere(const QString& device) {
    m_openHere = device;
    if (isVisible()) refresh();
}

void PortDialog::assignTypedPath() {
    const int com = chosenCom();
    const QString typed = m_path->text().trimmed();
    // Without a chosen COM there is no entry to write, and an empty text must not be stored,
    // because an empty entry means the default device.
    if (com == 0 || typed.isEmpty()) return;
    // Checked before it is stored: a typo would only show as a failed connect later.
    const std::filesystem::path path(typed.toStdString());
    // With an error_code these checks return false instead of throwing, so a path that cannot be
    // examined is refused like a missing one.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        m_problem->setText(tr("%1 不存在：未更改 COM%2").arg(typed).arg(com));
        return;
    }
    // is_character_file follows a link: a socat or by-id link to a device is taken.
    if (!std::filesystem::is_character_file(path, error)) {
        m_problem->setText(tr("%1 不是串口设备（不是字符设备）：未更改 COM%2").arg(typed).arg(com));
        return;
    }
    // Stored as typed, not resolved, so a link stays a link and may point to another node later.
    m_store.setText(storeKey(com).toStdString(), typed.toStdString());
    // Refreshed before the signal, so a slot that answers it finds the rows already showing the
    // new device.
    refresh();
    emit mappingChanged(com, typed);
}

void PortDialog::assignSelected() {
    const int com = chosenCom();
    const QList<QTableWidgetItem*> selected = m_ports->selectedItems();
    if (com == 0 || selected.isEmpty()) return;
    const int row = selected.front()->row();
    // A table row is also the index into m_listed, because fillPorts() writes the rows in that
    // order.
    if (row < 0 || row >= int(m_listed.size())) return;
    const io::PortInfo& port = m_listed[std::size_t(row)];
    // The by-id name follows the adapter wherever it is plugged in; the node name may not.
    const QString device = port.byIdPath.isEmpty() ? port.path : port.byIdPath;
    m_store.setText(storeKey(com).toStdString(), device.toStdString());
    refresh();
    emit mappingChanged(com, device);
}

void PortDialog::restoreDefault() {
    const int com = chosenCom();
    if (com == 0) return;
    // An empty entry means the default device, as a missing one does.
    m_store.setText(storeKey(com).toStdString(), std::string());
    refresh();
    // The entry is empty now, so the device is asked for again and the signal carries the name
    // that COM currently stands for.
    emit mappingChanged(com, deviceFor(com));
}

} // namespace kvnt::tools
