#pragma once

#include "app/OnlineUsersFeed.h"
#include "sessions/SessionContainer.h"

#include <QIcon>
#include <QList>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QTreeView>

class IRPCExecute;
class QAction;
class QMenu;

// The running networks and their peers, two levels deep, over a background
// picture that stays put while the items scroll. Follows the shared session
// list (read on start, on every peer-change signal, on Refresh and on a
// status change) change by change: rows come, go and are renamed, and the
// user's expansion, selection and scroll position stay. A right click (or
// the context-menu key) offers "Close Server".
// The list comes from a feed: its own, or one its owner already runs (the
// main window follows the service before it builds the tree).
class COnlineUsersTree : public QTreeView
{
    Q_OBJECT
public:
    static constexpr int kCmdCloseServer = 32789;
    // Each row carries its network's name under this role.
    static constexpr int kNetworkNameRole = COnlineUsersModel::kNetworkNameRole;

    // feed: a feed owned and started by someone else, or null for one of
    // the tree's own, started by Init.
    explicit COnlineUsersTree(QWidget* parent = nullptr, COnlineUsersFeed* feed = nullptr);
    ~COnlineUsersTree() override;

    // Once, from the main window's initialisation: pictures, the peer-change
    // watch (of an own feed) and the first read. serviceProxy receives
    // "Close Server".
    void Init(const QFont& font, IRPCExecute* serviceProxy);
    // Asks for the shared state to be read again; the tree follows when the
    // new list is in (the feed's changed()).
    void RefreshTree();
    // Stops the feed's peer-change watch (the window is going away).
    void StopNotifier();

    // "Close Server" for the item last hit by a context-menu request.
    void CloseServer();
    QModelIndex LastHitItem() const { return m_lastHit; }
    QString LastHitNetwork() const { return m_lastHitNetwork; }
    QMenu* PopupMenu() const { return m_popup; }

    void SetBackground(const QPixmap& picture);
    bool HasBackground() const { return !m_background.isNull(); }
    QIcon NodeIcon(int index) const { return m_nodeIcons.value(index); }
    int RefreshCount() const { return m_refreshCount; }
    COnlineUsersFeed* Feed() const { return m_feed; }

    COnlineUsersModel* Model() const { return m_feed->Model(); }
    // The row of a network (by its name) or of one of its peers; invalid
    // when not shown.
    QModelIndex NetworkIndex(const QString& networkName) const;

    // Text form of the tree ("network\n\tpeer\n..."), with each item's
    // screen rectangle when withGeometry is set; used by the debug dump that
    // end-to-end tests read.
    QString Dump(bool withGeometry = false) const;

signals:
    void refreshed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void loadBackground();
    void loadNodePictures();
    void openContextMenu(const QModelIndex& index, const QPoint& globalPos);
    void expandNewNetworks(const QModelIndex& parent, int first, int last);
    void takeChange();
    void writeDebugDump() const;

    QList<QIcon> m_nodeIcons;
    COnlineUsersFeed* m_feed = nullptr;
    bool m_ownsFeed = false;
    QPixmap m_background;
    IRPCExecute* m_proxy = nullptr;
    QPersistentModelIndex m_lastHit;
    // Kept as text: a change while the menu is open may remove the row, and
    // the user's choice must still reach the service.
    QString m_lastHitNetwork;
    QMenu* m_popup = nullptr;
    QAction* m_closeServer = nullptr;
    int m_refreshCount = 0;
};
