/*
 * Exercises COnlineUsersTree, the widget that lists networks with their peers, against a shared
 * section that SectionWriter publishes. Each test publishes networks and builds a tree. It then
 * waits through initTree or refreshTree until the feed's refresh count rises, and compares Dump
 * with the expected text: each network's display text, followed by its peers indented by a tab.
 * RecordingProxy stands in for the service and collects the network names the tree asks it to
 * close. cleanup deletes the published section after every test and waits until no window is
 * visible, so each test starts with nothing published.
 */
#include "app/OnlineUsersTree.h"
#include "servicelink/RPCExecute.h"
#include "tests/app/SectionWriter.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Records what the tree asks of the service.
class RecordingProxy : public IRPCExecute
{
public:
    // Appends each requested name in call order, so a test can check both that exactly one close
    // was asked for and which network it named.
    void CloseServerSession(const QString& sessionName) override { closed.append(sessionName); }
    QStringList closed;
};

// Builds a QStringList from UTF-8 literals so peer lists can be written inline; an empty
// initializer gives an empty list.
QStringList names(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}
} // namespace

// Registers the network record with Qt's meta-type system so QTest data columns can carry lists of
// networks.
Q_DECLARE_METATYPE(SectionWriter::Network)

class TestOnlineUsersTree : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once before everything, cleanup after each test function, and each
    // _data function before its namesake to supply one run per row.
    void initTestCase();
    void cleanup();
    void rebuildRules_data();
    void rebuildRules();
    void changesKeepWhatTheUserDid();
    void peerChangeEventRefreshes();
    void missingSectionKeepsLastSessions();
    void lockHeldElsewhereLeavesTheWindowResponsive();
    void closeServerSendsNetworkName_data();
    void closeServerSendsNetworkName();
    void keyboardMenuUsesCurrentItem();
    void emptySpaceOpensNothing();
    void tenThousandPeers();
    void pictures();
    void backgroundStaysWhileScrolling();

private:
    // Both helpers compare refresh counts from before and after the call, so they return only once
    // a new read has been taken in.
    void initTree(COnlineUsersTree& tree, RecordingProxy* proxy = nullptr);
    // Asks for a fresh read and waits until the tree has taken it in.
    void refreshTree(COnlineUsersTree& tree);
    // Created once in initTestCase; its root is the folder the pictures test moves into.
    std::unique_ptr<TestEnvironment> m_env;
    // A default font, handed to every tree at Init.
    QFont m_font;
};

void TestOnlineUsersTree::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    // The environment must be valid before any test publishes a section.
    QVERIFY(m_env->isValid());
    // Pictures are read relative to the working folder, as the program does.
    QVERIFY(QDir::setCurrent(TestEnvironment::sourceDir()));
}

void TestOnlineUsersTree::cleanup()
{
    // Deleting the section entry means the next test sees nothing until it publishes;
    // peerChangeEventRefreshes relies on starting with zero rows.
    QFile::remove(SharedNames::EntryPath(SharedNames::SectionName()));
    // Waits, up to QTRY's default timeout, until no top-level widget is visible, so a menu or tree
    // left from one test cannot receive the next test's events.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().cbegin(),
                             QApplication::topLevelWidgets().cend(),
                             [](QWidget* w) { return w->isVisible(); }));
}

void TestOnlineUsersTree::initTree(COnlineUsersTree& tree, RecordingProxy* proxy)
{
    // Init starts the first read; the tree is complete only once the feed's count has moved past
    // its earlier value, so a Dump taken sooner could miss rows.
    const int before = tree.Feed()->RefreshCount();
    tree.Init(m_font, proxy);
    QTRY_VERIFY(tree.Feed()->RefreshCount() > before);
}

void TestOnlineUsersTree::refreshTree(COnlineUsersTree& tree)
{
    // RefreshTree may return before its read finishes, as the lock test shows, so the count is
    // polled instead of checked once.
    const int before = tree.Feed()->RefreshCount();
    tree.RefreshTree();
    QTRY_VERIFY(tree.Feed()->RefreshCount() > before);
}

void TestOnlineUsersTree::rebuildRules_data()
{
    // Each row gives the published networks and the exact Dump text expected from them.
    QTest::addColumn<QList<SectionWriter::Network>>("networks");
    QTest::addColumn<QString>("dump");

    using N = SectionWriter::Network;
    // With nothing published, both the tree and a standalone feed dump an empty string.
    QTest::addRow("nothing published") << QList<N>{} << QString();
    QTest::addRow("network without peers is not shown")
        << QList<N>{{QStringLiteral("empty"), QStringLiteral("Empty net"), {}}} << QString();
    QTest::addRow("one network, two peers")
        << QList<N>{{QStringLiteral("alpha"), QStringLiteral("Alpha net"), names({"ann", "bob"})}}
        << QStringLiteral("Alpha net\n\tann\n\tbob\n");
    // Published order is beta, alpha, gamma; the dump lists A then B, and gamma is dropped because
    // it has no peers.
    QTest::addRow("networks ordered by name, not by publication")
        << QList<N>{{QStringLiteral("beta"), QStringLiteral("B"), names({"p1"})},
                    {QStringLiteral("alpha"), QStringLiteral("A"), names({"p2", "p3"})},
                    {QStringLiteral("gamma"), QStringLiteral("G"), {}}}
        << QStringLiteral("A\n\tp2\n\tp3\nB\n\tp1\n");
    QTest::addRow("non-ASCII names") << QList<N>{{QStringLiteral("n\u00e4t"),
                                                  QStringLiteral("N\u00e4tz \u6f22"),
                                                  {QStringLiteral("J\u00fcrgen")}}}
                                     << QStringLiteral("N\u00e4tz \u6f22\n\tJ\u00fcrgen\n");
    // Display text is not the key: two networks both shown as Same keep separate headers and
    // separate peers.
    QTest::addRow("two networks with one display text stay apart")
        << QList<N>{{QStringLiteral("one"), QStringLiteral("Same"), names({"a"})},
                    {QStringLiteral("two"), QStringLiteral("Same"), names({"b", "c"})}}
        << QStringLiteral("Same\n\ta\nSame\n\tb\n\tc\n");
}

void TestOnlineUsersTree::rebuildRules()
{
    QFETCH(QList<SectionWriter::Network>, networks);
    QVERIFY(SectionWriter::Publish(networks));
    COnlineUsersTree tree;
    initTree(tree);
    // The tree and a fresh feed must produce the same text for the same published data.
    QTEST(tree.Dump(), "dump");
    // A window that has not built its tree yet writes this text instead.
    COnlineUsersFeed feed;
    // A new feed counts from zero, so one Refresh is complete when its count reaches 1.
    feed.Refresh();
    QTRY_COMPARE(feed.RefreshCount(), 1);
    QTEST(feed.DumpText(), "dump");
    // Every network row must start expanded and carry a non-empty name in kNetworkNameRole, and
    // every peer row must carry its parent's name, so a peer row alone is enough to find its
    // network.
    const QAbstractItemModel* model = tree.model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex network = model->index(i, 0);
        QVERIFY(tree.isExpanded(network));
        const QString name = network.data(COnlineUsersTree::kNetworkNameRole).toString();
        QVERIFY(!name.isEmpty());
        for (int j = 0; j < model->rowCount(network); ++j)
            QCOMPARE(
                model->index(j, 0, network).data(COnlineUsersTree::kNetworkNameRole).toString(),
                name);
    }
}

// A change costs what changed: rows that stay keep what the user did with
// them (collapsed, selected, scrolled to), new networks come in open.
void TestOnlineUsersTree::changesKeepWhatTheUserDid()
{
    // Six networks of eight peers named p<network><peer>, such as p45 for peer 5 of network 4; in
    // a 200 by 150 window they overflow, so there is something to scroll.
    QList<SectionWriter::Network> networks;
    for (int n = 0; n < 6; ++n) {
        SectionWriter::Network network{
            QStringLiteral("net%1").arg(n), QStringLiteral("N%1").arg(n), {}};
        for (int p = 0; p < 8; ++p)
            network.peers.append(QStringLiteral("p%1%2").arg(n).arg(p));
        networks.append(network);
    }
    QVERIFY(SectionWriter::Publish(networks));
    COnlineUsersTree tree;
    tree.resize(200, 150);
    initTree(tree);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    const QAbstractItemModel* model = tree.model();
    // The user state to keep: network 1 collapsed, p45 current and scrolled to the top.
    tree.setExpanded(model->index(1, 0), false);
    const QModelIndex selected = model->index(5, 0, model->index(4, 0));
    tree.setCurrentIndex(selected);
    tree.scrollTo(selected, QAbstractItemView::PositionAtTop);
    const int scrolled = tree.verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    const int refreshes = tree.RefreshCount();

    // Someone joins before the selected peer in its network, a peer of the
    // collapsed network is renamed, and a new network starts.
    networks[4].peers.insert(2, QStringLiteral("newcomer"));
    networks[1].peers[3] = QStringLiteral("renamed");
    networks.append({QStringLiteral("net9"), QStringLiteral("N9"), names({"z"})});
    QVERIFY(SectionWriter::Publish(networks));
    QVERIFY(SectionWriter::Signal());
    // The Signal alone must bring the read; the tree's own count rising shows it happened, and the
    // N9 check waits until the new rows are in.
    QTRY_VERIFY(tree.RefreshCount() > refreshes);
    QTRY_VERIFY(tree.Dump().contains(QStringLiteral("N9\n\tz\n")));

    QVERIFY(!tree.isExpanded(model->index(1, 0)));
    QCOMPARE(model->index(3, 0, model->index(1, 0)).data().toString(), QStringLiteral("renamed"));
    // The newcomer at index 2 pushes p45 from row 5 to row 6, yet p45 stays current and selected;
    // the new network N9 becomes top-level row 6 and opens.
    QCOMPARE(tree.currentIndex().data().toString(), QStringLiteral("p45"));
    QCOMPARE(tree.currentIndex().row(), 6);
    QVERIFY(tree.selectionModel()->isSelected(tree.currentIndex()));
    QVERIFY(tree.isExpanded(model->index(6, 0)));
    // One row was added above the view's top: the rows seen stay in place
    // to within that row.
    QVERIFY(qAbs(tree.verticalScrollBar()->value() - scrolled) <= 1);

    // The selected peer leaves: as everywhere in a single-selection list, the
    // next one in its network takes the selection.
    networks[4].peers.removeAll(QStringLiteral("p45"));
    // Network 4 is now p40, p41, newcomer, p42, p43, p44, p46, p47, so p46 lands on row 6, the row
    // p45 held.
    QVERIFY(SectionWriter::Publish(networks));
    refreshTree(tree);
    QVERIFY(!tree.Dump().contains(QStringLiteral("p45")));
    QCOMPARE(tree.currentIndex().data().toString(), QStringLiteral("p46"));
    QCOMPARE(tree.currentIndex().parent(), model->index(4, 0));
}

void TestOnlineUsersTree::peerChangeEventRefreshes()
{
    COnlineUsersTree tree;
    initTree(tree);
    // cleanup left no section, so the tree starts with no rows.
    QCOMPARE(tree.model()->rowCount(), 0);
    const int before = tree.RefreshCount();
    QVERIFY(SectionWriter::Publish({{QStringLiteral("net"), QStringLiteral("Net"), names({"x"})}}));
    QVERIFY(SectionWriter::Signal());
    QTRY_COMPARE(tree.Dump(), QStringLiteral("Net\n\tx\n"));
    QVERIFY(tree.RefreshCount() > before);
    // After the window stops watching, signals change nothing.
    tree.StopNotifier();
    const int stopped = tree.RefreshCount();
    QVERIFY(SectionWriter::Signal());
    // 150 ms gives a tree that still watched time to react; the count must not move.
    QTest::qWait(150);
    QCOMPARE(tree.RefreshCount(), stopped);
}

void TestOnlineUsersTree::missingSectionKeepsLastSessions()
{
    QVERIFY(SectionWriter::Publish({{QStringLiteral("net"), QStringLiteral("Net"), names({"x"})}}));
    COnlineUsersTree tree;
    initTree(tree);
    // With the section entry gone, the refresh still completes, since refreshTree waits for the
    // count to rise, but the earlier list is kept.
    QFile::remove(SharedNames::EntryPath(SharedNames::SectionName()));
    refreshTree(tree);
    QCOMPARE(tree.Dump(), QStringLiteral("Net\n\tx\n"));
}

// The section lock is a file every local user may flock. While another
// process holds it, the window goes on handling events and shows the last
// good list, says once that it may be out of date, and takes the new list in
// as soon as the lock is free.
void TestOnlineUsersTree::lockHeldElsewhereLeavesTheWindowResponsive()
{
    QVERIFY(SectionWriter::Publish({{QStringLiteral("old"), QStringLiteral("Old"), names({"a"})}}));
    COnlineUsersTree tree;
    initTree(tree);
    QCOMPARE(tree.Dump(), QStringLiteral("Old\n\ta\n"));
    QVERIFY(SectionWriter::Publish({{QStringLiteral("new"), QStringLiteral("New"), names({"b"})}}));

    // Path of the lock file that guards the section.
    const QByteArray lockPath =
        QFile::encodeName(SharedNames::EntryPath(SharedNames::SectionLockName()));
    QProcess holder;
    // The shell opens the lock on descriptor 9, takes flock's default exclusive lock on it, then
    // execs sleep, which inherits descriptor 9 and holds the lock for up to 600 seconds until
    // killed; the path arrives as $0.
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9<\"$0\"; flock 9; exec sleep 600"),
                  QFile::decodeName(lockPath)});
    QVERIFY(holder.waitForStarted());
    // Held once an attempt of our own finds it busy.
    QTRY_VERIFY([&lockPath] {
        // Polls until a non-blocking exclusive lock of our own fails with EWOULDBLOCK, so the
        // child surely holds it; if our attempt succeeds, close releases it and the poll tries
        // again.
        const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return busy;
    }());

    COnlineUsersFeed* feed = tree.Feed();
    // Counts staleChanged emissions: one when the feed goes stale, one when it recovers.
    QSignalSpy stale(feed, &COnlineUsersFeed::staleChanged);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    // A 10 ms timer whose ticks prove the event loop kept running while the read waited for the
    // lock.
    ticker.start(10);
    const int reads = feed->RefreshCount();
    tree.RefreshTree(); // returns although the read cannot get the lock
    // Becoming stale can take a while, so this waits up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(feed->IsStale(), 20000);
    QVERIFY(ticks > 0);
    QCOMPARE(stale.size(), 1);
    // No read has completed, so the count is unchanged and the old list still shows.
    QCOMPARE(feed->RefreshCount(), reads);
    QCOMPARE(tree.Dump(), QStringLiteral("Old\n\ta\n"));
    // More requests meanwhile are merged into the read that waits.
    tree.RefreshTree();
    tree.RefreshTree();

    // Killing sleep closes descriptor 9 and frees the lock.
    holder.kill();
    holder.waitForFinished();
    QTRY_COMPARE(tree.Dump(), QStringLiteral("New\n\tb\n"));
    QVERIFY(!feed->IsStale());
    QCOMPARE(stale.size(), 2);
    // The read that waited, and one more for the requests made meanwhile.
    QTRY_COMPARE(feed->RefreshCount() - reads, 2);
    // The extra 100 ms shows no third read follows the two requests made while waiting.
    QTest::qWait(100);
    QCOMPARE(feed->RefreshCount() - reads, 2);
}

void TestOnlineUsersTree::closeServerSendsNetworkName_data()
{
    // The network row and optional peer row to right-click, and the network name the proxy should
    // receive.
    QTest::addColumn<int>("network");
    QTest::addColumn<int>("peer"); // -1: the network node itself
    QTest::addColumn<QString>("sent");
    // Network 1 is beta, so a click on its header sends beta, not its display text Beta; peer 1 of
    // network 0 is alpha-peer, whose network alpha is sent.
    QTest::addRow("on a network") << 1 << -1 << QStringLiteral("beta");
    QTest::addRow("on a peer sends its network") << 0 << 1 << QStringLiteral("alpha");
}

void TestOnlineUsersTree::closeServerSendsNetworkName()
{
    QFETCH(int, network);
    QFETCH(int, peer);
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("alpha"), QStringLiteral("Alpha"), names({"ann", "alpha-peer"})},
         {QStringLiteral("beta"), QStringLiteral("Beta"), names({"bob"})}}));
    RecordingProxy proxy;
    COnlineUsersTree tree;
    tree.resize(300, 300);
    initTree(tree, &proxy);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    // Picks the network row, or, when peer is not negative, that peer under it.
    QModelIndex item = tree.model()->index(network, 0);
    if (peer >= 0)
        item = tree.model()->index(peer, 0, item);
    const QModelIndex selectedBefore = tree.currentIndex();
    const QPoint local = tree.visualRect(item).center();
    // A mouse-reason context-menu event at the centre of the item's rectangle, sent to the
    // viewport, where mouse events arrive.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, tree.viewport()->mapToGlobal(local));
    QApplication::sendEvent(tree.viewport(), &event);
    QTRY_VERIFY(tree.PopupMenu()->isVisible());
    QCOMPARE(tree.PopupMenu()->actions().size(), 1);
    QCOMPARE(tree.PopupMenu()->actions().first()->text(), QStringLiteral("Close Server"));
    // The hit item is not selected by the menu.
    QCOMPARE(tree.currentIndex(), selectedBefore);

    // A change that removes the row while the menu is open must not lose
    // the user's choice.
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("gamma"), QStringLiteral("Gamma"), names({"gus"})}}));
    // While the menu is still open, a refresh replaces every network with gamma, so the row that
    // was hit no longer exists.
    refreshTree(tree);
    QCOMPARE(tree.Dump(), QStringLiteral("Gamma\n\tgus\n"));
    // The action must still send the network hit when the menu opened; the menu is then hidden so
    // cleanup finds nothing visible.
    tree.PopupMenu()->actions().first()->trigger();
    tree.PopupMenu()->hide();
    QTRY_VERIFY(!tree.PopupMenu()->isVisible());
    QFETCH(QString, sent);
    QCOMPARE(proxy.closed, QStringList{sent});
}

void TestOnlineUsersTree::keyboardMenuUsesCurrentItem()
{
    QVERIFY(
        SectionWriter::Publish({{QStringLiteral("alpha"), QStringLiteral("Alpha"), names({"ann"})},
                                {QStringLiteral("beta"), QStringLiteral("Beta"), names({"bob"})}}));
    RecordingProxy proxy;
    COnlineUsersTree tree;
    tree.resize(300, 300);
    initTree(tree, &proxy);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    // The window is made active and focused so the keyboard event reaches the tree as a real key
    // press would.
    tree.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tree));
    tree.setFocus();
    // The current item is bob, the only peer of network 1, beta.
    tree.setCurrentIndex(tree.model()->index(0, 0, tree.model()->index(1, 0)));
    // What the window system makes of the context-menu key (the offscreen
    // platform does not translate the key itself). The mouse is elsewhere.
    QCursor::setPos(tree.mapToGlobal(QPoint(150, 290)));
    // The position given, like the cursor, is over empty space near the bottom, so the right
    // network can only come from the current item.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(150, 290), QCursor::pos());
    QApplication::sendEvent(&tree, &key);
    QTRY_VERIFY(tree.PopupMenu()->isVisible());
    // Down moves onto the first action and Return triggers it.
    QTest::keyClick(tree.PopupMenu(), Qt::Key_Down);
    QTest::keyClick(tree.PopupMenu(), Qt::Key_Return);
    QTRY_COMPARE(proxy.closed, QStringList{QStringLiteral("beta")});
}

void TestOnlineUsersTree::emptySpaceOpensNothing()
{
    QVERIFY(SectionWriter::Publish({{QStringLiteral("alpha"), QStringLiteral("A"), names({"p"})}}));
    RecordingProxy proxy;
    COnlineUsersTree tree;
    tree.resize(300, 300);
    initTree(tree, &proxy);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    // With one network of one peer, a point near the bottom of the 300-pixel view hits no row, as
    // the next check confirms.
    const QPoint local(150, 280);
    QVERIFY(!tree.indexAt(local).isValid());
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, tree.viewport()->mapToGlobal(local));
    QApplication::sendEvent(tree.viewport(), &event);
    // 50 ms leaves time for a menu to show if one were going to.
    QTest::qWait(50);
    QVERIFY(!tree.PopupMenu()->isVisible());
    // Calling CloseServer directly with nothing hit must send nothing.
    tree.CloseServer();
    QVERIFY(proxy.closed.isEmpty());
}

void TestOnlineUsersTree::tenThousandPeers()
{
    QList<SectionWriter::Network> networks;
    for (int n = 0; n < 100; ++n) {
        // Names are zero-padded, net000 to net099, while display texts are not, so the rows must
        // read Network 0 to Network 99 in numeric order rather than text order, which would put
        // Network 10 before Network 2.
        SectionWriter::Network network{QStringLiteral("net%1").arg(n, 3, 10, QLatin1Char('0')),
                                       QStringLiteral("Network %1").arg(n),
                                       {}};
        for (int p = 0; p < 100; ++p)
            network.peers.append(QStringLiteral("peer-%1-%2").arg(n).arg(p));
        networks.append(network);
    }
    QVERIFY(SectionWriter::Publish(networks));
    COnlineUsersTree tree;
    initTree(tree);
    const QAbstractItemModel* model = tree.model();
    QCOMPARE(model->rowCount(), 100);
    int peers = 0;
    // Each network's last peer, row 99, is checked, and the total must be 100 times 100.
    for (int i = 0; i < 100; ++i) {
        const QModelIndex network = model->index(i, 0);
        QCOMPARE(network.data().toString(), QStringLiteral("Network %1").arg(i));
        QCOMPARE(model->index(99, 0, network).data().toString(),
                 QStringLiteral("peer-%1-99").arg(i));
        QVERIFY(tree.isExpanded(network));
        peers += model->rowCount(network);
    }
    QCOMPARE(peers, 10000);
    // Refreshing with unchanged data must not duplicate rows.
    refreshTree(tree);
    QCOMPARE(model->rowCount(), 100);
}

void TestOnlineUsersTree::pictures()
{
    {
        COnlineUsersTree tree;
        initTree(tree);
        // Run from the source folder set in initTestCase, the background and both node icons load.
        QVERIFY(tree.HasBackground());
        QVERIFY(!tree.NodeIcon(0).isNull());
        QVERIFY(!tree.NodeIcon(1).isNull());
        // The mask colour is cut out of the node pictures.
        const QImage network = tree.NodeIcon(0).pixmap(18, 18).toImage();
        QCOMPARE(qAlpha(network.pixel(0, 0)), 0);
    }
    // Started somewhere without the pictures: a plain tree, still working.
    const QString saved = QDir::currentPath();
    // The environment root has no pictures, as the checks below show.
    QVERIFY(QDir::setCurrent(m_env->root()));
    QVERIFY(SectionWriter::Publish({{QStringLiteral("alpha"), QStringLiteral("A"), names({"p"})}}));
    COnlineUsersTree tree;
    initTree(tree);
    // The folder is restored for later tests; the tree has already read its pictures by now, as
    // the checks that follow show.
    QDir::setCurrent(saved);
    QVERIFY(!tree.HasBackground());
    QVERIFY(tree.NodeIcon(0).isNull());
    QCOMPARE(tree.Dump(), QStringLiteral("A\n\tp\n"));
}

void TestOnlineUsersTree::backgroundStaysWhileScrolling()
{
    // Twenty networks of three peers overflow a 200 by 200 view, so the scroll bar can move.
    QList<SectionWriter::Network> networks;
    for (int n = 0; n < 20; ++n)
        networks.append({QStringLiteral("n%1").arg(n, 2, 10, QLatin1Char('0')),
                         QStringLiteral("N%1").arg(n), names({"a", "b", "c"})});
    QVERIFY(SectionWriter::Publish(networks));
    COnlineUsersTree tree;
    tree.resize(200, 200);
    initTree(tree);
    // Every row of the picture has its own colour, so a picture that moved
    // with the items shows at once.
    QImage stripes(1, 256, QImage::Format_RGB32);
    // Row y of the 1 by 256 picture is (y, 255 - y, 128): row 0 is (0, 255, 128), row 7 is (7,
    // 248, 128).
    for (int y = 0; y < 256; ++y)
        stripes.setPixel(0, y, qRgb(y, 255 - y, 128));
    tree.SetBackground(QPixmap::fromImage(stripes));
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    // Samples every seventh pixel down a column two pixels from the viewport's right edge.
    auto screenColumn = [&tree] {
        // What is really on screen (the backing store), not a fresh render.
        const QPoint origin = tree.viewport()->mapTo(&tree, QPoint(0, 0));
        const QImage shot = tree.screen()
                                ->grabWindow(tree.winId(), origin.x(), origin.y(),
                                             tree.viewport()->width(), tree.viewport()->height())
                                .toImage();
        QList<QRgb> column;
        const int x = shot.width() - 2; // right of every item's text
        for (int y = 0; y < shot.height(); y += 7)
            column.append(shot.pixel(x, y));
        return column;
    };
    // Waits until the grab returns a non-empty image.
    QTRY_VERIFY(!screenColumn().isEmpty());
    const QList<QRgb> before = screenColumn();
    // Scrolling by 5 moves the items; the sampled column must stay the same, so the background is
    // fixed to the viewport rather than to the content.
    tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->value() + 5);
    QTest::qWait(50);
    QTRY_COMPARE(screenColumn(), before);
}

// Creates the QApplication and runs every private slot; the moc include that follows is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestOnlineUsersTree)
#include "tst_onlineuserstree.moc"
