#include "tools/tools.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <chrono>

#include "control/controller.h"
#include "control/io/port_info.h"
#include "control/io/serial_port.h"
#include "control/line_watch.h"
#include "control/link_control.h"
#include "control/program.h"
#include "control/receive_side.h"
#include "control/reconnect.h"
#include "control/selections.h"
#include "meter/history.h"
#include "protocol/exchange.h"
#include "tools/backup_dialog.h"
#include "tools/battery_view.h"
#include "tools/csv_recorder.h"
#include "tools/language.h"
#include "tools/link_monitor.h"
#include "tools/link_tip.h"
#include "tools/meter_finder.h"
#include "tools/port_advice.h"
#include "tools/port_dialog.h"
#include "tools/settings_form.h"
#include "tools/tool_options.h"
#include "tools/tool_window.h"
#include "tools/tools_menu.h"
#include "tools/trend_plot.h"
#include "window/link_indicator.h"
#include "window/main_window.h"
#include "window/names.h"

namespace kvnt::tools {

Tools::Tools(window::MainWindow& window, control::LineWatch& watch, io::SettingsStore& store)
    : QObject(&window), m_window(window), m_store(store) {
    setObjectName(QStringLiteral("tools"));
    m_options = new ToolOptions(store, this);
    m_menu = new ToolsMenu(window);
    m_monitor = new LinkMonitor(watch, *m_options, store, &window);
    m_recorder = new CsvRecorder(this);
    m_linkTip = new LinkTipUpdater(*window.widgets().linkIndicator, watch, this);
    m_linkTip->setRetryEnabled(m_options->retryEnabled());
    m_chooseCsvFile = [this] { return chooseCsvFileByDialog(); };
    // The shortcuts work from the monitor as well.
    m_monitor->addActions({&m_menu->monitorAction(), &m_menu->recordAction(), &m_menu->trendAction()});

    connect(&watch, &control::LineWatch::exchangeEnded, m_recorder, &CsvRecorder::onExchangeEnded);
    connect(m_options, &ToolOptions::retryChanged, m_linkTip, &LinkTipUpdater::setRetryEnabled);
    connect(m_menu, &ToolsMenu::monitorRequested, this, &Tools::openMonitor);
    connect(m_menu, &ToolsMenu::recordToggled, this, &Tools::onRecordToggled);
    connect(m_recorder, &CsvRecorder::recordingChanged, &m_menu->recordAction(), &QAction::setChecked);
    connect(m_recorder, &CsvRecorder::failed, this, &Tools::showMessage);
    // The recording shows in the monitor's head and the circle's tip, with its file and lines.
    const auto showRecording = [this] {
        const bool on = m_recorder->isRecording();
        m_monitor->setRecording(on, m_recorder->path(), m_recorder->linesWritten());
        m_linkTip->setRecording(on, QDir::toNativeSeparators(m_recorder->path()), m_recorder->linesWritten());
    };
    connect(m_recorder, &CsvRecorder::recordingChanged, this, showRecording);
    connect(m_recorder, &CsvRecorder::lineWritten, this, showRecording);
    // With retry off an unanswered read stops automatic reading, as designed, and with it the recording.
    connect(&watch, &control::LineWatch::listExchangeEnded, this, [this](const protocol::ExchangeResult& r) {
        if (r.outcome == protocol::Outcome::NoAnswer)
            m_monitor->setRecordingStalled(!m_options->retryEnabled());
        else if (r.outcome != protocol::Outcome::Sent)
            m_monitor->setRecordingStalled(false);
    });
    connect(m_options, &ToolOptions::retryChanged, this, [this](bool on) {
        if (on) m_monitor->setRecordingStalled(false);
    });
}

Tools::~Tools() {
    m_recorder->stop();
}

void Tools::setPortSource(std::unique_ptr<io::PortSource> source) {
    m_portSource = std::move(source);
}

LinkTipState linkTipState(control::LinkState state) {
    switch (state) {
    case control::LinkState::Closed:
        return LinkTipState::NeverConnected;
    case control::LinkState::Linked:
        return LinkTipState::Open;
    case control::LinkState::Waiting:
        return LinkTipState::Waiting;
    case control::LinkState::Failed:
        return LinkTipState::Failed;
    case control::LinkState::Disconnected:
    case control::LinkState::ClosedTried:
        return LinkTipState::Disconnected;
    }
    return LinkTipState::NeverConnected;
}

void Tools::joinController(control::Controller& controller, control::LineWatch& watch) {
    control::LinkControl& link = controller.link();
    connect(&link, &control::LinkControl::stateChanged, m_linkTip,
            [tip = m_linkTip](control::LinkState state) { tip->setState(linkTipState(state)); });
    // Counted from each connect: the statistics say what this link did. A lost device opened again is
    // the same link.
    connect(&link, &control::LinkControl::connected, m_monitor, &LinkMonitor::resetStatistics);
    // Retry when no reply: an unanswered read no longer latches the link red.
    // The list's own exchanges only: a scan of silent addresses says nothing of the list's meter.
    connect(&watch, &control::LineWatch::listExchangeEnded, &link,
            [this, &link](const protocol::ExchangeResult& r) {
                if (r.outcome == protocol::Outcome::NoAnswer && m_options->retryEnabled())
                    link.answerMissed();
            });
    // Skip my own echo: off as designed; on, the receive side and the line's owner both expect the echo,
    // for the list's requests and every tool's.
    auto applyEcho = [&controller, &watch](bool on) {
        controller.receiveSide().setSkipOwnEcho(on);
        protocol::LineSettings settings = watch.settings();
        settings.echo = on ? protocol::EchoMode::On : protocol::EchoMode::Off;
        watch.setSettings(settings);
    };
    applyEcho(m_options->skipOwnEcho());
    connect(m_options, &ToolOptions::skipOwnEchoChanged, this, applyEcho);
    auto applyFrameGap = [&watch](std::chrono::milliseconds gap) {
        protocol::LineSettings settings = watch.settings();
        settings.frameGap = gap; // zero: the engine's own, which covers a USB adapter's latency timer
        watch.setSettings(settings);
    };
    applyFrameGap(m_options->frameGap());
    connect(m_options, &ToolOptions::frameGapChanged, this, applyFrameGap);
    // Ticked while an unanswered read holds the link red: released at once, not at the next byte.
    connect(m_options, &ToolOptions::retryChanged, &link, [this, &link](bool on) {
        if (on && m_linkTip->inputs().lastRequestUnanswered) link.answerMissed();
    });
    m_linkTip->setState(linkTipState(link.state()));
}

void Tools::addProgramTools(control::Program& program, const QLocale& system) {
    control::LineWatch& watch = program.lineWatch();
    const window::MainWindowWidgets& w = m_window.widgets();

    m_trendPlot = new TrendPlot(m_store, &m_window);
    connect(&watch, &control::LineWatch::exchangeEnded, m_trendPlot, &TrendPlot::addExchange);
    m_menu->setTrendHandler([plot = m_trendPlot] { plot->present(); });

    m_language = new Language(m_store, system, this);
    m_menu->setLanguageHandler([language = m_language](LanguageChoice choice) { language->apply(choice); });
    connect(m_language, &Language::changed, m_menu, &ToolsMenu::showLanguage);
    m_language->restore();
    m_menu->showLanguage(m_language->choice());

    m_batteryView = new BatteryView(meter::defaultHistoryPath(), &m_window);
    connect(&watch, &control::LineWatch::exchangeEnded, m_batteryView, &BatteryView::takeExchange);
    connect(&program.controller().link(), &control::LinkControl::stateChanged, m_batteryView,
            [view = m_batteryView](control::LinkState state) {
                view->setAnswering(state == control::LinkState::Linked ||
                                   state == control::LinkState::Waiting);
            });
    connect(&m_menu->addTool(QT_TRANSLATE_NOOP("kvnt::tools::ToolsMenu", "电池概览")), &QAction::triggered,
            m_batteryView, &BatteryView::open);

    m_settingsForm = new SettingsForm(program.lineClient(control::LineUser::SettingsForm), &m_window);
    m_backupDialog = new BackupDialog(program.lineClient(control::LineUser::Backup), &m_window);
    // Both ask the meter the selector names, as the list does.
    const auto followAddress = [form = m_settingsForm, backup = m_backupDialog](int position) {
        form->setAddress(position);
        backup->setAddress(position);
    };
    followAddress(w.deviceId->currentIndex());
    connect(w.deviceId, &QComboBox::currentIndexChanged, this, followAddress);
    // A new address written to register 0 moves the selector and is saved, as a list edit does.
    connect(m_settingsForm, &SettingsForm::addressChanged, this, [this, ids = w.deviceId](int address) {
        window::setComboPosition(*ids, address);
        control::saveSelection(*ids, m_store, control::kDeviceIdKey);
    });
    connect(&m_menu->addTool(QT_TRANSLATE_NOOP("kvnt::tools::ToolsMenu", "设备设置")), &QAction::triggered,
            m_settingsForm, &SettingsForm::open);
    // Fresh values: after any write on the port, and after each connect.
    connect(&watch, &control::LineWatch::exchangeEnded, m_settingsForm, &SettingsForm::noteExchange);
    connect(&program.controller().link(), &control::LinkControl::connected, m_settingsForm,
            &SettingsForm::readAgainIfShown);
    connect(&m_menu->addTool(QT_TRANSLATE_NOOP("kvnt::tools::ToolsMenu", "备份/恢复")), &QAction::triggered,
            m_backupDialog, &BackupDialog::open);

    addPortTools(program);

    // Every tool window keeps its place and size, and closes on Esc and Ctrl+W.
    const std::pair<QWidget*, const char*> windows[] = {{m_batteryView, "BatteryView"},
                                                        {m_settingsForm, "SettingsForm"},
                                                        {m_backupDialog, "BackupDialog"},
                                                        {m_portDialog, "PortDialog"},
                                                        {m_meterFinder, "MeterFinder"}};
    for (const auto& [window, name] : windows) new WindowPlace(*window, name, m_store);
}

void Tools::addPortTools(control::Program& program) {
    const window::MainWindowWidgets& w = m_window.widgets();
    io::SerialPort& port = program.port();
    control::LinkControl& link = program.controller().link();
    control::Reconnect& reconnect = program.reconnect();

    if (!m_portSource) m_portSource = std::make_unique<io::SystemPortSource>();
    m_portDialog = new PortDialog(*m_portSource, m_store, &m_window);
    connect(&m_menu->addTool(QT_TRANSLATE_NOOP("kvnt::tools::ToolsMenu", "端口…")), &QAction::triggered,
            m_portDialog,
            [dialog = m_portDialog, ports = w.portSelector] { dialog->openFor(ports->currentIndex() + 1); });

    // Why the port cannot be opened, in the indicator's tip and in the dialog.
    connect(&link, &control::LinkControl::stateChanged, this, [this, &port](control::LinkState state) {
        const bool open = state == control::LinkState::Linked || state == control::LinkState::Waiting;
        m_portDialog->setOpenHere(open ? port.devicePath() : QString());
        if (state != control::LinkState::Failed) {
            if (state == control::LinkState::Linked)
                m_portDialog->setOpenFailure({}, io::PortFailure::None, {});
            return;
        }
        // A loss is announced after the state turned: the lost() handler below says so.
        m_linkTip->setProblemWords(
            [failure = port.lastFailure(), device = port.devicePath(), text = port.lastFailureText()] {
                return portProblem(failure, device, text);
            });
        m_portDialog->setOpenFailure(port.devicePath(), port.lastFailure(), port.lastFailureText());
    });
    connect(&reconnect, &control::Reconnect::waitingStarted, this,
            [this](const QString& device, const QDateTime& from) {
                m_linkTip->setProblemWords([device] { return lostProblem(device); });
                m_linkTip->setWaitingFor(device);
                m_monitor->noteOutageStarted(from);
            });
    connect(&reconnect, &control::Reconnect::reopened, m_monitor, &LinkMonitor::noteOutage);
    connect(&reconnect, &control::Reconnect::waitingEnded, m_monitor, &LinkMonitor::noteOutageAbandoned);

    m_meterFinder = new MeterFinder(program.lineClient(control::LineUser::Finder), link, &m_window);
    connect(&m_menu->addTool(QT_TRANSLATE_NOOP("kvnt::tools::ToolsMenu", "查找设备…")), &QAction::triggered,
            m_meterFinder, &MeterFinder::open);
    connect(m_meterFinder, &MeterFinder::chosen, this, [this, ids = w.deviceId](int address) {
        window::setComboPosition(*ids, address);
        control::saveSelection(*ids, m_store, control::kDeviceIdKey);
    });
}

void Tools::openMonitor() {
    m_monitor->openTool();
}

bool Tools::startRecording(const QString& path) {
    return m_recorder->startRecording(path);
}

void Tools::stopRecording() {
    m_recorder->stop();
}

void Tools::onRecordToggled(bool on) {
    if (!on) {
        stopRecording();
        return;
    }
    const QString path = m_chooseCsvFile ? m_chooseCsvFile() : QString();
    if (path.isEmpty() || !startRecording(path)) m_menu->recordAction().setChecked(m_recorder->isRecording());
}

QString Tools::chooseCsvFileByDialog() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name = QStringLiteral("kvnt-%1.csv")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Recording appends, so choosing an existing file is no overwrite.
    return QFileDialog::getSaveFileName(&m_window, tr("记录 CSV"), QDir(folder).filePath(name),
                                        tr("CSV 文件 (*.csv);;所有文件 (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void Tools::showMessage(const QString& message) {
    // Not modal: the window and the line go on while the message stands.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("记录 CSV"), message, QMessageBox::Ok, &m_window);
    box->setObjectName(QStringLiteral("toolsMessage"));
    box->setTextFormat(Qt::PlainText); // a path and the system's words
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

Tools& installTools(window::MainWindow& window, control::LineWatch& watch, io::SettingsStore& store) {
    return *new Tools(window, watch, store);
}

} // namespace kvnt::tools
