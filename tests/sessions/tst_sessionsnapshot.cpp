/*
 * Tests how section images become snapshots, how two snapshots are diffed, and how the
 * online-users model follows the changes. Each image is built with TestSection::Image, published
 * into the runtime directory, and read through CSharedSection under the section's lock into a
 * CSessionSnapshot. A read can be given the previous snapshot to build on.
 * CSessionChange::Between(old, new) is then applied to COnlineUsersModel. Results are compared in
 * one flattened text form produced four ways: walking the model, a signal-driven Mirror, a freshly
 * built model, and the CUITVLSession reference reader. cleanup deletes the section file after each
 * test, so no test reads another test's image.
 */
#include "sessions/OnlineUsersModel.h"
#include "sessions/SessionContainer.h"
#include "sessions/SessionSnapshot.h"
#include "tests/sessions/SectionImage.h"
#include "tests/support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

using TestSection::Image;

namespace {
// Builds a QStringList from UTF-8 literals so the data rows stay short.
QStringList L(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// The model as it answers a view: every row, with its network name.
QStringList walk(const QAbstractItemModel& model)
{
    // Network rows come first, each followed by its peer rows prefixed with a tab. Every row pairs
    // its display text with the network-name role, so a peer row shows which network it sits
    // under. Mirror::rows and reference() build the same form, which lets the lists be compared
    // directly.
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex network = model.index(i, 0);
        rows << network.data().toString() + u'|' +
                    network.data(COnlineUsersModel::kNetworkNameRole).toString();
        for (int j = 0; j < model.rowCount(network); ++j) {
            const QModelIndex peer = model.index(j, 0, network);
            rows << u'\t' + peer.data().toString() + u'|' +
                        peer.data(COnlineUsersModel::kNetworkNameRole).toString();
        }
    }
    return rows;
}

// A copy of the model kept up to date only through its signals, the way a
// view follows it: a change made without its announcement shows as a
// difference.
class Mirror
{
public:
    // The mirror starts empty, so it must be built while the model is still empty. m_context is
    // the receiver of every connection; destroying the Mirror destroys m_context and cuts the
    // lambdas that capture this.
    explicit Mirror(const QAbstractItemModel& model) : m_model(model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this](const QModelIndex& parent, int first, int last) {
                             // A top-level insert reads the whole network, including the peers it
                             // already has at that moment. Peers that arrive later come through
                             // the branch below.
                             if (!parent.isValid()) {
                                 for (int row = first; row <= last; ++row)
                                     m_rows.insert(row, readNetwork(m_model.index(row, 0)));
                                 return;
                             }
                             // The parent's row in the model is used as the index into m_rows, so
                             // the mirror only stays right if every earlier insert and remove was
                             // announced.
                             QStringList& peers = m_rows[parent.row()].second;
                             for (int row = first; row <= last; ++row)
                                 peers.insert(row, readPeer(m_model.index(row, 0, parent)));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex& parent, int first, int last) {
                             // The count is inclusive: first 2 and last 4 remove three rows.
                             if (!parent.isValid())
                                 m_rows.remove(first, last - first + 1);
                             else
                                 m_rows[parent.row()].second.remove(first, last - first + 1);
                         });
        // Only rows between topLeft and bottomRight under one parent are refreshed, and columns
        // are ignored. A changed network row updates only its own line, not its peers.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             const QModelIndex parent = topLeft.parent();
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                                 if (!parent.isValid())
                                     m_rows[row].first = readLine(m_model.index(row, 0));
                                 else
                                     m_rows[parent.row()].second[row] =
                                         readPeer(m_model.index(row, 0, parent));
                             }
                         });
    }
    // Flattens the networks back into the walk() form: each network line followed by its peer
    // lines.
    QStringList rows() const
    {
        QStringList out;
        for (const auto& [line, peers] : m_rows)
            out << line << peers;
        return out;
    }

private:
    // Display text and network-name role joined by '|', the same format walk() uses.
    static QString readLine(const QModelIndex& index)
    {
        return index.data().toString() + u'|' +
               index.data(COnlineUsersModel::kNetworkNameRole).toString();
    }
    static QString readPeer(const QModelIndex& index) { return u'\t' + readLine(index); }
    // Reads a network together with all of its current children.
    QPair<QString, QStringList> readNetwork(const QModelIndex& index) const
    {
        QStringList peers;
        for (int j = 0; j < m_model.rowCount(index); ++j)
            peers << readPeer(m_model.index(j, 0, index));
        return {readLine(index), peers};
    }

    // The watched model, read back whenever a signal arrives; it must outlive the Mirror.
    const QAbstractItemModel& m_model;
    QObject m_context;
    // One entry per network row: the network's line and its peers' lines, in row order.
    QList<QPair<QString, QStringList>> m_rows;
};

// What the session container (the reference reader) makes of the same
// section, in the same form.
QStringList reference(const CUITVLSession& container)
{
    // Tracks the network of the previous client. A new header row starts whenever the name
    // changes, so the clients of one network must come out of GetClients next to each other.
    QStringList rows;
    QString network;
    for (const _CLIENT_INFORMATION& client : container.GetClients()) {
        // The isEmpty check is needed because network starts empty: a first network with an empty
        // name would otherwise get no header row.
        if (client.NetworkName() != network || rows.isEmpty()) {
            network = client.NetworkName();
            rows << client.NetworkDisplayText() + u'|' + network;
        }
        rows << u'\t' + client.PeerName() + u'|' + network;
    }
    return rows;
}

// Replays hunks on from to rebuild to. The hunks are walked from last to first, so changes near
// the end never shift the oldStart of earlier hunks. Example: abcde to abXde is one hunk (oldStart
// 2, oldCount 1, newStart 2, newCount 1). It removes c at index 2, then inserts to[2], X, at index
// 2.
QStringList applied(const QStringList& from, const QStringList& to, const QList<PeerHunk>& hunks)
{
    QStringList list = from;
    for (auto it = hunks.crbegin(); it != hunks.crend(); ++it) {
        list.remove(it->oldStart, it->oldCount);
        for (qsizetype k = 0; k < it->newCount; ++k)
            list.insert(it->oldStart + k, to.at(it->newStart + k));
    }
    return list;
}

} // namespace

class tst_SessionSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void peerHunks_data();
    void peerHunks();
    void randomChangesMatchAFreshRead();
    void unchangedNetworksAreShared();
    void moreThanCanBeShown();
    void keptViewFollowsTheFile();

private:
    // Publishes the image, then reads it under the section's lock. previous lets the read build on
    // an earlier snapshot.
    std::shared_ptr<const CSessionSnapshot> read(const QByteArray& image,
                                                 const CSessionSnapshot* previous);
    std::unique_ptr<TestEnvironment> m_env;
};

void tst_SessionSnapshot::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
}

void tst_SessionSnapshot::cleanup()
{
    // Deletes the section file so the next test starts with no section at all.
    QFile::remove(TestSection::SectionFile(m_env->runtimeDir()));
}

std::shared_ptr<const CSessionSnapshot> tst_SessionSnapshot::read(const QByteArray& image,
                                                                  const CSessionSnapshot* previous)
{
    // An empty pointer means the publish or the open failed; callers QVERIFY the result.
    if (!TestSection::Publish(m_env->runtimeDir(), image))
        return {};
    CSharedSection section;
    if (!section.Open())
        return {};
    // The lock is held for the whole read, so the read sees one consistent image.
    CNamedLockGuard lock(section.Lock());
    return std::make_shared<const CSessionSnapshot>(CSessionSnapshot::Read(section, previous));
}

void tst_SessionSnapshot::peerHunks_data()
{
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<int>("hunks"); // the fewest stretches that do it

    // Each row gives the fewest hunks that turn from into to.
    const QStringList abcde = L({"a", "b", "c", "d", "e"});
    QTest::addRow("same") << abcde << abcde << 0;
    QTest::addRow("one renamed") << abcde << L({"a", "b", "X", "d", "e"}) << 1;
    QTest::addRow("first removed") << abcde << L({"b", "c", "d", "e"}) << 1;
    QTest::addRow("inserted at the end") << abcde << L({"a", "b", "c", "d", "e", "f"}) << 1;
    // A peer that stays keeps its row: b out and f in are two stretches,
    // not four renames.
    QTest::addRow("removed and added elsewhere") << abcde << L({"a", "c", "d", "e", "f"}) << 2;
    QTest::addRow("scattered") << abcde << L({"X", "b", "c", "Y", "e", "Z"}) << 3;
    QTest::addRow("from nothing") << QStringList{} << abcde << 1;
    QTest::addRow("to nothing") << abcde << QStringList{} << 1;
    // The count is 2, not one per differing position: some a's are kept as they are.
    QTest::addRow("duplicates") << L({"a", "a", "b", "a"}) << L({"a", "b", "a", "a"}) << 2;
    // Past the effort bound one stretch replaces the middle.
    QStringList many;
    QStringList shuffled;
    for (int i = 0; i < 2000; ++i) {
        many << QString::number(i);
        // 7919 shares no factor with 2000, so shuffled holds each of 0 to 1999 exactly once, in a
        // different order.
        shuffled << QString::number((i * 7919) % 2000);
    }
    QTest::addRow("beyond the bound") << many << shuffled << 1;
}

void tst_SessionSnapshot::peerHunks()
{
    QFETCH(QStringList, from);
    QFETCH(QStringList, to);
    QFETCH(int, hunks);
    // Checks both that the hunks rebuild the target and that there are exactly as many as
    // expected.
    const QList<PeerHunk> result = SessionDiff::PeerHunks(from, to);
    QCOMPARE(applied(from, to, result), to);
    QCOMPARE(result.size(), hunks);
}

// Section images changing at random, taken in one after another (and now
// and then several at once, as when the owner is busy), must always leave
// exactly what a fresh read shows, and the reference reader agrees.
void tst_SessionSnapshot::randomChangesMatchAFreshRead()
{
    // A fixed seed makes a failing step repeat on every run.
    QRandomGenerator random(20261213);
    const QStringList networkPool =
        L({"alpha", "beta", "gamma", "delta", "n\u00e4t", "zeta", "omega"});
    const QStringList peerPool = L({"ann", "bob", "cy", "dee", "eve", "fay", "gus", "hal", "ivy"});

    // The tester checks the model's own consistency after every signal. taken is the snapshot the
    // model last had applied; latest is the last one read.
    COnlineUsersModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Mirror mirror(model);
    std::shared_ptr<const CSessionSnapshot> taken = model.Snapshot();
    std::shared_ptr<const CSessionSnapshot> latest = taken;

    struct Network
    {
        QString name;
        QString display;
        QList<QPair<QString, quint32>> peers; // name, flag (0: a ghost slot)
    };
    QList<Network> state;

    for (int step = 0; step < 400; ++step) {
        // Change the published list a little, or now and then a lot.
        const int changes = random.bounded(10) == 0 ? 8 : 1;
        for (int c = 0; c < changes; ++c) {
            const int what = random.bounded(8);
            // With no networks left, a network is always added, so the other branches always have
            // one to pick. Names come from a small pool, so two networks can end up with the same
            // name.
            if (state.isEmpty() || what == 0) {
                state.append({networkPool.at(random.bounded(networkPool.size())),
                              QStringLiteral("Net %1").arg(random.bounded(3)),
                              {}});
            } else {
                Network& network = state[random.bounded(state.size())];
                const QString peer = peerPool.at(random.bounded(peerPool.size()));
                // A random existing index, or 0 when there are no peers; cases 3 and 4 check for
                // an empty list before using it.
                const int at =
                    network.peers.isEmpty() ? 0 : int(random.bounded(network.peers.size()));
                switch (what) {
                case 1: // a peer joins somewhere
                case 2:
                    // The bound is size + 1, so a new peer can also go at the end.
                    network.peers.insert(random.bounded(network.peers.size() + 1),
                                         {peer, random.bounded(6) == 0 ? 0u : 1u});
                    break;
                case 3: // a peer leaves
                    if (!network.peers.isEmpty())
                        network.peers.removeAt(at);
                    break;
                case 4: // a peer is renamed
                    if (!network.peers.isEmpty())
                        network.peers[at].first = peer;
                    break;
                case 5: // the network is renamed or its display text changes
                    if (random.bounded(2))
                        network.display = QStringLiteral("Net %1").arg(random.bounded(3));
                    else
                        network.name = networkPool.at(random.bounded(networkPool.size()));
                    break;
                case 6: // the writer reorders its sessions
                    // Both picks can be the same network, which makes the swap a no-op.
                    std::swap(state[random.bounded(state.size())],
                              state[random.bounded(state.size())]);
                    break;
                default: // a network ends
                    state.removeAt(random.bounded(state.size()));
                    break;
                }
            }
        }
        Image image;
        for (const Network& network : std::as_const(state)) {
            // The declared peer count always matches the number of peer records written after it.
            image.session(network.name, network.display, qint32(network.peers.size()));
            for (const auto& [peer, flag] : network.peers)
                image.peer(peer, flag);
            image.tunnels(random.bounded(2), 0);
        }
        // Each read is given the previous one, so snapshots are built one on another.
        latest = read(image.image(), latest.get());
        QVERIFY(latest);

        // The owner is sometimes busy: then several reads are taken at once.
        if (random.bounded(4) == 0 && step < 399)
            continue;
        // Holds a persistent index to one network across the update, to check where its row goes.
        QPersistentModelIndex someNetwork;
        QString someNetworkName;
        if (model.NetworkCount() > 0) {
            someNetwork = model.index(random.bounded(model.NetworkCount()), 0);
            someNetworkName = someNetwork.data(COnlineUsersModel::kNetworkNameRole).toString();
        }
        // Moves the model from the snapshot it last had straight to the newest read.
        model.Apply(CSessionChange::Between(*taken, latest));
        taken = latest;

        // A new model filled from its own empty snapshot is what a fresh read shows; the updated
        // model, the mirror and the reference reader must all match it.
        COnlineUsersModel fresh;
        fresh.Apply(CSessionChange::Between(*fresh.Snapshot(), latest));
        const QStringList expected = walk(fresh);
        QCOMPARE(walk(model), expected);
        QCOMPARE(mirror.rows(), expected);
        CUITVLSession container;
        // The reference reader reads the published file on its own, not through any snapshot.
        container.Refresh();
        QCOMPARE(expected, reference(container));
        QCOMPARE(model.DumpText(), latest->DumpText());
        // A network that is still there is still where its row went.
        if (!someNetworkName.isEmpty()) {
            // The kept index must be valid exactly when a network with that narrowed name
            // survived, and it must still name that network.
            const bool stays =
                latest->Find(ISessionContainer::NarrowKey(someNetworkName)) != nullptr;
            QCOMPARE(someNetwork.isValid(), stays);
            if (stays)
                QCOMPARE(someNetwork.data(COnlineUsersModel::kNetworkNameRole).toString(),
                         someNetworkName);
        }
    }
}

// Only what changed is new: the rest is the object shown before, and a
// peer that stays keeps its row.
void tst_SessionSnapshot::unchangedNetworksAreShared()
{
    // Between before and after, network a loses p2 and network b stays exactly the same.
    Image before;
    before.session(QStringLiteral("a"), QStringLiteral("A"), 3)
        .peer(QStringLiteral("p1"))
        .peer(QStringLiteral("p2"))
        .peer(QStringLiteral("p3"))
        .tunnels(0, 0);
    before.session(QStringLiteral("b"), QStringLiteral("B"), 1)
        .peer(QStringLiteral("q1"))
        .tunnels(0, 0);
    const auto first = read(before.image(), nullptr);
    QVERIFY(first);

    Image after;
    after.session(QStringLiteral("a"), QStringLiteral("A"), 2)
        .peer(QStringLiteral("p1"))
        .peer(QStringLiteral("p3"))
        .tunnels(0, 0);
    after.session(QStringLiteral("b"), QStringLiteral("B"), 1)
        .peer(QStringLiteral("q1"))
        .tunnels(0, 0);
    const auto second = read(after.image(), first.get());
    QVERIFY(second);
    // The unchanged network is the very same object; the changed one is new.
    QCOMPARE(second->networks.at(1).get(), first->networks.at(1).get());
    QVERIFY(second->networks.at(0).get() != first->networks.at(0).get());
    // The peer that stayed shares its text with the list before.
    QCOMPARE(second->networks.at(0)->peers.at(0).constData(),
             first->networks.at(0)->peers.at(0).constData());

    COnlineUsersModel model;
    model.Apply(CSessionChange::Between(*model.Snapshot(), first));
    // p3 is row 2 under network a, before p2 is removed.
    const QPersistentModelIndex p3 = model.index(2, 0, model.index(0, 0));
    const QPersistentModelIndex p2 = model.index(1, 0, model.index(0, 0));
    // Only network a changed, so there is a single Update step.
    const QList<NetworkStep> steps = SessionDiff::Steps(*first, *second);
    QCOMPARE(steps.size(), 1);
    QCOMPARE(steps.first().kind, NetworkStep::Kind::Update);
    model.Apply(CSessionChange::Between(*first, second));
    // Removing p2 invalidates its index and moves p3 up to row 1, rather than renaming rows in
    // place.
    QVERIFY(!p2.isValid());
    QCOMPARE(p3.row(), 1);
    QCOMPARE(p3.data().toString(), QStringLiteral("p3"));
    // Nothing changed at all: nothing to do.
    QVERIFY(SessionDiff::Steps(*second, *read(after.image(), second.get())).isEmpty());
}

void tst_SessionSnapshot::moreThanCanBeShown()
{
    // Two networks; the limit falls inside the second one.
    const qsizetype first = 40000;
    // Counting c's one peer, the image holds kMaxPeers + 8 peers in all.
    const qsizetype total = CSessionSnapshot::kMaxPeers + 7;
    Image image;
    image.session(QStringLiteral("a"), QStringLiteral("A"), qint32(first));
    for (qsizetype i = 0; i < first; ++i)
        image.peer(QStringLiteral("a%1").arg(i));
    image.tunnels(0, 0);
    image.session(QStringLiteral("b"), QStringLiteral("B"), qint32(total - first));
    for (qsizetype i = first; i < total; ++i)
        image.peer(QStringLiteral("b%1").arg(i));
    image.tunnels(0, 0);
    image.session(QStringLiteral("c"), QStringLiteral("C"), 1).peer(QStringLiteral("c0"));
    image.tunnels(0, 0);

    const auto big = read(image.image(), nullptr);
    QVERIFY(big);
    // The 8 hidden peers are b's last 7 plus c's only peer. c falls wholly past the limit, so only
    // two networks are kept. The last peer shown is number kMaxPeers − 1 counting from 0, which is
    // b65534.
    QCOMPARE(big->shownPeers, CSessionSnapshot::kMaxPeers);
    QCOMPARE(big->hiddenPeers, 8);
    QCOMPARE(big->networks.size(), 2);
    QCOMPARE(big->networks.at(1)->peers.last(), QStringLiteral("b65534"));

    COnlineUsersModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.Apply(CSessionChange::Between(*model.Snapshot(), big));
    // Three rows: the two networks plus one overflow row.
    QCOMPARE(model.rowCount(), 3);
    const QModelIndex last = model.index(2, 0);
    // The overflow row reports the hidden count and the limit, cannot be selected, and names no
    // network.
    QVERIFY(model.IsOverflowRow(last));
    QCOMPARE(last.data().toString(), QStringLiteral("8 more peers not shown"));
    QCOMPARE(last.data(Qt::ToolTipRole).toString(),
             QStringLiteral("The list shows at most 65535 peers."));
    QVERIFY(!(model.flags(last) & Qt::ItemIsSelectable));
    QVERIFY(last.data(COnlineUsersModel::kNetworkNameRole).toString().isEmpty());

    // Once everything fits again, the overflow row goes away along with the old networks.
    Image small;
    small.session(QStringLiteral("c"), QStringLiteral("C"), 1).peer(QStringLiteral("c0"));
    small.tunnels(0, 0);
    const auto fewer = read(small.image(), big.get());
    model.Apply(CSessionChange::Between(*big, fewer));
    QCOMPARE(walk(model), QStringList({QStringLiteral("C|c"), QStringLiteral("\tc0|c")}));
    QCOMPARE(model.rowCount(), 1);
}

// The reader keeps its view of the section between reads; whatever the
// writer does to the file, the next read sees what the file holds then.
void tst_SessionSnapshot::keptViewFollowsTheFile()
{
    // One CSharedSection is kept for the whole test, so each read reuses the view from before.
    const QString path = TestSection::SectionFile(m_env->runtimeDir());
    auto image = [](const char* peer, int extra = 0) {
        Image img;
        img.session(QStringLiteral("a"), QStringLiteral("A"), 1)
            .peer(QString::fromUtf8(peer))
            .tunnels(extra, extra);
        return img.image();
    };
    // The new file is written beside the section and renamed over it, so the path always names a
    // whole file. A view of the old file stays mapped to the old one.
    auto replace = [&](const QByteArray& bytes) {
        QFile file(path + QStringLiteral(".new"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(),
                         QFile::encodeName(path).constData()) == 0);
    };
    CSharedSection section;
    // Open is called before every read. When it fails the result is "(missing)".
    auto shown = [&section]() -> QString {
        if (!section.Open())
            return QStringLiteral("(missing)");
        return CSessionSnapshot::Read(section, nullptr).DumpText();
    };

    replace(image("first"));
    QCOMPARE(shown(), QStringLiteral("A\n\tfirst\n"));
    // Rewritten in place, same size.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = image("again");
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QCOMPARE(shown(), QStringLiteral("A\n\tagain\n"));
    // A new file of the same size renamed over it.
    replace(image("third"));
    QCOMPARE(shown(), QStringLiteral("A\n\tthird\n"));
    // A bigger one.
    replace(image("fourth", 2));
    QCOMPARE(shown(), QStringLiteral("A\n\tfourth\n"));
    // Capacity follows the bigger file: its size minus the 4 leading bytes.
    QCOMPARE(section.Capacity(), quint64(image("fourth", 2).size() - 4));
    // Gone: nothing to read, and the view is let go.
    QVERIFY(QFile::remove(path));
    QCOMPARE(shown(), QStringLiteral("(missing)"));
    // Once the file is removed, Open fails and the view is closed.
    QVERIFY(!section.IsOpen());
}

QTEST_GUILESS_MAIN(tst_SessionSnapshot)
#include "tst_sessionsnapshot.moc"
