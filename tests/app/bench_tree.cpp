// What one change of the session list costs the window's thread, beside a
// full rebuild of the same tree measured in the same run: 1,000, 10,000 and
// 65,535 peers, the tree shown (offscreen) so that layout and painting count,
// and hidden (a window living in the tray). The reading and comparison
// happen on the reader's thread and are measured by bench_sessions; here the
// change is made beforehand and only taken in.
#include "app/OnlineUsersTree.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
std::shared_ptr<const CSessionSnapshot> makeList(int peers, int networks, int renamed)
{
    auto snapshot = std::make_shared<CSessionSnapshot>();
    for (int n = 0; n < networks; ++n) {
        auto network = std::make_shared<NetworkView>();
        network->key = QStringLiteral("net%1").arg(n, 3, 10, QLatin1Char('0')).toUtf8();
        network->name = QString::fromUtf8(network->key);
        network->displayText = QStringLiteral("Network %1").arg(n);
        snapshot->networks.append(network);
    }
    for (int p = 0; p < peers; ++p) {
        auto& network = const_cast<NetworkView&>(*snapshot->networks.at(p % networks));
        network.peers.append(p == renamed ? QStringLiteral("renamed")
                                          : QStringLiteral("peer-%1").arg(p));
    }
    snapshot->shownPeers = peers;
    return snapshot;
}

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// One peer in the middle renamed and back, again and again; then, in the
// same run, full rebuilds (everything removed, everything inserted) of the
// same tree for the ratio.
void BM_OneRename(benchmark::State& state)
{
    const int peers = int(state.range(0));
    const int networks = int(state.range(1));
    const bool shown = state.range(2) != 0;
    const auto before = makeList(peers, networks, -1);
    const auto after = makeList(peers, networks, peers / 2);
    // Unchanged networks are the same objects, as the reader makes them.
    auto& shared = const_cast<CSessionSnapshot&>(*after);
    for (int n = 0; n < networks; ++n) {
        if (n != (peers / 2) % networks)
            shared.networks[n] = before->networks.at(n);
    }
    const CSessionChange forth = CSessionChange::Between(*before, after);
    const CSessionChange back = CSessionChange::Between(*after, before);
    const auto empty = std::make_shared<const CSessionSnapshot>();
    const CSessionChange fill = CSessionChange::Between(*empty, before);
    const CSessionChange clear = CSessionChange::Between(*before, empty);

    COnlineUsersTree tree;
    tree.resize(272, 274);
    tree.Model()->Apply(fill);
    if (shown) {
        tree.show();
        tree.scrollTo(tree.Model()->index(peers / 2 / networks, 0, tree.Model()->index(0, 0)));
    }
    QApplication::processEvents();

    // What taking in events costs when nothing changed, for reference (the
    // figures below include it).
    std::vector<double> idle;
    for (int i = 0; i < 9; ++i)
        idle.push_back(millisecondsOf([] { QApplication::processEvents(); }));
    std::sort(idle.begin(), idle.end());
    state.counters["idle_events_ms"] = idle[idle.size() / 2];

    bool toggle = false;
    for (auto _ : state) {
        const double ms = millisecondsOf([&] {
            tree.Model()->Apply(toggle ? back : forth);
            QApplication::processEvents(); // layout and the repaint that follows
        });
        toggle = !toggle;
        state.SetIterationTime(ms / 1000.0);
    }
    if (tree.Model()->Snapshot()->shownPeers != peers)
        state.SkipWithError("wrong number of peers");

    std::vector<double> rebuilds;
    for (int i = 0; i < 5; ++i) {
        tree.Model()->Apply(toggle ? back : forth);
        toggle = false;
        rebuilds.push_back(millisecondsOf([&] {
            tree.Model()->Apply(clear);
            tree.Model()->Apply(fill);
            QApplication::processEvents();
        }));
    }
    std::sort(rebuilds.begin(), rebuilds.end());
    state.counters["rebuild_ms"] = rebuilds[rebuilds.size() / 2];
    state.counters["peers"] = peers;
}
} // namespace

BENCHMARK(BM_OneRename)
    ->ArgNames({"peers", "networks", "shown"})
    ->Args({1000, 1, 1})
    ->Args({10000, 1, 1})
    ->Args({65535, 1, 1})
    ->Args({65535, 100, 1})
    ->Args({65535, 1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
