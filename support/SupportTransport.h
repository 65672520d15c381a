#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The HTTP side of sending a support report. It lives in a module of its own
// (libtervalapro-network.so, with Qt Network and what that pulls in), loaded
// the first time a report is sent: the tray program starts without it.
// Everything crossing the module's edge is header-only and built from QtCore
// types, so both sides agree on it without sharing any code.

// What one exchange came to.
struct CSupportPostOutcome
{
    enum class Fault
    {
        None,     // a complete answer arrived (any status)
        Redirect, // too many redirects, or one to a less safe scheme
        Other,    // no connection, a network error, or Abort()
    };
    int httpStatus = 0; // 0 when no status line arrived
    QString reason;     // the status line's reason phrase
    Fault fault = Fault::None;
    QString errorText; // the network layer's own words when fault is not None
};

// One running post. Destroying it calls the post off without a word.
class ISupportPost
{
public:
    virtual ~ISupportPost() = default;
    // Ends the post; its outcome (Fault::Other) still arrives.
    virtual void Abort() = 0;
};

class ISupportTransport
{
public:
    using Done = std::function<void(const CSupportPostOutcome&)>;
    virtual ~ISupportTransport() = default;
    // POSTs body to url, following at most maxRedirects redirects that are not
    // less safe, with the system's proxy settings and nothing kept on disk.
    // done runs exactly once, on this thread's event loop; the post may be
    // destroyed from inside it.
    virtual std::unique_ptr<ISupportPost> Post(const QUrl& url, const QByteArray& body,
                                               const QByteArray& contentType, int maxRedirects,
                                               Done done) = 0;
};

namespace SupportTransport {
// In one of Paths::ModuleFolders(), or where the dynamic loader finds it.
inline constexpr const char* kModule = "libtervalapro-network.so";
// extern "C" ISupportTransport* tervala_create_support_transport();
inline constexpr const char* kFactory = "tervala_create_support_transport";
using Factory = ISupportTransport* (*)();

// A new transport, or null with the reason in error. The module is loaded
// once per process and never unloaded.
std::unique_ptr<ISupportTransport> Create(QString& error);
} // namespace SupportTransport
