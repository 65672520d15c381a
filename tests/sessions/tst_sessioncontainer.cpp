/*
 * Builds section images with the test writer, publishes each into the test runtime folder and
 * checks what the session container reads back: the client list from Refresh and GetClients, the
 * sessions and their raw records, and the program's own snapshot reader, which must agree row for
 * row. Further cases shrink or replace the file while a view is mapped, remove or damage it
 * between refreshes, write sections from a model and read them back, and cut names to a
 * byte-limited key. Every test relies on cleanup removing the section file, so no test reads a
 * file left by the one before it.
 */
#include "sessions/SessionContainer.h"
#include "sessions/SessionSnapshot.h"
#include "tests/sessions/SectionImage.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QTest>

#include <climits>
#include <unistd.h>

using TestSection::Image;

class tst_SessionContainer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void readingPass_data();
    void readingPass();
    void recordsKeptByteForByte();
    void sameNameTwiceIsOneSession();
    void missingSectionKeepsLastRead_data();
    void missingSectionKeepsLastRead();
    void truncatedUnderTheView();
    void replacedUnderTheView();
    void writerRoundTrip();
    void narrowKey_data();
    void narrowKey();

private:
    static QStringList describe(const QList<_CLIENT_INFORMATION>& clients);
    QString sectionFile() const { return TestSection::SectionFile(m_env->runtimeDir()); }

    // Created once in initTestCase; its runtime folder is where every test publishes the section
    // and where sectionFile points.
    std::unique_ptr<TestEnvironment> m_env;
};

void tst_SessionContainer::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
}

// Runs after each test function; without it, the next test's Refresh could read the previous
// test's section.
void tst_SessionContainer::cleanup()
{
    QFile::remove(sectionFile());
}

// One "name|display text|peer" string per client, in GetClients order; readingPass builds the same
// format from the snapshot, so both lists compare against one expectation.
QStringList tst_SessionContainer::describe(const QList<_CLIENT_INFORMATION>& clients)
{
    QStringList out;
    for (const _CLIENT_INFORMATION& client : clients)
        out << client.NetworkName() + u'|' + client.NetworkDisplayText() + u'|' + client.PeerName();
    return out;
}

void tst_SessionContainer::readingPass_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("clients");

    const QString a = QStringLiteral("alpha");
    const QString A = QStringLiteral("Alpha");
    const QString b = QStringLiteral("beta");
    const QString B = QStringLiteral("Beta");
    auto S = [](const char* s) { return QString::fromUtf8(s); };

    {
        Image img;
        img.session(a, A, 1).peer(S("p1")).tunnels(0, 0);
        // The session is written, but the used length is 0, so the reader must list nothing.
        QTest::addRow("used length 0") << img.image(0) << QStringList();
    }
    {
        Image img;
        img.session(a, A, 1).peer(S("p1")).tunnels(0, 0);
        // Alpha's whole record lies within the used length, and beta's record ends past it, so
        // beta is dropped while alpha is kept.
        const qsizetype cut = img.size() + 100; // inside beta's name
        img.session(b, B, 1).peer(S("q1")).tunnels(0, 0);
        QTest::addRow("used length ends inside a name")
            << img.image(cut) << QStringList{S("alpha|Alpha|p1")};
    }
    {
        Image img;
        // The middle slot has flag 0: it is not listed, yet p3 after it is still found, so the
        // reader steps over the skipped slot's record.
        img.session(a, A, 3).peer(S("p1")).peer(S("empty"), 0).peer(S("p3")).tunnels(0, 0);
        img.session(b, B, 1).peer(S("q1")).tunnels(0, 0);
        QTest::addRow("slot flagged 0 skipped, cursor still advances")
            << img.image()
            << QStringList{S("alpha|Alpha|p1"), S("alpha|Alpha|p3"), S("beta|Beta|q1")};
    }
    {
        Image img;
        // The claimed count is 1000 but only two records follow, and there are no tunnels; the
        // reader stops at the end of the data and keeps the two.
        img.session(a, A, 1000).peer(S("p1")).peer(S("p2"));
        QTest::addRow("peer count larger than the capacity")
            << img.image() << QStringList{S("alpha|Alpha|p1"), S("alpha|Alpha|p2")};
    }
    {
        Image img;
        img.session(a, A, INT_MAX).peer(S("p1"));
        // 500 zero bytes are fewer than one 1068-byte peer record, so the huge count yields only
        // p1.
        img.bytes(QByteArray(500, '\0')); // room for less than one more record
        QTest::addRow("huge peer count") << img.image() << QStringList{S("alpha|Alpha|p1")};
    }
    {
        Image img;
        // A negative count is read as zero peers, and the tunnel counts after it still parse, so
        // beta follows.
        img.session(a, A, -5).tunnels(0, 0);
        img.session(b, B, 1).peer(S("q1")).tunnels(0, 0);
        QTest::addRow("negative peer count means none")
            << img.image() << QStringList{S("beta|Beta|q1")};
    }
    {
        Image img;
        img.session(b, B, 1).peer(S("q1")).tunnels(0, 0);
        img.session(a, A, 1).peer(S("p1")).tunnels(0, 0);
        // The file order is beta, then alpha, but the list comes out sorted by network name.
        QTest::addRow("beta then alpha lists alpha first")
            << img.image() << QStringList{S("alpha|Alpha|p1"), S("beta|Beta|q1")};
    }
    {
        Image img;
        img.session(a, A, 3).peer(S("p1")).peer(S("p2")).peer(S("p3")).tunnels(0, 0);
        QTest::addRow("three peers")
            << img.image()
            << QStringList{S("alpha|Alpha|p1"), S("alpha|Alpha|p2"), S("alpha|Alpha|p3")};
    }
    {
        Image img;
        img.session(a, S("Old"), 2).peer(S("o1")).peer(S("o2")).tunnels(0, 0);
        img.session(b, B, 1).peer(S("q1")).tunnels(0, 0);
        img.session(a, S("New"), 1).peer(S("n1")).tunnels(0, 0);
        // The second alpha record replaces the first one's display text and peers.
        QTest::addRow("name twice, last wins")
            << img.image() << QStringList{S("alpha|New|n1"), S("beta|Beta|q1")};
    }
    {
        Image img;
        img.session(a, A, 0).tunnels(0, 0);
        QTest::addRow("session without peers") << img.image() << QStringList();
    }
    {
        Image img;
        img.session(a, A, 2).peer(S("p1")).peer(S("p2")).tunnels(0, 0);
        // The used length is far past the file; the reader is bounded by the capacity and still
        // reads both peers.
        QTest::addRow("used length beyond the capacity")
            << img.image(0xFFFFFFF0) << QStringList{S("alpha|Alpha|p1"), S("alpha|Alpha|p2")};
    }
    {
        Image img;
        img.session(a, A, 2).peer(S("p1")).peer(S("p2"));
        // The used length stops one byte short of p2's record, so that record is incomplete and
        // dropped.
        QTest::addRow("record ending past the used length")
            << img.image(img.size() - 1) << QStringList{S("alpha|Alpha|p1")};
    }
    {
        Image img;
        // The tunnel records are stepped over and never listed; the count of -7 is read as none,
        // so gamma still follows beta.
        img.session(a, A, 1).peer(S("p1")).tunnels(2, 2);
        img.session(b, B, 1).peer(S("q1")).tunnels(-7, 0);
        img.session(S("gamma"), S("Gamma"), 1).peer(S("g1")).tunnels(0, 0);
        QTest::addRow("tunnels skipped, negative tunnel count")
            << img.image()
            << QStringList{S("alpha|Alpha|p1"), S("beta|Beta|q1"), S("gamma|Gamma|g1")};
    }
    {
        Image img;
        // Two 300-character fields with no terminator come back as 259 characters each; the i32 is
        // the peer count and the 16 zero bytes fill the peer-list header.
        img.text(QString(300, u'n'), false).text(QString(300, u'd'), false).i32(1);
        img.bytes(QByteArray(16, '\0')).peer(S("p1")).tunnels(0, 0);
        QTest::addRow("text fields without terminator")
            << img.image()
            << QStringList{QString(259, u'n') + u'|' + QString(259, u'd') + S("|p1")};
    }
    {
        Image img;
        // One hundred three-byte characters make 300 bytes; 86 of them fill 258 bytes, and the
        // 87th would need 261, over the 259-byte limit, so the cut lands between characters.
        img.session(QString(100, QChar(0x7F51)), S("Réseau ünï"), 1).peer(S("pär")).tunnels(0, 0);
        QTest::addRow("multi-byte name cut between characters")
            << img.image() << QStringList{QString(86, QChar(0x7F51)) + S("|Réseau ünï|pär")};
    }
    {
        Image img;
        // An image with no records whose header claims 100 used bytes; the row expects no clients.
        QTest::addRow("only the used length, claiming more") << img.image(100, 0) << QStringList();
    }
    {
        Image img;
        img.session(a, A, 1).peer(S("p1")).tunnels(0, 0);
        // The 300 trailing bytes are fewer than the 520-byte name field of a session, so they are
        // not taken as one.
        img.bytes(QByteArray(300, '\x7F')); // garbage shorter than a name
        QTest::addRow("trailing bytes shorter than a name")
            << img.image() << QStringList{S("alpha|Alpha|p1")};
    }
}

void tst_SessionContainer::readingPass()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, clients);
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), image));
    CUITVLSession container;
    container.Refresh();
    QCOMPARE(describe(container.GetClients()), clients);

    // The program's own reader, which keeps only what the tree shows, makes
    // the same of every one of these sections.
    CSharedSection section;
    QVERIFY(section.Open());
    // With no previous snapshot, there are no earlier texts for the reader to share.
    const CSessionSnapshot snapshot = CSessionSnapshot::Read(section, nullptr);
    QStringList shown;
    for (const NetworkViewPtr& network : snapshot.networks) {
        for (const QString& peer : network->peers)
            shown << network->name + u'|' + network->displayText + u'|' + peer;
    }
    QCOMPARE(shown, clients);
}

void tst_SessionContainer::recordsKeptByteForByte()
{
    Image img;
    img.session(QStringLiteral("alpha"), QStringLiteral("Alpha"), 2)
        .peer(QStringLiteral("p1"))
        .peer(QStringLiteral("p2"))
        .tunnels(3, 3);
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), img.image()));

    CUITVLSession container;
    container.Refresh();
    const QList<_CLIENT_INFORMATION> clients = container.GetClients();
    QCOMPARE(clients.size(), 2);
    const QByteArray expected = Image::peerRecord(QStringLiteral("p2"));
    // The client's peer record must equal the writer's record in all 1068 bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(clients[1].peer.bytes.data()), 1068),
             expected);
    QCOMPARE(clients[1].peer.SecondText(), QStringLiteral("10.0.0.1"));
    // Offsets the tree relies on.
    const auto* raw = reinterpret_cast<const char*>(&clients[0]);
    QCOMPARE(DecodeTextField(raw + 22), QStringLiteral("p1"));
    QCOMPARE(DecodeTextField(raw + 1068), QStringLiteral("Alpha"));
    QCOMPARE(DecodeTextField(raw + 1588), QStringLiteral("alpha"));

    CTVLSession* session = container.FindSession(QStringLiteral("alpha"));
    QVERIFY(session);
    // The 16-byte peer-list header written before the peers comes through unchanged.
    QCOMPARE(session->Peers().Header(), QByteArray(16, 'h'));
    const QList<TunnelRecord> tunnels = session->Tunnels().GetTunnels();
    QCOMPARE(tunnels.size(), 3);
    // The first and last byte of the third tunnel record must both arrive, which shows that the
    // whole record was copied.
    QCOMPARE(tunnels[2].bytes.front(), 'v');
    QCOMPARE(tunnels[2].bytes.back(), 'v');
}

void tst_SessionContainer::sameNameTwiceIsOneSession()
{
    Image img;
    img.session(QStringLiteral("alpha"), QStringLiteral("Old"), 1)
        .peer(QStringLiteral("o1"))
        .tunnels(2, 2);
    img.session(QStringLiteral("alpha"), QStringLiteral("New"), 1)
        .peer(QStringLiteral("n1"))
        .tunnels(1, 1);
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), img.image()));

    CUITVLSession container;
    container.Refresh();
    QCOMPARE(container.SessionCount(), 1);
    CTVLSession* session = container.FindSession(QStringLiteral("alpha"));
    QVERIFY(session);
    // Two records name alpha and they merge into one session counted twice; its tunnels and
    // display text come from the later record.
    QCOMPARE(session->ReferenceCount(), 2);
    QCOMPARE(session->Owner(), &container);
    QCOMPARE(session->Tunnels().Count(), 1);
    QCOMPARE(session->DisplayText(), QStringLiteral("New"));
}

void tst_SessionContainer::missingSectionKeepsLastRead_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("removed") << QStringLiteral("remove");
    QTest::addRow("empty file") << QStringLiteral("empty");
    QTest::addRow("shorter than the used length") << QStringLiteral("short");
    QTest::addRow("a folder in its place") << QStringLiteral("folder");
}

// Each row damages the section after a good read in its own way; Refresh is called twice to show
// that a repeated failure still keeps the last list.
void tst_SessionContainer::missingSectionKeepsLastRead()
{
    QFETCH(QString, how);
    Image img;
    img.session(QStringLiteral("alpha"), QStringLiteral("Alpha"), 2)
        .peer(QStringLiteral("p1"))
        .peer(QStringLiteral("p2"))
        .tunnels(0, 0);
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), img.image()));
    CUITVLSession container;
    container.Refresh();
    const QStringList before = describe(container.GetClients());
    QCOMPARE(before.size(), 2);

    QVERIFY(QFile::remove(sectionFile()));
    if (how == QLatin1String("empty")) {
        QVERIFY(TestSection::Publish(m_env->runtimeDir(), QByteArray()));
    } else if (how == QLatin1String("short")) {
        // Three bytes are too few even for the four-byte used-length field at the start of the
        // image.
        QVERIFY(TestSection::Publish(m_env->runtimeDir(), QByteArray("\x10\0\0", 3)));
    } else if (how == QLatin1String("folder")) {
        // A folder cannot be removed by QFile::remove in cleanup, so the test removes it itself at
        // the end.
        QVERIFY(QDir().mkdir(sectionFile()));
    }
    container.Refresh();
    container.Refresh();
    QCOMPARE(describe(container.GetClients()), before);
    if (how == QLatin1String("folder"))
        QVERIFY(QDir().rmdir(sectionFile()));
}

// A writer that shrinks the file while a reader has it mapped must not bring
// the reader down: the pages past the new end fault, and the pass keeps only
// what it read before them.
void tst_SessionContainer::truncatedUnderTheView()
{
    Image img;
    img.session(QStringLiteral("alpha"), QStringLiteral("Alpha"), 3)
        .peer(QStringLiteral("p1"))
        .peer(QStringLiteral("p2"))
        .peer(QStringLiteral("p3")) // crosses the first page boundary
        .tunnels(0, 0);
    img.session(QStringLiteral("beta"), QStringLiteral("Beta"), 1)
        .peer(QStringLiteral("q1"))
        .tunnels(0, 0);
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), img.image()));

    CUITVLSession container;
    CSharedSection section;
    QVERIFY(section.Open());
    QCOMPARE(section.Capacity(), quint64(img.size()));
    // The truncation comes after Open, so the mapping still spans the old size; reading past byte
    // 4096 faults instead of returning data.
    QCOMPARE(::truncate(QFile::encodeName(sectionFile()).constData(), 4096), 0);
    container.ReadSessions(section);
    QVERIFY(section.Faulted());
    CTVLSession* alpha = container.FindSession(QStringLiteral("alpha"));
    QVERIFY(alpha);
    // p3 crosses into the cut-off page, so only p1 and p2 survive, and beta, which lies wholly
    // past the cut, is absent.
    QCOMPARE(alpha->Peers().Count(), 2);
    QVERIFY(!container.FindSession(QStringLiteral("beta")));

    // Cut to nothing: even the used length is gone.
    QCOMPARE(::truncate(QFile::encodeName(sectionFile()).constData(), 0), 0);
    // The used length is read from the file, so after cutting to zero it reads 0 and a 16-byte
    // read fails.
    QCOMPARE(section.UsedLength(), quint64(0));
    section.Rewind();
    QByteArray sink(16, '\0');
    QVERIFY(!section.Read(sink.data(), 16));
}

// Renaming a new file over the section (the way the capacity changes) leaves
// an open view on the old contents.
void tst_SessionContainer::replacedUnderTheView()
{
    Image first;
    first.session(QStringLiteral("alpha"), QStringLiteral("Alpha"), 1)
        .peer(QStringLiteral("p1"))
        .tunnels(0, 0);
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), first.image()));
    CSharedSection section;
    QVERIFY(section.Open());

    Image second;
    second.session(QStringLiteral("beta"), QStringLiteral("Beta"), 1)
        .peer(QStringLiteral("q1"))
        .tunnels(0, 0);
    const QString next = sectionFile() + QStringLiteral(".new");
    {
        QFile file(next);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The new file is written with a capacity of 4 × 65536 = 262144 bytes before it is renamed
        // over the section.
        file.write(second.image(-1, 4 * 65536));
    }
    QVERIFY(::rename(QFile::encodeName(next).constData(),
                     QFile::encodeName(sectionFile()).constData()) == 0);

    CUITVLSession container;
    // The view opened before the rename still shows alpha and knows nothing of beta.
    container.ReadSessions(section);
    QVERIFY(container.FindSession(QStringLiteral("alpha")));
    QVERIFY(!container.FindSession(QStringLiteral("beta")));
    // Refresh opens the section by name again and so finds the renamed file.
    container.Refresh();
    QCOMPARE(describe(container.GetClients()), QStringList{QStringLiteral("beta|Beta|q1")});
}

// The writing direction (used by the stand-in service) produces what the
// reading pass and the independent test writer agree on.
void tst_SessionContainer::writerRoundTrip()
{
    ISessionContainer model;
    // Beta is created before alpha, yet the image puts alpha first.
    CTVLSession* beta = model.GetOrCreateSession(QStringLiteral("beta"));
    beta->SetDisplayText(QStringLiteral("Beta"));
    PeerRecord peer;
    peer.SetFlag(1);
    peer.SetPeerName(QStringLiteral("q1"));
    beta->Peers().Append(peer);
    TunnelRecord tunnel;
    tunnel.bytes.fill('t');
    beta->Tunnels().Append(tunnel);
    CTVLSession* alpha = model.GetOrCreateSession(QStringLiteral("alpha"));
    alpha->SetDisplayText(QStringLiteral("Alpha"));
    peer.SetPeerName(QStringLiteral("p1"));
    alpha->Peers().Append(peer);

    const quint64 needed = model.RequiredPayloadBytes();
    // The capacity leaves 1000 bytes spare; the image is a four-byte used-length header plus the
    // capacity, so its size is 4 + needed + 1000.
    CSharedSection writer(CSharedSection::WriteTag{}, quint32(needed + 1000));
    QVERIFY(model.WriteSessions(writer));
    QCOMPARE(writer.UsedLength(), needed);

    QByteArray image = writer.Image();
    QCOMPARE(image.size(), qsizetype(4 + needed + 1000));
    // Layout: alpha first (map order), its name at payload offset 0.
    QCOMPARE(DecodeTextField(image.constData() + 4), QStringLiteral("alpha"));
    QCOMPARE(DecodeTextField(image.constData() + 4 + 520), QStringLiteral("Alpha"));
    // The peer count sits after two 520-byte text fields: 520 + 520 = 1040.
    QCOMPARE(qFromLittleEndian<qint32>(image.constData() + 4 + 1040), 1);

    QVERIFY(TestSection::Publish(m_env->runtimeDir(), image));
    CUITVLSession reader;
    reader.Refresh();
    QCOMPARE(describe(reader.GetClients()),
             (QStringList{QStringLiteral("alpha|Alpha|p1"), QStringLiteral("beta|Beta|q1")}));
    QCOMPARE(reader.FindSession(QStringLiteral("beta"))->Tunnels().Count(), 1);

    // Too small: the records that do not fit are left out, and the reader
    // still accepts every whole one.
    CSharedSection small(CSharedSection::WriteTag{}, quint32(needed - 10));
    QVERIFY(!model.WriteSessions(small));
    QVERIFY(TestSection::Publish(m_env->runtimeDir(), small.Image()));
    reader.Refresh();
    QCOMPARE(describe(reader.GetClients()),
             (QStringList{QStringLiteral("alpha|Alpha|p1"), QStringLiteral("beta|Beta|q1")}));
    QCOMPARE(reader.FindSession(QStringLiteral("beta"))->Tunnels().Count(), 0);
}

void tst_SessionContainer::narrowKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes");
    // The limit is 259 bytes: é takes two bytes, so 129 fit in 258; the emoji takes four, so 64
    // fit in 256.
    QTest::addRow("ascii within") << QString(259, u'a') << 259;
    QTest::addRow("ascii cut") << QString(400, u'a') << 259;
    QTest::addRow("two-byte cut") << QString(200, QChar(0xE9)) << 258;
    QTest::addRow("four-byte cut") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(80) << 256;
    QTest::addRow("empty") << QString() << 0;
}

void tst_SessionContainer::narrowKey()
{
    QFETCH(QString, name);
    QFETCH(int, bytes);
    const QByteArray key = ISessionContainer::NarrowKey(name);
    QCOMPARE(key.size(), bytes);
    // Never half a character: the key decodes back without loss.
    QCOMPARE(QString::fromUtf8(key).toUtf8(), key);
    QVERIFY(name.startsWith(QString::fromUtf8(key)));
}

QTEST_GUILESS_MAIN(tst_SessionContainer)
#include "tst_sessioncontainer.moc"
