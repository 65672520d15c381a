/*
 * Sends one report at a time: Send() loads the transport on first use, starts the post and a
 * single-shot timer covering the whole exchange. Cancel() and the timer only set a flag and abort;
 * the abort's outcome still comes back through onPostFinished(), which turns the flags and the
 * outcome into one Result. m_loadFailing keeps IsSending() true until a queued load failure has
 * been reported.
 */
#include "support/SupportSender.h"

#include "support/SupportReport.h"

#include <QCoreApplication>

namespace {
QString statusText(int status, const QString& reason)
{
    QString text =
        QCoreApplication::translate("CSupportSender", "The server answered %1").arg(status);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    return text + QLatin1Char('.');
}
} // namespace

CSupportSender::CSupportSender(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CSupportSender::onTimeout);
}

// The running post, if any, goes without reporting: nobody is left to hear it.
CSupportSender::~CSupportSender() = default;

void CSupportSender::SetTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
}

bool CSupportSender::Send(const QUrl& url, const QByteArray& body)
{
    if (IsSending())
        return false;
    m_timedOut = false;
    m_cancelled = false;
    QString why;
    // If loading fails, m_transport stays null and the next Send() tries again.
    if (!m_transport)
        m_transport = SupportTransport::Create(why);
    if (!m_transport) {
        // Reported like any other failure, and from the event loop like one.
        m_loadFailing = true;
        Result result;
        result.detail = tr("Tervala Pro could not load its network component (%1).").arg(why);
        // Queued, so finished() is emitted after Send() has returned, as for a real post.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                m_loadFailing = false;
                emit finished(result);
            },
            Qt::QueuedConnection);
        return true;
    }
    m_post =
        m_transport->Post(url, body, QByteArray(SupportReport::kContentType), kMaxRedirects,
                          [this](const CSupportPostOutcome& outcome) { onPostFinished(outcome); });
    m_timer.start(m_timeout);
    return true;
}

void CSupportSender::Cancel()
{
    if (!m_post)
        return;
    // The flag is set before Abort() so that the abort's outcome is reported as Cancelled.
    m_cancelled = true;
    m_post->Abort();
}

void CSupportSender::onTimeout()
{
    if (!m_post)
        return;
    m_timedOut = true;
    m_post->Abort();
}

void CSupportSender::onPostFinished(const CSupportPostOutcome& outcome)
{
    m_timer.stop();
    // Cleared before emitting, so IsSending() is false in finished() handlers and they can call
    // Send() again.
    m_post.reset();

    Result result;
    result.httpStatus = outcome.httpStatus;
    // A cancel outranks a timeout when both flags are set.
    if (m_cancelled) {
        result.kind = Result::Kind::Cancelled;
        result.detail = tr("Sending was cancelled.");
    } else if (m_timedOut) {
        result.kind = Result::Kind::TimedOut;
        // Rounded up: 1500 ms gives 2 seconds, and 1000 ms gives 1 with the singular word.
        const auto seconds = (m_timeout.count() + 999) / 1000;
        result.detail = tr("The support web server did not answer within %1 %2.")
                            .arg(seconds)
                            .arg(seconds == 1 ? tr("second") : tr("seconds"));
    } else if (outcome.fault == CSupportPostOutcome::Fault::None && result.httpStatus >= 200 &&
               result.httpStatus < 300) {
        result.kind = Result::Kind::Sent;
    } else {
        // Only a 2xx answer means the help centre took the report; an error
        // page or a redirect that was not followed does not.
        result.kind = Result::Kind::Failed;
        // The server's status only where one arrived and no redirect fault occurred; otherwise the
        // network layer's text.
        if (result.httpStatus != 0 && outcome.fault != CSupportPostOutcome::Fault::Redirect)
            result.detail = statusText(result.httpStatus, outcome.reason);
        else
            result.detail = outcome.errorText + QLatin1Char('.');
    }
    emit finished(result);
}
