/*
 * Runs the stored-invitation code against real files in a sandbox: the folder scan behind the
 * Existing Networks list, the texts built from its results, and the expiry reminder. Each test
 * starts from an empty local store and no reminder records, because init wipes both. Scan reads
 * each .cert file; it lists the networks it can read, deletes expired ones only through their own
 * file names, and reports files it cannot read without changing them. Data-driven tests call
 * ListTexts, RemainingText, UnreadableText and CExpiryReminder::Due directly. The reminder tests
 * go through a notifier callback and the user settings store, where the date each network was last
 * reported is kept.
 */
#include "foundation/Paths.h"
#include "invitations/ExpiryReminder.h"
#include "invitations/InvitationInfo.h"
#include "invitations/StoredInvitations.h"
#include "resources/StringTable.h"
#include "tests/invitations/CryptoForwarders.h"
#include "tests/invitations/StoredFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Lets QList<CStoredNetwork> be a QTest data column.
Q_DECLARE_METATYPE(CStoredNetwork)

using namespace StoredFixtures;

namespace {
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;

// Sorted so the comparison does not depend on the order the folder lists its files.
QStringList SubjectNames(const QList<CStoredNetwork>& networks)
{
    QStringList names;
    for (const CStoredNetwork& network : networks)
        names << network.subjectName;
    names.sort();
    return names;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// Converts seconds to the file-time ticks that expiry values and FileTime::Now use.
std::uint64_t Ticks(qint64 seconds)
{
    return std::uint64_t(seconds) * FileTime::kTicksPerSecond;
}

// Builds a list entry without any file. The default expiry of 0 lets the text tests ignore expiry,
// and expiryText is derived just as the scan would derive it.
CStoredNetwork Network(const QString& subject, const QString& display, std::uint64_t expiry = 0)
{
    CStoredNetwork network;
    network.subjectName = subject;
    network.displayName = display;
    network.expiry = expiry;
    network.expiryText = FormatExpiryText(expiry);
    return network;
}

// sync writes the removal out, so a reminder that opens its own store sees no earlier records.
void ForgetReminders()
{
    std::unique_ptr<QSettings> settings(Settings::NewUserStore());
    settings->remove(QLatin1String(CExpiryReminder::kSettingsGroup));
    settings->sync();
}

// Returns "-" when the network has no record, otherwise the stored date string. The test compares
// that string with the current date in ISO form.
QString ToldOn(const QString& name)
{
    std::unique_ptr<QSettings> settings(Settings::NewUserStore());
    return settings
        ->value(QLatin1String(CExpiryReminder::kSettingsGroup) + u'/' + name, QStringLiteral("-"))
        .toString();
}
} // namespace

// Reading the local folder for the Existing Networks list and for the
// expiry reminders, with real files and real OpenSSL.
class TestStoredInvitations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void expiredAreDeletedOnlyInsideTheFolder();
    void unreadableFileCostsOnlyItself_data();
    void unreadableFileCostsOnlyItself();
    void unusableFileNamesAreNeverDeleted();
    void stopsBetweenFiles();
    void scanOffTheCallingThread();
    void listTexts_data();
    void listTexts();
    void remainingText_data();
    void remainingText();
    void unreadableText();
    void reminderDue_data();
    void reminderDue();
    void reminderOncePerDayAndOnlyWhenShown();
    void reminderRereadsChangedFiles();
    void reminderPlansForTheNextNetwork();

private:
    // A path in the test root outside every store folder, for files the scan must never reach.
    QString outside(const QString& name) const { return QDir(m_env.root()).filePath(name); }

    TestEnvironment m_env;
};

void TestStoredInvitations::initTestCase()
{
#ifdef TERVALA_TEST_CRYPTO_FORWARDERS
    // This build runs through the tray program's forwarders, not straight
    // into libcrypto.
    QVERIFY(CryptoForwardersInUse());
#endif
    QVERIFY(m_env.isValid());
}

void TestStoredInvitations::init()
{
    // The whole store folder goes, not just the local one, so stray files from a test cannot
    // affect the next.
    QDir(Paths::StoreFolder()).removeRecursively();
    QVERIFY(Paths::MakePath(Paths::LocalStoreFolder()));
    ForgetReminders();
}

void TestStoredInvitations::expiredAreDeletedOnlyInsideTheFolder()
{
    QVERIFY(WriteNetwork(QStringLiteral("Alpha-0001"), QStringLiteral("Alpha"), 10 * kDay));
    QVERIFY(WriteNetwork(QStringLiteral("Beta-0002"), QStringLiteral("Beta"), 2 * kHour));
    // Expired, and its certificate names a path: only its own file may go.
    QVERIFY(WriteNetwork(QStringLiteral("Old-0003"), QStringLiteral("Old"), -kDay,
                         QStringLiteral("../victim")));
    // What a careless join of folder and name would reach, and neighbours
    // that are no stored invitations.
    const QStringList untouchable = {
        QDir(Paths::StoreFolder()).filePath(QStringLiteral("victim.cert")),
        QDir(Paths::ProductFolder()).filePath(QStringLiteral("victim.cert")),
        outside(QStringLiteral("victim.cert")),
        QDir(Paths::LocalStoreFolder()).filePath(QStringLiteral("notes.txt")),
        QDir(Paths::LocalStoreFolder()).filePath(QStringLiteral("Old-0003.cert.bak"))};
    // Every decoy holds the expired image byte for byte, so it would be deleted if the scan ever
    // reached it.
    const QByteArray expiredBytes = ReadAll(StoredPath(QStringLiteral("Old-0003")));
    for (const QString& path : untouchable)
        QVERIFY(WriteBytes(path, expiredBytes));
    // A directory named like a stored invitation, which must be neither read nor removed.
    QVERIFY(QDir().mkpath(QDir(Paths::LocalStoreFolder()).filePath(QStringLiteral("dir.cert"))));

    const CStoredScanResult result = StoredInvitations::Scan();
    QVERIFY(!result.stopped);
    QCOMPARE(SubjectNames(result.networks),
             (QStringList{QStringLiteral("Alpha-0001"), QStringLiteral("Beta-0002")}));
    // The deleted entry is the file's base name, Old-0003, not the path-like name held in its
    // certificate.
    QCOMPARE(result.deleted, QStringList{QStringLiteral("Old-0003")});
    QVERIFY(result.unreadable.isEmpty());
    QVERIFY(!QFileInfo::exists(StoredPath(QStringLiteral("Old-0003"))));
    for (const QString& path : untouchable)
        QCOMPARE(ReadAll(path), expiredBytes);
    QVERIFY(
        QFileInfo(QDir(Paths::LocalStoreFolder()).filePath(QStringLiteral("dir.cert"))).isDir());

    // Cross-checks each listed entry against a direct read of its file, so the scan reports the
    // same name, expiry and text.
    for (const CStoredNetwork& network : result.networks) {
        CInvitationInfo info;
        QVERIFY(info.ReadInvitationFile(StoredPath(network.subjectName)));
        QCOMPARE(network.displayName, info.GetSessionDisplayName());
        QCOMPARE(network.expiry, info.GetExpiry());
        QCOMPARE(network.expiryText, FormatExpiryText(info.GetExpiry()));
    }
}

void TestStoredInvitations::unreadableFileCostsOnlyItself_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    // Each bad input comes from the fixtures and must be reported as unreadable; the legacy row is
    // the opposite case and must be listed as a network.
    for (const BadInput& input : BadInputs(outside(QStringLiteral("sample.cert"))))
        QTest::addRow("%s", input.what) << input.bytes << false;
    const QString legacy = outside(QStringLiteral("legacy.cert"));
    QVERIFY(WriteLegacy(legacy, TestCertificates::MakeValid(QStringLiteral("Middle")),
                        QStringLiteral("Old tools")));
    QTest::addRow("legacy PKCS #12 algorithms are read") << ReadAll(legacy) << true;
}

void TestStoredInvitations::unreadableFileCostsOnlyItself()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    // Enough neighbours that some lie after the damaged file whatever order
    // the folder gives: they are all read, and expired ones still deleted.
    QStringList valid;
    for (int i = 0; i < 4; ++i) {
        valid << QStringLiteral("Net-%1").arg(i);
        QVERIFY(WriteNetwork(valid.last(), QStringLiteral("Net"), kDay));
        QVERIFY(WriteNetwork(QStringLiteral("Expired-%1").arg(i), QStringLiteral("Gone"), -kHour));
    }
    // Middle is written last, but its place in the scan depends on the folder order; the four
    // pairs around it ensure some files come after it.
    QVERIFY(WriteBytes(StoredPath(QStringLiteral("Middle")), bytes));

    const CStoredScanResult result = StoredInvitations::Scan();
    if (readable) {
        valid << QStringLiteral("Middle");
        QVERIFY(result.unreadable.isEmpty());
    } else {
        // Unreadable files are reported by file name with the extension, unlike networks, which
        // are listed by subject.
        QCOMPARE(result.unreadable, QStringList{QStringLiteral("Middle.cert")});
    }
    QCOMPARE(SubjectNames(result.networks), Sorted(valid));
    QCOMPARE(result.deleted.size(), 4);
    // Never deleted, never changed.
    QCOMPARE(ReadAll(StoredPath(QStringLiteral("Middle"))), bytes);
    // 4 Net files plus Middle remain once the 4 expired files are deleted.
    QCOMPARE(QDir(Paths::LocalStoreFolder()).entryList(QDir::Files).size(), 5);
}

void TestStoredInvitations::unusableFileNamesAreNeverDeleted()
{
    // Expired stored invitations under names that no name-based delete or
    // export could reach again: reported, left in place.
    const QByteArray expired = [] {
        const qint64 now = TestCertificates::NowUnix();
        const QString scratch = QDir(Paths::StoreFolder()).filePath(QStringLiteral("x"));
        Write(scratch, TestCertificates::Make(QStringLiteral("x"), now - 2 * kDay, now - kDay),
              QStringLiteral("Old"));
        const QByteArray bytes = ReadAll(scratch);
        QFile::remove(scratch);
        return bytes;
    }();
    const QStringList odd = {QStringLiteral("a..b.cert"), QStringLiteral(".cert"),
                             QStringLiteral("tab\there.cert")};
    for (const QString& name : odd)
        QVERIFY(WriteBytes(QDir(Paths::LocalStoreFolder()).filePath(name), expired));
    // Not ".cert" at all, however alike.
    QVERIFY(WriteBytes(QDir(Paths::LocalStoreFolder()).filePath(QStringLiteral("Upper.CERT")),
                       expired));

    const CStoredScanResult result = StoredInvitations::Scan();
    QVERIFY(result.networks.isEmpty());
    QVERIFY(result.deleted.isEmpty());
    // Upper.CERT is absent from this list: it does not match the .cert ending, so it is not
    // reported at all.
    QCOMPARE(Sorted(result.unreadable), Sorted(odd));
    // QDir::Hidden is needed because .cert starts with a dot; all 4 files are still there.
    QCOMPARE(QDir(Paths::LocalStoreFolder()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

void TestStoredInvitations::stopsBetweenFiles()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(WriteNetwork(QStringLiteral("Old-%1").arg(i), QStringLiteral("Old"), -kHour));
    QList<std::pair<int, int>> calls;
    // The callback runs before each file with (done, total) and returns whether to go on. It
    // returns true for (0, 3) and false for (1, 3), so the scan stops after one file.
    const CStoredScanResult result = StoredInvitations::Scan([&calls](int done, int total) {
        calls.append({done, total});
        return done < 1;
    });
    QVERIFY(result.stopped);
    QCOMPARE(calls, (QList<std::pair<int, int>>{{0, 3}, {1, 3}}));
    // Exactly the one file before the stop was handled.
    QCOMPARE(result.deleted.size(), 1);
    QCOMPARE(QDir(Paths::LocalStoreFolder()).entryList(QDir::Files).size(), 2);
}

void TestStoredInvitations::scanOffTheCallingThread()
{
    for (int i = 0; i < 6; ++i)
        QVERIFY(WriteNetwork(QStringLiteral("Net-%1").arg(i), QStringLiteral("Net"), kDay));
    QFutureWatcher<CStoredScanResult> watcher;
    QSignalSpy range(&watcher, &QFutureWatcher<CStoredScanResult>::progressRangeChanged);
    QSignalSpy finished(&watcher, &QFutureWatcher<CStoredScanResult>::finished);
    // StartScan returns a future; QTRY_COMPARE runs the event loop so the watcher's signals are
    // delivered.
    watcher.setFuture(StoredInvitations::StartScan());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(watcher.future().resultCount(), 1);
    QCOMPARE(watcher.result().networks.size(), 6);
    QVERIFY(!range.isEmpty());
    // The upper end of the progress range is the file count, 6, and the final progress value
    // reaches it too.
    QCOMPARE(range.last().at(1).toInt(), 6);
    QCOMPARE(watcher.progressValue(), 6);
}

void TestStoredInvitations::listTexts_data()
{
    QTest::addColumn<QList<CStoredNetwork>>("networks");
    QTest::addColumn<QStringList>("texts");
    QTest::addRow("distinct names as they are")
        << QList<CStoredNetwork>{Network(QStringLiteral("A-1"), QStringLiteral("Games")),
                                 Network(QStringLiteral("B-2"), QStringLiteral("Office"))}
        << QStringList{QStringLiteral("Games"), QStringLiteral("Office")};
    // Only entries that share a display name get the network name in parentheses; Solo stays bare,
    // and the list keeps its input order.
    QTest::addRow("shared names get their network name")
        << QList<CStoredNetwork>{Network(QStringLiteral("Team-1"), QStringLiteral("Team")),
                                 Network(QStringLiteral("Solo-9"), QStringLiteral("Solo")),
                                 Network(QStringLiteral("Team-2"), QStringLiteral("Team"))}
        << QStringList{QStringLiteral("Team (Team-1)"), QStringLiteral("Solo"),
                       QStringLiteral("Team (Team-2)")};
    QTest::addRow("no display name shows the network name")
        << QList<CStoredNetwork>{Network(QStringLiteral("X-1"), QString()),
                                 Network(QStringLiteral("X-2"), QString())}
        << QStringList{QStringLiteral("X-1"), QStringLiteral("X-2")};
    // The display name is inserted as plain text, so "%1" in it stays as written and is not
    // replaced.
    QTest::addRow("a percent sign is not a format")
        << QList<CStoredNetwork>{Network(QStringLiteral("P-1"), QStringLiteral("100% %1")),
                                 Network(QStringLiteral("P-2"), QStringLiteral("100% %1"))}
        << QStringList{QStringLiteral("100% %1 (P-1)"), QStringLiteral("100% %1 (P-2)")};
}

void TestStoredInvitations::listTexts()
{
    QFETCH(QList<CStoredNetwork>, networks);
    QTEST(StoredInvitations::ListTexts(networks), "texts");
}

void TestStoredInvitations::remainingText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::addRow("ended") << qint64(-5) << QStringLiteral("has expired");
    QTest::addRow("ends now") << qint64(0) << QStringLiteral("has expired");
    QTest::addRow("seconds") << qint64(59) << QStringLiteral("expires in less than a minute");
    QTest::addRow("a minute") << qint64(119) << QStringLiteral("expires in 1 minute");
    QTest::addRow("minutes") << qint64(59 * 60 + 59) << QStringLiteral("expires in 59 minutes");
    QTest::addRow("an hour") << kHour << QStringLiteral("expires in 1 hour");
    QTest::addRow("hours") << 5 * kHour + 1799 << QStringLiteral("expires in 5 hours");
    QTest::addRow("a day and more in hours")
        << 47 * kHour + 3599 << QStringLiteral("expires in 47 hours");
    QTest::addRow("days from two on") << 2 * kDay << QStringLiteral("expires in 2 days");
    QTest::addRow("whole days, rounded down")
        << 3 * kDay + 23 * kHour << QStringLiteral("expires in 3 days");
    QTest::addRow("far") << 400 * kDay << QStringLiteral("expires in 400 days");
}

void TestStoredInvitations::remainingText()
{
    QFETCH(qint64, seconds);
    // Sub-second parts never push a text over a boundary.
    const std::uint64_t now = Ticks(13000000000LL) + 1234567;
    // seconds can be negative, so the sum is done in signed arithmetic before it becomes the
    // unsigned expiry.
    const std::uint64_t expiry = std::uint64_t(std::int64_t(now) + seconds * 10000000LL);
    QTEST(StoredInvitations::RemainingText(expiry, now), "text");
}

void TestStoredInvitations::unreadableText()
{
    QStringList names;
    for (int i = 0; i < 25; ++i)
        names << QStringLiteral("n%1.cert").arg(i);
    names[1] = QStringLiteral("line\nbreak\x1b[2J.cert");
    const QStringList lines = StoredInvitations::UnreadableText(names).split(u'\n');
    QCOMPARE(lines.first(), LoadString(20101));
    // Twenty names, then how many more; a name cannot add lines of its own.
    QCOMPARE(lines.size(), 1 + 20 + 1);
    QCOMPARE(lines.at(1), QStringLiteral("n0.cert"));
    // The newline and the escape character each become "?", so the name stays on one line and
    // sends no terminal control sequence.
    QCOMPARE(lines.at(2), QStringLiteral("line?break?[2J.cert"));
    QCOMPARE(lines.last(), QStringLiteral("... and 5 more"));
    // A single name gets the heading and the name only, with no trailing count line.
    QCOMPARE(StoredInvitations::UnreadableText({QStringLiteral("a.cert")}),
             LoadString(20101) + QStringLiteral("\na.cert"));
}

void TestStoredInvitations::reminderDue_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("toldDaysAgo"); // -1: never
    QTest::addColumn<bool>("due");
    QTest::addRow("ends within the day") << 5 * kHour << -1 << true;
    QTest::addRow("ends in exactly a day") << kDay << -1 << true;
    QTest::addRow("a second more than a day") << kDay + 1 << -1 << false;
    QTest::addRow("told today") << 5 * kHour << 0 << false;
    QTest::addRow("told yesterday") << 5 * kHour << 1 << true;
    QTest::addRow("already ended") << qint64(-1) << -1 << false;
}

void TestStoredInvitations::reminderDue()
{
    QFETCH(qint64, seconds);
    QFETCH(int, toldDaysAgo);
    const std::uint64_t now = FileTime::Now();
    // The "told" dates are built relative to this fixed date, not the system clock; only the
    // expiry uses the real time.
    const QDate today(2025, 3, 7);
    QHash<QString, QDate> told;
    if (toldDaysAgo >= 0)
        told.insert(QStringLiteral("N-1"), today.addDays(-toldDaysAgo));
    // A record for another network, dated today, must not stop N-1 from being due.
    told.insert(QStringLiteral("Other"), today);
    const QList<CStoredNetwork> networks = {
        Network(QStringLiteral("N-1"), QStringLiteral("N"),
                std::uint64_t(std::int64_t(now) + seconds * 10000000LL))};
    // Due counts a network once it ends within a day (kDay exactly included, kDay + 1 not) and has
    // not ended, unless it was already reported on the given day.
    const QList<CStoredNetwork> due = CExpiryReminder::Due(networks, now, told, today);
    QTEST(!due.isEmpty(), "due");
}

void TestStoredInvitations::reminderOncePerDayAndOnlyWhenShown()
{
    QVERIFY(
        WriteNetwork(QStringLiteral("Soon-0001"), QStringLiteral("Design Team"), 5 * kHour + 1800));
    QVERIFY(WriteNetwork(QStringLiteral("Later-0002"), QStringLiteral("Games"), 3 * kDay));
    QVERIFY(WriteNetwork(QStringLiteral("Gone-0003"), QStringLiteral("Old"), -kHour));
    QVERIFY(WriteBytes(StoredPath(QStringLiteral("Broken")), QByteArray("not an invitation")));

    QStringList shown;
    bool trayThere = false;
    CExpiryReminder reminder;
    // Returning false means nothing was shown, so the reminder must not record the network as
    // reported.
    reminder.SetNotifier([&](const QString& title, const QString& text) {
        if (!trayThere)
            return false;
        shown << title + u'|' + text;
        return true;
    });
    QSignalSpy checked(&reminder, &CExpiryReminder::checked);

    // No tray: nothing reached the user, so nothing counts as told.
    reminder.Start();
    QTRY_COMPARE(checked.size(), 1);
    QVERIFY(shown.isEmpty());
    QCOMPARE(ToldOn(QStringLiteral("Soon-0001")), QStringLiteral("-"));
    // The next check comes within the hour.
    QVERIFY2(reminder.RemainingTimeMs() > 0 && reminder.RemainingTimeMs() <= 3600 * 1000,
             qPrintable(QString::number(reminder.RemainingTimeMs())));

    trayThere = true;
    reminder.CheckNow();
    QTRY_COMPARE(checked.size(), 2);
    // Only Soon-0001 is due: Later is 3 days away, Gone has ended and Broken cannot be read.
    QCOMPARE(shown.size(), 1);
    CInvitationInfo soon;
    QVERIFY(soon.ReadInvitationFile(StoredPath(QStringLiteral("Soon-0001"))));
    // About 5 hours 30 minutes remain, which the text rounds down to 5 hours.
    QCOMPARE(shown.first(), QStringLiteral("Network expiring soon|The network Design Team "
                                           "expires in 5 hours (%1). Use Existing Networks to "
                                           "invite people again while it lasts.")
                                .arg(soon.GetExpiryText()));
    QCOMPARE(ToldOn(QStringLiteral("Soon-0001")), QDate::currentDate().toString(Qt::ISODate));

    // Once a day: a later check, or a new program, says nothing more today.
    reminder.CheckNow();
    QTRY_COMPARE(checked.size(), 3);
    // A second reminder reads the same user settings store, so it also knows Soon-0001 was
    // reported today and stays silent.
    CExpiryReminder restarted;
    restarted.SetNotifier([&](const QString&, const QString& text) {
        shown << text;
        return true;
    });
    QSignalSpy restartedChecked(&restarted, &CExpiryReminder::checked);
    restarted.CheckNow();
    QTRY_COMPARE(restartedChecked.size(), 1);
    QCOMPARE(shown.size(), 1);

    // Reading for reminders changes nothing in the folder.
    QVERIFY(QFileInfo::exists(StoredPath(QStringLiteral("Gone-0003"))));
    QVERIFY(QFileInfo::exists(StoredPath(QStringLiteral("Broken"))));

    // A network that is gone is forgotten.
    QVERIFY(QFile::remove(StoredPath(QStringLiteral("Soon-0001"))));
    reminder.CheckNow();
    QTRY_COMPARE(checked.size(), 4);
    // Once its file is gone, the network's record is removed from the settings store.
    QCOMPARE(ToldOn(QStringLiteral("Soon-0001")), QStringLiteral("-"));
    QCOMPARE(shown.size(), 1);
}

void TestStoredInvitations::reminderRereadsChangedFiles()
{
    QVERIFY(WriteNetwork(QStringLiteral("One-0001"), QStringLiteral("One"), 3 * kDay));
    QVERIFY(WriteNetwork(QStringLiteral("Two-0002"), QStringLiteral("Two"), 4 * kDay));
    QStringList shown;
    CExpiryReminder reminder;
    reminder.SetNotifier([&](const QString&, const QString& text) {
        shown << text;
        return true;
    });
    QSignalSpy checked(&reminder, &CExpiryReminder::checked);
    reminder.CheckNow();
    QTRY_COMPARE(checked.size(), 1);
    QVERIFY(shown.isEmpty());

    // The service replaces both stored invitations with short-lived ones:
    // both are in the next reminder, in one notification.
    QVERIFY(WriteNetwork(QStringLiteral("One-0001"), QStringLiteral("One"), 2 * kHour));
    QVERIFY(WriteNetwork(QStringLiteral("Two-0002"), QStringLiteral("Two"), 3 * kHour));
    reminder.CheckNow();
    QTRY_COMPARE(checked.size(), 2);
    QCOMPARE(shown.size(), 1);
    // Both due networks are combined into one notification that starts with their count.
    QVERIFY2(shown.first().startsWith(QStringLiteral("2 networks expire within 24 hours: ")),
             qPrintable(shown.first()));
    QVERIFY(shown.first().contains(QStringLiteral("One")));
    QVERIFY(shown.first().contains(QStringLiteral("Two")));
}

void TestStoredInvitations::reminderPlansForTheNextNetwork()
{
    // Enters its last day ten seconds from now: the hourly rhythm would
    // notice it up to an hour late.
    QVERIFY(WriteNetwork(QStringLiteral("Edge-0001"), QStringLiteral("Edge"), kDay + 10));
    QStringList shown;
    CExpiryReminder reminder;
    reminder.SetNotifier([&](const QString&, const QString& text) {
        shown << text;
        return true;
    });
    QSignalSpy checked(&reminder, &CExpiryReminder::checked);
    // Even with an hourly interval, the first check schedules the next one for when Edge-0001
    // enters its last day.
    reminder.Start(std::chrono::hours(1));
    QTRY_COMPARE(checked.size(), 1);
    QVERIFY(shown.isEmpty());
    // The network is about 10 seconds away from that point, so the next check should come within
    // 12 seconds.
    QVERIFY2(reminder.RemainingTimeMs() <= 12000,
             qPrintable(QString::number(reminder.RemainingTimeMs())));
    // The 30-second timeout allows for the scheduled check plus margin; an hourly timer would
    // never meet it.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 30000);
    reminder.Stop();
    // After Stop no check is scheduled, which is reported as -1.
    QCOMPARE(reminder.RemainingTimeMs(), -1);
}

QTEST_GUILESS_MAIN(TestStoredInvitations)
#include "tst_storedinvitations.moc"
