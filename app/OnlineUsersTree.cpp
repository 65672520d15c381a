#include "app/OnlineUsersTree.h"

#include "foundation/DebugDump.h"
#include "resources/StringTable.h"
#include "servicelink/RPCExecute.h"
#include "skin/Pictures.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

namespace {
constexpr int kNodePictureWidth = 18;
const QRgb kNodeMaskColour = qRgb(252, 254, 252);
} // namespace

COnlineUsersTree::COnlineUsersTree(QWidget* parent, COnlineUsersFeed* feed)
    : QTreeView(parent), m_feed(feed), m_ownsFeed(!feed)
{
    if (m_ownsFeed)
        m_feed = new COnlineUsersFeed(this);
    setModel(m_feed->Model());
    connect(m_feed->Model(), &QAbstractItemModel::rowsInserted, this,
            &COnlineUsersTree::expandNewNetworks);
    connect(m_feed, &COnlineUsersFeed::changed, this, &COnlineUsersTree::takeChange);

    setObjectName(QStringLiteral("onlineUsersTree"));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The column's width follows the texts, but measuring a thousand rows
    // (Qt's default) on every change would cost more than the change: the
    // rows around the view are enough, measured again as it scrolls.
    header()->setResizeContentsPrecision(64);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, header(),
            [header = header()] { header->resizeSections(QHeaderView::ResizeToContents); });
    header()->setStretchLastSection(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAccessibleName(tr("Networks and peers"));
    setAccessibleDescription(
        tr("Running networks with their connected peers. Open the context menu "
           "on a network or peer to close the network."));

    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("treePopup"));
    m_popup->setTitle(QStringLiteral("Popup"));
    m_closeServer = m_popup->addAction(LoadString(kCmdCloseServer));
    m_closeServer->setObjectName(QStringLiteral("closeServer"));
    connect(m_closeServer, &QAction::triggered, this, &COnlineUsersTree::CloseServer);
}

COnlineUsersTree::~COnlineUsersTree()
{
    // No change may reach a half-destroyed tree.
    disconnect(m_feed, nullptr, this, nullptr);
    disconnect(m_feed->Model(), nullptr, this, nullptr);
    if (m_ownsFeed)
        m_feed->Stop();
}

void COnlineUsersTree::Init(const QFont& font, IRPCExecute* serviceProxy)
{
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::black);
    setPalette(palette);
    loadBackground();
    loadNodePictures();

    if (m_ownsFeed)
        m_feed->Start();
    // What the feed already knows is shown at once; the fresh read follows.
    expandNewNetworks({}, 0, m_feed->Model()->NetworkCount() - 1);
    takeChange();
    RefreshTree();
    m_proxy = serviceProxy;
}

void COnlineUsersTree::StopNotifier()
{
    m_feed->Stop();
}

void COnlineUsersTree::RefreshTree()
{
    // The feed's announcement, once the read is in, rebuilds the tree.
    m_feed->Refresh();
}

void COnlineUsersTree::expandNewNetworks(const QModelIndex& parent, int first, int last)
{
    // Every network is shown open when it appears; later the user decides.
    if (parent.isValid())
        return;
    const COnlineUsersModel* model = m_feed->Model();
    for (int row = first; row <= last && row < model->NetworkCount(); ++row)
        setExpanded(model->index(row, 0), true);
}

void COnlineUsersTree::takeChange()
{
    ++m_refreshCount;
    writeDebugDump();
    emit refreshed();
}

QModelIndex COnlineUsersTree::NetworkIndex(const QString& networkName) const
{
    const COnlineUsersModel* model = m_feed->Model();
    for (int row = 0; row < model->NetworkCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(kNetworkNameRole).toString() == networkName)
            return index;
    }
    return {};
}

void COnlineUsersTree::CloseServer()
{
    if (m_lastHitNetwork.isEmpty() || !m_proxy)
        return;
    m_proxy->CloseServerSession(m_lastHitNetwork);
}

void COnlineUsersTree::contextMenuEvent(QContextMenuEvent* event)
{
    QModelIndex index;
    QPoint globalPos = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu belongs to the current item; the mouse
        // may be anywhere (or nowhere near the tree).
        index = currentIndex();
        if (index.isValid()) {
            const QRect rect = visualRect(index);
            globalPos = viewport()->mapToGlobal(rect.bottomLeft() + QPoint(rect.height(), 0));
        } else {
            globalPos = QCursor::pos();
            index = indexAt(viewport()->mapFromGlobal(globalPos));
        }
    } else {
        index = indexAt(viewport()->mapFromGlobal(globalPos));
    }
    event->accept();
    // The overflow line belongs to no network.
    if (index.isValid() && !index.data(kNetworkNameRole).toString().isEmpty())
        openContextMenu(index, globalPos);
}

void COnlineUsersTree::openContextMenu(const QModelIndex& index, const QPoint& globalPos)
{
    m_lastHit = index;
    m_lastHitNetwork = index.data(kNetworkNameRole).toString();
    m_popup->popup(globalPos);
}

void COnlineUsersTree::SetBackground(const QPixmap& picture)
{
    m_background = picture;
    // Items are drawn straight onto the picture: the tree's own white must not
    // cover it.
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base,
                     m_background.isNull() ? QColor(Qt::white) : QColor(Qt::transparent));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(m_background.isNull());
    viewport()->update();
}

void COnlineUsersTree::loadBackground()
{
    QPixmap picture;
    if (!picture.load(Pictures::Path(QStringLiteral("images/Tree_bg.bmp"))))
        picture = QPixmap();
    SetBackground(picture);
}

void COnlineUsersTree::loadNodePictures()
{
    m_nodeIcons.clear();
    QImage strip(Pictures::Path(QStringLiteral("images/tree_down_arrow.bmp")));
    if (strip.isNull())
        return; // nodes without pictures
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            if ((line[x] & 0x00ffffff) == (kNodeMaskColour & 0x00ffffff))
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    for (int x = 0; x + kNodePictureWidth <= strip.width(); x += kNodePictureWidth)
        m_nodeIcons.append(
            QIcon(QPixmap::fromImage(strip.copy(x, 0, kNodePictureWidth, strip.height()))));
    setIconSize(QSize(kNodePictureWidth, strip.height()));
    m_feed->Model()->SetDecorations(QVariant::fromValue(m_nodeIcons.value(0)),
                                    QVariant::fromValue(m_nodeIcons.value(1)));
}

void COnlineUsersTree::paintEvent(QPaintEvent* event)
{
    if (!m_background.isNull()) {
        // Stretched over the visible area, not the contents: it stays fixed
        // while the items move.
        QPainter painter(viewport());
        painter.drawPixmap(viewport()->rect(), m_background);
    }
    QTreeView::paintEvent(event);
}

void COnlineUsersTree::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // A scroll that moved pixels would drag the fixed picture along: draw the
    // whole area again. (Qt already avoids blitting a see-through viewport;
    // this keeps the rule independent of that.)
    if (!m_background.isNull())
        viewport()->update();
}

QString COnlineUsersTree::Dump(bool withGeometry) const
{
    if (!withGeometry)
        return m_feed->DumpText();
    const QAbstractItemModel* model = m_feed->Model();
    QString text;
    auto line = [&](const QModelIndex& index, int depth) {
        text += QString(depth, QLatin1Char('\t')) + index.data().toString();
        const QRect rect = visualRect(index);
        const QPoint centre = viewport()->mapToGlobal(rect.center());
        text += QStringLiteral("\t@%1,%2\n").arg(centre.x()).arg(centre.y());
    };
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex network = model->index(i, 0);
        line(network, 0);
        for (int j = 0; j < model->rowCount(network); ++j)
            line(model->index(j, 0, network), 1);
    }
    return text;
}

void COnlineUsersTree::writeDebugDump() const
{
    if (DebugDump::Enabled())
        DebugDump::Write(QStringLiteral("tree.txt"), Dump(isVisible()));
}
