/*
 * CTrayNotifyIcon owns a tray icon and a two-entry menu, both built on the first Create, which
 * must run before the setters: SetTooltipText, ShowBalloon and SetIcon do nothing while the icon
 * is not shown. The service-state calls set string-table tooltips and switch between the icon
 * given to Create and a grey copy of it. m_serviceDown records that the down state was shown last,
 * so ShowServiceReachable acts only after ShowServiceDown. Menu entries and a tray double-click
 * both end in the command signal. Grey copies come from GrayIconEngine, which greys each requested
 * size once and caches the result.
 */
#include "app/TrayNotifyIcon.h"

#include "foundation/DebugDump.h"
#include "resources/StringTable.h"
#include "skin/IconFileEngine.h"

#include <QAction>
#include <QHash>
#include <QIconEngine>
#include <QMenu>

namespace {
constexpr quint32 IDS_TRAY_TITLE = 124;
constexpr quint32 IDS_TRAY_ACTIVE = 126;
constexpr quint32 IDS_TRAY_FAILED = 127;
constexpr quint32 IDS_TRAY_INACTIVE = 128;
constexpr quint32 IDS_SERVICE_NOT_RUNNING = 10201;
constexpr quint32 IDS_SERVICE_LOST = 10202;
constexpr int kBalloonMs = 2000;

// The grey look of an icon, made for a size when that size is first shown:
// greying every size of the icon up front decodes and converts pictures
// (256 pixels the largest) of which a tray shows one.
class GrayIconEngine final : public QIconEngine
{
public:
    explicit GrayIconEngine(const QIcon& source) : m_source(source) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The key is "WxH/mode/state", so each combination of size, mode and state is greyed once
        // and later served from m_made.
        const QString key = QStringLiteral("%1x%2/%3/%4")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(mode))
                                .arg(int(state));
        const auto cached = m_made.constFind(key);
        if (cached != m_made.constEnd())
            return *cached;
        const QPixmap made = QPixmap::fromImage(
            CTrayNotifyIcon::CreateGrayImage(m_source.pixmap(size, mode, state).toImage()));
        // The cache only grows, one entry per distinct request, and lives as long as this engine.
        m_made.insert(key, made);
        return made;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        CIconFileEngine::PaintPixmap(*this, painter, rect, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_source.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_source.availableSizes(mode, state);
    }
    bool isNull() override { return m_source.isNull(); }
    // Only the source is passed on, so a clone starts with an empty cache.
    QIconEngine* clone() const override { return new GrayIconEngine(m_source); }
    QString key() const override { return QStringLiteral("GrayIconEngine"); }

private:
    QIcon m_source;
    QHash<QString, QPixmap> m_made;
};
} // namespace

CTrayNotifyIcon::CTrayNotifyIcon(QObject* parent) : QObject(parent) {}

// Tray and menu are created without a parent, so they are deleted here. The tray goes first
// because it holds the menu as its context menu.
CTrayNotifyIcon::~CTrayNotifyIcon()
{
    if (m_tray)
        m_tray->hide();
    delete m_tray;
    delete m_menu;
}

// Repeated calls build the menu and tray only once; later calls just replace the icon, the tooltip
// and the remembered normal icon. The result is the tray's visibility right after show().
bool CTrayNotifyIcon::Create(QWidget* notificationWindow, const QString& tooltip, const QIcon& icon)
{
    m_window = notificationWindow;
    m_normalIcon = icon;
    if (!m_menu) {
        m_menu = new QMenu();
        m_menu->setObjectName(QStringLiteral("trayMenu"));
        m_menu->setTitle(QStringLiteral("Popup"));
        QAction* show = m_menu->addAction(LoadString(kCmdShow));
        QAction* exit = m_menu->addAction(LoadString(kCmdExit));
        show->setObjectName(QStringLiteral("trayShow"));
        exit->setObjectName(QStringLiteral("trayExit"));
        // The default entry is drawn bold, as a tray menu's default should be.
        m_menu->setDefaultAction(show);
        // The lambdas capture this, and the connection context is this, so they are disconnected
        // when the object dies.
        connect(show, &QAction::triggered, this, [this] { emit command(kCmdShow); });
        connect(exit, &QAction::triggered, this, [this] { emit command(kCmdExit); });
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon();
        m_tray->setContextMenu(m_menu);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    OnTrayNotification(kIconId, reason);
                });
    }
    m_tray->setIcon(icon);
    m_tray->setToolTip(tooltip);
    m_tray->show();
    DebugDump::Write(QStringLiteral("tray.txt"), tooltip);
    return m_tray->isVisible();
}

// Returns 0 for any id but kIconId and 1 otherwise. A double-click triggers the default action,
// Show, whose connection emits command(kCmdShow).
int CTrayNotifyIcon::OnTrayNotification(int iconId, QSystemTrayIcon::ActivationReason reason)
{
    if (iconId != kIconId)
        return 0;
    if (reason == QSystemTrayIcon::DoubleClick) {
        if (QAction* action = DefaultAction())
            action->trigger();
    }
    // Context: Qt pops the menu up at the cursor; other clicks do nothing.
    return 1;
}

QAction* CTrayNotifyIcon::DefaultAction() const
{
    return m_menu ? m_menu->defaultAction() : nullptr;
}

bool CTrayNotifyIcon::IsShown() const
{
    return m_tray && m_tray->isVisible();
}

// Like ShowBalloon and SetIcon, this is ignored until Create has shown the tray.
void CTrayNotifyIcon::SetTooltipText(const QString& text)
{
    if (!IsShown())
        return;
    m_tray->setToolTip(text);
    DebugDump::Write(QStringLiteral("tray.txt"), text);
}

bool CTrayNotifyIcon::ShowBalloon(const QString& text, const QString& title,
                                  QSystemTrayIcon::MessageIcon icon)
{
    if (!IsShown())
        return false;
    m_lastBalloonText = text;
    m_lastBalloonTitle = title;
    // Counts only balloons that were actually passed to the tray, never calls refused because the
    // tray was hidden.
    ++m_balloonCount;
    m_tray->showMessage(title, text, icon, kBalloonMs);
    return true;
}

bool CTrayNotifyIcon::SetIcon(const QIcon& icon)
{
    if (!IsShown())
        return false;
    m_tray->setIcon(icon);
    return true;
}

QString CTrayNotifyIcon::Tooltip() const
{
    return m_tray ? m_tray->toolTip() : QString();
}

QIcon CTrayNotifyIcon::CurrentIcon() const
{
    return m_tray ? m_tray->icon() : QIcon();
}

void CTrayNotifyIcon::ShowServiceStatus(bool active)
{
    // Both branches end the down state, so a later ShowServiceReachable does nothing.
    m_serviceDown = false;
    if (active) {
        // Coming back needs no balloon: the icon's colour and tooltip say it.
        SetTooltipText(LoadString(IDS_TRAY_ACTIVE));
        SetIcon(m_normalIcon);
        return;
    }
    ShowBalloon(LoadString(IDS_TRAY_FAILED), LoadString(IDS_TRAY_TITLE));
    SetTooltipText(LoadString(IDS_TRAY_INACTIVE));
    SetIcon(CreateGrayIcon(m_normalIcon));
}

void CTrayNotifyIcon::ShowServiceDown(bool balloon)
{
    m_serviceDown = true;
    if (balloon)
        ShowBalloon(LoadString(IDS_SERVICE_LOST), LoadString(IDS_TRAY_TITLE));
    SetTooltipText(LoadString(IDS_SERVICE_NOT_RUNNING));
    SetIcon(CreateGrayIcon(m_normalIcon));
}

// Only the tooltip is restored. The grey icon stays until ShowServiceStatus(true) puts the normal
// icon back.
void CTrayNotifyIcon::ShowServiceReachable()
{
    if (!m_serviceDown)
        return;
    m_serviceDown = false;
    SetTooltipText(LoadString(IDS_TRAY_TITLE));
}

QImage CTrayNotifyIcon::CreateGrayImage(const QImage& image)
{
    if (image.isNull())
        return {};
    // Converting to ARGB32 lets each scanline be treated as an array of QRgb. Transparent black
    // pixels are skipped and stay as they are.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            // Integer mean of the three channels: for example (30 + 100 + 200) / 3 = 110, written
            // as 110,110,110 with the alpha kept.
            int average = (qBlue(pixel) + qGreen(pixel) + qRed(pixel)) / 3;
            // Fully transparent black is the icon's empty background: keep it.
            if (alpha == 0 && average == 0)
                continue;
            // A pure white pixel averages 255 and is written as 254.
            if (average == 255)
                average = 254;
            line[x] = qRgba(average, average, average, alpha);
        }
    }
    return out;
}

QIcon CTrayNotifyIcon::CreateGrayIcon(const QIcon& icon)
{
    // A null icon gives a null icon, and no engine is made for it.
    if (icon.isNull())
        return {};
    return QIcon(new GrayIconEngine(icon));
}
