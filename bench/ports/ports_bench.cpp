// The port tools against kvnt-sim at 9600 baud, the real program in this process:
//   replug: from the device's return (its link pointed at a new meter) to the reopen and to the next
//           good reply, and the CPU this process uses while the device is gone;
//   find:   51 addresses asked with none answering.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "control/io/port_name.h"
#include "control/io/qsettings_store.h"
#include "control/io/qt_serial_port.h"
#include "control/io/qt_timer.h"
#include "control/program.h"
#include "tests/sim/sim_process.h"
#include "tools/meter_finder.h"
#include "tools/tools.h"

namespace {

using namespace kvnt;

// User and system time of all threads of this process. The simulator runs as its own process, so
// its work is not counted.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One real program on a temporary configuration. Members are destroyed in reverse order, so the
// program goes before the globals it was given, and the directory with its configuration file goes
// last.
struct Run {
    QTemporaryDir dir;
    control::Globals globals;
    std::unique_ptr<control::Program> program;
    tools::Tools* tools = nullptr;

    std::string configPath() const { return (dir.path() + "/kvnt-host.conf").toStdString(); }
    void start(const std::string& com1) {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the store below is made on it.
        std::ofstream(configPath()) << "[Ports]\nCOM1=" << com1 << "\n";
        control::initGlobals(globals);
        control::ProgramParts parts;
        parts.store = std::make_unique<io::QSettingsStore>(QString::fromStdString(configPath()));
        // The port's name lookup keeps this plain pointer. Moving parts into the program moves the
        // owning unique_ptr and not the store itself, so the address stays the same.
        const io::SettingsStore* store = parts.store.get();
        parts.port =
            std::make_unique<io::QtSerialPort>([store](int n) { return io::portDeviceName(n, *store); });
        parts.writeBackTimer = std::make_unique<io::QtTimer>();
        parts.refreshTimer = std::make_unique<io::QtTimer>();
        program = std::make_unique<control::Program>(globals, std::move(parts));
        program->start(control::makeMainWindow);
        tools = &tools::installTools(program->window(), program->lineWatch(), program->store());
        tools->joinController(program->controller(), program->lineWatch());
        tools->addProgramTools(*program);
        program->show();
    }
    ~Run() {
        // A run that failed before start has no program to finish.
        if (program) program->finish(0);
    }
};

// Swings the link to a new target in one step: the new link is made under a temporary name and
// renamed over the old one, so the path never goes missing in between. symlink refuses an existing
// name, hence the unlink first, whose failure on a missing file does not matter.
bool pointLink(const QString& link, const std::string& target) {
    const QByteArray temporary = (link + ".new").toLocal8Bit();
    ::unlink(temporary.constData());
    return ::symlink(target.c_str(), temporary.constData()) == 0 &&
           ::rename(temporary.constData(), link.toLocal8Bit().constData()) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: of 10 values, index 5, the
    // sixth smallest.
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each round kills the meter, waits until the program reports the loss, measures an idle stretch,
// then starts a new meter and moves the link to its pty. The program is configured with the link
// and not the pty, so the same name leads to each new device. Returns 1 as soon as a wait runs out
// or the simulator fails to start.
int replug(int times) {
    Run run;
    const QString link = run.dir.path() + "/by-id-link";
    const std::vector<std::string> options{"--frozen"};
    testing::SimProcess sim;
    if (!sim.start(KVNT_SIM_PATH, options) || !pointLink(link, sim.ptyPath())) return 1;
    run.start(link.toStdString());
    const auto w = run.program->window().widgets();
    w.deviceId->setCurrentIndex(1);
    QTest::mouseClick(w.connectButton, Qt::LeftButton);
    w.intervalBox->setText(QStringLiteral("0.2"));
    QTest::mouseClick(w.autoReadBox, Qt::LeftButton);
    QSignalSpy rows(&run.program->controller(), &control::Controller::rowsApplied);
    QSignalSpy reopened(&run.program->reconnect(), &control::Reconnect::reopened);
    if (!rows.wait(3000)) return 1;

    std::vector<double> toReopen, toReply, cpuShare;
    for (int i = 0; i < times; ++i) {
        ::kill(sim.pid(), SIGKILL);
        sim.waitExit(std::chrono::seconds(2));
        if (!QTest::qWaitFor([&] { return run.program->reconnect().waiting(); }, 3000)) {
            std::fprintf(stderr, "replug %d: the loss was not seen\n", i);
            return 1;
        }
        // Gone for 3 s: what waiting costs (the refresh timer's ticks, which send nothing, included).
        const double cpu0 = cpuSeconds();
        QElapsedTimer gone;
        gone.start();
        // An event loop of its own: QTest::qWait wakes every few milliseconds and would be measured.
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
        // CPU seconds over the measured wall time, as a share of one core: 0.015 s over 3 s is 0.5
        // %.
        cpuShare.push_back(100.0 * (cpuSeconds() - cpu0) / (double(gone.nsecsElapsed()) / 1e9));

        // The device is back once the new meter's pty exists: timed from before its start.
        const qsizetype rowsBefore = rows.count();
        QElapsedTimer back;
        back.start();
        if (!sim.start(KVNT_SIM_PATH, options)) return 1;
        if (!pointLink(link, sim.ptyPath())) return 1;
        // The spy counts over all rounds, so round i needs more than i reopens in total.
        if (!QTest::qWaitFor([&] { return reopened.count() > i; }, 5000)) {
            std::fprintf(stderr, "replug %d: not reopened\n", i);
            return 1;
        }
        toReopen.push_back(double(back.nsecsElapsed()) / 1e6);
        if (!QTest::qWaitFor([&] { return rows.count() > rowsBefore; }, 5000)) {
            std::fprintf(stderr, "replug %d: no reply after the reopen\n", i);
            return 1;
        }
        // Same clock as the reopen, so this figure includes it.
        toReply.push_back(double(back.nsecsElapsed()) / 1e6);
        if (std::getenv("KVNT_BENCH_VERBOSE"))
            std::printf("  #%d: reopened %.1f ms, reply %.1f ms, CPU %.2f %%\n", i, toReopen.back(),
                        toReply.back(), cpuShare.back());
    }
    std::printf("replug, %d times, refresh every 0.2 s:\n", times);
    std::printf("  return -> reopened:         median %6.1f ms, max %6.1f ms\n", median(toReopen),
                *std::max_element(toReopen.begin(), toReopen.end()));
    std::printf("  return -> next good reply:  median %6.1f ms, max %6.1f ms   (bar: <= 1000 ms)\n",
                median(toReply), *std::max_element(toReply.begin(), toReply.end()));
    std::printf("  CPU while gone:             median %6.2f %%,  max %6.2f %% of a core (bar: < 1 %%)\n",
                median(cpuShare), *std::max_element(cpuShare.begin(), cpuShare.end()));
    return 0;
}

// The simulator is declared before the run and so outlives it: the program finishes while its port
// still exists.
int find(int times) {
    testing::SimProcess sim;
    if (!sim.start(KVNT_SIM_PATH, {"--fault", "silent"})) return 1;
    Run run;
    run.start(sim.ptyPath());
    QTest::mouseClick(run.program->window().widgets().connectButton, Qt::LeftButton);
    tools::MeterFinder& finder = run.tools->meterFinder();
    std::vector<double> seconds;
    for (int i = 0; i < times; ++i) {
        // Connected before the scan starts, so an end reported at once is not missed.
        QSignalSpy ended(&finder, &tools::MeterFinder::scanEnded);
        QElapsedTimer clock;
        clock.start();
        if (!finder.start() || !ended.wait(20000)) return 1;
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("find the meter, 51 addresses, none answering, 9600 baud, %d scans:\n", times);
    std::printf("  median %.2f s, max %.2f s   (bar: <= 6 s)\n", median(seconds),
                *std::max_element(seconds.begin(), seconds.end()));
    return 0;
}

} // namespace

// A figure over its bar does not fail the program; only a run that cannot finish gives exit status
// 1.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Each replug waits out 3 s with the device gone, so the default 10 take over 30 s.
    const int replugs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (replug(replugs) != 0) {
        std::fprintf(stderr, "replug run failed\n");
        return 1;
    }
    if (find(3) != 0) {
        std::fprintf(stderr, "find run failed\n");
        return 1;
    }
    return 0;
}
