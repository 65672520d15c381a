#pragma once

#include "sessions/SessionSnapshot.h"

#include <QAbstractItemModel>
#include <QVariant>

#include <memory>
#include <vector>

// The running networks and their peers as a two-level item model: networks
// at the top in ascending name order, each with its peers in the service's
// order, and, when the section holds more peers than can be shown, one last
// line that says how many are left out. It changes only by the steps of a
// CSessionChange, each announced with the model's own signals, so a view
// keeps its expansion, selection and scroll position and pays only for what
// changed.
class COnlineUsersModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Every row, network or peer, carries its network's name under this role.
    static constexpr int kNetworkNameRole = Qt::UserRole + 1;

    explicit COnlineUsersModel(QObject* parent = nullptr);
    ~COnlineUsersModel() override;

    // Takes in one change made against the list this model shows now.
    void Apply(const CSessionChange& change);
    // What is shown, as a snapshot (networks shared, nothing copied).
    std::shared_ptr<const CSessionSnapshot> Snapshot() const { return m_snapshot; }

    // Node pictures (QIcon or QPixmap held in a QVariant: this library needs
    // no GUI module).
    void SetDecorations(const QVariant& network, const QVariant& peer);

    int NetworkCount() const { return int(m_nodes.size()); }
    qsizetype HiddenPeers() const { return m_snapshot ? m_snapshot->hiddenPeers : 0; }
    bool IsOverflowRow(const QModelIndex& index) const;
    // "display\n\tpeer\n..." per network, then the overflow line if any.
    QString DumpText() const;
    static QString OverflowText(qsizetype hiddenPeers);
    static QString OverflowTip();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node
    {
        NetworkViewPtr view;
        // Shares the view's list; detached only while rows come and go.
        QList<QString> peers;
        int row = 0;
    };

    void applyUpdate(const NetworkStep& step);
    void renumber(qsizetype from);
    void setOverflow(qsizetype hiddenBefore, qsizetype hiddenPeers);

    // Nodes are held by pointer: a peer's index points at its network's
    // node, which must not move when networks come and go.
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::shared_ptr<const CSessionSnapshot> m_snapshot;
    bool m_overflowShown = false;
    QVariant m_networkDecoration;
    QVariant m_peerDecoration;
};
