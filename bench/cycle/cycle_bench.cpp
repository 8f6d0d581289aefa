// The real program against kvnt-sim paced at 9600 baud: host CPU time per read cycle, the latency from
// the reply's last byte reaching the port to the twelve rows standing in the list, and automatic refresh
// at 0.15 s: decoded replies per second and replies lost.
//
//   kvnt-bench-cycle [--cycles N] [--seconds S]      (run by ./run.sh bench)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "control/io/port_name.h"
#include "control/io/qsettings_store.h"
#include "control/io/qt_serial_port.h"
#include "control/io/qt_timer.h"
#include "control/program.h"
#include "tests/sim/sim_process.h"
#include "window/main_window.h"
#include "window/register_list.h"

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The moment the event loop first saw the port readable after a request: the reply's first byte.
// QSerialPort reads on a socket notifier; the rest of a reply may be read without one.
class ArrivalWatch : public QObject {
public:
    QElapsedTimer clock;
    qint64 firstArrivalNs = -1;
    ArrivalWatch() { clock.start(); }
    void expectReply() { firstArrivalNs = -1; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::SockAct && firstArrivalNs < 0) firstArrivalNs = clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }
};

// The simulator paces the reply at 9600 baud: its last byte is in 74 characters of 10 bits after the
// first. The program may read the rest of a reply without the event loop seeing the port readable, so
// the last byte's arrival is taken from the first's; a simulator that paces slower only makes the
// figure worse.
constexpr qint64 kRestOfReplyNs = 74LL * 10 * 1'000'000'000 / 9600;

std::size_t countLines(const std::string& path, const std::string& word) {
    std::ifstream in(path);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line))
        if (line.find(word) != std::string::npos) ++n;
    return n;
}

// The program's own message loop, as exec() runs it (QTest::qWait polls in 10 ms steps instead).
void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int cycles = 100;
    int seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--cycles")
            cycles = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atoi(argv[i + 1]);
    }

    QTemporaryDir dir;
    const std::string log = (dir.path() + "/meter.log").toStdString();
    kvnt::testing::SimProcess meter;
    if (!meter.start(KVNT_SIM_PATH,
                     {"--config-dir", dir.path().toStdString(), "--log", log, "--baud", "9600"})) {
        std::fprintf(stderr, "kvnt-sim: %s\n", meter.error().c_str());
        return 1;
    }

    kvnt::control::Globals globals;
    kvnt::control::initGlobals(globals);
    kvnt::control::ProgramParts parts;
    parts.store = std::make_unique<kvnt::io::QSettingsStore>(dir.path() + "/KVNT_B2/kvnt-host.conf");
    const kvnt::io::SettingsStore* store = parts.store.get();
    parts.port = std::make_unique<kvnt::io::QtSerialPort>(
        [store](int n) { return kvnt::io::portDeviceName(n, *store); });
    parts.writeBackTimer = std::make_unique<kvnt::io::QtTimer>();
    parts.refreshTimer = std::make_unique<kvnt::io::QtTimer>();
    kvnt::control::Program program(globals, std::move(parts));
    if (!program.start(kvnt::control::makeMainWindow)) return 1;
    program.show();
    const auto& w = program.window().widgets();
    w.deviceId->setCurrentIndex(1);
    QTest::mouseClick(w.connectButton, Qt::LeftButton);

    ArrivalWatch watch;
    app.installEventFilter(&watch);
    qint64 appliedNs = 0;
    QObject::connect(&program.controller(), &kvnt::control::Controller::rowsApplied,
                     [&] { appliedNs = watch.clock.nsecsElapsed(); });

    std::vector<double> cpuMs, latencyMs, lineMs;
    QSignalSpy applied(&program.controller(), &kvnt::control::Controller::rowsApplied);
    for (int i = 0; i < cycles; ++i) {
        const qint64 startNs = watch.clock.nsecsElapsed();
        const double cpuStart = threadCpuMs();
        watch.expectReply();
        QTest::mouseClick(w.readButton, Qt::LeftButton);
        if (!applied.wait(2000)) {
            std::fprintf(stderr, "cycle %d: no reply\n", i);
            return 1;
        }
        cpuMs.push_back(threadCpuMs() - cpuStart);
        latencyMs.push_back(double(appliedNs - (watch.firstArrivalNs + kRestOfReplyNs)) / 1e6);
        lineMs.push_back(double(appliedNs - startNs) / 1e6);
    }
    const double lineBaseMs = 82.0; // 75 reply bytes at 10 bits plus two silences; the request is not paced
    std::printf("read cycles:              %d\n", cycles);
    std::printf("cycle time (median):      %.2f ms (line time base %.1f ms)\n", percentile(lineMs, 0.5),
                lineBaseMs);
    std::printf(
        "host CPU per clicked cycle: median %.3f ms, p95 %.3f ms  (%.2f%% of the line time; bar 1%%)\n",
        percentile(cpuMs, 0.5), percentile(cpuMs, 0.95), 100.0 * percentile(cpuMs, 0.5) / lineBaseMs);
    std::printf("last byte -> rows:        median %.3f ms, p95 %.3f ms, max %.3f ms  (bar 5 ms)\n",
                percentile(latencyMs, 0.5), percentile(latencyMs, 0.95), percentile(latencyMs, 1.0));

    // Automatic refresh at 0.15 s.
    const std::size_t requestsBefore = countLines(log, " RX 01 03");
    int ticks = 0;
    QObject::connect(&program.refreshTimer(), &kvnt::io::Timer::tick, [&] { ++ticks; });
    applied.clear();
    w.intervalBox->setText("0.15");
    QElapsedTimer run;
    run.start();
    QTest::mouseClick(w.autoReadBox, Qt::LeftButton);
    runLoopFor(500); // the first ticks
    const double refreshCpuStart = threadCpuMs();
    const qsizetype decodedStart = applied.count();
    runLoopFor(seconds * 1000);
    const double refreshCpuMs = threadCpuMs() - refreshCpuStart;
    const qsizetype decodedInWindow = applied.count() - decodedStart;
    QTest::mouseClick(w.autoReadBox, Qt::LeftButton);
    runLoopFor(300); // the last reply still on the line
    const double elapsed = double(run.elapsed()) / 1000.0;
    const std::size_t requests = countLines(log, " RX 01 03") - requestsBefore;
    const auto decoded = static_cast<std::size_t>(applied.count());
    const double perCycle = decodedInWindow > 0 ? refreshCpuMs / double(decodedInWindow) : 0.0;
    std::printf("host CPU per refresh cycle: %.3f ms (%.2f%% of the line time; bar 1%%): timer, request, "
                "75 byte events, check, decode, rows\n",
                perCycle, 100.0 * perCycle / lineBaseMs);
    std::printf("refresh at 0.15 s for %.1f s: %d ticks, %zu requests, %zu replies decoded, %.2f replies/s, "
                "%zu lost\n",
                elapsed, ticks, requests, decoded, double(decoded) / elapsed,
                requests > decoded ? requests - decoded : 0);
    program.finish(0);
    return 0;
}
