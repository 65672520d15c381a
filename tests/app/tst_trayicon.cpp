/*
 * Tests CTrayNotifyIcon: how it greys images and icons, the popup menu it builds, how it turns
 * tray activations into command signals, and how it shows the service status. Greying is checked
 * on one-pixel images first, then on whole icons. There the grey icon must match the greyed pixmap
 * of the colour icon at each size, and the colour file is decoded only when a size is drawn. The
 * other tests make a shown icon with Create and watch the command signal through a QSignalSpy;
 * changes made before Create are expected to be refused.
 */
#include "app/TrayNotifyIcon.h"
#include "resources/StringTable.h"
#include "skin/IconFileEngine.h"
#include "tests/support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

// Registers the activation reason with the meta-type system so it can be a QTest data column and
// be read back with QFETCH.
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TestTrayIcon : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void grayPixel_data();
    void grayPixel();
    void grayKeepsSizeAndFormat();
    void grayIconOfNothingIsNothing();
    void grayIconMadeWhenShown();
    void menuAndDefault();
    void notifications_data();
    void notifications();
    void changesNeedAShownIcon();
    void statusPresentation();

private:
    static QIcon solidIcon(QRgb colour);
    std::unique_ptr<TestEnvironment> m_env;
};

void TestTrayIcon::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
}

QIcon TestTrayIcon::solidIcon(QRgb colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return QIcon(QPixmap::fromImage(image));
}

// Each row gives an input pixel and the grey one expected: every colour channel becomes the
// truncated mean of the three, alpha is kept, and a mean of 255 comes out as 254. For example (30,
// 60, 90) gives 180 / 3 = 60, and (10, 10, 11) gives 31 / 3 = 10.
void TestTrayIcon::grayPixel_data()
{
    QTest::addColumn<QRgb>("in");
    QTest::addColumn<QRgb>("out");

    QTest::addRow("transparent black kept") << qRgba(0, 0, 0, 0) << qRgba(0, 0, 0, 0);
    QTest::addRow("opaque black stays black") << qRgba(0, 0, 0, 255) << qRgba(0, 0, 0, 255);
    QTest::addRow("transparent colour is greyed") << qRgba(30, 60, 90, 0) << qRgba(60, 60, 60, 0);
    QTest::addRow("white never stays white")
        << qRgba(255, 255, 255, 255) << qRgba(254, 254, 254, 255);
    QTest::addRow("average truncates") << qRgba(10, 10, 11, 255) << qRgba(10, 10, 10, 255);
    QTest::addRow("alpha kept") << qRgba(200, 100, 0, 77) << qRgba(100, 100, 100, 77);
    QTest::addRow("near white is only rounded down")
        << qRgba(255, 255, 254, 128) << qRgba(254, 254, 254, 128);
}

void TestTrayIcon::grayPixel()
{
    QFETCH(QRgb, in);
    QFETCH(QRgb, out);
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, in);
    const QImage gray = CTrayNotifyIcon::CreateGrayImage(image);
    // Comparing hex text makes a mismatch print both ARGB values readably.
    QCOMPARE(QString::number(gray.pixel(0, 0), 16), QString::number(out, 16));
}

void TestTrayIcon::grayKeepsSizeAndFormat()
{
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 0));
    const QImage gray = CTrayNotifyIcon::CreateGrayImage(image);
    QCOMPARE(gray.size(), image.size());
    // Red (255, 0, 0) averages to 85, and an RGB32 source reads back with full alpha.
    QCOMPARE(gray.pixel(4, 2), qRgba(85, 85, 85, 255));
}

void TestTrayIcon::grayIconOfNothingIsNothing()
{
    QVERIFY(CTrayNotifyIcon::CreateGrayIcon(QIcon()).isNull());
    QVERIFY(CTrayNotifyIcon::CreateGrayImage(QImage()).isNull());
}

// The program's own icon greyed: each size looks as the greyed picture of
// that size, and nothing is decoded or greyed until a size is shown.
void TestTrayIcon::grayIconMadeWhenShown()
{
    const QString file = QDir(qEnvironmentVariable("TERVALA_SOURCE_DIR"))
                             .filePath(QStringLiteral("icons/trayicon.ico"));
    auto* engine = new CIconFileEngine(file);
    const QIcon colour(engine);
    const QIcon gray = CTrayNotifyIcon::CreateGrayIcon(colour);
    // Building the grey icon must not decode the file; only drawing a size does.
    QCOMPARE(engine->DecodedCount(), 0);
    QCOMPARE(gray.availableSizes(), colour.availableSizes());
    for (const int side : {22, 30, 64, 256}) {
        // Both through a pixmap, which keeps its pixels premultiplied.
        const QImage expected = QPixmap::fromImage(CTrayNotifyIcon::CreateGrayImage(
                                                       colour.pixmap(side, side).toImage()))
                                    .toImage();
        QCOMPARE(gray.pixmap(side, side).toImage(), expected);
    }
    // Four sides were drawn from both icons, yet only four decodes are expected: one per size,
    // shared by the colour and grey pixmaps.
    QCOMPARE(engine->DecodedCount(), 4);
}

void TestTrayIcon::menuAndDefault()
{
    CTrayNotifyIcon icon;
    // Every later check depends on this Create succeeding with a solid blue picture.
    QVERIFY(icon.Create(nullptr, LoadString(124), solidIcon(qRgb(0, 0, 255))));
    QMenu* menu = icon.PopupMenu();
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Show Tervala Pro"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Exit"));
    // The default entry is the first, which Qt draws in bold.
    QCOMPARE(menu->defaultAction(), actions.at(0));
    // The same menu is attached to the underlying QSystemTrayIcon, so a context click opens it
    // through Qt.
    QCOMPARE(icon.TrayIcon()->contextMenu(), menu);
    QCOMPARE(icon.Tooltip(), QStringLiteral("Tervala Pro"));

    QSignalSpy commands(&icon, &CTrayNotifyIcon::command);
    // Triggering the exit entry must emit command once, carrying kCmdExit as its only argument.
    actions.at(1)->trigger();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().first().toInt(), int(CTrayNotifyIcon::kCmdExit));
}

// Rows pair an icon id and an activation reason with the handler's return value and the number of
// show commands expected. Only a double click on kIconId shows, any reason on kIconId counts as
// handled (1), and a foreign id such as 7 is not handled (0).
void TestTrayIcon::notifications_data()
{
    QTest::addColumn<int>("iconId");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("shows");

    QTest::addRow("double click shows once")
        << int(CTrayNotifyIcon::kIconId) << QSystemTrayIcon::DoubleClick << 1 << 1;
    QTest::addRow("single click does nothing")
        << int(CTrayNotifyIcon::kIconId) << QSystemTrayIcon::Trigger << 1 << 0;
    QTest::addRow("context click leaves the menu to Qt")
        << int(CTrayNotifyIcon::kIconId) << QSystemTrayIcon::Context << 1 << 0;
    QTest::addRow("middle click does nothing")
        << int(CTrayNotifyIcon::kIconId) << QSystemTrayIcon::MiddleClick << 1 << 0;
    QTest::addRow("another icon is not handled") << 7 << QSystemTrayIcon::DoubleClick << 0 << 0;
}

void TestTrayIcon::notifications()
{
    QFETCH(int, iconId);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    CTrayNotifyIcon icon;
    QVERIFY(icon.Create(nullptr, LoadString(124), solidIcon(qRgb(0, 0, 255))));
    QSignalSpy commands(&icon, &CTrayNotifyIcon::command);
    QTEST(icon.OnTrayNotification(iconId, reason), "result");
    QTEST(int(commands.size()), "shows");
    for (const QList<QVariant>& args : std::as_const(commands))
        QCOMPARE(args.first().toInt(), int(CTrayNotifyIcon::kCmdShow));
}

// Without Create nothing is shown, so each change is refused and leaves no tooltip and no balloon
// behind.
void TestTrayIcon::changesNeedAShownIcon()
{
    CTrayNotifyIcon icon;
    QVERIFY(!icon.IsShown());
    QVERIFY(!icon.SetIcon(solidIcon(qRgb(1, 2, 3))));
    QVERIFY(!icon.ShowBalloon(QStringLiteral("t"), QStringLiteral("x")));
    icon.SetTooltipText(QStringLiteral("ignored"));
    QCOMPARE(icon.Tooltip(), QString());
    QCOMPARE(icon.BalloonCount(), 0);
}

// Going inactive greys the icon, changes the tooltip and raises one balloon; going active restores
// the colour picture and the tooltip without a second balloon.
void TestTrayIcon::statusPresentation()
{
    CTrayNotifyIcon icon;
    const QIcon normal = solidIcon(qRgb(0, 0, 255));
    QVERIFY(icon.Create(nullptr, LoadString(124), normal));

    icon.ShowServiceStatus(false);
    QCOMPARE(icon.Tooltip(), QStringLiteral("Tervala Pro inactive"));
    QCOMPARE(icon.BalloonCount(), 1);
    QCOMPARE(icon.LastBalloonText(),
             QStringLiteral(
                 "Tervala Pro Peer-To-Peer infrastructure failed to start or stopped working"));
    QCOMPARE(icon.LastBalloonTitle(), QStringLiteral("Tervala Pro"));
    // The blue (0, 0, 255) centre pixel greys to 255 / 3 = 85 in every channel.
    QCOMPARE(icon.CurrentIcon().pixmap(16, 16).toImage().pixel(8, 8), qRgba(85, 85, 85, 255));

    icon.ShowServiceStatus(true);
    QCOMPARE(icon.Tooltip(), QStringLiteral("Tervala Pro active"));
    QCOMPARE(icon.BalloonCount(), 1); // coming back is silent
    QCOMPARE(icon.CurrentIcon().pixmap(16, 16).toImage().pixel(8, 8), qRgba(0, 0, 255, 255));
}

// QTEST_MAIN creates a QApplication, which the QMenu and the tray icon need.
QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
