// The module behind ISupportTransport: Qt Network's HTTP client. Only the
// factory at the end is visible outside the module.
#include "support/SupportTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace {
// The system's proxy settings (http_proxy and friends, or the desktop's),
// for this transport only: the rest of the program keeps Qt's default.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

class Post final : public ISupportPost
{
public:
    Post(QNetworkReply* reply, ISupportTransport::Done done)
        : m_reply(reply), m_done(std::move(done))
    {
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] { onFinished(); });
    }

    ~Post() override
    {
        if (QNetworkReply* reply = std::exchange(m_reply, nullptr)) {
            // Nobody is left to hear the outcome.
            reply->disconnect();
            reply->abort();
            delete reply;
        }
    }

    void Abort() override
    {
        if (m_reply)
            m_reply->abort();
    }

private:
    void onFinished()
    {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        if (!reply)
            return;
        reply->deleteLater();

        CSupportPostOutcome outcome;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        outcome.httpStatus = status.isValid() ? status.toInt() : 0;
        outcome.reason =
            QString::fromLatin1(
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray())
                .trimmed();
        switch (reply->error()) {
        case QNetworkReply::NoError:
            break;
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            outcome.fault = CSupportPostOutcome::Fault::Redirect;
            break;
        default:
            outcome.fault = CSupportPostOutcome::Fault::Other;
            break;
        }
        if (outcome.fault != CSupportPostOutcome::Fault::None)
            outcome.errorText = reply->errorString();
        // The caller may destroy this post from inside done: nothing of it is
        // touched afterwards.
        ISupportTransport::Done done = std::move(m_done);
        done(outcome);
    }

    QNetworkReply* m_reply;
    ISupportTransport::Done m_done;
};

class Transport final : public ISupportTransport
{
public:
    Transport() { m_manager.setProxyFactory(new SystemProxyFactory); }

    std::unique_ptr<ISupportPost> Post(const QUrl& url, const QByteArray& body,
                                       const QByteArray& contentType, int maxRedirects,
                                       Done done) override
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(maxRedirects);
        // Nothing about the report may be kept on disk.
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        return std::make_unique<::Post>(m_manager.post(request, body), std::move(done));
    }

private:
    QNetworkAccessManager m_manager;
};
} // namespace

extern "C" __attribute__((visibility("default"))) ISupportTransport*
tervala_create_support_transport()
{
    return new Transport;
}
