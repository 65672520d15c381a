#include "app/SingleInstance.h"
#include "foundation/Paths.h"
#include "tests/support/TestEnvironment.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr quint32 kMagic = 0x54564831;

// A request as the hand-over has always carried it: QDataStream's encoding,
// made here independently of the program's own encoder.
QByteArray encoded(qint32 kind, const QString& path = QString(), qint32 value = 0,
                   quint32 magic = kMagic)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << magic << kind << path << value;
    return bytes;
}

constexpr qint32 kShow = 0;
constexpr qint32 kOpen = 1;
constexpr qint32 kLspNotify = 2;

// Everything a server delivers, in order.
class Delivered
{
public:
    explicit Delivered(CInstanceServer& server)
    {
        QObject::connect(&server, &CInstanceServer::showRequested, &server,
                         [this] { log.append(QStringLiteral("show")); });
        QObject::connect(&server, &CInstanceServer::openRequested, &server,
                         [this](const QString& path) {
                             log.append(QStringLiteral("open"));
                             paths.append(path);
                         });
        QObject::connect(&server, &CInstanceServer::lspNotifyRequested, &server,
                         [this](qint32 value) { log.append(QStringLiteral("lsp:%1").arg(value)); });
    }
    QStringList log;
    QStringList paths;
};

// A server that delivers at once, and what it delivered.
struct ReadyServer
{
    CInstanceServer server;
    Delivered delivered{server};
    bool Listen(const QString& name)
    {
        if (!server.Listen(name))
            return false;
        server.SetReady();
        return true;
    }
};

// A peer on the socket that writes exactly what a test tells it, in the
// pieces it is told; the server runs in this thread, so every wait lets the
// event loop run.
class RawPeer
{
public:
    explicit RawPeer(const QString& name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(name);
        std::memcpy(address.sun_path, native.constData(),
                    std::min(std::size_t(native.size()), sizeof address.sun_path - 1));
        m_connected = m_fd >= 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Let the server accept it before anything else happens.
        QCoreApplication::processEvents();
    }
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool isConnected() const { return m_connected; }
    int fd() const { return m_fd; }

    // Writes `bytes` in pieces of `piece` bytes (0: at once), letting the
    // server read after each; false once the server has closed the
    // connection.
    bool write(const QByteArray& bytes, qsizetype piece = 0)
    {
        const QDeadlineTimer deadline(30000);
        qsizetype written = 0;
        while (written < bytes.size()) {
            const qsizetype size =
                piece > 0 ? std::min(piece, bytes.size() - written) : bytes.size() - written;
            const ssize_t sent =
                ::send(m_fd, bytes.constData() + written, std::size_t(size), MSG_NOSIGNAL);
            if (sent > 0)
                written += sent;
            else if (errno != EAGAIN && errno != EINTR)
                return false;
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

    // The server never writes, so anything to read is its end of the
    // connection.
    bool closedByServer() const
    {
        char byte;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The server's own descriptors for the socket at `name`: the listening one
// and every accepted connection carry its address.
QList<int> serverDescriptors(const QString& name)
{
    QList<int> found;
    const QByteArray native = QFile::encodeName(name);
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString& entry : entries) {
        const int fd = entry.toInt();
        sockaddr_un address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            address.sun_family == AF_UNIX && native == address.sun_path)
            found.append(fd);
    }
    return found;
}
} // namespace

// The lock and the hand-over, with two objects in this process and with the
// real program started as a later launch.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondLockFails();
    void crashedHolderDoesNotBlock();
    void unreadableLockCountsAsRunning();
    void requestsQueuedUntilReady();
    void staleSocketIsReplaced();
    void foreignBytesAreDropped();
    void requestsInPieces_data();
    void requestsInPieces();
    void openHandlerWithItsOwnEventLoop();
    void badRequestEndsItsConnection_data();
    void badRequestEndsItsConnection();
    void endlessSenderIsCutOff_data();
    void endlessSenderIsCutOff();
    void idlePeersGiveWayToALaunch();
    void socketIsPrivate();
    void otherUserIsRefused();
    void socketNameLimits_data();
    void socketNameLimits();
    void clientWaitsForTheServerAndKeepsTheFormat();
    void laterLaunch_data();
    void laterLaunch();
    void helpLeavesLockAlone();
    void privateFallbackFolder_data();
    void privateFallbackFolder();
    void laterLaunchWithoutXdgRuntimeDir();

private:
    QString program() const { return TestEnvironment::binary(QStringLiteral("app/tervalapro")); }
    std::unique_ptr<TestEnvironment> m_env;
};

void TestSingleInstance::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
}

void TestSingleInstance::secondLockFails()
{
    CInstanceLock first;
    QVERIFY(first.Path().startsWith(m_env->userRuntime()));
    QVERIFY(first.Path().endsWith(
        QStringLiteral("{7AA95431-3E28-40fd-B8E2-EC4DDA64F1AA}.Tervalapro.instance")));
    QVERIFY(first.Acquire());
    QVERIFY(first.IsHeld());
    CInstanceLock second;
    QVERIFY(!second.Acquire());
    QVERIFY(!second.IsHeld());
}

void TestSingleInstance::crashedHolderDoesNotBlock()
{
    const QString path = QDir(m_env->root()).filePath(QStringLiteral("crash.instance"));
    QProcess holder;
    // The shell takes the lock on its own descriptor and becomes "sleep", so
    // the one process that holds it is the one killed below.
    holder.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\"; flock 9; exec sleep 60"), path});
    QVERIFY(holder.waitForStarted());
    CInstanceLock probe(path);
    QTRY_VERIFY(QFile::exists(path) && !CInstanceLock(path).Acquire());
    holder.kill();
    holder.waitForFinished();
    QVERIFY(probe.Acquire());
}

void TestSingleInstance::unreadableLockCountsAsRunning()
{
    if (::geteuid() == 0)
        QSKIP("root may open any file");
    const QString path = QDir(m_env->root()).filePath(QStringLiteral("denied.instance"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    QVERIFY(!CInstanceLock(path).Acquire());
}

void TestSingleInstance::requestsQueuedUntilReady()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("queue.socket"));
    CInstanceServer server;
    QVERIFY(server.Listen(name));
    QSignalSpy shows(&server, &CInstanceServer::showRequested);
    QSignalSpy opens(&server, &CInstanceServer::openRequested);
    QSignalSpy lsp(&server, &CInstanceServer::lspNotifyRequested);

    const QString longPath = QStringLiteral("/tmp/") + QString(400, QLatin1Char('x'));
    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0},
                                         {CHandOverRequest::Kind::Open, longPath, 0},
                                         {CHandOverRequest::Kind::LspNotify, QString(), -7}}));
    // Nothing reaches a window that is not ready yet...
    QTest::qWait(100);
    QCOMPARE(shows.size() + opens.size() + lsp.size(), 0);
    // ...and everything arrives, in order, once it is.
    server.SetReady();
    QCOMPARE(shows.size(), 1);
    QCOMPARE(opens.size(), 1);
    QCOMPARE(opens.first().first().toString(), longPath);
    QCOMPARE(lsp.size(), 1);
    QCOMPARE(lsp.first().first().toInt(), -7);

    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0}}));
    QTRY_COMPARE(shows.size(), 2);
}

void TestSingleInstance::staleSocketIsReplaced()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("stale.socket"));
    {
        QFile leftover(name);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    CInstanceServer server;
    QVERIFY(server.Listen(name));
    server.SetReady();
    QSignalSpy shows(&server, &CInstanceServer::showRequested);
    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0}}));
    QTRY_COMPARE(shows.size(), 1);
}

void TestSingleInstance::foreignBytesAreDropped()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("foreign.socket"));
    CInstanceServer server;
    QVERIFY(server.Listen(name));
    server.SetReady();
    QSignalSpy shows(&server, &CInstanceServer::showRequested);
    QSignalSpy opens(&server, &CInstanceServer::openRequested);
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(QByteArray(64, '\x01'));
        QVERIFY(socket.waitForBytesWritten(2000));
        socket.disconnectFromServer();
    }
    QTest::qWait(200);
    QCOMPARE(shows.size() + opens.size(), 0);
    // The server still serves a proper request afterwards.
    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0}}));
    QTRY_COMPARE(shows.size(), 1);
}

// However the bytes are cut, on or off a field's edge, the requests come out
// whole and in order.
void TestSingleInstance::requestsInPieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::addRow("one byte at a time") << 1;
    QTest::addRow("seven bytes at a time") << 7;
    QTest::addRow("all in one write") << 0;
}

void TestSingleInstance::requestsInPieces()
{
    QFETCH(int, piece);
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("pieces.socket"));
    ReadyServer ready;
    QVERIFY(ready.Listen(name));

    // Outside the basic plane and the Latin range, so byte order and
    // surrogate pairs both show.
    const QString path = QStringLiteral("/tmp/Ünï \U0001F600/") + QString(300, QLatin1Char('x'));
    const QByteArray bytes =
        encoded(kShow) + encoded(kOpen, path) + encoded(kLspNotify, QString(), -7) + encoded(kShow);
    RawPeer peer(name);
    QVERIFY(peer.isConnected());
    QVERIFY(peer.write(bytes, piece));
    QTRY_COMPARE(ready.delivered.log,
                 (QStringList{QStringLiteral("show"), QStringLiteral("open"),
                              QStringLiteral("lsp:-7"), QStringLiteral("show")}));
    QCOMPARE(ready.delivered.paths, QStringList{path});
}

// The main window handles an open request with a modal wizard, which runs
// an event loop of its own while the connection that brought the request
// ends. The next request must still arrive.
void TestSingleInstance::openHandlerWithItsOwnEventLoop()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("modal.socket"));
    ReadyServer ready;
    QVERIFY(ready.Listen(name));
    bool showSeenInside = false;
    connect(&ready.server, &CInstanceServer::openRequested, this, [&] {
        showSeenInside = QTest::qWaitFor(
            [&] { return ready.delivered.log.contains(QStringLiteral("show")); }, 10000);
    });
    {
        RawPeer peer(name);
        QVERIFY(peer.isConnected());
        QVERIFY(peer.write(encoded(kOpen, QStringLiteral("/a.Tervalapro")) + encoded(kShow)));
    }
    QTRY_VERIFY(ready.delivered.log.size() == 2);
    QVERIFY(showSeenInside);
    QCOMPARE(ready.delivered.log, (QStringList{QStringLiteral("open"), QStringLiteral("show")}));
}

// A request the program cannot take ends its connection: what came before
// it is delivered, nothing after it on that connection is, and the server
// goes on serving others.
void TestSingleInstance::badRequestEndsItsConnection_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("taken");

    QByteArray oddLength;
    {
        QDataStream out(&oddLength, QIODevice::WriteOnly);
        out << kMagic << kOpen << quint32(3);
        out.writeRawData("abc", 3);
        out << qint32(0);
    }
    QTest::addRow("another magic") << encoded(kShow, QString(), 0, kMagic + 1) << false;
    QTest::addRow("unknown kind") << encoded(3) << false;
    QTest::addRow("negative kind") << encoded(-1) << false;
    QTest::addRow("path of an odd number of bytes") << oddLength << false;
    QTest::addRow("path one character over 64 Ki")
        << encoded(kOpen, QString(64 * 1024 + 1, QLatin1Char('p'))) << false;
    QTest::addRow("path of exactly 64 Ki characters")
        << encoded(kOpen, QString(64 * 1024, QLatin1Char('p'))) << true;
}

void TestSingleInstance::badRequestEndsItsConnection()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, taken);
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("bad.socket"));
    ReadyServer ready;
    QVERIFY(ready.Listen(name));

    RawPeer peer(name);
    QVERIFY(peer.isConnected());
    // The server may close before all of it is written.
    peer.write(encoded(kShow) + request + encoded(kLspNotify, QString(), 5));
    if (taken)
        QTRY_VERIFY(ready.delivered.log.contains(QStringLiteral("lsp:5")));
    else
        QTRY_VERIFY(peer.closedByServer());
    // A later launch still gets through, and anything the bad connection
    // carried would have come before it.
    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::LspNotify, QString(), 9}}));
    QTRY_VERIFY(ready.delivered.log.contains(QStringLiteral("lsp:9")));
    if (taken) {
        QCOMPARE(ready.delivered.log,
                 (QStringList{QStringLiteral("show"), QStringLiteral("open"),
                              QStringLiteral("lsp:5"), QStringLiteral("lsp:9")}));
        QCOMPARE(ready.delivered.paths.size(), 1);
        QCOMPARE(ready.delivered.paths.first().size(), 64 * 1024);
        QVERIFY(!peer.closedByServer());
    } else {
        QCOMPARE(ready.delivered.log,
                 (QStringList{QStringLiteral("show"), QStringLiteral("lsp:9")}));
    }
}

// A peer that writes without end, foreign bytes or well-formed requests, is
// cut off while a launch beside it is served.
void TestSingleInstance::endlessSenderIsCutOff_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addRow("foreign bytes") << QByteArray(4096, '\x01');
    QTest::addRow("well-formed requests") << encoded(kLspNotify, QString(), 1).repeated(256);
}

void TestSingleInstance::endlessSenderIsCutOff()
{
    QFETCH(QByteArray, unit);
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("endless.socket"));
    ReadyServer ready;
    QVERIFY(ready.Listen(name));

    RawPeer flood(name);
    QVERIFY(flood.isConnected());
    // Writes from a thread of its own until the server closes on it, or the
    // test ends.
    std::atomic<bool> cutOff = false;
    std::jthread writer([fd = flood.fd(), &unit, &cutOff](std::stop_token stop) {
        qsizetype offset = 0; // stays on the units' edges, so the stream stays well-formed
        while (!stop.stop_requested()) {
            const ssize_t sent = ::send(fd, unit.constData() + offset,
                                        std::size_t(unit.size() - offset), MSG_NOSIGNAL);
            if (sent > 0) {
                offset = (offset + sent) % unit.size();
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd entry{fd, POLLOUT, 0};
                ::poll(&entry, 1, 100);
            } else if (errno != EINTR) {
                cutOff = true;
                return;
            }
        }
    });
    QVERIFY(
        CInstanceClient::Send(name, {{CHandOverRequest::Kind::Open, QStringLiteral("/good"), 0}}));
    QTRY_COMPARE(ready.delivered.paths, QStringList{QStringLiteral("/good")});
    QTRY_VERIFY_WITH_TIMEOUT(cutOff, 30000);
}

// Peers that connect and never write cost the program a descriptor each
// only until the place is needed: a launch after a hundred of them is
// served, and most of them are closed.
void TestSingleInstance::idlePeersGiveWayToALaunch()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("idle.socket"));
    ReadyServer ready;
    QVERIFY(ready.Listen(name));

    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawPeer>(name));
        QVERIFY(idle.back()->isConnected());
    }
    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0}}));
    QTRY_COMPARE(ready.delivered.log, QStringList{QStringLiteral("show")});
    const auto closed = [&idle] {
        return std::count_if(idle.begin(), idle.end(),
                             [](const auto& peer) { return peer->closedByServer(); });
    };
    QTRY_VERIFY2(closed() >= 50, qPrintable(QStringLiteral("%1 closed").arg(closed())));
    QVERIFY(serverDescriptors(name).size() <= 51);
}

// Only this user may use the socket, whatever the umask, and no program
// started from here inherits it or can stall the server on it.
void TestSingleInstance::socketIsPrivate()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("private.socket"));
    CInstanceServer server;
    const mode_t umask = ::umask(0);
    const bool listening = server.Listen(name);
    ::umask(umask);
    QVERIFY(listening);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_uid, ::geteuid());

    RawPeer peer(name);
    QVERIFY(peer.isConnected());
    QTRY_COMPARE(serverDescriptors(name).size(), 2); // listening and accepted
    for (const int fd : serverDescriptors(name)) {
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        QVERIFY(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    }
}

// Another user is turned away even when the file's mode would let them in.
void TestSingleInstance::otherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("connecting as another user needs root");
    // A folder the other user may pass through: the test's own is private.
    QTemporaryDir open(QDir::temp().filePath(QStringLiteral("tv-XXXXXX")));
    QVERIFY(open.isValid());
    QCOMPARE(::chmod(QFile::encodeName(open.path()).constData(), 0711), 0);
    const QString name = open.filePath(QStringLiteral("foreign-user.socket"));
    ReadyServer ready;
    QVERIFY(ready.Listen(name));
    const QByteArray native = QFile::encodeName(name);
    QCOMPARE(::chmod(native.constData(), 0666), 0);

    const QByteArray request = encoded(kLspNotify, QString(), 4242);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only system calls from here on. Exit 0: the server closed on us.
        ::alarm(60);
        if (::setgroups(0, nullptr) != 0 || ::setgid(4242) != 0 || ::setuid(4242) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        (void)::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 12);
    }
    int status = -1;
    bool ended = false;
    QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(child, &status, WNOHANG) == child), 30000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0}}));
    QTRY_COMPARE(ready.delivered.log, QStringList{QStringLiteral("show")});
}

// The socket's name has to fit a socket address whole; a name that does
// not is refused at both ends, never cut to another name.
void TestSingleInstance::socketNameLimits_data()
{
    QTest::addColumn<int>("bytes"); // of the whole name; 0: see the tag
    QTest::addColumn<bool>("usable");
    QTest::addRow("107 bytes, the most that fits") << 107 << true;
    QTest::addRow("108 bytes") << 108 << false;
    QTest::addRow("300 bytes") << 300 << false;
    QTest::addRow("a NUL inside") << 0 << false;
    QTest::addRow("relative") << 0 << false;
}

void TestSingleInstance::socketNameLimits()
{
    QFETCH(int, bytes);
    QFETCH(bool, usable);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString folder = QDir(m_env->root()).filePath(QStringLiteral("n%1").arg(bytes));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QString name;
    if (bytes > 0) {
        name = folder + QLatin1Char('/');
        QVERIFY(name.size() < bytes);
        name += QString(bytes - name.size(), QLatin1Char('s'));
        QCOMPARE(QFile::encodeName(name).size(), bytes);
    } else if (tag.contains(QStringLiteral("NUL"))) {
        name = folder + QStringLiteral("/a") + QChar(0) + QStringLiteral("b");
    } else {
        name = QStringLiteral("relative.socket");
    }

    CInstanceServer server;
    QCOMPARE(server.Listen(name), usable);
    server.SetReady();
    Delivered delivered(server);
    QCOMPARE(CInstanceClient::Send(name, {{CHandOverRequest::Kind::Show, QString(), 0}}, 2000),
             usable);
    if (usable) {
        QTRY_COMPARE(delivered.log, QStringList{QStringLiteral("show")});
        return;
    }
    QVERIFY(QDir(folder).isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("relative.socket")));
    QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("relative.socket"))));
}

// A later launch may come while the running copy has not begun to listen,
// and what it writes is what a Qt local socket reads as before.
void TestSingleInstance::clientWaitsForTheServerAndKeepsTheFormat()
{
    const QString name = QDir(m_env->root()).filePath(QStringLiteral("wire.socket"));
    const QString path = QStringLiteral("/home/ü/\U0001F600.Tervalapro");
    const QList<CHandOverRequest> requests = {{CHandOverRequest::Kind::Show, QString(), 0},
                                              {CHandOverRequest::Kind::Open, path, 0},
                                              {CHandOverRequest::Kind::LspNotify, QString(), -3}};
    std::atomic<int> sent = -1;
    std::atomic<pid_t> launchThread = 0;
    std::jthread launch([&] {
        launchThread = ::gettid();
        sent = CInstanceClient::Send(name, requests, 60000) ? 1 : 0;
    });
    // Listen only once the launch has found nothing there and is waiting
    // to try again (nothing else in it sleeps).
    const auto waiting = [&launchThread] {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(launchThread.load()));
        if (launchThread == 0 || !stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "S";
    };
    QTRY_VERIFY(sent != -1 || waiting());

    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(server.listen(name));
    QTRY_VERIFY_WITH_TIMEOUT(sent != -1, 60000);
    QCOMPARE(sent.load(), 1);
    QVERIFY(server.waitForNewConnection(10000));
    QLocalSocket* socket = server.nextPendingConnection();
    QVERIFY(socket);
    const QByteArray expected =
        encoded(kShow) + encoded(kOpen, path) + encoded(kLspNotify, QString(), -3);
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += socket->readAll();
            return received.size() >= expected.size();
        },
        10000));
    QCOMPARE(received, expected);
}

void TestSingleInstance::laterLaunch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("shows");
    QTest::addColumn<QString>("opened");

    QTest::addRow("bare") << QStringList() << 1 << QString();
    QTest::addRow("startup") << QStringList{QStringLiteral("-startup")} << 0 << QString();
    QTest::addRow("relative file")
        << QStringList{QStringLiteral("n.Tervalapro")} << 0 << QStringLiteral("n.Tervalapro");
    QTest::addRow("other-case switch and a file")
        << QStringList{QStringLiteral("-STARTUP"), QStringLiteral("m.Tervalapro")} << 0
        << QStringLiteral("m.Tervalapro");
}

void TestSingleInstance::laterLaunch()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, shows);
    QFETCH(QString, opened);

    CInstanceLock lock;
    QVERIFY(lock.Acquire());
    CInstanceServer server;
    QVERIFY(server.Listen(lock.ServerName()));
    server.SetReady();
    QSignalSpy showSpy(&server, &CInstanceServer::showRequested);
    QSignalSpy openSpy(&server, &CInstanceServer::openRequested);

    // A later launch needs no display, and must not touch the service: the
    // runtime folder holds no service socket, and it must still succeed
    // silently.
    const QString workDir = QDir(m_env->root()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(workDir);
    QProcess later;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    later.setProcessEnvironment(env);
    later.setWorkingDirectory(workDir);
    later.start(program(), arguments);
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
    QCOMPARE(later.readAllStandardError(), QByteArray());

    if (shows)
        QTRY_COMPARE(showSpy.size(), shows);
    if (!opened.isEmpty()) {
        QTRY_COMPARE(openSpy.size(), 1);
        QCOMPARE(openSpy.first().first().toString(), QDir(workDir).filePath(opened));
    }
    QTest::qWait(100);
    QCOMPARE(showSpy.size(), shows);
    QCOMPARE(openSpy.size(), opened.isEmpty() ? 0 : 1);
    QVERIFY(QDir(m_env->runtimeDir()).isEmpty());
}

void TestSingleInstance::helpLeavesLockAlone()
{
    TestEnvironment fresh;
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        QProcess process;
        process.start(program(), {option});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!process.readAllStandardOutput().isEmpty());
    }
    QVERIFY(QDir(fresh.userRuntime()).isEmpty());
}

namespace {
// Runs the rest of a test with XDG_RUNTIME_DIR unset and TMPDIR at `tmp`,
// as in a shell without a login session; puts both back afterwards.
class WithoutXdgRuntimeDir
{
public:
    explicit WithoutXdgRuntimeDir(const QString& tmp)
        : m_xdg(qgetenv("XDG_RUNTIME_DIR")), m_tmp(qgetenv("TMPDIR"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }
    ~WithoutXdgRuntimeDir()
    {
        qputenv("XDG_RUNTIME_DIR", m_xdg);
        if (m_tmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_tmp);
    }

private:
    QByteArray m_xdg;
    QByteArray m_tmp;
};
} // namespace

// Without XDG_RUNTIME_DIR every per-user entry goes to one folder of this
// user's alone in the temporary folder. Anyone may have made that name
// first; only a real folder, ours, closed to others, is used.
void TestSingleInstance::privateFallbackFolder_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("used");
    QTest::addRow("nothing there: made") << QString() << true;
    QTest::addRow("our own 0700 folder") << QStringLiteral("0700") << true;
    QTest::addRow("our folder, open to others") << QStringLiteral("0755") << false;
    QTest::addRow("our folder, sticky and shared") << QStringLiteral("1777") << false;
    QTest::addRow("another user's folder") << QStringLiteral("other") << false;
    QTest::addRow("a link to a folder of ours") << QStringLiteral("link") << false;
    QTest::addRow("a file") << QStringLiteral("file") << false;
}

void TestSingleInstance::privateFallbackFolder()
{
    QFETCH(QString, planted);
    QFETCH(bool, used);
    if (planted == QLatin1String("other") && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    const QString tmp =
        QDir(m_env->root())
            .filePath(QStringLiteral("tmp-") + QString::fromLatin1(QTest::currentDataTag()));
    QDir(tmp).removeRecursively();
    QVERIFY(QDir().mkpath(tmp));
    const QString expected = QDir(tmp).filePath(QStringLiteral("tervalapro-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(expected);
    if (planted == QLatin1String("file")) {
        QFile file(expected);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (planted == QLatin1String("link")) {
        const QString mine = QDir(tmp).filePath(QStringLiteral("mine"));
        QVERIFY(QDir().mkpath(mine));
        QCOMPARE(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
        QVERIFY(QFile::link(mine, expected));
    } else if (!planted.isEmpty()) {
        QVERIFY(QDir().mkpath(expected));
        const bool other = planted == QLatin1String("other");
        QCOMPARE(::chmod(native.constData(), other ? 0700 : planted.toUInt(nullptr, 8)), 0);
        if (other)
            QCOMPARE(::chown(native.constData(), 4242, 4242), 0);
    }

    WithoutXdgRuntimeDir shell(tmp);
    QCOMPARE(Paths::UserRuntimeFolder(), used ? expected : QString());
    const QString lockPath = CInstanceLock::DefaultPath();
    if (!used) {
        // Neither the working folder nor anything shared stands in.
        QCOMPARE(lockPath, QString());
        CInstanceLock lock;
        QCOMPARE(lock.ServerName(), QString());
        QVERIFY(lock.Acquire()); // the only copy, without a lock
        QVERIFY(!lock.IsHeld());
        CInstanceServer server;
        QVERIFY(!server.Listen(lock.ServerName()));
        return;
    }
    struct stat info;
    QCOMPARE(::lstat(native.constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QVERIFY(lockPath.startsWith(expected + QLatin1Char('/')));
}

// A second launch from a shell without XDG_RUNTIME_DIR finds the first copy,
// and scripts learn the same folder from the program itself.
void TestSingleInstance::laterLaunchWithoutXdgRuntimeDir()
{
    // Short: the hand-over socket's path must fit a socket address.
    QTemporaryDir shortTmp(QStringLiteral("/tmp/tv-XXXXXX"));
    QVERIFY(shortTmp.isValid());
    const QString tmp = shortTmp.path();
    WithoutXdgRuntimeDir shell(tmp);
    CInstanceLock lock;
    QVERIFY(lock.Acquire());
    QVERIFY(lock.IsHeld());
    CInstanceServer server;
    QVERIFY(server.Listen(lock.ServerName()));
    server.SetReady();
    QSignalSpy shows(&server, &CInstanceServer::showRequested);

    const QString workDir = QDir(m_env->root()).filePath(QStringLiteral("elsewhere-too"));
    QDir().mkpath(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess later;
    later.setProcessEnvironment(env);
    later.setWorkingDirectory(workDir);
    later.start(program(), {});
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QTRY_COMPARE(shows.size(), 1);
    QVERIFY(QDir(workDir).isEmpty());

    QProcess ask;
    ask.setProcessEnvironment(env);
    ask.start(program(), {QStringLiteral("--runtime-folder")});
    QVERIFY(ask.waitForFinished(10000));
    QCOMPARE(ask.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(ask.readAllStandardOutput()).trimmed(),
             QFileInfo(lock.Path()).path());

    // A folder that is not ours alone: the program says so and names no
    // folder at all.
    QCOMPARE(::chmod(QFile::encodeName(QFileInfo(lock.Path()).path()).constData(), 0777), 0);
    ask.start(program(), {QStringLiteral("--runtime-folder")});
    QVERIFY(ask.waitForFinished(10000));
    QCOMPARE(ask.exitCode(), 1);
    QCOMPARE(ask.readAllStandardOutput(), QByteArray());
    QVERIFY(ask.readAllStandardError().contains("0700"));
    QCOMPARE(::chmod(QFile::encodeName(QFileInfo(lock.Path()).path()).constData(), 0700), 0);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
