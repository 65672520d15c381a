/*
 * Tests CEncryptFile and the CRc4 cipher beneath it. CRc4 is checked against fixed vectors and
 * against OpenSSL's RC4 over many lengths, split points and alignments. The container tests write
 * files with Create and WriteBody and read them back with Open or OpenWithKey and then ReadBody.
 * The layout they expect is rebuilt here with the helpers: the header text as UTF-16LE with a zero
 * unit, RC4-encrypted under the key, then the body in the same form with the keystream started
 * afresh. Failures are checked through ErrorText and, for error lines, through the trace log set
 * up in initTestCase.
 */
#include "foundation/EncryptFile.h"
#include "foundation/Paths.h"
#include "foundation/TraceLog.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An empty array stands both for a file that could not be opened and for an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY inside a void helper returns only from the helper, so a failed open is recorded but the
// caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Writes each UTF-16 unit low byte first; a character outside the BMP becomes two units, and
// withZero appends a two-byte terminator. For example "Encrypt.header.1.0" with its zero gives 18
// * 2 + 2 = 38 bytes.
QByteArray utf16le(const QString& text, bool withZero)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    if (withZero)
        out.append(2, '\0');
    return out;
}

QByteArray rc4(const QByteArray& key, QByteArray data)
{
    // A new CRc4 per call, so each call starts the keystream from its beginning; this is how the
    // header and the body are encrypted separately.
    CRc4 c(reinterpret_cast<const std::uint8_t*>(key.constData()), key.size());
    c.Apply(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
    return data;
}

// OpenSSL's RC4 (it lives in the legacy provider, which needs the default one
// beside it): the first length bytes of the keystream of key, empty when
// OpenSSL cannot give them.
QByteArray opensslKeystream(const QByteArray& key, int length)
{
    // Static, so the providers are loaded and the cipher fetched once per process; if either
    // provider fails, the cipher stays null and every call returns empty.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
    static EVP_CIPHER* const cipher =
        legacy && deflt ? EVP_CIPHER_fetch(nullptr, "RC4", nullptr) : nullptr;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    QByteArray bytes(length, '\0');
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    int written = 0;
    // The key length is set between two inits: the first only chooses the cipher and the second
    // gives a key of that length. Encrypting the zero bytes in place then leaves the raw
    // keystream. Any failed step or short output gives the empty result.
    const bool ok =
        cipher && ctx && EVP_EncryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) == 1 &&
        EVP_EncryptInit_ex2(ctx.get(), nullptr,
                            reinterpret_cast<const unsigned char*>(key.constData()), nullptr,
                            nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), data, &written, data, length) == 1 && written == length;
    return ok ? bytes : QByteArray();
}
} // namespace

class TestEncryptFile : public QObject
{
    Q_OBJECT

private:
    TestEnvironment m_env;
    QString path(const char* name) const
    {
        return m_env.root() + QLatin1Char('/') + QLatin1String(name);
    }
    // The first two bytes of the log are skipped and the rest is read as UTF-16 units; an odd
    // trailing byte is dropped by the halving.
    QString logText() const
    {
        const QByteArray b = readFile(GetLogFolder() + QStringLiteral("uilog.txt"));
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2),
                                  (b.size() - 2) / 2);
    }

private slots:
    void initTestCase()
    {
        // Error lines (bit 0x1) are checked below.
        const QString dir = m_env.configDirs() + QStringLiteral("/Quornix");
        // The settings file must be in the environment's config folder before OpenTraceLog runs;
        // the level read back confirms it was used.
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/Tervala Pro.conf"), "[General]\nLogTraceLevel=1\n");
        OpenTraceLog();
        QCOMPARE(TraceLevel(), 1u);
    }
    void cleanupTestCase() { CloseTraceLog(); }

    void rc4Vectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        // Each row holds a key, a plaintext and the expected ciphertext in hex.
        QTest::addRow("Key") << QByteArray("Key") << QByteArray("Plaintext")
                             << QByteArray::fromHex("BBF316E8D940AF0AD3");
        QTest::addRow("Wiki") << QByteArray("Wiki") << QByteArray("pedia")
                              << QByteArray::fromHex("1021BF0420");
        QTest::addRow("Secret") << QByteArray("Secret") << QByteArray("Attack at dawn")
                                << QByteArray::fromHex("45A01F645FC35B383552544B9BF5");
    }
    void rc4Vectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        QCOMPARE(rc4(key, plain), cipher);
        // Applying in pieces continues one keystream.
        CRc4 c(reinterpret_cast<const std::uint8_t*>(key.constData()), key.size());
        QByteArray data = plain;
        // A split after two bytes must give the same ciphertext as a single call, so CRc4 keeps
        // its state between calls.
        c.Apply(reinterpret_cast<std::uint8_t*>(data.data()), 2);
        c.Apply(reinterpret_cast<std::uint8_t*>(data.data()) + 2, data.size() - 2);
        QCOMPARE(data, cipher);
    }

    void rc4AgreesWithOpenSsl_data()
    {
        QTest::addColumn<QByteArray>("key");
        // The fixed container key, a 5-byte key, and a 256-byte key (the longest RC4 allows)
        // filled with 255 down to 0.
        QTest::addRow("fixed key") << utf16le(QStringLiteral("qz"), false);
        QTest::addRow("5 bytes") << QByteArray::fromHex("0102030405");
        QByteArray longest(256, '\0');
        for (int i = 0; i < longest.size(); ++i)
            longest[i] = static_cast<char>(255 - i);
        QTest::addRow("256 bytes") << longest;
    }
    // The bulk of the keystream is made in blocks lined up with i, with single
    // steps before and after: every length up to a few blocks, continued from
    // every position of i within a block, in buffers at odd addresses, and a
    // long run in uneven pieces over which i wraps several times.
    void rc4AgreesWithOpenSsl()
    {
        QFETCH(QByteArray, key);
        constexpr int kLong = 1100;
        // 1100 bytes of OpenSSL keystream cover every case below; the expected ciphertext for a
        // length is the plaintext XORed with that many keystream bytes.
        const QByteArray stream = opensslKeystream(key, kLong);
        QVERIFY2(stream.size() == kLong, "OpenSSL's RC4 (legacy provider) is not available");
        QByteArray plain(kLong, '\0');
        for (int i = 0; i < kLong; ++i)
            plain[i] = static_cast<char>(i * 7 + 3);
        const auto expected = [&](int length) {
            QByteArray out = plain.left(length);
            for (int i = 0; i < length; ++i)
                out[i] = static_cast<char>(out[i] ^ stream[i]);
            return out;
        };
        const auto* const keyBytes = reinterpret_cast<const std::uint8_t*>(key.constData());

        // Lengths 0 to 70, each split at every point up to 17 bytes in. Each runs once at the
        // buffer start and once after three 0xAA guard bytes, which must stay untouched.
        for (int length = 0; length <= 70; ++length) {
            for (int first = 0; first <= std::min(length, 17); ++first) {
                for (int offset : {0, 3}) {
                    QByteArray buffer = QByteArray(offset, '\xAA') + plain.left(length);
                    auto* const data = reinterpret_cast<std::uint8_t*>(buffer.data()) + offset;
                    CRc4 c(keyBytes, static_cast<std::size_t>(key.size()));
                    c.Apply(data, static_cast<std::size_t>(first));
                    c.Apply(data + first, static_cast<std::size_t>(length - first));
                    QVERIFY2(buffer == QByteArray(offset, '\xAA') + expected(length),
                             QByteArray("length " + QByteArray::number(length) + ", first piece " +
                                        QByteArray::number(first) + ", offset " +
                                        QByteArray::number(offset))
                                 .constData());
                }
            }
        }

        QByteArray data = plain;
        CRc4 c(keyBytes, static_cast<std::size_t>(key.size()));
        // One round of pieces sums to 436 bytes and includes a zero-length call; the last piece is
        // cut to what remains. Over 1100 bytes a position modulo 256 wraps four times.
        const int pieces[] = {1, 16, 17, 255, 3, 64, 15, 32, 0, 33};
        for (int done = 0, p = 0; done < kLong; ++p) {
            const int n = std::min(pieces[p % std::size(pieces)], kLong - done);
            c.Apply(reinterpret_cast<std::uint8_t*>(data.data()) + done,
                    static_cast<std::size_t>(n));
            done += n;
        }
        QCOMPARE(data, expected(kLong));
    }

    void roundTripWithFixedKey()
    {
        const QString file = path("stored.cert");
        const QString body = QStringLiteral("<Cert name=\"réseau 漢字 😀\"/>");
        {
            CEncryptFile f;
            QVERIFY(f.Create(file, CEncryptFile::FixedKey()));
            QVERIFY(f.WriteBody(body));
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // The created file is readable and writable by its owner only.
        QCOMPARE(st.st_mode & 0777, 0600u);
        const QByteArray raw = readFile(file);
        // 38 header bytes, then the body as UTF-16 with its zero; the emoji counts as two units in
        // body.size().
        QCOMPARE(raw.size(), 38 + (body.size() + 1) * 2);
        // Header and body each start a fresh keystream of the key.
        const QByteArray key = utf16le(QStringLiteral("qz"), false);
        QCOMPARE(raw.left(38), rc4(key, utf16le(QStringLiteral("Encrypt.header.1.0"), true)));
        QCOMPARE(raw.mid(38), rc4(key, utf16le(body, true)));

        CEncryptFile g;
        QVERIFY(g.Open(file));
        QString text;
        QVERIFY(g.ReadBody(text));
        QCOMPARE(text, body);
        QVERIFY(g.ErrorText().isEmpty());
    }

    void keysDecideTheHeader()
    {
        const QString file = path("invitation.Tervalapro");
        {
            CEncryptFile f;
            QVERIFY(f.Create(file, QStringLiteral("secret1")));
            QVERIFY(f.WriteBody(QStringLiteral("payload")));
        }
        CEncryptFile fixed;
        // A file made with another key fails under the fixed key with the invitation message, and
        // keys compare case-sensitively: Secret1 does not open what secret1 wrote.
        QVERIFY(!fixed.Open(file));
        QCOMPARE(fixed.ErrorText(),
                 QStringLiteral("Invalid password or corrupted invitation file"));
        CEncryptFile wrong;
        QVERIFY(!wrong.OpenWithKey(file, QStringLiteral("Secret1")));
        CEncryptFile right;
        QVERIFY(right.OpenWithKey(file, QStringLiteral("secret1")));
        QString text;
        QVERIFY(right.ReadBody(text));
        QCOMPARE(text, QStringLiteral("payload"));
    }

    void headerCaseIsIgnored()
    {
        const QByteArray key = utf16le(QStringLiteral("qz"), false);
        const QString file = path("upper.cert");
        // The header is written in capitals and still accepted, so the header text is compared
        // without regard to case.
        writeFile(file, rc4(key, utf16le(QStringLiteral("ENCRYPT.HEADER.1.0"), true)) +
                            rc4(key, utf16le(QStringLiteral("x"), true)));
        CEncryptFile f;
        QVERIFY(f.Open(file));
    }

    void longKeysAreCut()
    {
        // A 300-unit key still opens with its first 259 units alone, so the units past 259 take no
        // part in the key.
        const QString key(300, QLatin1Char('k'));
        const QString file = path("longkey.cert");
        {
            CEncryptFile f;
            QVERIFY(f.Create(file, key));
        }
        CEncryptFile g;
        QVERIFY(g.OpenWithKey(file, key.left(259)));
    }

    void emptyKeyIsRefused()
    {
        const QString file = path("nokey.cert");
        writeFile(file, "keep me");
        CEncryptFile f;
        // The empty key is refused before the file is touched: the earlier content is still there
        // afterwards.
        QVERIFY(!f.Create(file, QString()));
        QVERIFY(
            f.ErrorText().startsWith(QStringLiteral("File creation failed for writing. Reason: ")));
        QCOMPARE(readFile(file), QByteArray("keep me"));
    }

    void createInMissingFolder()
    {
        CEncryptFile f;
        // The folder does not exist, so Create fails with the system error text, leaves the handle
        // at -1 and traces a line with error 2.
        QVERIFY(!f.Create(path("missing/x.cert"), QStringLiteral("qz")));
        QCOMPARE(
            f.ErrorText(),
            QStringLiteral("File creation failed for writing. Reason: No such file or directory"));
        QCOMPARE(f.Handle(), -1);
        QVERIFY(logText().contains(
            QStringLiteral(" :  CEncryptFile::Create not create file (error 2)\r\n")));
    }

    void badContainers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // "-" for none: the path is prepared below
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("Invalid password or corrupted invitation file");
        const QByteArray key = utf16le(QStringLiteral("qz"), false);
        const QByteArray header = rc4(key, utf16le(QStringLiteral("Encrypt.header.1.0"), true));
        // An empty file is refused without any error text.
        QTest::addRow("empty") << QStringLiteral("empty.cert") << QByteArray() << QString();
        QTest::addRow("truncated header")
            << QStringLiteral("short.cert") << header.left(20) << invalid;
        // The encrypted header without its two zero bytes: 36 of 38.
        QTest::addRow("header without zero")
            << QStringLiteral("nozero.cert") << header.left(36) << invalid;
        QTest::addRow("foreign") << QStringLiteral("foreign.cert")
                                 << QByteArray("<?xml version=\"1.0\"?><Not a container/>")
                                 << invalid;
        QTest::addRow("missing") << QStringLiteral("absent.cert") << QByteArray("-")
                                 << QStringLiteral(
                                        "Failed to open file. Reason: No such file or directory");
        // The folder and FIFO rows rely on badContainers to make them; their messages carry the
        // system error texts.
        QTest::addRow("folder") << QStringLiteral("adir") << QByteArray("-")
                                << QStringLiteral("Failed to open file. Reason: Is a directory");
        QTest::addRow("fifo") << QStringLiteral("afifo") << QByteArray("-")
                              << QStringLiteral("Failed to open file. Reason: Invalid argument");
    }
    void badContainers()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString file = m_env.root() + QLatin1Char('/') + name;
        // Content "-" means no file is written: a folder or FIFO is made by name, and for any
        // other name the path is left absent.
        if (content != "-")
            writeFile(file, content);
        else if (name == QLatin1String("adir"))
            QDir().mkpath(file);
        else if (name == QLatin1String("afifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        CEncryptFile f;
        QVERIFY(!f.Open(file));
        QCOMPARE(f.ErrorText(), error);
    }

    void openFailureIsTraced()
    {
        CEncryptFile f;
        QVERIFY(!f.Open(path("never-there.cert")));
        QVERIFY(logText().contains(
            QStringLiteral(" :  CEncryptFile::Open not create file (error 2)\n\r\n")));
    }

    void hugeBodyIsRefused()
    {
        const QString file = path("huge.cert");
        {
            CEncryptFile f;
            QVERIFY(f.Create(file, CEncryptFile::FixedKey()));
        }
        // Sparse: the size is there without the bytes.
        QVERIFY(::truncate(QFile::encodeName(file).constData(),
                           CEncryptFile::kHeaderBytes + CEncryptFile::kMaxBodyBytes + 1) == 0);
        CEncryptFile g;
        // Open accepts the file; only ReadBody checks the body size. It fails with File too large
        // and leaves the output string as it was.
        QVERIFY(g.Open(file));
        QString text = QStringLiteral("untouched");
        QVERIFY(!g.ReadBody(text));
        QCOMPARE(text, QStringLiteral("untouched"));
        QCOMPARE(g.ErrorText(), QStringLiteral("Failed to open file. Reason: File too large"));

        // The largest accepted body still reads.
        QVERIFY(::truncate(QFile::encodeName(file).constData(),
                           CEncryptFile::kHeaderBytes + CEncryptFile::kMaxBodyBytes) == 0);
        // At exactly kHeaderBytes + kMaxBodyBytes the body is accepted, so the limit is inclusive.
        CEncryptFile h;
        QVERIFY(h.Open(file));
        QVERIFY(h.ReadBody(text));
    }

    void oddBodyAndMissingZero()
    {
        // A body cut in the middle of a unit or without its zero still gives
        // the text it holds.
        const QByteArray key = utf16le(QStringLiteral("qz"), false);
        const QString file = path("odd.cert");
        // "abc" gives six bytes, and one stray byte makes seven: an odd length with no zero unit.
        // The half unit is dropped and "abc" remains.
        QByteArray plain = utf16le(QStringLiteral("abc"), false);
        plain.append('\x41');
        writeFile(file,
                  rc4(key, utf16le(QStringLiteral("Encrypt.header.1.0"), true)) + rc4(key, plain));
        CEncryptFile f;
        QVERIFY(f.Open(file));
        QString text;
        QVERIFY(f.ReadBody(text));
        QCOMPARE(text, QStringLiteral("abc"));
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication, enough since nothing here draws.
QTEST_GUILESS_MAIN(TestEncryptFile)
#include "tst_encryptfile.moc"
