#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace kvnt::control {
class Controller;
class LineWatch;
class Program;
} // namespace kvnt::control
namespace kvnt::io {
class PortSource;
class SettingsStore;
} // namespace kvnt::io
namespace kvnt::window {
class MainWindow;
}

namespace kvnt::tools {

class CsvRecorder;
class LinkMonitor;
class LinkTipUpdater;
class BackupDialog;
class BatteryView;
class Language;
class SettingsForm;
class MeterFinder;
class PortDialog;
class ToolOptions;
class ToolsMenu;
class TrendPlot;

// Everything the tools add beside the designed window, owned by it. They watch the line through the
// line watch and never write to it.
class Tools : public QObject {
    Q_OBJECT
public:
    Tools(window::MainWindow& window, control::LineWatch& watch, io::SettingsStore& store);
    ~Tools() override;

    ToolsMenu& menu() { return *m_menu; }
    LinkMonitor& monitor() { return *m_monitor; }
    CsvRecorder& recorder() { return *m_recorder; }
    ToolOptions& options() { return *m_options; }
    LinkTipUpdater& linkTip() { return *m_linkTip; }

    // Where 记录 CSV… asks for its file; a file dialog unless replaced (the tests give a path).
    void setCsvFileChooser(std::function<QString()> choose) { m_chooseCsvFile = std::move(choose); }
    // The tools meet the window's behaviour: the link state for the tool tip and the statistics, the
    // retry and echo options for the link and the receive side.
    void joinController(control::Controller& controller, control::LineWatch& watch);
    // The tools that need the whole program: the trend plot and the battery view on the watched replies,
    // the language switch, and the settings form and backup, which ask the meter through its client.
    // `system` is the locale the language choice 跟随系统 follows.
    void addProgramTools(control::Program& program, const QLocale& system = QLocale::system());

    TrendPlot& trendPlot() { return *m_trendPlot; }
    Language& language() { return *m_language; }
    BatteryView& batteryView() { return *m_batteryView; }
    SettingsForm& settingsForm() { return *m_settingsForm; }
    BackupDialog& backupDialog() { return *m_backupDialog; }
    PortDialog& portDialog() { return *m_portDialog; }
    MeterFinder& meterFinder() { return *m_meterFinder; }
    // Where the port dialog learns the system's devices; the system unless replaced before
    // addProgramTools (the tests give a fake list).
    void setPortSource(std::unique_ptr<io::PortSource> source);

public slots:
    void openMonitor();
    bool startRecording(const QString& path);
    void stopRecording();

private:
    void onRecordToggled(bool on);
    void addPortTools(control::Program& program);
    void showMessage(const QString& message);
    QString chooseCsvFileByDialog();

    window::MainWindow& m_window;
    io::SettingsStore& m_store;
    TrendPlot* m_trendPlot = nullptr;
    Language* m_language = nullptr;
    BatteryView* m_batteryView = nullptr;
    SettingsForm* m_settingsForm = nullptr;
    BackupDialog* m_backupDialog = nullptr;
    PortDialog* m_portDialog = nullptr;
    MeterFinder* m_meterFinder = nullptr;
    std::unique_ptr<io::PortSource> m_portSource;
    ToolOptions* m_options = nullptr;
    ToolsMenu* m_menu = nullptr;
    LinkMonitor* m_monitor = nullptr;
    CsvRecorder* m_recorder = nullptr;
    LinkTipUpdater* m_linkTip = nullptr;
    std::function<QString()> m_chooseCsvFile;
};

// The one entry point: builds the tools beside `window` and gives them to it.
Tools& installTools(window::MainWindow& window, control::LineWatch& watch, io::SettingsStore& store);

} // namespace kvnt::tools
