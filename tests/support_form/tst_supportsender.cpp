/*
 * Tests that CContactSupport sends a support form over HTTP, checking the exact request and how
 * each kind of answer or failure is reported. Each test talks to a LoopbackHttpServer on the local
 * machine. init() starts a new server, points the machine setting SupportHost at it and writes a
 * fresh service log. A test then sets the server's canned answer for kTarget, calls Send on a Run,
 * and spins the event loop until the finished signal fills in the outcome. It then checks the
 * outcome's kind and text and the requests the server recorded. withoutNetworkModule runs this
 * same test binary again as a child process with an altered environment.
 */
#include "LoopbackHttpServer.h"
#include "foundation/Paths.h"
#include "resources/StringTable.h"
#include "support/ContactSupport.h"
#include "support/URLEncode.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {
// The path and query the form is posted to; setAnswer is keyed on it, so a canned answer only
// applies to requests for exactly this target.
const QByteArray kTarget = "/chat/module.php?module=HelpCenter";
// Generous: the machine running the tests may be busy.
constexpr int kWaitMs = 20000;

// A null value removes the key, while an empty string stores an empty value; refusedBeforeSending
// relies on this to tell "not set" from "empty". The store is synced at once rather than at
// destruction.
void setMachineValue(const QString& key, const QString& value)
{
    std::unique_ptr<QSettings> store(Settings::NewMachineStore());
    if (value.isNull())
        store->remove(key);
    else
        store->setValue(key, value);
    store->sync();
}

QString logPath()
{
    // The file name is appended directly, so the result relies on LogFolder ending with a
    // separator.
    return Paths::LogFolder() + QStringLiteral("servicelog.txt");
}

// A service log as the service writes it: the mark, then UTF-16LE lines.
void writeLog(const QString& text)
{
    // The log folder may not exist yet in a fresh test environment.
    Paths::MakePath(Paths::LogFolder());
    QFile f(logPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // FF FE is the UTF-16LE byte order mark; each QChar then goes low byte first, so '1' (U+0031)
    // becomes 31 00 and é (U+00E9) becomes E9 00.
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    // A short write would leave a truncated log and silently change what the sender attaches.
    QCOMPARE(f.write(bytes), bytes.size());
}

// Runs one send to completion and returns its outcome.
struct Run
{
    // The lambda captures this, so a Run must stay where it was built; tests keep it on the stack
    // and never copy it.
    CContactSupport logic;
    // Stays empty until finished fires; the QTRY macros spin the event loop so that the signal can
    // be delivered.
    std::optional<CContactSupport::Outcome> outcome;
    Run()
    {
        // Using logic as the context object ties the connection's lifetime to the sender.
        QObject::connect(&logic, &CContactSupport::finished, &logic,
                         [this](const CContactSupport::Outcome& o) { outcome = o; });
    }
};

SupportForm sampleForm()
{
    // The fields are name, e-mail, subject and message. The subject's + = ? and the message's line
    // break exercise percent-encoding and line-break conversion.
    return {QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com"), QStringLiteral("a+b=c?"),
            QStringLiteral("It stopped.\nTwice.")};
}
} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name.
class TestSupportSender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void exactRequest();
    void serverAnswer_data();
    void serverAnswer();
    void redirectFollowed_data();
    void redirectFollowed();
    void redirectLoopFails();
    void timeOut_data();
    void timeOut();
    void closedPort();
    void cancelDuringSlowReply();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void withoutLogSaysSo();
    void withoutNetworkModule();

private:
    // Built once for the whole run; its config directories are checked in refusedBeforeSending.
    std::unique_ptr<TestEnvironment> m_env;
    // Replaced in every init(), so each test starts with no recorded requests and no canned
    // answers.
    std::unique_ptr<LoopbackHttpServer> m_server;
};

void TestSupportSender::initTestCase()
{
    // TestEnvironment must exist before any setting or log path is used, so it is created before
    // anything else.
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
    // The sender follows the system's proxy settings; a proxy of the machine
    // running the tests must not get between the test and its own server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

void TestSupportSender::init()
{
    // Reassigning destroys the previous test's server, so only one server is listening at a time.
    m_server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(m_server->listen());
    // SupportHost takes the host:port the new server actually listens on.
    setMachineValue(QStringLiteral("SupportHost"), QString::fromLatin1(m_server->hostAndPort()));
    // "XX" follows the byte order mark directly, and é checks that the log is re-encoded as UTF-8
    // in the body.
    writeLog(QStringLiteral("XX12:00 started\r\n12:01 peer \u00e9 joined\r\n"));
}

void TestSupportSender::exactRequest()
{
    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QVERIFY(refusal.isEmpty());
    // Send returns before anything is delivered; the result only arrives through the finished
    // signal.
    QVERIFY(run.logic.IsSending());
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Sent);
    QCOMPARE(run.outcome->text, LoadString(145));
    // The busy state ends before, or together with, the finished signal.
    QVERIFY(!run.logic.IsSending());

    QCOMPARE(int(m_server->requests().size()), 1);
    const LoopbackHttpServer::Request& r = m_server->requests().first();
    QCOMPARE(r.requestLine, QByteArray("POST /chat/module.php?module=HelpCenter HTTP/1.1"));
    QCOMPARE(r.header("Host"), m_server->hostAndPort());
    QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The declared length must match the body exactly, byte for byte.
    QCOMPARE(r.header("Content-Length"), QByteArray::number(r.body.size()));
    // The typed line break goes as CR LF; the log follows the message with
    // nothing in between, from its fifth byte on ("XX" is the first
    // character after the mark and is skipped with it).
    QCOMPARE(r.body, QByteArray("departmentid=1&name=Ann%20Lee&email=ann%40example.com"
                                "&subject=a%2Bb%3Dc%3F&message=It%20stopped.%0D%0ATwice."
                                "X12%3A00%20started%0D%0A12%3A01%20peer%20%C3%A9%20joined%0D%0A"
                                "&email_send=Submit"));
    // A successful send with a readable log records that the tail was attached.
    QCOMPARE(run.logic.SentTail().status, ServiceLogTail::Status::Attached);
}

void TestSupportSender::serverAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<bool>("sent");
    // Rows mark 2xx statuses as sent and 4xx or 5xx as failed; 204 checks that an empty success
    // body is still accepted.
    QTest::addRow("200") << 200 << QByteArray("OK") << true;
    QTest::addRow("204") << 204 << QByteArray("No Content") << true;
    QTest::addRow("404") << 404 << QByteArray("Not Found") << false;
    QTest::addRow("403") << 403 << QByteArray("Forbidden") << false;
    QTest::addRow("500") << 500 << QByteArray("Internal Server Error") << false;
    QTest::addRow("503") << 503 << QByteArray("Service Unavailable") << false;
}

void TestSupportSender::serverAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(bool, sent);
    LoopbackHttpServer::Answer answer;
    answer.status = status;
    answer.reason = reason;
    // A 204 carries no body, matching what that status means in HTTP.
    answer.body = status == 204 ? QByteArray() : QByteArray("page");
    m_server->setAnswer(kTarget, answer);

    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(int(m_server->requests().size()), 1);
    if (sent) {
        QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Sent);
        QCOMPARE(run.outcome->text, LoadString(145));
        return;
    }
    // An error page is not a delivered report.
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Failed);
    // A failure's text starts with string 147 and must include the numeric status, for example
    // "503".
    QVERIFY2(run.outcome->text.startsWith(LoadString(147)), qPrintable(run.outcome->text));
    QVERIFY2(run.outcome->text.contains(QString::number(status)), qPrintable(run.outcome->text));
}

void TestSupportSender::redirectFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("method"); // of the request that follows the redirect
    // 302 and 303 switch the repeated request to GET, while 307 and 308 keep POST together with
    // its body.
    QTest::addRow("302 Found") << 302 << QByteArray("GET");
    QTest::addRow("303 See Other") << 303 << QByteArray("GET");
    QTest::addRow("307 Temporary Redirect") << 307 << QByteArray("POST");
    QTest::addRow("308 Permanent Redirect") << 308 << QByteArray("POST");
}

void TestSupportSender::redirectFollowed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, method);
    LoopbackHttpServer::Answer moved;
    moved.status = status;
    moved.reason = "Moved";
    // A relative Location, which has to be resolved against the server that sent it.
    moved.headers = {{"Location", "/thanks"}};
    m_server->setAnswer(kTarget, moved);

    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Sent);
    // The original request plus the redirected one. /thanks has no canned answer, so the server's
    // default answer applies and must count as sent.
    QCOMPARE(int(m_server->requests().size()), 2);
    const LoopbackHttpServer::Request& second = m_server->requests().at(1);
    QCOMPARE(second.requestLine, method + " /thanks HTTP/1.1");
    // A redirect that keeps POST must resend the same form body.
    if (method == "POST")
        QCOMPARE(second.body, m_server->requests().first().body);
}

void TestSupportSender::redirectLoopFails()
{
    LoopbackHttpServer::Answer loop;
    loop.status = 307;
    loop.reason = "Temporary Redirect";
    // The Location points back at kTarget, so every answer redirects again and the sender can only
    // stop at its limit.
    loop.headers = {{"Location", kTarget}};
    m_server->setAnswer(kTarget, loop);

    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Failed);
    QVERIFY(run.outcome->text.startsWith(LoadString(147)));
    // The first request and a few redirects, then it gives up.
    QCOMPARE(int(m_server->requests().size()), CSupportSender::kMaxRedirects + 1);
}

void TestSupportSender::timeOut_data()
{
    QTest::addColumn<int>("mode");
    // Covers both silence before any header and a stall after the headers, so the time limit must
    // still end a reply that has already started.
    QTest::addRow("no answer at all") << int(LoopbackHttpServer::Answer::Mode::Silent);
    QTest::addRow("answer stops half-way")
        << int(LoopbackHttpServer::Answer::Mode::StallAfterHeaders);
}

void TestSupportSender::timeOut()
{
    QFETCH(int, mode);
    LoopbackHttpServer::Answer answer;
    answer.mode = LoopbackHttpServer::Answer::Mode(mode);
    m_server->setAnswer(kTarget, answer);

    Run run;
    // The default limit is 30 seconds; shortening it to 300 ms keeps the test fast while the outer
    // wait still allows far longer.
    QCOMPARE(run.logic.Sender().Timeout(), 30000ms);
    run.logic.Sender().SetTimeout(300ms);
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), 30000);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Failed);
    QVERIFY(run.outcome->text.startsWith(LoadString(147)));
    QVERIFY2(run.outcome->text.contains(QStringLiteral("did not answer")),
             qPrintable(run.outcome->text));
    QCOMPARE(int(m_server->requests().size()), 1);
    // The abandoned connection is closed, not left hanging.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, kWaitMs);
}

void TestSupportSender::closedPort()
{
    // A port that was just in use and is now closed: the connection is refused.
    quint16 port = 0;
    {
        // Listening on port 0 picks a free port; the probe closes when it leaves the block, so
        // nothing should be listening there afterwards.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    setMachineValue(QStringLiteral("SupportHost"), QStringLiteral("127.0.0.1:%1").arg(port));
    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Failed);
    QVERIFY(run.outcome->text.startsWith(LoadString(147)));
}

void TestSupportSender::cancelDuringSlowReply()
{
    LoopbackHttpServer::Answer slow;
    slow.mode = LoopbackHttpServer::Answer::Mode::StallAfterHeaders;
    // The stall leaves the reply unfinished, so the send stays in progress until it is cancelled.
    slow.body = QByteArray(4000, 'x');
    m_server->setAnswer(kTarget, slow);

    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    // Waiting for the request to arrive makes sure Cancel hits a send that is under way, not one
    // still being set up.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_server->requests().size()), 1, kWaitMs);
    QVERIFY(!run.outcome.has_value());
    // A second send while one runs is refused without a word.
    QVERIFY(!run.logic.Send(sampleForm(), refusal));
    // An empty refusal is what tells a busy refusal apart from an invalid form.
    QVERIFY(refusal.isEmpty());

    run.logic.Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    // Cancellation is reported through the same finished signal, with its own kind.
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Cancelled);
    QVERIFY(!run.logic.IsSending());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, kWaitMs);

    // The form can be sent again afterwards.
    m_server->setAnswer(kTarget, LoopbackHttpServer::Answer());
    // The same Run is reused, so the previous outcome must be cleared before the retry can be
    // detected.
    run.outcome.reset();
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Sent);
}

void TestSupportSender::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("email");
    // The null string removes the key through setMachineValue, while "" stores an empty value.
    QTest::addColumn<QString>("host"); // null: not set
    QTest::addColumn<QString>("expected");
    const QString needEmail = LoadString(102);
    QTest::addRow("empty e-mail") << QString() << QStringLiteral("127.0.0.1:1") << needEmail;
    QTest::addRow("e-mail without @")
        << QStringLiteral("ann.example.com") << QStringLiteral("127.0.0.1:1") << needEmail;
    // The user's own mistake comes first.
    QTest::addRow("bad e-mail, no host") << QStringLiteral("ann") << QString() << needEmail;
    QTest::addRow("SupportHost not set")
        << QStringLiteral("ann@example.com") << QString() << QStringLiteral("SupportHost");
    QTest::addRow("SupportHost empty")
        << QStringLiteral("ann@example.com") << QStringLiteral("") << QStringLiteral("SupportHost");
    // 99999 is above the largest TCP port, 65535.
    QTest::addRow("SupportHost with a bad port")
        << QStringLiteral("ann@example.com") << QStringLiteral("127.0.0.1:99999")
        << QStringLiteral("SupportHost");
}

void TestSupportSender::refusedBeforeSending()
{
    QFETCH(QString, email);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    setMachineValue(QStringLiteral("SupportHost"), host);
    SupportForm form = sampleForm();
    form.email = email;

    Run run;
    QString refusal;
    QVERIFY(!run.logic.Send(form, refusal));
    QVERIFY(!run.logic.IsSending());
    // "SupportHost" works as a marker here: such refusals are checked for their content, while the
    // others must match the text exactly.
    if (expected == QLatin1String("SupportHost")) {
        QVERIFY2(refusal.contains(QStringLiteral("SupportHost")), qPrintable(refusal));
        // Names the file the value is read from.
        QVERIFY2(refusal.contains(SupportReport::MachineSettingsFile()), qPrintable(refusal));
        // The settings file is inside the test environment's config directories, so the test never
        // writes to the machine's real settings.
        QVERIFY(SupportReport::MachineSettingsFile().startsWith(m_env->configDirs()));
    } else {
        QCOMPARE(refusal, expected);
    }
    // Processing pending events proves that a refused send emits no finished signal later, not
    // just that none had arrived yet.
    QTest::qWait(0);
    QVERIFY(!run.outcome.has_value());
    QVERIFY(m_server->requests().isEmpty());
}

void TestSupportSender::withoutLogSaysSo()
{
    // Removal must succeed, since init() always writes the log.
    QVERIFY(QFile::remove(logPath()));
    Run run;
    QString refusal;
    QVERIFY(run.logic.Send(sampleForm(), refusal));
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
    QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Sent);
    // The report went without the log, and the user is told.
    QVERIFY(run.outcome->text.startsWith(LoadString(145)));
    QVERIFY2(run.outcome->text.contains(logPath()), qPrintable(run.outcome->text));
    QVERIFY(run.outcome->text.contains(QStringLiteral("not attached")));
    QCOMPARE(int(m_server->requests().size()), 1);
    // The message runs straight into email_send, so no log text was attached.
    QVERIFY(m_server->requests().first().body.contains(
        "&message=It%20stopped.%0D%0ATwice.&email_send=Submit"));
}

void TestSupportSender::withoutNetworkModule()
{
    // The module is looked for once per process, so the case runs in a
    // process of its own that cannot find it.
    if (qEnvironmentVariableIsSet("TERVALA_TEST_NO_MODULE")) {
        Run run;
        QString refusal;
        QVERIFY(run.logic.Send(sampleForm(), refusal));
        // A missing module does not make Send fail at once; the sender is busy until the failure
        // is delivered.
        QVERIFY(run.logic.Sender().IsSending());
        // Reported like any failure: later, from the event loop.
        QVERIFY(!run.outcome);
        QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), kWaitMs);
        QCOMPARE(run.outcome->kind, CContactSupport::Outcome::Kind::Failed);
        QVERIFY2(run.outcome->text.contains(QLatin1String(SupportTransport::kModule)),
                 qPrintable(run.outcome->text));
        QVERIFY(!run.logic.Sender().IsSending());
        QVERIFY(m_server->requests().isEmpty());
        return;
    }
    // If any module folder holds the module, the child process would find it too and the case
    // could not be tested.
    for (const QString& folder : Paths::ModuleFolders()) {
        if (QFile::exists(folder + QLatin1Char('/') + QLatin1String(SupportTransport::kModule)))
            QSKIP("the network module is installed where any process finds it");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without LD_LIBRARY_PATH the child loses that route to the module as well.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.insert(QStringLiteral("TERVALA_TEST_NO_MODULE"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Naming the slot makes the child run only this test (with init() first), and the variable
    // steers it into the branch above.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("withoutNetworkModule")});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    // The PASS line shows that the child really ran this test and that it passed, which an exit
    // code of 0 alone would not show.
    QVERIFY2(output.contains("PASS   : TestSupportSender::withoutNetworkModule"),
             output.constData());
}

// Runs the tests under a QCoreApplication; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSupportSender)
#include "tst_supportsender.moc"
