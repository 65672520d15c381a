#include "app/OnlineUsersFeed.h"

#include "foundation/TraceLog.h"

COnlineUsersFeed::COnlineUsersFeed(QObject* parent)
    : QObject(parent), m_reader([this] {
          // On the reader's thread: the outcome is collected on ours. A call
          // still queued when this object goes is dropped with it.
          QMetaObject::invokeMethod(this, &COnlineUsersFeed::takeReaderOutcome,
                                    Qt::QueuedConnection);
      })
{
}

COnlineUsersFeed::~COnlineUsersFeed()
{
    Stop();
}

void COnlineUsersFeed::Start()
{
    if (m_event.IsOpen())
        return;
    if (!m_event.Open()) {
        if (TraceLevel() & TRACE_ERROR)
            CTraceLog::Trace(QStringLiteral("Peer-change event not available: ") +
                             m_event.ErrorText());
        return;
    }
    m_notify.Start(
        this,
        [this] {
            m_event.Consume();
            Refresh();
        },
        m_event.Descriptor());
}

void COnlineUsersFeed::Stop()
{
    m_notify.Stop();
    m_event.Close();
}

void COnlineUsersFeed::Refresh()
{
    m_reader.Request();
}

void COnlineUsersFeed::takeReaderOutcome()
{
    CSectionReader::Outcome outcome = m_reader.Take();
    if (outcome.stale != m_stale) {
        m_stale = outcome.stale;
        // Once per wait: the list shown is the last good one.
        if (m_stale && (TraceLevel() & TRACE_ERROR))
            CTraceLog::Trace(QStringLiteral("Session list lock held by another process; "
                                            "showing the last list read"));
        emit staleChanged(m_stale);
    }
    if (!outcome.hasList)
        return;
    m_model.Apply(outcome.change);
    const qsizetype hidden = m_model.HiddenPeers();
    // Once per stretch of overflow: the tree's last line says it all along.
    if (hidden > 0 && !m_overflowTraced && (TraceLevel() & TRACE_ERROR))
        CTraceLog::Trace(QStringLiteral("Session list holds more peers than can be shown: ") +
                         COnlineUsersModel::OverflowText(hidden) + QStringLiteral(". ") +
                         COnlineUsersModel::OverflowTip());
    m_overflowTraced = hidden > 0;
    // Reads that finished before this call are taken in as one change.
    m_refreshCount += outcome.reads;
    emit changed();
}
