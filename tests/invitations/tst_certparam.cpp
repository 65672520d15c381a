/*
 * Exercises CTVLCertParam against real OpenSSL: exporting a certificate and its private key as a
 * PKCS #12 image, importing it back, and storing named string and binary values. initTestCase
 * builds one valid certificate with a key, and most tests use it. Export results are fed straight
 * back into import, so each round trip checks both directions at once. Craft builds images whose
 * iteration counts are too costly to run, so the test can check that import refuses them quickly.
 * Failures are checked through ErrorText, which starts with a string-table entry followed by a
 * reason; the last test also finds that text in the trace log.
 */
#include "foundation/Paths.h"
#include "foundation/TraceLog.h"
#include "invitations/TVLCertParam.h"
#include "resources/StringTable.h"
#include "tests/invitations/CryptoForwarders.h"
#include "tests/invitations/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <openssl/pkcs12.h>

#include <memory>

class TestCertParam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exportImport_data();
    void exportImport();
    void wrongPasswordFails();
    void unreadableImageFails_data();
    void unreadableImageFails();
    void legacyFormsImport_data();
    void legacyFormsImport();
    void iterationCountsAreLimited_data();
    void iterationCountsAreLimited();
    void noPrivateKeyCannotExport();
    void subjectNameWithoutCertificate();
    void namedValues();
    void getBinaryReportsFullLength();
    void failuresAreTraced();

private:
    // The expected start of an ErrorText for a failure: the loaded string, then ". Reason: ". The
    // startsWith and endsWith checks below depend on a cause following it.
    static QString prefix(quint32 id) { return LoadString(id) + QStringLiteral(". Reason: "); }

    // Must be valid before any path or settings is touched; initTestCase checks this before
    // anything else runs.
    TestEnvironment m_env;
    // Built once in initTestCase with subject alpha-net and a private key.
    // unreadableImageFails_data can export it because QtTest runs initTestCase before any _data
    // function.
    CCertificate m_cert;
};

void TestCertParam::initTestCase()
{
#ifdef TERVALA_TEST_CRYPTO_FORWARDERS
    // This build runs through the tray program's forwarders, not straight
    // into libcrypto.
    QVERIFY(CryptoForwardersInUse());
#endif
    // Stop at once if the sandboxed environment failed; later tests would write into real folders
    // and settings.
    QVERIFY(m_env.isValid());
    m_cert = TestCertificates::MakeValid(QStringLiteral("alpha-net"));
    QVERIFY(m_cert.HasPrivateKey());
}

void TestCertParam::exportImport_data()
{
    QTest::addColumn<QString>("password");
    QTest::addRow("ascii") << QStringLiteral("secret1");
    QTest::addRow("fixed key") << QStringLiteral("qz");
    QTest::addRow("non-ascii") << QString::fromUtf8("pässwörd€ 密码");
}

void TestCertParam::exportImport()
{
    // Each row runs a full round trip, including a password with characters outside ASCII and the
    // BMP-only range of Latin-1.
    QFETCH(QString, password);
    CTVLCertParam writer;
    const QByteArray pfx = writer.ExportCertificate(m_cert, password);
    QVERIFY2(!pfx.isEmpty(), qPrintable(writer.ErrorText()));
    QVERIFY(writer.ErrorText().isEmpty());

    CTVLCertParam reader;
    // A separate reader object ensures nothing carried over from the writer helps the import
    // succeed.
    const CCertificate imported = reader.ImportCertificate(pfx, password);
    QVERIFY2(!imported.IsNull(), qPrintable(reader.ErrorText()));
    QVERIFY(imported.HasPrivateKey());
    QCOMPARE(reader.GetSubjectName(), QStringLiteral("alpha-net"));
    QCOMPARE(imported.NotAfter(), m_cert.NotAfter());
    // X509_cmp returns 0 only when both certificates encode the same, so the import brought back
    // the exact certificate, not just one with a matching subject.
    QCOMPARE(X509_cmp(imported.Cert(), m_cert.Cert()), 0);

    // The imported key may be exported again (an existing network re-invited).
    QVERIFY(!reader.ExportCertificate(imported, QStringLiteral("another1")).isEmpty());

    // The password reaches PKCS #12 as UTF-8, so OpenSSL itself reads it.
    const QByteArray utf8 = password.toUtf8();
    // d2i_PKCS12 advances the pointer it is given, so it gets a local cursor rather than the
    // array's own data pointer.
    const auto* cursor = reinterpret_cast<const unsigned char*>(pfx.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, pfx.size());
    QVERIFY(p12);
    // A result of 1 means the MAC was keyed from exactly these UTF-8 bytes; another encoding of a
    // non-ASCII password would fail here.
    QCOMPARE(PKCS12_verify_mac(p12, utf8.constData(), static_cast<int>(utf8.size())), 1);
    PKCS12_free(p12);
}

void TestCertParam::wrongPasswordFails()
{
    CTVLCertParam param;
    const QByteArray pfx = param.ExportCertificate(m_cert, QStringLiteral("right-one"));
    // The same object both exports and imports, so this also checks that a failed import leaves no
    // certificate behind from earlier work.
    const CCertificate imported = param.ImportCertificate(pfx, QStringLiteral("wrong-one"));
    QVERIFY(imported.IsNull());
    QVERIFY(param.Certificate().IsNull());
    QVERIFY2(param.ErrorText().startsWith(prefix(10013)), qPrintable(param.ErrorText()));
    // OpenSSL's reason, not the bare hexadecimal form.
    QVERIFY2(param.ErrorText().contains(QStringLiteral("mac verify")),
             qPrintable(param.ErrorText()));
}

void TestCertParam::unreadableImageFails_data()
{
    QTest::addColumn<QByteArray>("image");
    CTVLCertParam param;
    const QByteArray pfx = param.ExportCertificate(m_cert, QStringLiteral("secret1"));
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("garbage") << QByteArray("this is not a PKCS #12 image at all");
    // Half of a valid export: a well-formed start that ends early, unlike the garbage row, which
    // fails on its first bytes.
    QTest::addRow("truncated") << pfx.left(pfx.size() / 2);
}

void TestCertParam::unreadableImageFails()
{
    QFETCH(QByteArray, image);
    CTVLCertParam param;
    QVERIFY(param.ImportCertificate(image, QStringLiteral("secret1")).IsNull());
    QVERIFY2(param.ErrorText().startsWith(prefix(10013)), qPrintable(param.ErrorText()));
    // Fails if the message is only the prefix, which means a reason must always follow it.
    QVERIFY(!param.ErrorText().endsWith(prefix(10013)));
}

void TestCertParam::legacyFormsImport_data()
{
    QTest::addColumn<int>("keyNid");
    QTest::addColumn<int>("certNid");
    QTest::addRow("3DES key, RC2-40 certificates")
        << int(NID_pbe_WithSHA1And3_Key_TripleDES_CBC) << int(NID_pbe_WithSHA1And40BitRC2_CBC);
    QTest::addRow("3DES throughout") << int(NID_pbe_WithSHA1And3_Key_TripleDES_CBC)
                                     << int(NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
}

void TestCertParam::legacyFormsImport()
{
    QFETCH(int, keyNid);
    QFETCH(int, certNid);
    // Called before PKCS12_create builds an image with these older algorithms.
    EnsurePkcs12Providers();
    // What older tools (and "openssl pkcs12 -legacy") write: PKCS #12 PBEs
    // and a SHA-1 MAC.
    PKCS12* p12 = PKCS12_create("legacy1", "old", m_cert.PrivateKey(), m_cert.Cert(), nullptr,
                                keyNid, certNid, 2048, -1, 0);
    QVERIFY(p12);
    QCOMPARE(PKCS12_set_mac(p12, "legacy1", -1, nullptr, 0, 2048, EVP_sha1()), 1);
    unsigned char* der = nullptr;
    // With der set to null, i2d_PKCS12 allocates the buffer itself, which OPENSSL_free releases
    // once the bytes are copied.
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    // Checked after PKCS12_free, so the structure is released even when encoding fails.
    QVERIFY(length > 0);
    const QByteArray pfx(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);

    CTVLCertParam param;
    const CCertificate imported = param.ImportCertificate(pfx, QStringLiteral("legacy1"));
    QVERIFY2(!imported.IsNull(), qPrintable(param.ErrorText()));
    QVERIFY(imported.HasPrivateKey());
    QCOMPARE(param.GetSubjectName(), QStringLiteral("alpha-net"));
}

namespace {
// Iteration counts of a crafted image. The counts are written into the
// algorithm parameters after the image is built with small ones, so making
// it derives nothing: a count that the reader actually ran would take minutes.
struct Counts
{
    // Each count applies to a different place a reader iterates: the MAC, the encrypted safe
    // holding the certificate, and the key bag.
    qint64 mac = 1000;
    qint64 certificateSafe = 1000;
    qint64 key = 1000;
    // When true, the key bag sits in a password-encrypted safe of 1,000 iterations; otherwise it
    // sits in a plain data safe.
    bool keyInEncryptedSafe = false;
    bool olderKeyForm = false; // PBES1 (3DES) instead of PBES2
};

// Puts `iterations` into a password-based encryption algorithm in place.
void SetIterations(X509_ALGOR* algorithm, qint64 iterations, bool olderForm)
{
    // Builds a new algorithm identifier with the wanted count, then swaps its OID and parameters
    // into the target. After the swap, the freed replacement holds the target's old parts.
    X509_ALGOR* replacement =
        olderForm
            ? PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, int(iterations), nullptr, 0)
            : PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), int(iterations), nullptr, 0, nullptr,
                                NID_hmacWithSHA256);
    std::swap(algorithm->algorithm, replacement->algorithm);
    std::swap(algorithm->parameter, replacement->parameter);
    X509_ALGOR_free(replacement);
}

// Assembles the image by hand rather than through PKCS12_create, so each count can be set or
// patched on its own.
QByteArray Craft(const CCertificate& certificate, const char* password, const Counts& counts)
{
    // Counts up to this are written honestly; larger ones are patched in.
    constexpr qint64 kHonest = 1 << 20;
    constexpr int kSmall = 1000;
    // For example, key = 100000 is written as is. key = 2147483647 is first built with 1000 and
    // then patched to the full count.
    auto honest = [](qint64 count) { return count <= kHonest ? int(count) : kSmall; };
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    PKCS12_SAFEBAG* keyBag = PKCS12_add_key(
        &keyBags, certificate.PrivateKey(), 0, honest(counts.key),
        counts.olderKeyForm ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc, password);
    if (counts.key > kHonest) {
        X509_ALGOR* algorithm = nullptr;
        // The key bag's PKCS #8 holds its encryption algorithm; the const_cast lets SetIterations
        // change it in place.
        X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(keyBag)), &algorithm,
                      nullptr);
        SetIterations(algorithm, counts.key, counts.olderKeyForm);
    }
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = nullptr;
    PKCS12_add_cert(&certificateBags, certificate.Cert());

    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12_add_safe(&safes, certificateBags, NID_aes_256_cbc, honest(counts.certificateSafe),
                    password);
    // The certificate safe is the first one added, so it is at index 0.
    PKCS7* certificateSafe = sk_PKCS7_value(safes, 0);
    if (counts.certificateSafe > kHonest)
        SetIterations(certificateSafe->d.encrypted->enc_data->algorithm, counts.certificateSafe,
                      false);
    if (counts.keyInEncryptedSafe)
        PKCS12_add_safe(&safes, keyBags, NID_aes_256_cbc, kSmall, password);
    else
        PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr);
    // A second argument of 0 makes the result a data PKCS #7 with no MAC yet; the MAC is set
    // below.
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The stacks and bags are freed right after PKCS12_add_safes and PKCS12_add_key, since those
    // calls stored copies in the image.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certificateBags, PKCS12_SAFEBAG_free);
    // An honest MAC where the count is small; a count that is not is only
    // recorded, with an empty MAC the reader never gets to compute.
    if (counts.mac <= kHonest)
        PKCS12_set_mac(p12, password, -1, nullptr, 0, int(counts.mac), EVP_sha256());
    else
        PKCS12_setup_mac(p12, int(counts.mac), nullptr, 0, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    // qMax stops a negative encoding length from reaching the QByteArray constructor; an empty
    // result then fails the test's isEmpty check.
    QByteArray image(reinterpret_cast<const char*>(der), qMax(length, 0));
    OPENSSL_free(der);
    return image;
}
} // namespace

// Lets Counts be a QTest data column and travel through QFETCH.
Q_DECLARE_METATYPE(Counts)

void TestCertParam::iterationCountsAreLimited_data()
{
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<bool>("accepted");
    // 2147483647 is the largest value a signed 32-bit int can hold, and the counts reach OpenSSL
    // as int.
    constexpr qint64 kHuge = 0x7FFFFFFF;
    Counts c;
    QTest::addRow("small counts") << c << true;
    // 100000 is below 1 << 20, so every count here is written and actually run, and the reader
    // must accept it.
    c.mac = c.certificateSafe = c.key = 100000;
    c.keyInEncryptedSafe = true;
    QTest::addRow("100,000 everywhere") << c << true;

    c = Counts();
    c.mac = kHuge;
    QTest::addRow("MAC 2^31-1") << c << false;
    // 1048577 is one above 1 << 20, so Craft only records it; the reader must refuse it without
    // computing a MAC.
    c.mac = (1 << 20) + 1;
    QTest::addRow("MAC just past the limit") << c << false;
    c = Counts();
    c.certificateSafe = kHuge;
    QTest::addRow("encrypted safe 2^31-1") << c << false;
    c = Counts();
    c.key = kHuge;
    QTest::addRow("key 2^31-1") << c << false;
    // Keeps c.key at 2147483647 from the row before and only switches the key to 3DES PBES1.
    c.olderKeyForm = true;
    QTest::addRow("key in the older form 2^31-1") << c << false;
    c = Counts();
    c.key = kHuge;
    c.keyInEncryptedSafe = true;
    // The outer safe is cheap, so the refusal must come from the key's own count inside it.
    QTest::addRow("key 2^31-1 inside a safe of 1,000") << c << false;
}

void TestCertParam::iterationCountsAreLimited()
{
    QFETCH(Counts, counts);
    QFETCH(bool, accepted);
    EnsurePkcs12Providers();
    // Providers are ensured first because Craft can ask for 3DES PBES1 in the older key form.
    const QByteArray image = Craft(m_cert, "crafted1", counts);
    QVERIFY(!image.isEmpty());
    // A refused image returns at once; one whose counts were run would hold
    // this test far past its time limit.
    CTVLCertParam param;
    const CCertificate imported = param.ImportCertificate(image, QStringLiteral("crafted1"));
    if (accepted) {
        QVERIFY2(!imported.IsNull(), qPrintable(param.ErrorText()));
        QVERIFY(imported.HasPrivateKey());
        return;
    }
    QVERIFY(imported.IsNull());
    // Requires both the common prefix and a reason that mentions iteration, so a refusal for
    // another cause does not pass.
    QVERIFY2(param.ErrorText().startsWith(prefix(10013)) &&
                 param.ErrorText().contains(QStringLiteral("iteration")),
             qPrintable(param.ErrorText()));
}

void TestCertParam::noPrivateKeyCannotExport()
{
    const std::int64_t now = TestCertificates::NowUnix();
    // The last argument false gives a certificate without a private key, valid from now for one
    // day.
    const CCertificate keyless =
        TestCertificates::Make(QStringLiteral("keyless"), now, now + 86400, false);
    // A key that belongs to another certificate is no key for this one.
    const CCertificate mismatched =
        CCertificate::Adopt(X509_dup(keyless.Cert()), EVP_PKEY_dup(m_cert.PrivateKey()));
    // Three ways to lack a usable key: none, one that does not match, and no certificate at all.
    // Each gets a new object so errors do not carry over.
    for (const CCertificate& cert : {keyless, mismatched, CCertificate()}) {
        CTVLCertParam param;
        QVERIFY(param.ExportCertificate(cert, QStringLiteral("secret1")).isEmpty());
        QVERIFY2(param.ErrorText().startsWith(QStringLiteral("Failed to export certificate . "
                                                             "Reason: ")),
                 qPrintable(param.ErrorText()));
    }
    // Saving needs the export, so nothing is written either.
    const QString path = QDir(m_env.root()).filePath(QStringLiteral("keyless.Tervalapro"));
    CTVLCertParam param(keyless);
    // Built with the keyless certificate, so the export inside SaveInvitation fails.
    QVERIFY(!param.SaveInvitation(path, QStringLiteral("secret1")));
    // A failed save must not leave even an empty or partial file at the path.
    QVERIFY(!QFile::exists(path));
}

void TestCertParam::subjectNameWithoutCertificate()
{
    CTVLCertParam param;
    QCOMPARE(param.GetSubjectName(), QString());
    // Asking for a subject name with no certificate fails with its own string-table prefix and
    // returns an empty string.
    QVERIFY2(param.ErrorText().startsWith(prefix(10015)), qPrintable(param.ErrorText()));
}

void TestCertParam::namedValues()
{
    CTVLCertParam param;
    // The value holds &, quotes and angle brackets, which the XML must escape and then restore
    // when read back at the check below.
    param.AddString(QStringLiteral("Nickname"), QStringLiteral("Ann & \"Bob\" <x>"));
    // The length is given explicitly so the array holds exactly these two bytes.
    param.AddBinary(QStringLiteral("IPV6Port"), QByteArray("\x1f\x90", 2));
    // The convention: element X holding attribute X, data in attributes only.
    QVERIFY(param.GetXml().contains(QStringLiteral("<Nickname Nickname=")));
    QVERIFY(param.GetXml().contains(QStringLiteral("<TVLCertParam")));

    QCOMPARE(param.GetString(QStringLiteral("Nickname")), QStringLiteral("Ann & \"Bob\" <x>"));
    QCOMPARE(param.GetString(QStringLiteral("Missing")), QString());
    QByteArray port;
    QVERIFY(param.GetBinary(QStringLiteral("IPV6Port"), port));
    QCOMPARE(port, QByteArray("\x1f\x90", 2));
    // Named values read in any order, and again.
    QCOMPARE(param.GetString(QStringLiteral("Nickname")), QStringLiteral("Ann & \"Bob\" <x>"));
    QVERIFY(param.GetBinary(QStringLiteral("IPV6Port"), port));
    QByteArray untouched("keep");
    // A miss returns false and must leave the caller's array unchanged, not cleared.
    QVERIFY(!param.GetBinary(QStringLiteral("Missing"), untouched));
    QCOMPARE(untouched, QByteArray("keep"));
}

void TestCertParam::getBinaryReportsFullLength()
{
    CTVLCertParam param;
    const QByteArray value(100, 'v');
    param.AddBinary(QStringLiteral("Appdata"), value);
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    // On input, size is the buffer's capacity. Only 10 bytes are copied, the remaining 6 keep
    // their 'x', and size comes back as the full length 100, so a caller learns how large a buffer
    // it needs.
    std::uint32_t size = 10;
    QVERIFY(param.GetBinary(QStringLiteral("Appdata"), buffer, size));
    QCOMPARE(size, 100u);
    QCOMPARE(QByteArray(buffer, 16), QByteArray(10, 'v') + QByteArray(6, 'x'));

    std::uint32_t missingSize = 7;
    QVERIFY(!param.GetBinary(QStringLiteral("Nothing"), buffer, missingSize));
    // A miss leaves the size unchanged, so 7 remains 7.
    QCOMPARE(missingSize, 7u);
}

void TestCertParam::failuresAreTraced()
{
    {
        // The scope destroys the QSettings before OpenTraceLog, so the level is written out by the
        // time the log reads it.
        std::unique_ptr<QSettings> machine(Settings::NewMachineStore());
        machine->setValue(QStringLiteral("LogTraceLevel"), 1);
    }
    OpenTraceLog();
    // Fails early if the log did not pick up level 1 as including errors; the later check on the
    // log's contents would then be meaningless.
    QVERIFY(TraceLevel() & TRACE_ERROR);
    CTVLCertParam param;
    QVERIFY(param.ImportCertificate(QByteArray("junk"), QStringLiteral("pw")).IsNull());
    // Closed before reading, so the error line is in the file when it is opened below.
    CloseTraceLog();

    QFile log(QDir(GetLogFolder()).filePath(QStringLiteral("uilog.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    // The log is read as UTF-16, two bytes per character, so the byte count is halved.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    QVERIFY2(text.contains(param.ErrorText()), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestCertParam)
#include "tst_certparam.moc"
