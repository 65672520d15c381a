/*
 * Checks that a QIcon backed by CIconFileEngine matches a plain QIcon built from the same .ico
 * files: same available sizes, same actual sizes and the same pixels, across many sizes and modes.
 * It also counts decodes, so that only the sizes actually requested are decoded, and copies of the
 * icon share them. Broken or missing files must never crash the engine and must yield only
 * pictures no larger than asked for.
 */
#include "skin/IconFileEngine.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// The program's icons read one size at a time look exactly as the same files
// read into a plain QIcon, and only what is shown is decoded.
class TestIconFile : public QObject
{
    Q_OBJECT
private slots:
    void sameAsQIcon_data();
    void sameAsQIcon();
    void decodesOnlyWhatIsShown();
    void unreadableFiles_data();
    void unreadableFiles();

private:
    static QString path(const QString& relative)
    {
        // Files are found under the source tree named by TERVALA_SOURCE_DIR.
        return QDir(qEnvironmentVariable("TERVALA_SOURCE_DIR")).filePath(relative);
    }
};

void TestIconFile::sameAsQIcon_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QIcon::Mode>("mode");
    for (const char* file : {"icons/trayicon.ico", "icons/trayicon_mono.ico"}) {
        // Exact sizes of the file, sizes between them (scaled down from the
        // next larger), larger than any (the largest, unscaled), odd shapes.
        for (const QSize size :
             {QSize(16, 16), QSize(20, 20), QSize(22, 22), QSize(24, 24), QSize(30, 30),
              QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(100, 100), QSize(256, 256),
              QSize(300, 300), QSize(32, 20), QSize(1, 1)})
            QTest::addRow("%s %dx%d", file, size.width(), size.height())
                << QString::fromLatin1(file) << size << QIcon::Normal;
        // Disabled and Selected modes are checked at one size each.
        QTest::addRow("%s disabled 22", file)
            << QString::fromLatin1(file) << QSize(22, 22) << QIcon::Disabled;
        QTest::addRow("%s selected 32", file)
            << QString::fromLatin1(file) << QSize(32, 32) << QIcon::Selected;
    }
}

void TestIconFile::sameAsQIcon()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QIcon::Mode, mode);
    const QIcon plain(path(file));
    const QIcon lazy(new CIconFileEngine(path(file)));
    QVERIFY(!plain.isNull());
    QVERIFY(!lazy.isNull());
    QCOMPARE(lazy.availableSizes(), plain.availableSizes());
    QCOMPARE(lazy.actualSize(size, mode), plain.actualSize(size, mode));
    // Both pictures are converted to ARGB32, so a difference in pixel format alone cannot fail the
    // comparison; the pixels must match exactly.
    const QImage expected =
        plain.pixmap(size, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage got = lazy.pixmap(size, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
}

void TestIconFile::decodesOnlyWhatIsShown()
{
    // The QIcon takes ownership of the engine; the raw pointer is kept only to read DecodedCount.
    auto* engine = new CIconFileEngine(path(QStringLiteral("icons/trayicon.ico")));
    const QIcon icon(engine);
    // Building the icon decodes nothing.
    QCOMPARE(engine->DecodedCount(), 0);
    // What a tray shows.
    QVERIFY(!icon.pixmap(22, 22).isNull());
    QVERIFY(!icon.pixmap(22, 22).isNull());
    // Asking twice for 22×22 decodes once.
    QCOMPARE(engine->DecodedCount(), 1);
    // A copy (the window's icon, the tray's) shares what was decoded.
    QIcon copy = icon;
    QVERIFY(!copy.pixmap(22, 22, QIcon::Disabled).isNull());
    // The Disabled picture is made from the already decoded size. A new size, 256, decodes one
    // more.
    QCOMPARE(engine->DecodedCount(), 1);
    QVERIFY(!copy.pixmap(256, 256).isNull());
    QCOMPARE(engine->DecodedCount(), 2);
}

void TestIconFile::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray ico;
    QFile real(path(QStringLiteral("icons/trayicon.ico")));
    QVERIFY(real.open(QIODevice::ReadOnly));
    ico = real.readAll();
    // A null array means no file is written at all; an empty one writes a zero-byte file.
    QTest::addRow("missing") << QByteArray();
    QTest::addRow("empty file") << QByteArray("");
    QTest::addRow("foreign bytes") << QByteArray(300, '\x5a');
    // The 6-byte ICO header plus room for eight 16-byte directory entries, with no image data.
    QTest::addRow("directory only") << ico.left(6 + 16 * 8);
    QTest::addRow("cut in the middle") << ico.left(ico.size() / 2);
}

void TestIconFile::unreadableFiles()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("broken.ico"));
    if (!bytes.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    const QIcon lazy(new CIconFileEngine(file));
    // Whatever can be read is shown, nothing else; no size crashes it.
    for (const int side : {16, 22, 64, 256}) {
        const QPixmap picture = lazy.pixmap(side, side);
        if (!picture.isNull())
            QVERIFY(picture.width() <= side && picture.height() <= side);
    }
    // A missing file and an empty file both give a null icon.
    if (bytes.isEmpty())
        QVERIFY(lazy.isNull());
}

QTEST_MAIN(TestIconFile)
#include "tst_iconfile.moc"
