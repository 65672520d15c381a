// The section refresh over a large session list, against a plain memcpy of
// the same section bytes measured in the same run: the program's own (read
// what the tree shows and compare it with the list before), and the session
// container's Refresh + GetClients.
#include "sessions/SessionContainer.h"
#include "sessions/SessionSnapshot.h"
#include "tests/sessions/SectionImage.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {
constexpr int kPeersPerNetwork = 100;

// One section file per size, each in a runtime folder of its own (under
// TMPDIR: run with TMPDIR=/dev/shm for a memory file system, as the runtime
// folder is on a real system).
struct Fixture
{
    QTemporaryDir dir;
    QByteArray image;
    int peers = 0;

    explicit Fixture(int peerCount) : peers(peerCount)
    {
        TestSection::Image writer;
        for (int n = 0; n * kPeersPerNetwork < peers; ++n) {
            const int here = qMin(kPeersPerNetwork, peers - n * kPeersPerNetwork);
            writer.session(QStringLiteral("network-%1").arg(n, 3, 10, QLatin1Char('0')),
                           QStringLiteral("Network %1").arg(n), here);
            for (int p = 0; p < here; ++p)
                writer.peer(QStringLiteral("peer-%1-%2").arg(n).arg(p));
            writer.tunnels(0, 0);
        }
        image = writer.image();
        TestSection::Publish(dir.path(), image);
    }
};

// The fixture of that size, made the section of this process's runtime folder.
Fixture& fixture(int peers = 10000)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    std::unique_ptr<Fixture>& f = fixtures[peers];
    if (!f)
        f = std::make_unique<Fixture>(peers);
    qputenv("TERVALA_RUNTIME_DIR", f->dir.path().toUtf8());
    return *f;
}

void BM_MemcpySection(benchmark::State& state)
{
    const QByteArray& image = fixture(int(state.range(0))).image;
    std::vector<char> destination(std::size_t(image.size()));
    for (auto _ : state) {
        std::memcpy(destination.data(), image.constData(), destination.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * image.size());
    state.counters["section_bytes"] = double(image.size());
}

void BM_RefreshGetClients(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    CUITVLSession container;
    qsizetype count = 0;
    for (auto _ : state) {
        container.Refresh();
        const QList<_CLIENT_INFORMATION> clients = container.GetClients();
        count = clients.size();
        benchmark::DoNotOptimize(clients.constData());
    }
    if (count != qMin(f.peers, CUITVLSession::kMaxClients))
        state.SkipWithError("wrong number of clients");
    state.SetBytesProcessed(state.iterations() * f.image.size());
    state.counters["clients"] = double(count);
}

// What the program does on every peer-change signal, off the window's
// thread: lock, map (the view of the same file is kept between the reads of
// a burst), read what the tree shows (sharing the texts that did not
// change), compare with the list before. Cold: a new mapping for every read,
// as after a quiet spell or for a new file.
void RefreshSnapshot(benchmark::State& state, bool keepView)
{
    const Fixture& f = fixture(int(state.range(0)));
    auto previous = std::make_shared<const CSessionSnapshot>();
    auto section = std::make_unique<CSharedSection>();
    qsizetype count = 0;
    for (auto _ : state) {
        if (keepView)
            section->ReopenLock();
        else
            section = std::make_unique<CSharedSection>();
        CNamedLockGuard lock(section->Lock());
        if (!section->Open()) {
            state.SkipWithError("no section");
            return;
        }
        auto next = std::make_shared<const CSessionSnapshot>(
            CSessionSnapshot::Read(*section, previous.get()));
        const QList<NetworkStep> steps = SessionDiff::Steps(*previous, *next);
        benchmark::DoNotOptimize(steps.constData());
        count = next->shownPeers;
        previous = std::move(next);
    }
    if (count != f.peers)
        state.SkipWithError("wrong number of peers");
    state.SetBytesProcessed(state.iterations() * f.image.size());
    state.counters["peers"] = double(count);
}
void BM_RefreshSnapshot(benchmark::State& state)
{
    RefreshSnapshot(state, true);
}
void BM_RefreshSnapshotCold(benchmark::State& state)
{
    RefreshSnapshot(state, false);
}

// The same with a caller that forces its own copy of the client array (what
// a caller without implicit sharing would pay).
void BM_RefreshGetClientsDeepCopy(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    CUITVLSession container;
    for (auto _ : state) {
        container.Refresh();
        QList<_CLIENT_INFORMATION> clients = container.GetClients();
        clients.detach();
        benchmark::DoNotOptimize(clients.data());
    }
    state.SetBytesProcessed(state.iterations() * f.image.size());
}
} // namespace

// 10,000 peers is the size the refresh has always been compared at; 65,535
// the most the tree shows.
BENCHMARK(BM_MemcpySection)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshSnapshot)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshSnapshotCold)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshGetClients)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshGetClientsDeepCopy)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
