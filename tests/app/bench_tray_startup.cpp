// Whole-process figures of the tray program next to a minimal Qt tray program,
// in the same run, under Xvfb with a real tray host and the stand-in service:
// time from launch until the icon is docked, resident memory once started, and
// wake-ups while idle. Needs Xvfb, trayer and dbus-daemon (tools/setup.sh).
#include "tests/app/TrayDockWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
using namespace std::chrono_literals;

struct Desktop
{
    QTemporaryDir dir;
    QProcess xvfb, bus, trayer, standin;
    // The docking is learnt from the X server's notifications: a process
    // asking the server over and over would compete with the program timed
    // for the two CPUs and pull both figures towards each other.
    CTrayDockWatch watch;
    bool ok = false;
};
Desktop* g_desktop = nullptr;

qint64 statusValue(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(qstrlen(key)))
                .trimmed()
                .split(' ')
                .first()
                .toLongLong();
    }
    return -1;
}

// Sum of a value read from one file of every thread of the process
// (/proc/<pid>/task/<tid>/<file>).
template <typename Read> qint64 sumOverThreads(qint64 pid, const char* file, Read read)
{
    qint64 total = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tasks) {
        QFile f(QStringLiteral("/proc/%1/task/%2/%3").arg(pid).arg(tid, QLatin1String(file)));
        if (f.open(QIODevice::ReadOnly))
            total += read(f.readAll());
    }
    return total;
}

qint64 contextSwitches(qint64 pid)
{
    return sumOverThreads(pid, "status", [](const QByteArray& status) {
        qint64 switches = 0;
        for (const QByteArray& line : status.split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.split(':').last().trimmed().toLongLong();
        }
        return switches;
    });
}

// CPU time all the process's threads have had so far. On a loaded machine the
// wall time to the docked icon is mostly waiting for a CPU; this part is not.
double cpuMs(qint64 pid)
{
    const qint64 ns = sumOverThreads(pid, "schedstat", [](const QByteArray& schedstat) {
        return schedstat.split(' ').first().toLongLong();
    });
    return static_cast<double>(ns) / 1e6;
}

void launch(benchmark::State& state, const QString& program, const QStringList& args,
            bool measureIdle)
{
    if (!g_desktop || !g_desktop->ok) {
        state.SkipWithError("no Xvfb/trayer/stand-in");
        return;
    }
    CTrayDockWatch& watch = g_desktop->watch;
    double rssKb = 0;
    double idleSwitches = 0;
    for (auto _ : state) {
        QProcess process;
        process.setWorkingDirectory(QStringLiteral(TERVALA_SOURCE_DIR));
        // Nobody reads the program's output, and a full pipe would stall it;
        // its warnings still reach this terminal.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watch.Discard();
        const auto started = CTrayDockWatch::Clock::now();
        process.start(program, args);
        const auto docked =
            process.waitForStarted(15000)
                ? watch.WaitForDock(static_cast<pid_t>(process.processId()), started + 15s)
                : std::nullopt;
        if (!docked) {
            std::string why = process.state() == QProcess::NotRunning
                                  ? "the program did not start or ended early"
                                  : "no docked icon within 15 s";
            if (!watch.ErrorText().empty())
                why += ": " + watch.ErrorText();
            state.SkipWithError(why.c_str());
            process.kill();
            process.waitForFinished(5000);
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*docked - started).count());
        // Repetitions have one iteration each: the counter's median is the
        // median over launches.
        state.counters["cpu_ms"] = cpuMs(process.processId());
        QThread::msleep(500);
        rssKb = static_cast<double>(statusValue(process.processId(), "VmRSS:"));
        if (measureIdle) {
            const qint64 before = contextSwitches(process.processId());
            QThread::msleep(5000);
            idleSwitches = static_cast<double>(contextSwitches(process.processId()) - before);
        }
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    state.counters["rss_kB"] = rssKb;
    if (measureIdle)
        state.counters["idle_switches_5s"] = idleSwitches;
}

void BM_MinimalTray(benchmark::State& state)
{
    launch(state, QStringLiteral(MINIMAL_TRAY), {}, false);
}
// The yardstick loading the libraries the tray program loads at start
// (pugixml besides Qt Widgets) as well: the floor that start-up work in the
// program itself cannot go below.
void BM_MinimalTrayLinked(benchmark::State& state)
{
    launch(state, QStringLiteral(MINIMAL_TRAY_LINKED), {}, false);
}
// TERVALAPRO_UNDER_TEST names another build of the program (say, the one
// before a change) to measure in the same conditions.
QString tervalapro()
{
    const QString other = qEnvironmentVariable("TERVALAPRO_UNDER_TEST");
    return other.isEmpty() ? QStringLiteral(TERVALAPRO) : other;
}
void BM_Tervalapro(benchmark::State& state)
{
    launch(state, tervalapro(), {QStringLiteral("-startup")}, false);
}
void BM_TervalaproIdle(benchmark::State& state)
{
    launch(state, tervalapro(), {QStringLiteral("-startup")}, true);
}
// One launch per repetition, so the aggregates are medians of single starts
// (a busy 2-core machine gives the odd outlier). The programs alternate
// (random interleaving, on unless the command line says otherwise) so that a
// change of load hits both alike.
BENCHMARK(BM_MinimalTray)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MinimalTrayLinked)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Tervalapro)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TervalaproIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

bool startDesktop(Desktop& d)
{
    if (!d.dir.isValid())
        return false;
    const QString root = d.dir.path();
    for (const char* sub : {"run", "appdata", "user", "config", "xdg"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/user"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("TERVALA_RUNTIME_DIR", (root + QStringLiteral("/run")).toUtf8());
    qputenv("TERVALA_COMMON_APPDATA", (root + QStringLiteral("/appdata")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/user")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (root + QStringLiteral("/xdg")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");

    d.xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1: Xvfb picks a free display and writes its number.
    d.xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    if (!d.xvfb.waitForReadyRead(10000))
        return false;
    const QByteArray display = d.xvfb.readAllStandardOutput().trimmed();
    qputenv("DISPLAY", ":" + display);
    if (!d.watch.Open())
        return false;
    d.trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                    QStringLiteral("--height"), QStringLiteral("32")});
    // A session bus of its own, as every desktop session has one: without it
    // each Qt program starts a bus through dbus-launch (a cost both programs
    // would share, pulling the ratio towards 1), and a desktop's own bus may
    // offer a tray of its own that trayer never sees.
    d.bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!d.bus.waitForReadyRead(10000))
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", d.bus.readLine().trimmed());
    d.standin.start(QStringLiteral(STANDIN), {});
    if (!d.trayer.waitForStarted() || !d.standin.waitForReadyRead(10000))
        return false;
    // Icons dock from the moment the tray host owns the tray selection.
    return d.watch.WaitForTrayHost(static_cast<pid_t>(d.trayer.processId()),
                                   CTrayDockWatch::Clock::now() + 10s);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto desktop = std::make_unique<Desktop>();
    desktop->ok = startDesktop(*desktop);
    if (!desktop->ok)
        std::fprintf(stderr, "bench_tray_startup: no desktop: %s\n",
                     desktop->watch.ErrorText().c_str());
    g_desktop = desktop.get();
    // Given first, so that the same flag on the command line still wins.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Before the server goes: closing a connection to a dead server ends the
    // process.
    desktop->watch.Close();
    for (QProcess* p : {&desktop->standin, &desktop->trayer, &desktop->bus, &desktop->xvfb}) {
        p->terminate();
        if (!p->waitForFinished(3000))
            p->kill();
        p->waitForFinished(3000);
    }
    return 0;
}
