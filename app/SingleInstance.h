#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

// The per-session instance lock: a file in the user's runtime folder held with
// flock. The kernel drops the lock when its holder dies, so a crashed instance
// never blocks the next start.
class CInstanceLock
{
public:
    // Default: <user runtime folder>/{7AA95431-3E28-40fd-B8E2-EC4DDA64F1AA}.Tervalapro.instance
    explicit CInstanceLock(const QString& path = DefaultPath());
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // True when this process is the first instance. A lock file that this user
    // may not open counts as another instance; any other failure to open it
    // counts as the first (then without a lock to hold).
    bool Acquire();
    bool IsHeld() const { return m_fd >= 0; }
    QString Path() const { return m_path; }
    // Name of the hand-over socket that lives next to the lock (empty when
    // the lock has no path).
    QString ServerName() const;

    // Empty when there is no private per-user folder for it.
    static QString DefaultPath();

private:
    QString m_path;
    int m_fd = -1;
};

// One request from a later launch.
struct CHandOverRequest
{
    enum class Kind
    {
        Show,
        Open,
        LspNotify
    };
    Kind kind = Kind::Show;
    QString path;     // Open: an absolute path
    qint32 value = 0; // LspNotify: the value to forward
};

// The running instance's end of the hand-over. Requests that arrive before the
// main window is ready are kept and delivered in order once SetReady is called.
// Plain Unix sockets on QtCore's event loop: the tray program's start does not
// load Qt Network for this.
class CInstanceServer : public QObject
{
    Q_OBJECT
public:
    explicit CInstanceServer(QObject* parent = nullptr);
    ~CInstanceServer() override;

    // Only the holder of the instance lock calls this, so a socket file left
    // by a crashed instance can be removed safely.
    bool Listen(const QString& name);
    void SetReady();

signals:
    void showRequested();
    void openRequested(const QString& path);
    void lspNotifyRequested(qint32 value);

private:
    struct Connection;

    void onConnectionPending();
    void onReadable(Connection* connection);
    bool takeRequests(Connection* connection);
    void drop(Connection* connection);
    void deliver(const CHandOverRequest& request);

    int m_listenFd = -1;
    QSocketNotifier* m_listenNotifier = nullptr;
    QByteArray m_socketPath;
    // Which file is ours, so that closing never removes someone else's.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
    quint64 m_activityCount = 0;
    bool m_ready = false;
    QList<CHandOverRequest> m_pending;
};

// A later launch's end: sends the requests and returns whether they were
// written. Retries for a while, because the running instance may still be
// starting. Needs no window and no display.
namespace CInstanceClient {
bool Send(const QString& serverName, const QList<CHandOverRequest>& requests, int timeoutMs = 5000);
}
