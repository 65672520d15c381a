/*
 * Shows the networks as top-level rows and each network's peers as their children, followed by an
 * optional last top-level row that counts the peers left out. The internal pointer of an index
 * tells the two levels apart: it is null for top-level rows and points at the owning Node for a
 * peer. parent() therefore rebuilds a network's index from the row number stored in that Node, and
 * renumber must refresh those numbers after every insert or removal of networks. Apply plays the
 * remove, insert and update steps of a CSessionChange in order, wraps each structural edit in Qt's
 * begin and end calls, then swaps in the new snapshot and adjusts the overflow row.
 */
#include "sessions/OnlineUsersModel.h"

#include "resources/StringTable.h"

#include <algorithm>

namespace {
// The text id whose %1 receives the hidden peer count.
constexpr quint32 kOverflowTextId = 172;
// The tooltip id whose %1 receives CSessionSnapshot::kMaxPeers.
constexpr quint32 kOverflowTipId = 173;
} // namespace

// Starts with an empty snapshot rather than null, so the first Apply can read hiddenPeers for the
// previous state without a check.
COnlineUsersModel::COnlineUsersModel(QObject* parent)
    : QAbstractItemModel(parent), m_snapshot(std::make_shared<CSessionSnapshot>())
{
}

COnlineUsersModel::~COnlineUsersModel() = default;

// Announces DecorationRole for every network row, then for each network's peers, building the peer
// indexes with the node pointer just as index() does. The trailing overflow row is left out
// because data() gives it no decoration.
void COnlineUsersModel::SetDecorations(const QVariant& network, const QVariant& peer)
{
    m_networkDecoration = network;
    m_peerDecoration = peer;
    if (!m_nodes.empty()) {
        emit dataChanged(index(0, 0), index(int(m_nodes.size()) - 1, 0), {Qt::DecorationRole});
        for (const auto& node : m_nodes) {
            if (!node->peers.isEmpty())
                emit dataChanged(createIndex(0, 0, node.get()),
                                 createIndex(int(node->peers.size()) - 1, 0, node.get()),
                                 {Qt::DecorationRole});
        }
    }
}

// A change without a snapshot is dropped as a whole, including its steps. Each step's row numbers
// are applied to m_nodes as the earlier steps left it.
void COnlineUsersModel::Apply(const CSessionChange& change)
{
    if (!change.snapshot)
        return;
    for (const NetworkStep& step : change.steps) {
        switch (step.kind) {
        case NetworkStep::Kind::Remove: {
            // For example, row 2 with count 3 removes rows 2 to 4, so a Remove step needs a count
            // of at least 1.
            const int first = int(step.row);
            const int last = int(step.row + step.count - 1);
            beginRemoveRows({}, first, last);
            // Kept until the removal is announced: indexes of their peers
            // still point at them meanwhile.
            std::vector<std::unique_ptr<Node>> removed(
                std::make_move_iterator(m_nodes.begin() + first),
                std::make_move_iterator(m_nodes.begin() + last + 1));
            m_nodes.erase(m_nodes.begin() + first, m_nodes.begin() + last + 1);
            // The nodes after the gap move up. Removing rows 2 to 4 out of 7 turns the old row 5
            // into row 2, and parent() of its peers has to see the new number.
            renumber(first);
            endRemoveRows();
            break;
        }
        // The nodes are built first and inserted in one call, so the rows first to first+n-1
        // announced by beginInsertRows appear together.
        case NetworkStep::Kind::Insert: {
            const int first = int(step.row);
            beginInsertRows({}, first, first + int(step.networks.size()) - 1);
            std::vector<std::unique_ptr<Node>> added;
            added.reserve(std::size_t(step.networks.size()));
            for (const NetworkViewPtr& network : step.networks) {
                auto node = std::make_unique<Node>();
                node->view = network;
                // Takes the network's peer list as it stands, so the new network's children need
                // no separate announcement.
                node->peers = network->peers;
                added.push_back(std::move(node));
            }
            m_nodes.insert(m_nodes.begin() + first, std::make_move_iterator(added.begin()),
                           std::make_move_iterator(added.end()));
            renumber(first);
            endInsertRows();
            break;
        }
        case NetworkStep::Kind::Update:
            applyUpdate(step);
            break;
        }
    }
    // Read before the snapshot is replaced so setOverflow can tell whether the count changed while
    // the row stays.
    const qsizetype hiddenBefore = m_snapshot->hiddenPeers;
    // The overflow row follows the last network, so it is adjusted only after all steps have set
    // the final number of networks.
    m_snapshot = change.snapshot;
    setOverflow(hiddenBefore, m_snapshot->hiddenPeers);
}

// The hunks describe stretches of peers: oldStart and oldCount refer to the list shown now, and
// newStart and newCount to network->peers. at() rejects a row outside m_nodes.
void COnlineUsersModel::applyUpdate(const NetworkStep& step)
{
    Node& node = *m_nodes.at(std::size_t(step.row));
    const NetworkViewPtr& network = step.networks.first();
    // When every hunk keeps its length, no peer row moves, and only the texts need announcing.
    const bool sameSize = std::all_of(step.hunks.cbegin(), step.hunks.cend(),
                                      [](const PeerHunk& h) { return h.oldCount == h.newCount; });
    // Set before any signal, so data() already answers kNetworkNameRole and the display text from
    // the new view.
    node.view = network;
    if (sameSize) {
        // Renames only: the new list can be taken as it is, and each
        // stretch announced afterwards.
        node.peers = network->peers;
        for (const PeerHunk& hunk : step.hunks)
            emit dataChanged(createIndex(int(hunk.oldStart), 0, &node),
                             createIndex(int(hunk.oldStart + hunk.oldCount - 1), 0, &node),
                             {Qt::DisplayRole});
    } else {
        // From the last stretch back: rows before a stretch keep their numbers.
        for (auto it = step.hunks.crbegin(); it != step.hunks.crend(); ++it) {
            const PeerHunk& hunk = *it;
            // For example, oldStart 3, oldCount 4, newCount 1 gives a common part of 1: peer 3 is
            // overwritten and rows 4 to 6 are removed. The reverse, oldCount 1 and newCount 3,
            // overwrites peer 3 and inserts rows 4 and 5.
            const qsizetype common = qMin(hunk.oldCount, hunk.newCount);
            for (qsizetype k = 0; k < common; ++k)
                node.peers[hunk.oldStart + k] = network->peers.at(hunk.newStart + k);
            if (common > 0)
                emit dataChanged(createIndex(int(hunk.oldStart), 0, &node),
                                 createIndex(int(hunk.oldStart + common - 1), 0, &node),
                                 {Qt::DisplayRole});
            // Built exactly as index() builds top-level rows, with a null pointer, so views
            // recognise it as the network's row.
            const QModelIndex parent = createIndex(node.row, 0, nullptr);
            if (hunk.oldCount > common) {
                beginRemoveRows(parent, int(hunk.oldStart + common),
                                int(hunk.oldStart + hunk.oldCount - 1));
                node.peers.remove(hunk.oldStart + common, hunk.oldCount - common);
                endRemoveRows();
            } else if (hunk.newCount > common) {
                beginInsertRows(parent, int(hunk.oldStart + common),
                                int(hunk.oldStart + hunk.newCount - 1));
                // Blank strings are inserted first so the positions exist, then std::copy fills
                // them from the matching stretch of the new list, all before endInsertRows.
                node.peers.insert(hunk.oldStart + common, hunk.newCount - common, QString());
                std::copy(network->peers.cbegin() + hunk.newStart + common,
                          network->peers.cbegin() + hunk.newStart + hunk.newCount,
                          node.peers.begin() + hunk.oldStart + common);
                endInsertRows();
            }
        }
        // Equal now; share the new list again instead of keeping a copy.
        node.peers = network->peers;
    }
    // The network's own line changes only when the step says so; this is independent of any peer
    // edits.
    if (step.displayChanged) {
        const QModelIndex row = createIndex(node.row, 0, nullptr);
        emit dataChanged(row, row, {Qt::DisplayRole});
    }
}

// Each node keeps its row number so parent() can answer from the node without searching m_nodes.
void COnlineUsersModel::renumber(qsizetype from)
{
    for (std::size_t i = std::size_t(from); i < m_nodes.size(); ++i)
        m_nodes[i]->row = int(i);
}

// The overflow row's position is the number of networks. For example, a hidden count going from 0
// to 5 inserts it, from 5 to 0 removes it, and from 5 to 7 refreshes its text, while 5 to 5 does
// nothing. The flag flips between begin and end, so rowCount already matches when the end call
// fires.
void COnlineUsersModel::setOverflow(qsizetype hiddenBefore, qsizetype hiddenPeers)
{
    const int row = int(m_nodes.size());
    if (hiddenPeers > 0 && !m_overflowShown) {
        beginInsertRows({}, row, row);
        m_overflowShown = true;
        endInsertRows();
    } else if (hiddenPeers == 0 && m_overflowShown) {
        beginRemoveRows({}, row, row);
        m_overflowShown = false;
        endRemoveRows();
    } else if (m_overflowShown && hiddenPeers != hiddenBefore) {
        const QModelIndex overflow = createIndex(row, 0, nullptr);
        emit dataChanged(overflow, overflow, {Qt::DisplayRole});
    }
}

// The model check rejects indexes from other models. The row test matches only the top-level
// position just after the last network, and only while that row is shown.
bool COnlineUsersModel::IsOverflowRow(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && !index.internalPointer() &&
           index.row() == int(m_nodes.size()) && m_overflowShown;
}

// With 12 hidden peers, the English text reads "12 more peers not shown".
QString COnlineUsersModel::OverflowText(qsizetype hiddenPeers)
{
    return LoadString(kOverflowTextId).arg(hiddenPeers);
}

QString COnlineUsersModel::OverflowTip()
{
    return LoadString(kOverflowTipId).arg(CSessionSnapshot::kMaxPeers);
}

QString COnlineUsersModel::DumpText() const
{
    QString text;
    for (const auto& node : m_nodes) {
        text += node->view->displayText + QLatin1Char('\n');
        for (const QString& peer : node->peers)
            text += QLatin1Char('\t') + peer + QLatin1Char('\n');
    }
    if (m_overflowShown)
        text += OverflowText(HiddenPeers()) + QLatin1Char('\n');
    return text;
}

// Only column 0 exists. At the top level the overflow row counts as a valid row. A child index
// requires a network row as its parent, so peers and the overflow row never have children.
QModelIndex COnlineUsersModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid()) {
        const int rows = int(m_nodes.size()) + (m_overflowShown ? 1 : 0);
        return row < rows ? createIndex(row, 0, nullptr) : QModelIndex();
    }
    if (parent.internalPointer() || parent.row() >= int(m_nodes.size()))
        return {};
    Node* node = m_nodes[std::size_t(parent.row())].get();
    return row < node->peers.size() ? createIndex(row, 0, node) : QModelIndex();
}

// Top-level rows have no parent. A peer's parent row comes from its node, which renumber keeps
// current.
QModelIndex COnlineUsersModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || !child.internalPointer())
        return {};
    const auto* node = static_cast<const Node*>(child.internalPointer());
    return createIndex(node->row, 0, nullptr);
}

// Peers, the overflow row and any column other than 0 report no children.
int COnlineUsersModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_nodes.size()) + (m_overflowShown ? 1 : 0);
    if (parent.column() != 0 || parent.internalPointer() || parent.row() >= int(m_nodes.size()))
        return 0;
    return int(m_nodes[std::size_t(parent.row())]->peers.size());
}

int COnlineUsersModel::columnCount(const QModelIndex& /*parent*/) const
{
    return 1;
}

// Goes through rowCount so that expansion arrows always agree with the actual rows.
bool COnlineUsersModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

// A non-null internal pointer means a peer row, whose display text and tooltip are both the peer's
// text. Network rows show their display text and add the name in parentheses to the tooltip. Both
// levels answer kNetworkNameRole.
QVariant COnlineUsersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    if (const auto* node = static_cast<const Node*>(index.internalPointer())) {
        if (index.row() >= node->peers.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return node->peers.at(index.row());
        case Qt::DecorationRole:
            return m_peerDecoration;
        case kNetworkNameRole:
            return node->view->name;
        default:
            return {};
        }
    }
    if (index.row() < int(m_nodes.size())) {
        const Node& node = *m_nodes[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return node.view->displayText;
        case Qt::ToolTipRole:
            return node.view->displayText + QStringLiteral(" (") + node.view->name +
                   QLatin1Char(')');
        case Qt::DecorationRole:
            return m_networkDecoration;
        case kNetworkNameRole:
            return node.view->name;
        default:
            return {};
        }
    }
    // The overflow row answers only the display and tooltip roles. Its text is rebuilt from the
    // current snapshot on each call.
    if (IsOverflowRow(index) && role == Qt::DisplayRole)
        return OverflowText(HiddenPeers());
    if (IsOverflowRow(index) && role == Qt::ToolTipRole)
        return OverflowTip();
    return {};
}

// The overflow row is enabled but not selectable, so selections only ever hold networks or peers.
// Peer rows also declare that they never have children.
Qt::ItemFlags COnlineUsersModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (IsOverflowRow(index))
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.internalPointer())
        result |= Qt::ItemNeverHasChildren;
    return result;
}
