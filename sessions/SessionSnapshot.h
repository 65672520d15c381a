#pragma once

#include "sessions/SharedSection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// One running network as the tree shows it: only the texts that are shown,
// none of the records' other bytes (a peer record is 1068 bytes, its name
// a few dozen).
struct NetworkView
{
    QByteArray key;      // the session's narrow map key; orders the networks
    QString name;        // the key as text: the network name "Close Server" sends
    QString displayText; // at most 259 units
    QList<QString> peers;
};
using NetworkViewPtr = std::shared_ptr<const NetworkView>;

// What the tree shows, taken in one pass over the section: the networks
// that have peers, in ascending key order, with at most kMaxPeers peers in
// all. Networks equal to those of the snapshot it was read after are that
// snapshot's own objects, so a list that changed a little costs little
// memory and a comparison skips them at once.
class CSessionSnapshot
{
public:
    static constexpr qsizetype kMaxPeers = 65535;

    QList<NetworkViewPtr> networks;
    qsizetype shownPeers = 0;
    // Accepted peers that lie beyond the limit and are not shown.
    qsizetype hiddenPeers = 0;

    // Reads an open section the way the session container does (same
    // acceptance of names, peers and duplicates, same order and limit), with
    // the section lock held by the caller. previous may be null.
    static CSessionSnapshot Read(CSharedSection& section, const CSessionSnapshot* previous);

    NetworkViewPtr Find(const QByteArray& key) const;
    // "display\n\tpeer\n..." per network: the tree's text form.
    QString DumpText() const;
};

// A stretch of a network's peer list that differs: oldCount rows from
// oldStart of the old list became newCount rows from newStart of the new.
struct PeerHunk
{
    qsizetype oldStart = 0;
    qsizetype oldCount = 0;
    qsizetype newStart = 0;
    qsizetype newCount = 0;
};

// One step of turning the shown list into the new one. Steps come in the
// order they are to be applied, from the end of the list to its start, so
// that every row they name is a row of the list as it stands then.
struct NetworkStep
{
    enum class Kind
    {
        Remove, // rows [row, row + count)
        Insert, // `networks` inserted at row
        Update  // the network at row becomes networks.first()
    };
    Kind kind = Kind::Update;
    qsizetype row = 0;
    qsizetype count = 0;
    QList<NetworkViewPtr> networks;
    bool displayChanged = false;
    QList<PeerHunk> hunks; // Update: ascending, applied from the last one
};

struct CSessionChange
{
    std::shared_ptr<const CSessionSnapshot> snapshot; // the list after the change
    QList<NetworkStep> steps;
    // The change that turns `from` into `to`.
    static CSessionChange Between(const CSessionSnapshot& from,
                                  std::shared_ptr<const CSessionSnapshot> to);
};

namespace SessionDiff {
// The steps from one snapshot to the next. Peer lists are compared by the
// shortest edit script (so a peer that stays keeps its row, and with it the
// selection), bounded in effort: past kMaxEdits differences a stretch is
// simply replaced.
constexpr int kMaxEdits = 256;
QList<NetworkStep> Steps(const CSessionSnapshot& from, const CSessionSnapshot& to);
QList<PeerHunk> PeerHunks(const QList<QString>& from, const QList<QString>& to);
} // namespace SessionDiff
