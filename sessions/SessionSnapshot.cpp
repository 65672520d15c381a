#include "sessions/SessionSnapshot.h"

#include "sessions/SessionContainer.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

using namespace SectionLayout;

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);

namespace {
bool SameText(const QString& text, const char16_t* units, qsizetype length)
{
    return text.size() == length &&
           std::memcmp(text.utf16(), units, std::size_t(length) * sizeof(char16_t)) == 0;
}

qint32 ReadCount(CSharedSection& section)
{
    unsigned char raw[kCountBytes];
    if (!section.Read(raw, kCountBytes))
        return 0;
    return qFromLittleEndian<qint32>(raw);
}

// One session as the pass collects it; a later entry of the same key starts
// its peers afresh, as the container's last occurrence wins.
struct Collected
{
    QString displayText;
    NetworkViewPtr previous;
    // While every peer read so far is the previous list's at the same place,
    // nothing is copied: `matched` counts them. The list is made only from
    // the first peer that differs (`diverged`).
    qsizetype matched = 0;
    bool diverged = false;
    QList<QString> peers;

    void Restart()
    {
        matched = 0;
        diverged = false;
        peers.clear();
    }
    void Add(const char16_t* name, qsizetype length)
    {
        const QList<QString>* before = previous ? &previous->peers : nullptr;
        if (!diverged) {
            if (before && matched < before->size() && SameText(before->at(matched), name, length)) {
                ++matched;
                return;
            }
            diverged = true;
            if (before)
                peers = before->mid(0, matched);
        }
        const qsizetype at = peers.size();
        // The same name in the same place as last time: share the text
        // instead of making it again.
        if (before && at < before->size() && SameText(before->at(at), name, length))
            peers.append(before->at(at));
        else
            peers.append(QString(reinterpret_cast<const QChar*>(name), length));
    }
    // True when the peers are exactly the previous list's.
    bool Unchanged() const { return !diverged && previous && matched == previous->peers.size(); }
    // The peers as a list, whatever was read.
    QList<QString> Peers() const
    {
        if (diverged)
            return peers;
        return previous ? previous->peers.mid(0, matched) : QList<QString>();
    }
    qsizetype Count() const { return diverged ? peers.size() : matched; }
};

// How far ahead the records are fetched: enough to cover a memory access
// while the records in between are read.
constexpr quint64 kPrefetchRecords = 8;
} // namespace

CSessionSnapshot CSessionSnapshot::Read(CSharedSection& section, const CSessionSnapshot* previous)
{
    std::map<QByteArray, Collected> sessions;
    section.Rewind();
    const quint64 used = section.UsedLength();
    char16_t field[kTextFieldUnits];
    bool pastUsed = false;
    while (used > 0 && !pastUsed) {
        qsizetype length = 0;
        if (!section.ReadText(field, kTextFieldUnits, length))
            break;
        // A name that ends past the used length was never completed.
        if (section.Cursor() > used)
            break;
        const QByteArray key = ISessionContainer::NarrowKey(
            QString::fromRawData(reinterpret_cast<const QChar*>(field), length));
        auto [it, inserted] = sessions.try_emplace(key);
        Collected& session = it->second;
        if (inserted && previous)
            session.previous = previous->Find(key);

        // A display text cut off by the capacity leaves the one read before;
        // the tree shows at most 259 units of it.
        if (section.ReadText(field, kTextFieldUnits, length)) {
            length = qMin<qsizetype>(length, kTextFieldUnits - 1);
            if (session.previous && SameText(session.previous->displayText, field, length))
                session.displayText = session.previous->displayText;
            else if (!SameText(session.displayText, field, length))
                session.displayText = QString(reinterpret_cast<const QChar*>(field), length);
        }

        session.Restart();
        const qint32 count = ReadCount(section);
        section.Skip(kPeerHeaderBytes);
        for (qint32 i = 0; i < count; ++i) {
            section.Prefetch(kPrefetchRecords * kPeerRecordBytes);
            section.Prefetch(kPrefetchRecords * kPeerRecordBytes + kPeerNameOffset + 40);
            quint32 flag = 0;
            // A record is taken whole or not at all; once one does not fit,
            // none behind it can.
            if (!section.ReadPeerSummary(flag, field, length))
                break;
            if (section.Cursor() > used) {
                // Nothing further can be accepted: the cursor only moves on.
                pastUsed = true;
                break;
            }
            if (flag != 0)
                session.Add(field, length);
        }
        if (pastUsed)
            break;
        const qint32 tunnels = ReadCount(section);
        if (tunnels > 0) {
            const quint64 room = section.Capacity() - qMin(section.Cursor(), section.Capacity());
            const quint64 fit = qMin<quint64>(quint64(tunnels), room / kTunnelRecordBytes);
            section.Skip(quint32(fit * kTunnelRecordBytes));
            if (section.Cursor() > used)
                break;
        }
    }

    CSessionSnapshot snapshot;
    for (auto& [key, session] : sessions) {
        qsizetype count = session.Count();
        if (count == 0)
            continue;
        const qsizetype room = kMaxPeers - snapshot.shownPeers;
        if (room <= 0) {
            snapshot.hiddenPeers += count;
            continue;
        }
        const NetworkViewPtr& before = session.previous;
        bool unchanged = session.Unchanged();
        QList<QString> peers;
        if (count > room) {
            snapshot.hiddenPeers += count - room;
            peers = session.Peers().mid(0, room);
            count = room;
            // Compared afresh by the change; cut lists are rare.
            unchanged = false;
        }
        snapshot.shownPeers += count;
        if (unchanged && before->displayText == session.displayText) {
            // Unchanged: keep the very object the tree already shows.
            snapshot.networks.append(before);
            continue;
        }
        auto network = std::make_shared<NetworkView>();
        network->key = key;
        network->name = QString::fromUtf8(key);
        network->displayText = std::move(session.displayText);
        if (unchanged)
            network->peers = before->peers;
        else if (!peers.isEmpty())
            network->peers = std::move(peers);
        else
            network->peers = session.Peers();
        snapshot.networks.append(std::move(network));
    }
    return snapshot;
}

NetworkViewPtr CSessionSnapshot::Find(const QByteArray& key) const
{
    auto it = std::lower_bound(
        networks.cbegin(), networks.cend(), key,
        [](const NetworkViewPtr& network, const QByteArray& k) { return network->key < k; });
    return it != networks.cend() && (*it)->key == key ? *it : NetworkViewPtr();
}

QString CSessionSnapshot::DumpText() const
{
    QString text;
    for (const NetworkViewPtr& network : networks) {
        text += network->displayText + QLatin1Char('\n');
        for (const QString& peer : network->peers)
            text += QLatin1Char('\t') + peer + QLatin1Char('\n');
    }
    return text;
}

CSessionChange CSessionChange::Between(const CSessionSnapshot& from,
                                       std::shared_ptr<const CSessionSnapshot> to)
{
    CSessionChange change;
    change.steps = SessionDiff::Steps(from, *to);
    change.snapshot = std::move(to);
    return change;
}

// ---------------------------------------------------------------------------

namespace SessionDiff {
namespace {
// Texts the reader shared with the list before are the same object: no
// need to look at their characters.
bool Same(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

struct Edit
{
    bool insertion;
    qsizetype oldAt; // position in the old list where it happens
    qsizetype newAt;
};

// The shortest edit script between a[0, n) and b[0, m) by the greedy
// algorithm of E. Myers (1986), with its forward trace kept for the way
// back. False when more than maxEdits edits would be needed.
bool ShortestEdits(const QString* a, qsizetype n, const QString* b, qsizetype m, int maxEdits,
                   std::vector<Edit>& edits)
{
    const qsizetype limit = qMin<qsizetype>(n + m, maxEdits);
    const qsizetype offset = limit + 1;
    std::vector<qsizetype> v(std::size_t(2 * limit + 3), 0);
    std::vector<std::vector<qsizetype>> trace;
    qsizetype found = -1;
    for (qsizetype d = 0; d <= limit && found < 0; ++d) {
        trace.push_back(v);
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                              ? v[offset + k + 1]
                              : v[offset + k - 1] + 1;
            qsizetype y = x - k;
            while (x < n && y < m && Same(a[x], b[y])) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0)
        return false;

    qsizetype x = n;
    qsizetype y = m;
    for (qsizetype d = found; d > 0; --d) {
        const std::vector<qsizetype>& before = trace[std::size_t(d)];
        const qsizetype k = x - y;
        const bool down = k == -d || (k != d && before[offset + k - 1] < before[offset + k + 1]);
        const qsizetype previousK = down ? k + 1 : k - 1;
        const qsizetype previousX = before[offset + previousK];
        const qsizetype previousY = previousX - previousK;
        // Down is an insertion of b[previousY]; right a deletion of a[previousX].
        edits.push_back({down, previousX, previousY});
        x = previousX;
        y = previousY;
    }
    std::reverse(edits.begin(), edits.end());
    return true;
}
} // namespace

QList<PeerHunk> PeerHunks(const QList<QString>& from, const QList<QString>& to)
{
    QList<PeerHunk> hunks;
    qsizetype prefix = 0;
    const qsizetype shorter = qMin(from.size(), to.size());
    while (prefix < shorter && Same(from.at(prefix), to.at(prefix)))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           Same(from.at(from.size() - 1 - suffix), to.at(to.size() - 1 - suffix)))
        ++suffix;
    const qsizetype n = from.size() - prefix - suffix;
    const qsizetype m = to.size() - prefix - suffix;
    if (n == 0 && m == 0)
        return hunks;

    std::vector<Edit> edits;
    if (n == 0 || m == 0 ||
        !ShortestEdits(from.constData() + prefix, n, to.constData() + prefix, m, kMaxEdits,
                       edits)) {
        hunks.append({prefix, n, prefix, m});
        return hunks;
    }
    // Neighbouring edits make one stretch.
    for (const Edit& edit : edits) {
        const qsizetype oldAt = prefix + edit.oldAt;
        const qsizetype newAt = prefix + edit.newAt;
        if (!hunks.isEmpty()) {
            PeerHunk& last = hunks.last();
            if (last.oldStart + last.oldCount == oldAt && last.newStart + last.newCount == newAt) {
                ++(edit.insertion ? last.newCount : last.oldCount);
                continue;
            }
        }
        hunks.append({oldAt, edit.insertion ? 0 : 1, newAt, edit.insertion ? 1 : 0});
    }
    return hunks;
}

QList<NetworkStep> Steps(const CSessionSnapshot& from, const CSessionSnapshot& to)
{
    QList<NetworkStep> steps;
    qsizetype i = from.networks.size() - 1;
    qsizetype j = to.networks.size() - 1;
    // Walked from the end: a step never moves the rows before it, so every
    // row named is still the old list's own.
    while (i >= 0 || j >= 0) {
        const NetworkView* oldNetwork = i >= 0 ? from.networks.at(i).get() : nullptr;
        const NetworkView* newNetwork = j >= 0 ? to.networks.at(j).get() : nullptr;
        if (oldNetwork && (!newNetwork || oldNetwork->key > newNetwork->key)) {
            if (!steps.isEmpty() && steps.last().kind == NetworkStep::Kind::Remove &&
                steps.last().row == i + 1) {
                --steps.last().row;
                ++steps.last().count;
            } else {
                NetworkStep step;
                step.kind = NetworkStep::Kind::Remove;
                step.row = i;
                step.count = 1;
                steps.append(std::move(step));
            }
            --i;
        } else if (newNetwork && (!oldNetwork || newNetwork->key > oldNetwork->key)) {
            // Collected backwards; put in order once the run is complete.
            if (!steps.isEmpty() && steps.last().kind == NetworkStep::Kind::Insert &&
                steps.last().row == i + 1) {
                steps.last().networks.append(to.networks.at(j));
                ++steps.last().count;
            } else {
                NetworkStep step;
                step.kind = NetworkStep::Kind::Insert;
                step.row = i + 1;
                step.count = 1;
                step.networks.append(to.networks.at(j));
                steps.append(std::move(step));
            }
            --j;
        } else {
            if (oldNetwork != newNetwork) {
                NetworkStep step;
                step.kind = NetworkStep::Kind::Update;
                step.row = i;
                step.count = 1;
                step.networks.append(to.networks.at(j));
                step.displayChanged = oldNetwork->displayText != newNetwork->displayText;
                step.hunks = PeerHunks(oldNetwork->peers, newNetwork->peers);
                if (step.displayChanged || !step.hunks.isEmpty())
                    steps.append(std::move(step));
            }
            --i;
            --j;
        }
    }
    for (NetworkStep& step : steps) {
        if (step.kind == NetworkStep::Kind::Insert)
            std::reverse(step.networks.begin(), step.networks.end());
    }
    return steps;
}
} // namespace SessionDiff
