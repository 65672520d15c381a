#include "app/SingleInstance.h"

#include "foundation/Paths.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Bumped if the request layout ever changes, so an old and a new copy never
// misread each other.
constexpr quint32 kHandOverMagic = 0x54564831; // "TVH1"
constexpr int kMaxPathChars = 64 * 1024;

// The layout QDataStream (Qt_6_4) gives a request, all big-endian: magic,
// kind, the path's length in bytes (0xffffffff for a null string), its UTF-16
// units, value.
constexpr qsizetype kPathLengthOffset = 8;
constexpr qsizetype kHeaderBytes = 12;
constexpr quint32 kNullStringLength = 0xffffffff;

// What one peer may cost. A later launch sends one or two requests and has
// usually written them all by the time it is accepted; anything beyond these
// limits is a stuck or foreign program, and it is cut off rather than waited
// for.
constexpr qsizetype kReadChunk = 16 * 1024;
// Reads per wake-up, so that a peer that writes without pause still lets the
// event loop serve the window and the other peers.
constexpr int kReadsPerWakeUp = 4;
constexpr int kMaxRequestsPerConnection = 64;
constexpr qsizetype kMaxPending = 256;
// Open connections at once. When one more arrives, the one that has been
// quiet longest goes: a peer that connects and never writes keeps only its
// own descriptor and buffer, and only until others need the place, while a
// launch, which writes as soon as it is connected, is never the quietest.
// (A timeout would need a clock per connection and still let any number of
// idle peers pile up descriptors within it.)
constexpr std::size_t kMaxConnections = 16;
constexpr int kAcceptsPerWakeUp = 64;
constexpr int kBacklog = 64;
// How long to stop accepting when the process is out of descriptors, instead
// of waking up again at once for the same waiting connection.
constexpr int kAcceptPauseMs = 200;

QByteArray encode(const CHandOverRequest& request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kHandOverMagic << static_cast<qint32>(request.kind) << request.path << request.value;
    return bytes;
}

enum class Parsed
{
    Incomplete,
    Request,
    Invalid
};

// Reads the request at the front of `bytes`. Each field is checked as soon
// as it is there, so a foreign peer is known by its first bytes and a path
// over the limit by its length, before its text is buffered.
Parsed parseRequest(QByteArrayView bytes, CHandOverRequest& request, qsizetype& used)
{
    const auto field = [&bytes](qsizetype offset) {
        return qFromBigEndian<quint32>(bytes.data() + offset);
    };
    if (bytes.size() < 4)
        return Parsed::Incomplete;
    if (field(0) != kHandOverMagic)
        return Parsed::Invalid;
    if (bytes.size() < 8)
        return Parsed::Incomplete;
    const auto kind = static_cast<qint32>(field(4));
    if (kind < static_cast<qint32>(CHandOverRequest::Kind::Show) ||
        kind > static_cast<qint32>(CHandOverRequest::Kind::LspNotify))
        return Parsed::Invalid;
    if (bytes.size() < kHeaderBytes)
        return Parsed::Incomplete;
    const quint32 pathBytes = field(kPathLengthOffset);
    const bool nullPath = pathBytes == kNullStringLength;
    if (!nullPath && (pathBytes % 2 != 0 || pathBytes / 2 > quint32(kMaxPathChars)))
        return Parsed::Invalid;
    const qsizetype textBytes = nullPath ? 0 : qsizetype(pathBytes);
    const qsizetype total = kHeaderBytes + textBytes + 4;
    if (bytes.size() < total)
        return Parsed::Incomplete;
    request.kind = static_cast<CHandOverRequest::Kind>(kind);
    request.path.clear();
    if (textBytes > 0) {
        request.path.resize(textBytes / 2);
        qFromBigEndian<quint16>(bytes.data() + kHeaderBytes, textBytes / 2, request.path.data());
    } else if (!nullPath) {
        request.path = QLatin1StringView(""); // empty, not null, as QDataStream reads it
    }
    request.value = static_cast<qint32>(field(kHeaderBytes + textBytes));
    used = total;
    return Parsed::Request;
}

// Never shortened to fit: a cut name would be another socket. Relative names
// are refused too, so that the working folder never stands in.
bool socketAddress(const QString& name, sockaddr_un& address)
{
    const QByteArray native = QFile::encodeName(name);
    if (!native.startsWith('/') || native.contains('\0') ||
        native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    return true;
}

bool fromThisUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           size == sizeof credentials && credentials.uid == ::geteuid();
}

int remainingMs(const QDeadlineTimer& deadline)
{
    const qint64 remaining = deadline.remainingTime(); // -1: no deadline
    return remaining < 0 ? -1 : int(std::min<qint64>(remaining, INT_MAX));
}

// Waits for `events` on `fd` until the deadline; false when it passed.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, remainingMs(deadline));
        if (result > 0)
            return true; // an error or hang-up is reported by the call that follows
        if (result == 0 || errno != EINTR)
            return false;
    }
}

bool connectWithin(int fd, const sockaddr_un& address, const QDeadlineTimer& deadline)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false; // not listening yet, or its queue is full: the caller retries
    if (!waitFor(fd, POLLOUT, deadline))
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool writeAll(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.constData() + written,
                                    std::size_t(bytes.size() - written), MSG_NOSIGNAL);
        if (sent >= 0) {
            written += sent;
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}
} // namespace

CInstanceLock::CInstanceLock(const QString& path) : m_path(path) {}

CInstanceLock::~CInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing drops the flock
}

QString CInstanceLock::DefaultPath()
{
    const QString folder = Paths::UserRuntimeFolder();
    // Never a relative path: the working folder may be anyone's.
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(
        QStringLiteral("{7AA95431-3E28-40fd-B8E2-EC4DDA64F1AA}.Tervalapro.instance"));
}

QString CInstanceLock::ServerName() const
{
    return m_path.isEmpty() ? QString() : m_path + QStringLiteral(".socket");
}

bool CInstanceLock::Acquire()
{
    if (m_fd >= 0)
        return true;
    // No private folder to hold the lock: run as the only copy, without one.
    if (m_path.isEmpty())
        return true;
    // O_CLOEXEC: a program started from here (a remote-desktop client) must not
    // inherit the lock and keep it after this instance ends.
    const QByteArray native = QFile::encodeName(m_path);
    // O_NOFOLLOW and O_NONBLOCK: nothing planted under the name (a link, a
    // FIFO) may redirect or hold the open.
    const int fd =
        ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno != EACCES;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err != EWOULDBLOCK;
    }
    m_fd = fd;
    return true;
}

struct CInstanceServer::Connection
{
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    // At most one unfinished request (its header already checked) plus one
    // chunk: complete requests are taken out after every read.
    QByteArray buffer;
    int requests = 0;
    quint64 lastActivity = 0;
};

CInstanceServer::CInstanceServer(QObject* parent) : QObject(parent) {}

CInstanceServer::~CInstanceServer()
{
    for (const std::unique_ptr<Connection>& connection : m_connections) {
        delete connection->notifier;
        ::close(connection->fd);
    }
    if (m_listenFd < 0)
        return;
    delete m_listenNotifier;
    ::close(m_listenFd);
    struct stat info;
    if (::lstat(m_socketPath.constData(), &info) == 0 && quint64(info.st_dev) == m_socketDevice &&
        quint64(info.st_ino) == m_socketInode)
        ::unlink(m_socketPath.constData());
}

bool CInstanceServer::Listen(const QString& name)
{
    sockaddr_un address;
    if (m_listenFd >= 0 || !socketAddress(name, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Linux gives the socket file the mode of the socket itself (less the
    // umask) at bind, so the file is never open to others, not even briefly;
    // changing the process-wide umask instead would race with other threads.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return false;
    }
    ::unlink(address.sun_path);
    struct stat info;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    if (::lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || ::listen(fd, kBacklog) != 0) {
        ::unlink(address.sun_path);
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_socketPath = QByteArray(address.sun_path);
    m_socketDevice = quint64(info.st_dev);
    m_socketInode = quint64(info.st_ino);
    m_listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this,
            &CInstanceServer::onConnectionPending);
    return true;
}

void CInstanceServer::SetReady()
{
    m_ready = true;
    const QList<CHandOverRequest> pending = std::exchange(m_pending, {});
    for (const CHandOverRequest& request : pending)
        deliver(request);
}

void CInstanceServer::onConnectionPending()
{
    for (int accepted = 0; accepted < kAcceptsPerWakeUp;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the connection stays queued
                // and would wake this up again at once.
                m_listenNotifier->setEnabled(false);
                QTimer::singleShot(kAcceptPauseMs, m_listenNotifier,
                                   [notifier = m_listenNotifier] { notifier->setEnabled(true); });
            }
            return;
        }
        ++accepted;
        // The file's mode keeps other users out; this keeps out root too,
        // and anyone at all should the file or its folder ever be opened up.
        if (!fromThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (m_connections.size() >= kMaxConnections) {
            const auto quietest = std::min_element(
                m_connections.begin(), m_connections.end(),
                [](const auto& a, const auto& b) { return a->lastActivity < b->lastActivity; });
            drop(quietest->get());
        }
        auto connection = std::make_unique<Connection>();
        Connection* const raw = connection.get();
        raw->fd = fd;
        raw->lastActivity = ++m_activityCount;
        raw->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { onReadable(raw); });
        m_connections.push_back(std::move(connection));
        // A launch has usually written and closed already: take it now, so
        // that a burst of launches does not crowd out its own requests.
        onReadable(raw);
    }
}

void CInstanceServer::onReadable(Connection* connection)
{
    for (int reads = 0; reads < kReadsPerWakeUp;) {
        char chunk[kReadChunk];
        const ssize_t received = ::recv(connection->fd, chunk, sizeof chunk, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (received > 0)
            connection->buffer.append(chunk, received);
        // The peer is gone (an unfinished request goes with it), or it sent
        // something that is not ours: drop the connection rather than guess.
        if (received <= 0 || !takeRequests(connection)) {
            drop(connection);
            return;
        }
        connection->lastActivity = ++m_activityCount;
        ++reads;
    }
}

bool CInstanceServer::takeRequests(Connection* connection)
{
    qsizetype offset = 0;
    for (;;) {
        CHandOverRequest request;
        qsizetype used = 0;
        const Parsed parsed =
            parseRequest(QByteArrayView(connection->buffer).sliced(offset), request, used);
        if (parsed == Parsed::Invalid)
            return false;
        if (parsed == Parsed::Incomplete)
            break;
        offset += used;
        if (++connection->requests > kMaxRequestsPerConnection)
            return false;
        if (m_ready) {
            // Delivered from the event loop, not from inside this handler: an
            // open request runs a modal wizard, and the connection may be gone
            // (and deleted) by the time it returns.
            QMetaObject::invokeMethod(
                this, [this, request] { deliver(request); }, Qt::QueuedConnection);
        } else {
            if (m_pending.size() >= kMaxPending)
                return false;
            m_pending.append(request);
        }
    }
    if (offset == connection->buffer.size())
        connection->buffer.clear(); // an idle connection keeps no memory
    else
        connection->buffer.remove(0, offset);
    return true;
}

void CInstanceServer::drop(Connection* connection)
{
    // The notifier may be the one whose signal is running now: it is
    // silenced here and deleted once control is back in the event loop.
    connection->notifier->setEnabled(false);
    connection->notifier->disconnect(this);
    connection->notifier->deleteLater();
    ::close(connection->fd);
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [connection](const auto& c) { return c.get() == connection; });
    if (it != m_connections.end())
        m_connections.erase(it);
}

void CInstanceServer::deliver(const CHandOverRequest& request)
{
    switch (request.kind) {
    case CHandOverRequest::Kind::Show:
        emit showRequested();
        break;
    case CHandOverRequest::Kind::Open:
        emit openRequested(request.path);
        break;
    case CHandOverRequest::Kind::LspNotify:
        emit lspNotifyRequested(request.value);
        break;
    }
}

bool CInstanceClient::Send(const QString& serverName, const QList<CHandOverRequest>& requests,
                           int timeoutMs)
{
    sockaddr_un address;
    if (!socketAddress(serverName, address))
        return false;
    QByteArray bytes;
    for (const CHandOverRequest& request : requests)
        bytes += encode(request);

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connectWithin(fd, address, deadline)) {
            const bool written = writeAll(fd, bytes, deadline);
            ::close(fd);
            return written;
        }
        ::close(fd);
        // The running instance takes the lock before it listens; give it time.
        if (deadline.hasExpired())
            return false;
        const int pause = remainingMs(deadline);
        QThread::msleep(pause < 0 ? 50 : std::min(pause, 50));
    }
}
