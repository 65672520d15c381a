// Plays the service's part for tools/measure-scale.sh: publishes a session
// list of any size and renames one peer at a time in it, the way a service
// must (a new file renamed over the old one to change the capacity; changes
// under the section lock, then a write to the peer-change event). Given the
// program's pid it also watches the program's main thread across each change.
//
//   scale_writer publish <peers> [--per-network N] [--pid P]
//   scale_writer changes <count> [--pid P]   (one at a time when watching)
//   scale_writer stream <changes per second> <seconds> [--pid P]
//   scale_writer settle --pid P
//
// Watching options: --quiet-ms Q (default 250), --timeout-ms T (default 20000).
// Results go to standard output, one "key=value ..." line each.

#include "sessions/SharedSection.h"

#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace SectionLayout;

constexpr quint32 kEntryHeadBytes = 2 * kTextFieldBytes + kCountBytes + kPeerHeaderBytes;

qint64 nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntil(qint64 ns)
{
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

QByteArray path(const QString& globalName)
{
    return QFile::encodeName(SharedNames::EntryPath(globalName));
}

bool writeAll(int fd, const char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size, off_t offset)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, at, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

// The section, its lock and the event, as the service holds them.
class Publisher
{
public:
    bool open()
    {
        if (!m_lock.Open(SharedNames::EntryPath(SharedNames::SectionLockName()))) {
            std::fprintf(stderr, "scale_writer: cannot open the section lock\n");
            return false;
        }
        const QByteArray event = path(SharedNames::PeerNotifyName());
        m_event = ::open(event.constData(), O_WRONLY | O_CLOEXEC);
        if (m_event < 0 && errno == ENOENT) {
            m_event = ::open(event.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            // Every user's program opens the event; the umask must not stop them.
            if (m_event >= 0)
                ::fchmod(m_event, 0666);
        }
        if (m_event < 0) {
            std::perror("scale_writer: peer-change event");
            return false;
        }
        return true;
    }

    // A whole new file for `peers` peers in networks of `perNetwork`,
    // renamed over the old one: readers keep what they mapped.
    bool publish(quint32 peers, quint32 perNetwork)
    {
        const quint32 networks = peers == 0 ? 0 : (peers + perNetwork - 1) / perNetwork;
        const quint64 payload =
            quint64(networks) * (kEntryHeadBytes + kCountBytes) + quint64(peers) * kPeerRecordBytes;
        if (payload > 0xFFFFFFFFull - kUsedLengthBytes) {
            std::fprintf(stderr, "scale_writer: %u peers do not fit into a section\n", peers);
            return false;
        }
        std::vector<unsigned char> image(kUsedLengthBytes + payload);
        unsigned char* at = image.data() + kUsedLengthBytes;
        quint32 peer = 0;
        for (quint32 n = 0; n < networks; ++n) {
            const quint32 count = std::min(perNetwork, peers - peer);
            EncodeTextField(QStringLiteral("scale-%1").arg(n, 4, 10, QLatin1Char('0')), at);
            EncodeTextField(QStringLiteral("Scale network %1").arg(n), at + kTextFieldBytes);
            qToLittleEndian<qint32>(qint32(count), at + 2 * kTextFieldBytes);
            at += kEntryHeadBytes;
            for (quint32 i = 0; i < count; ++i, ++peer) {
                qToLittleEndian<quint32>(peer + 1, at + kPeerFlagOffset);
                EncodeTextField(peerName(peer, 0), at + kPeerNameOffset);
                EncodeTextField(QStringLiteral("10.77.%1.%2").arg(peer / 256).arg(peer % 256),
                                at + kPeerSecondTextOffset);
                at += kPeerRecordBytes;
            }
            qToLittleEndian<qint32>(0, at); // no tunnels
            at += kCountBytes;
        }
        qToLittleEndian<quint32>(quint32(payload), image.data());

        const QByteArray section = path(SharedNames::SectionName());
        const QByteArray temporary = section + ".scale";
        const int fd =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("scale_writer: section");
            return false;
        }
        const bool written =
            writeAll(fd, reinterpret_cast<const char*>(image.data()), image.size(), 0);
        ::close(fd);
        bool renamed = false;
        if (written) {
            CNamedLockGuard guard(m_lock);
            renamed = ::rename(temporary.constData(), section.constData()) == 0;
        }
        if (!renamed) {
            std::perror("scale_writer: section");
            ::unlink(temporary.constData());
            return false;
        }
        return true;
    }

    // Renames one peer, chosen at random, in place under the lock. The wait
    // for the lock is returned: a reader holding it delays the service too.
    bool renameOne(qint64* lockWaitNs)
    {
        const QByteArray section = path(SharedNames::SectionName());
        const int fd = ::open(section.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::perror("scale_writer: section");
            return false;
        }
        const qint64 asked = nowNs();
        CNamedLockGuard guard(m_lock);
        *lockWaitNs = nowNs() - asked;
        const std::optional<off_t> offset = peerNameOffset(fd);
        bool ok = false;
        if (offset) {
            unsigned char field[kTextFieldBytes] = {};
            EncodeTextField(peerName(m_chosen, ++m_renames), field);
            ok = writeAll(fd, reinterpret_cast<const char*>(field), sizeof field, *offset);
        } else {
            std::fprintf(stderr, "scale_writer: the section holds no peer to rename\n");
        }
        ::close(fd);
        return ok;
    }

    bool signal()
    {
        for (;;) {
            if (::pwrite(m_event, "1", 1, 0) == 1)
                return true;
            if (errno != EINTR) {
                std::perror("scale_writer: peer-change event");
                return false;
            }
        }
    }

private:
    QString peerName(quint32 peer, quint32 rename) const
    {
        const QString base = QStringLiteral("peer-%1").arg(peer, 5, 10, QLatin1Char('0'));
        if (rename == 0)
            return base;
        return base + QStringLiteral(" (%1.%2)").arg(::getpid()).arg(rename);
    }

    // Walks the entries by their counts (whoever published them) and picks
    // a peer record at random; m_chosen is its index in the whole list.
    std::optional<off_t> peerNameOffset(int fd)
    {
        quint32 used = 0;
        if (!readAll(fd, &used, sizeof used, 0))
            return std::nullopt;
        used = qFromLittleEndian(used);
        struct Span
        {
            quint64 first;
            quint32 count;
        };
        std::vector<Span> spans;
        quint64 total = 0;
        quint64 at = 0;
        while (at + kEntryHeadBytes + kCountBytes <= used) {
            qint32 count = 0;
            if (!readAll(fd, &count, sizeof count,
                         off_t(kUsedLengthBytes + at + 2 * kTextFieldBytes)))
                return std::nullopt;
            count = std::max(qFromLittleEndian(count), 0);
            const quint64 first = at + kEntryHeadBytes;
            const quint64 fit = (used - first) / kPeerRecordBytes;
            const quint32 present = quint32(std::min<quint64>(quint64(count), fit));
            spans.push_back({first, present});
            total += present;
            at = first + quint64(present) * kPeerRecordBytes;
            qint32 tunnels = 0;
            if (at + kCountBytes > used ||
                !readAll(fd, &tunnels, sizeof tunnels, off_t(kUsedLengthBytes + at)))
                break;
            at +=
                kCountBytes + quint64(std::max(qFromLittleEndian(tunnels), 0)) * kTunnelRecordBytes;
        }
        if (total == 0)
            return std::nullopt;
        quint64 pick = std::uniform_int_distribution<quint64>(0, total - 1)(m_random);
        m_chosen = quint32(pick);
        for (const Span& span : spans) {
            if (pick < span.count)
                return off_t(kUsedLengthBytes + span.first + pick * kPeerRecordBytes +
                             kPeerNameOffset);
            pick -= span.count;
        }
        return std::nullopt;
    }

    CNamedLock m_lock;
    int m_event = -1;
    quint32 m_renames = 0;
    quint32 m_chosen = 0;
    std::mt19937_64 m_random{std::random_device{}()};
};

// The program's main thread seen from outside. schedstat's first field is
// the thread's run time in ns, updated whenever it leaves the CPU (so a
// thread that ran and went to sleep between two samples shows as growth),
// its second the time it spent runnable but waiting for a CPU (what a loaded
// machine adds to the wall time); stat's state says whether it is on a CPU
// or waiting for one right now, which covers a long run that no scheduler
// event has accounted yet.
class MainThread
{
public:
    struct Sample
    {
        qint64 at = 0;
        qint64 runNs = 0;
        qint64 waitNs = 0;
        bool running = false;
    };

    explicit MainThread(pid_t pid) : m_pid(pid)
    {
        const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
        m_schedstat = ::open((task + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
        m_stat = ::open((task + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~MainThread()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
        if (m_stat >= 0)
            ::close(m_stat);
    }
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool valid() const { return m_schedstat >= 0 && m_stat >= 0; }

    std::optional<Sample> sample() const
    {
        Sample s;
        char buffer[512];
        const ssize_t n = ::pread(m_schedstat, buffer, sizeof buffer - 1, 0);
        if (n <= 0)
            return std::nullopt;
        buffer[n] = '\0';
        char* end = nullptr;
        s.runNs = std::strtoll(buffer, &end, 10);
        s.waitNs = std::strtoll(end, nullptr, 10);
        const ssize_t m = ::pread(m_stat, buffer, sizeof buffer - 1, 0);
        if (m <= 0)
            return std::nullopt;
        buffer[m] = '\0';
        // The command name may hold spaces and parentheses: the state
        // follows the last ')'.
        const char* close = std::strrchr(buffer, ')');
        if (!close || close[1] != ' ')
            return std::nullopt;
        s.running = close[2] == 'R' || close[2] == 'D';
        s.at = nowNs();
        return s;
    }

    // Run time of every thread of the process, in ns (threads come and go;
    // one that ended in between takes its time with it).
    qint64 processRunNs() const
    {
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            return 0;
        qint64 total = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string file = tasks + "/" + entry->d_name + "/schedstat";
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buffer[128];
            const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (n > 0) {
                buffer[n] = '\0';
                total += std::strtoll(buffer, nullptr, 10);
            }
        }
        ::closedir(dir);
        return total;
    }

    bool alive() const { return ::kill(m_pid, 0) == 0; }

private:
    pid_t m_pid;
    int m_schedstat = -1;
    int m_stat = -1;
};

struct WatchOptions
{
    qint64 quietNs = 250'000'000;
    qint64 timeoutNs = 20'000'000'000;
};

struct Watched
{
    bool woke = false;    // the main thread ran at all after the start
    bool settled = false; // false: timed out, or the program ended
    double wallMs = 0;    // start to the end of the main thread's last run
    double cpuMs = 0;     // main-thread run time over the same span
    double waitMs = 0;    // main thread runnable but not on a CPU
    double processCpuMs = 0;
    double uncertaintyMs = 0; // of the end, either way
};

// Samples every millisecond from `start` until the whole process has been
// quiet for Q. The end of the change is the end of the main thread's last
// run before that, bracketed by two samples: seen on a CPU at one, asleep at
// the next. When it was asleep at both and ran in between, its run time is
// exact at both (a sleeping thread's time is fully accounted), so it cannot
// have ended before the first sample plus the time it ran. The end is the
// middle of what remains of the bracket; half the bracket is the
// uncertainty, about 0.5 ms unless this process is itself kept off the CPU
// (the sample times are the real ones, so a late sample widens the bracket
// rather than shifting it). Other threads (the section reader) only keep the
// window open: a main thread that sleeps while a reader works and then takes
// the result in is one change, however long the gap. Q must exceed any
// deliberate delay the program puts between a signal and its work.
Watched watch(const MainThread& thread, const MainThread::Sample& start, qint64 startProcessNs,
              const WatchOptions& options)
{
    constexpr qint64 kPeriodNs = 1'000'000;
    constexpr int kProcessEvery = 5; // the process-wide sum costs a folder scan
    Watched result;
    MainThread::Sample previous = start;
    MainThread::Sample last = start;
    qint64 lastActive = start.running ? start.at : -1;
    qint64 uncertainty = 0;
    qint64 lastProcessGrowth = start.at;
    qint64 processNs = startProcessNs;
    qint64 next = start.at;
    for (int i = 1;; ++i) {
        next += kPeriodNs;
        const qint64 now = nowNs();
        if (next < now)
            next = now; // fell behind: no burst of catch-up samples
        sleepUntil(next);
        const std::optional<MainThread::Sample> s = thread.sample();
        if (!s)
            break; // the program ended
        if (s->running) {
            lastActive = s->at;
            uncertainty = 0;
        } else if (previous.running || s->runNs > previous.runNs) {
            const qint64 earliest =
                previous.running ? previous.at
                                 : std::min(s->at, previous.at + (s->runNs - previous.runNs));
            lastActive = earliest + (s->at - earliest) / 2;
            uncertainty = (s->at - earliest) / 2;
        }
        if (i % kProcessEvery == 0) {
            const qint64 p = thread.processRunNs();
            if (p > processNs)
                lastProcessGrowth = s->at;
            processNs = p;
        }
        previous = *s;
        last = *s;
        const qint64 quietFrom = std::max({lastActive, lastProcessGrowth, start.at});
        if (s->at - quietFrom >= options.quietNs) {
            result.settled = true;
            break;
        }
        if (s->at - start.at >= options.timeoutNs)
            break;
    }
    result.woke = lastActive >= 0 && last.runNs > start.runNs;
    result.wallMs = result.woke ? ms(lastActive - start.at) : 0;
    result.uncertaintyMs = ms(uncertainty);
    result.cpuMs = ms(last.runNs - start.runNs);
    result.waitMs = ms(last.waitNs - start.waitNs);
    result.processCpuMs = ms(thread.processRunNs() - startProcessNs);
    return result;
}

struct Arguments
{
    std::vector<std::string> positional;
    pid_t pid = 0;
    quint32 perNetwork = 100;
    WatchOptions watch;
};

bool parse(int argc, char** argv, Arguments& out)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](long long minimum) -> std::optional<long long> {
            if (i + 1 >= argc)
                return std::nullopt;
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            if (!end || *end != '\0' || v < minimum)
                return std::nullopt;
            return v;
        };
        std::optional<long long> v;
        if (a == "--pid" && (v = value(1)))
            out.pid = pid_t(*v);
        else if (a == "--per-network" && (v = value(1)))
            out.perNetwork = quint32(std::min<long long>(*v, 1 << 20));
        else if (a == "--quiet-ms" && (v = value(1)))
            out.watch.quietNs = *v * 1'000'000;
        else if (a == "--timeout-ms" && (v = value(1)))
            out.watch.timeoutNs = *v * 1'000'000;
        else if (a.rfind("--", 0) == 0)
            return false;
        else
            out.positional.push_back(a);
    }
    return !out.positional.empty();
}

std::optional<long long> number(const std::string& text, long long minimum, long long maximum)
{
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < minimum || v > maximum)
        return std::nullopt;
    return v;
}

void printWatched(const char* what, const Watched& w)
{
    std::printf("%s wall_ms=%.3f end_uncertainty_ms=%.3f cpu_ms=%.3f cpu_wait_ms=%.3f "
                "process_cpu_ms=%.3f woke=%d settled=%d\n",
                what, w.wallMs, w.uncertaintyMs, w.cpuMs, w.waitMs, w.processCpuMs, w.woke ? 1 : 0,
                w.settled ? 1 : 0);
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: scale_writer publish <peers> [--per-network N] [--pid P]\n"
                         "       scale_writer changes <count> [--pid P]\n"
                         "       scale_writer stream <per second> <seconds> [--pid P]\n"
                         "       scale_writer settle --pid P\n"
                         "watching: [--quiet-ms Q] [--timeout-ms T]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args))
        return usage();
    const std::string command = args.positional[0];
    std::optional<MainThread> thread;
    if (args.pid > 0) {
        thread.emplace(args.pid);
        if (!thread->valid()) {
            std::fprintf(stderr, "scale_writer: no process %d\n", int(args.pid));
            return 1;
        }
    }
    auto startWatch = [&]() { return std::make_pair(*thread->sample(), thread->processRunNs()); };

    if (command == "settle") {
        if (!thread || args.positional.size() != 1)
            return usage();
        const auto [s, p] = startWatch();
        printWatched("settle", watch(*thread, s, p, args.watch));
        return 0;
    }

    Publisher publisher;
    if (!publisher.open())
        return 1;

    if (command == "publish") {
        const auto peers = args.positional.size() == 2 ? number(args.positional[1], 0, 0xFFFFFFFFll)
                                                       : std::nullopt;
        if (!peers)
            return usage();
        if (!publisher.publish(quint32(*peers), args.perNetwork))
            return 1;
        std::optional<std::pair<MainThread::Sample, qint64>> start;
        if (thread)
            start = startWatch();
        if (!publisher.signal())
            return 1;
        if (thread)
            printWatched("publish", watch(*thread, start->first, start->second, args.watch));
        return 0;
    }

    if (command == "changes") {
        const auto count =
            args.positional.size() == 2 ? number(args.positional[1], 1, 100000) : std::nullopt;
        if (!count)
            return usage();
        for (long long i = 0; i < *count; ++i) {
            qint64 lockWait = 0;
            if (!publisher.renameOne(&lockWait))
                return 1;
            if (!thread) {
                if (!publisher.signal())
                    return 1;
                continue;
            }
            // Timed from just before the signal: the rename itself is the
            // service's work, not the program's.
            const auto [s, p] = startWatch();
            if (!publisher.signal())
                return 1;
            const Watched w = watch(*thread, s, p, args.watch);
            printWatched("change", w);
            if (!thread->alive()) {
                std::fprintf(stderr, "scale_writer: the program ended\n");
                return 1;
            }
        }
        return 0;
    }

    if (command == "stream") {
        const auto rate =
            args.positional.size() == 3 ? number(args.positional[1], 1, 1000) : std::nullopt;
        const auto seconds =
            args.positional.size() == 3 ? number(args.positional[2], 1, 3600) : std::nullopt;
        if (!rate || !seconds)
            return usage();
        const qint64 periodNs = 1'000'000'000 / *rate;
        const long long changes = *rate * *seconds;
        std::optional<MainThread::Sample> first;
        qint64 firstProcess = 0;
        qint64 maxLockWait = 0;
        long long late = 0;
        const qint64 begin = nowNs();
        for (long long i = 0; i < changes; ++i) {
            const qint64 due = begin + i * periodNs;
            if (nowNs() > due + periodNs)
                ++late; // a whole period behind: the lock was held that long
            sleepUntil(due);
            qint64 lockWait = 0;
            if (!publisher.renameOne(&lockWait))
                return 1;
            maxLockWait = std::max(maxLockWait, lockWait);
            if (thread && i == 0) {
                first = thread->sample();
                firstProcess = thread->processRunNs();
            }
            if (!publisher.signal())
                return 1;
        }
        // The window is the stream's own length from its first signal, so
        // that work still queued at its end is left out rather than counted
        // against a shorter span.
        std::printf("stream changes=%lld late=%lld max_lock_wait_ms=%.3f", changes, late,
                    ms(maxLockWait));
        if (thread && first) {
            sleepUntil(first->at + changes * periodNs);
            const std::optional<MainThread::Sample> end = thread->sample();
            const qint64 processEnd = thread->processRunNs();
            if (!end) {
                std::printf("\n");
                std::fprintf(stderr, "scale_writer: the program ended\n");
                return 1;
            }
            // busy: on a CPU. not idle: on a CPU or waiting for one, the
            // share of the time in which the main thread could not have
            // answered the user at once; the gap between the two is the
            // machine's load, not the program.
            const double wall = double(end->at - first->at);
            const qint64 run = end->runNs - first->runNs;
            const qint64 wait = end->waitNs - first->waitNs;
            std::printf(" wall_ms=%.3f cpu_ms=%.3f cpu_wait_ms=%.3f busy_pct=%.2f "
                        "not_idle_pct=%.2f process_busy_pct=%.2f",
                        ms(end->at - first->at), ms(run), ms(wait), 100.0 * double(run) / wall,
                        100.0 * double(run + wait) / wall,
                        100.0 * double(processEnd - firstProcess) / wall);
        }
        std::printf("\n");
        return 0;
    }
    return usage();
}
