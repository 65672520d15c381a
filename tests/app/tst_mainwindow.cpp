/*
 * Drives the main window, CTervalaprouiDlg, end to end against a StandinService running in this
 * process, with fake desktop programs, a scratch environment and scripted message boxes and file
 * dialogs. initTestCase builds the environment, puts only the fake-tool folder on PATH and starts
 * the service, whose join and create handlers record each request and answer with m_joinAnswer or
 * m_createAnswer. init resets those answers, the Prompter and FileDialogs queues and the command
 * spy before each test; cleanup then checks that every queued answer was used and that no
 * top-level window is still visible. Modal wizards and boxes are driven from inside their own
 * loops by timers armed before the call that opens them. Results are read back through the spy
 * (commandCount), the fake tools' argument records and the program's dump files.
 */
#include "app/AboutDlg.h"
#include "app/TervalaprouiDlg.h"
#include "foundation/Paths.h"
#include "invitations/Certificate.h"
#include "invitations/ExpiryReminder.h"
#include "invitations/InvitationInfo.h"
#include "sessions/SessionTypeCatalog.h"
#include "skin/FileDialogs.h"
#include "skin/FreeMenu.h"
#include "skin/Pictures.h"
#include "skin/Prompter.h"
#include "skin/SkinButton.h"
#include "standin/InvitationAuthority.h"
#include "standin/StandinService.h"
#include "tests/app/SectionWriter.h"
#include "tests/support/TestEnvironment.h"
#include "wizards/ExistingWizard.h"
#include "wizards/InviterWizard.h"
#include "wizards/JoinerWizard.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace {
// Runs act from inside the Join Network wizard's modal loop once it is up.
void whenWizardShown(QObject* context, std::function<void(CJoinerWizard*)> act)
{
    // Parented to context (the test object), so an armed driver whose wizard never came is deleted
    // by cleanup's sweep of the test's direct QTimer children instead of acting on a later test's
    // wizard.
    auto* timer = new QTimer(context);
    // Polling is needed because the call that opens the wizard blocks in its modal loop until the
    // wizard closes; only events delivered inside that loop can reach it.
    timer->setInterval(5);
    // The slot runs in the context object's thread, so it fires from inside the wizard's nested
    // event loop once that loop is running.
    QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
        auto* wizard = qobject_cast<CJoinerWizard*>(QApplication::activeModalWidget());
        // Any other modal widget (a file dialog shown before the wizard, a message box) fails the
        // cast, so the timer keeps waiting until the wizard itself is up and visible.
        if (!wizard || !wizard->isVisible())
            return;
        // Stopped before act runs: act may spin event loops of its own (clicks, key presses,
        // nested dialogs), and a running timer would then find the same wizard still modal and
        // call act a second time.
        timer->stop();
        // deleteLater, not delete, because the timer is still inside its own timeout emission
        // here.
        timer->deleteLater();
        act(wizard);
        // A failed check inside must not leave the test waiting on the wizard.
        if (QTest::currentTestFailed() && wizard->isVisible())
            wizard->reject();
    });
    // Armed before the opening call, so the first tick can only happen once control is inside some
    // event loop.
    timer->start();
}

// Runs act from inside the Add Network wizard's modal loop once it is up.
void whenInviterShown(QObject* context, std::function<void(CInviterWizard*)> act)
{
    // Same polling pattern as whenWizardShown, matched against CInviterWizard; the timer is
    // likewise owned by context so cleanup can remove it if the wizard never shows.
    auto* timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
        auto* wizard = qobject_cast<CInviterWizard*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible())
            return;
        // Stopped and scheduled for deletion before act, for the same reason as in the join-wizard
        // driver: act spins event loops and must run only once.
        timer->stop();
        timer->deleteLater();
        act(wizard);
        // A failed check inside act leaves the wizard's loop running; rejecting it returns control
        // to the test so it can report the failure instead of hanging.
        if (QTest::currentTestFailed() && wizard->isVisible())
            wizard->reject();
    });
    timer->start();
}

// Runs act from inside the Existing Networks wizard's modal loop once it is up.
void whenExistingShown(QObject* context, std::function<void(CExistingWizard*)> act)
{
    // Same pattern again for CExistingWizard; one helper per wizard class so each cast ignores the
    // other wizards and plain boxes.
    auto* timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
        auto* wizard = qobject_cast<CExistingWizard*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(wizard);
        // Rejecting on failure keeps a failed QCOMPARE inside act from leaving the test blocked in
        // the wizard's modal loop.
        if (QTest::currentTestFailed() && wizard->isVisible())
            wizard->reject();
    });
    timer->start();
}

// A network created through the stand-in's authority, ending after seconds.
QString createNetwork(const QString& displayName, qint64 seconds, const QString& file)
{
    // Uses the real authority directly, not the service, so the network lands in the local store
    // exactly as the program would find it.
    CInvitationAuthority authority;
    CInvitationAuthority::NewNetwork request;
    request.nickname = QStringLiteral("Ann");
    request.sessionName = displayName;
    // Expiry is in ticks of 100 ns: seconds are multiplied by 10'000'000 and added to now. For 3 *
    // 86400 = 259200 seconds that is 2,592,000,000,000 ticks past FileTime::Now().
    request.expiry = std::uint64_t(std::int64_t(FileTime::Now()) + seconds * 10'000'000LL);
    request.path = file;
    request.password = QStringLiteral("first1");
    CInvitationAuthority::Network network;
    QString error;
    // On failure only a warning is logged; the caller learns of it from the returned name, which
    // the tests check is not empty.
    if (!authority.CreateNetwork(request, network, error))
        qWarning("create failed: %s", qPrintable(error));
    return network.networkName;
}

// Fills the joiner page and presses Finish; the click runs the join from inside the wizard's loop,
// so everything the join starts happens before the opening call returns.
void finishWizard(CJoinerWizard* wizard, const QString& nickName, const QString& password)
{
    wizard->Page()->NickNameEdit()->setText(nickName);
    wizard->Page()->PasswordEdit()->setText(password);
    wizard->button(QWizard::FinishButton)->click();
}

// Stand-ins for the desktop's programs: each records its arguments, one per
// line, in <record folder>/<program>.args.
const char* const kFakeTool = "#!/bin/sh\n"
                              "out=\"$TERVALA_TEST_RECORDS/${0##*/}.args\"\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$out.tmp\"\n"
                              "/bin/mv \"$out.tmp\" \"$out\"\n";
} // namespace

// The main window against the real channel and the stand-in service running in
// this process.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs these private slots in declaration order; each slot ending in _data supplies the
    // rows for the test slot of the same name without that suffix.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void skinnedWindowAndDrawnMenu();
    void serviceUnreachableEndsWithError();
    void startAnnouncesItself();
    void visibility_data();
    void visibility();
    void hideAndShowAgain();
    void withoutTrayNothingStrandsTheUser();
    void statusChange();
    void trayIconStyle_data();
    void trayIconStyle();
    void trayStartFollowsTheServiceBeforeTheTreeIsBuilt();
    void lspNotifyForwarded();
    void closeServerReachesService();
    void exitFromTrayWhileHidden();
    void commandsAndAccessibility();
    void createStatusReports_data();
    void createStatusReports();
    void aboutBox();
    void timerSendsUiNotify();
    void handedOverFileOpensJoin();
    void joinSendsOneRequest_data();
    void joinSendsOneRequest();
    void cancelledJoinSendsNothing_data();
    void cancelledJoinSendsNothing();
    void joinStatusReports_data();
    void joinStatusReports();
    void statusAfterProgressCancelled();
    void dataArrivingDuringTheReportSurvives();
    void remoteAssistanceDataOverTheChannel();
    void badInvitationPathsAreReported_data();
    void badInvitationPathsAreReported();
    void addNetworkSendsCreate_data();
    void addNetworkSendsCreate();
    void cancelledAddSendsNothing();
    void addNetworkEndsWhenTheServiceGoes();
    void existingNetworksFromTheWindow_data();
    void existingNetworksFromTheWindow();
    void networkEndingSoonNotifiedFromTheTray();
    void serviceGoesAwayAndComesBack();
    void joinInProgressEndsWhenTheServiceGoes();
    void unsolicitedAnswersStartNothing();

private:
    // Scratch root folder for the whole test case; every folder and file the tests create lives
    // beneath it.
    std::unique_ptr<TestEnvironment> m_env;
    // The in-process service the window connects to; it lives for the whole test case and is only
    // released after every client has gone.
    std::unique_ptr<StandinService> m_service;
    // Recreated in init so each test counts only its own commands; commandCount reads the command
    // id from each entry's second argument.
    std::unique_ptr<QSignalSpy> m_commands;
    // Appended by the service's join handler for every join request that reaches it; tests compare
    // its size to prove a request did or did not get through.
    QList<JoinRequest> m_joinRequests;
    // Returned as-is by the join handler; reset to a default JoinResult in init, so a test only
    // sets the fields it needs.
    JoinResult m_joinAnswer;
    // Appended by the create handler; its entries carry every field the window sent, checked one
    // by one in addNetworkSendsCreate.
    QList<CreateRequest> m_createRequests;
    CreateResult m_createAnswer;
    // Folder where the fake tools write <tool>.args; emptied in init, so an entry there means a
    // tool was started during the current test.
    QString m_records;
    // The only folder on PATH while the tests run, holding the fake tools installed by
    // installTool.
    QString m_tools;
    QString m_dumps;
    // PATH as it was before initTestCase, put back by cleanupTestCase.
    QByteArray m_savedPath;
    int commandCount(long command) const;
    QStringList toolArguments(const QString& tool) const;
    QString dump(const QString& name) const;
    void installTool(const QString& tool, bool installed);
};

void TestMainWindow::initTestCase()
{
    // Must exist before anything else: the other folders and the service depend on the environment
    // it sets up.
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
    // The working folder is the source tree, where the window finds its pictures.
    QVERIFY(QDir::setCurrent(TestEnvironment::sourceDir()));
    // Only the fake desktop programs may be found: a Remote Desktop client
    // installed on the machine must never start from a test.
    m_records = QDir(m_env->root()).filePath(QStringLiteral("records"));
    // The tools folder replaces PATH entirely below, so a real program of the same name on the
    // machine cannot be reached.
    m_tools = QDir(m_env->root()).filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(m_records));
    QVERIFY(QDir().mkpath(m_tools));
    // What the window shows, as the end-to-end test reads it.
    m_dumps = QDir(m_env->root()).filePath(QStringLiteral("dump"));
    QVERIFY(QDir().mkpath(m_dumps));
    // Environment variables are set before any window starts, so every window in the case writes
    // its dumps and every fake tool its records here.
    qputenv("TERVALA_DEBUG_DUMP_DIR", QFile::encodeName(m_dumps));
    qputenv("TERVALA_TEST_RECORDS", QFile::encodeName(m_records));
    m_savedPath = qgetenv("PATH");
    // Replaces PATH rather than prepending, so only tools placed in m_tools can be found.
    qputenv("PATH", QFile::encodeName(m_tools));
    // Installed once for the whole case; the client tool, by contrast, is reinstalled by init
    // because a test may remove it.
    installTool(QStringLiteral("xdg-open"), true);

    m_service = std::make_unique<StandinService>();
    // The handler captures this and reads m_joinAnswer at call time, so each test can change the
    // answer after the service has started.
    m_service->joinHandler = [this](const JoinRequest& request) {
        m_joinRequests.append(request);
        return m_joinAnswer;
    };
    m_service->createHandler = [this](const CreateRequest& request) {
        m_createRequests.append(request);
        return m_createAnswer;
    };
    QString error;
    // The error text is filled by start on failure and printed with the failed check.
    QVERIFY2(m_service->start(&error), qPrintable(error));
}

void TestMainWindow::cleanupTestCase()
{
    // Let the service see every window's link close and release its clients
    // (it frees them from its event loop) before it goes.
    QTRY_COMPARE(m_service->clientCount(), 0);
    QTest::qWait(50);
    m_service.reset();
    // Restored last, after the service is gone and no fake tool can be started anymore.
    qputenv("PATH", m_savedPath);
}

void TestMainWindow::init()
{
    // Tests may switch the tray off; each test starts again with a tray.
    CTervalaprouiDlg::SetTrayAvailableForTest(true);
    Prompter::clearAnswers();
    Prompter::clearHistory();
    FileDialogs::clearNextFileNames();
    FileDialogs::clearHistory();
    m_joinRequests.clear();
    m_joinAnswer = JoinResult();
    m_createRequests.clear();
    m_createAnswer = CreateResult();
    // Restores the client tool after a test that ran without it, and rewrites it in case its
    // content was changed.
    installTool(QStringLiteral("xfreerdp"), true);
    // Old records are removed, so a record found later was written during this test.
    for (const QString& name : QDir(m_records).entryList(QDir::Files))
        QFile::remove(QDir(m_records).filePath(name));
    // Status 1 is the active state the tray reports as active; tests that set 0 would otherwise
    // leak an inactive service into the next test.
    m_service->setStatus(1);
    // Tests that stop the listener or the service leave it down; it is started again here so every
    // test begins connected.
    if (!m_service->isListening())
        QVERIFY(m_service->startListener());
    // Spy created last, after the service state is reset, so it sees only the current test's
    // commands.
    m_commands = std::make_unique<QSignalSpy>(m_service.get(), &StandinService::commandReceived);
}

void TestMainWindow::cleanup()
{
    // A wizard driver armed for a wizard that never came must not act on the
    // next test's wizard.
    qDeleteAll(findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));
    m_commands.reset();
    // Each queued answer must have been consumed: a leftover means a box the test expected was
    // never shown.
    QCOMPARE(Prompter::pendingAnswers(), 0);
    QCOMPARE(FileDialogs::pendingFileNames(), 0);
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Every test must close what it opened; the object name in the message identifies the window
    // left visible.
    for (QWidget* window : windows)
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
    // The shared section file written by SectionWriter is removed so the next test starts with no
    // published networks.
    QFile::remove(SharedNames::EntryPath(SharedNames::SectionName()));
}

QStringList TestMainWindow::toolArguments(const QString& tool) const
{
    QFile file(QDir(m_records).filePath(tool + QStringLiteral(".args")));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<not started>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Each argument ends with a newline, so splitting leaves one empty piece at the end. For the
    // arguments a and b the file holds "a\nb\n", which splits into a, b and an empty string; the
    // last is dropped, giving a and b.
    lines.removeLast();
    return lines;
}

QString TestMainWindow::dump(const QString& name) const
{
    QFile file(QDir(m_dumps).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<none>");
    return QString::fromUtf8(file.readAll());
}

void TestMainWindow::installTool(const QString& tool, bool installed)
{
    // Removed first, so the uninstalled case leaves no tool and the installed case always gets the
    // current script.
    const QString path = QDir(m_tools).filePath(tool);
    QFile::remove(path);
    if (!installed)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kFakeTool);
    file.close();
    // Owner read, write and execute only; without the execute bit the program could not start the
    // fake tool from PATH.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

int TestMainWindow::commandCount(long command) const
{
    int count = 0;
    // std::as_const avoids detaching the spy's list while iterating over it.
    for (const QList<QVariant>& args : std::as_const(*m_commands))
        count += args.at(1).toLongLong() == command ? 1 : 0;
    return count;
}

void TestMainWindow::serviceUnreachableEndsWithError()
{
    // Without a listener the window's first connection attempt fails.
    m_service->stopListener();
    Prompter::setNextAnswer(QMessageBox::Ok);
    // A default command line, so the window would show if start-up succeeded.
    CTervalaprouiDlg dlg{CCommandLine()};
    QSignalSpy ended(&dlg, &CTervalaprouiDlg::ended);
    // Start reports the failure by returning false, and the window ends instead of waiting for the
    // service.
    QVERIFY(!dlg.Start());
    QVERIFY(dlg.IsEnded());
    QCOMPARE(ended.size(), 1);
    QVERIFY(!dlg.isVisible());
    const QList<Prompter::Record> shown = Prompter::history();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().icon, Prompter::Icon::Error);
    QCOMPARE(shown.first().title, QStringLiteral("Tervala Pro"));
    // Only the prefix is checked, because the reason that follows comes from the connection
    // attempt and may differ between systems.
    QVERIFY2(shown.first().text.startsWith(
                 QStringLiteral("Unable to establish connection with the service. Reason: ")),
             qPrintable(shown.first().text));
    // Nothing else started: no tray icon.
    QVERIFY(!dlg.TrayIcon().IsShown());
}

void TestMainWindow::startAnnouncesItself()
{
    // "-startup" starts the window in the tray, so the test needs no visible window.
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // Exactly one notification is sent when the window connects.
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    QVERIFY(dlg.TrayIcon().IsShown());
    // The service tells each new client its status; the tray shows it.
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro active"));
    QVERIFY(Prompter::history().isEmpty());
}

void TestMainWindow::visibility_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("visible");

    // Columns: command-line arguments, whether a tray is available, and whether the window should
    // be visible after Start. With a tray, "-startup" keeps it hidden; without one it still shows,
    // since nothing else could bring it back.
    QTest::addRow("startup with tray") << QStringList{QStringLiteral("-startup")} << true << false;
    QTest::addRow("startup without tray")
        << QStringList{QStringLiteral("-startup")} << false << false;
    QTest::addRow("plain with tray") << QStringList() << true << true;
    QTest::addRow("plain without tray") << QStringList() << false << true;
    // The switch is matched case-sensitively: "-STARTUP" is not recognised, so the window starts
    // as a plain launch and shows.
    QTest::addRow("wrong-case switch") << QStringList{QStringLiteral("-STARTUP")} << true << true;
}

void TestMainWindow::visibility()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, tray);
    QFETCH(bool, visible);
    // Set before the window is constructed, so Start sees the chosen tray availability.
    CTervalaprouiDlg::SetTrayAvailableForTest(tray);
    CTervalaprouiDlg dlg{CCommandLine::Parse(arguments)};
    QVERIFY(dlg.Start());
    QCOMPARE(dlg.isVisible(), visible);
    // The window's own show flag agrees with its actual visibility in every row.
    QCOMPARE(dlg.ShowWindowFlag(), visible);
    // A framed window only when there is no tray to come back from.
    QCOMPARE(bool(dlg.windowFlags() & Qt::FramelessWindowHint), tray);
    if (!visible) {
        // Nothing brings a "-startup" window up by accident.
        dlg.show();
        dlg.setVisible(true);
        QVERIFY(!dlg.isVisible());
        // A bare later launch does.
        dlg.OnShowRequested();
        QVERIFY(dlg.isVisible());
    }
    // Exit must hide the window in every row, or cleanup finds it still visible.
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
    QVERIFY(!dlg.isVisible());
}

void TestMainWindow::hideAndShowAgain()
{
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    QVERIFY(dlg.isVisible());
    // Located by object name, the same name the Tab order check uses.
    auto* hide = dlg.findChild<QToolButton*>(QStringLiteral("hideButton"));
    QVERIFY(hide);
    hide->click();
    QVERIFY(!dlg.isVisible());
    QVERIFY(!dlg.ShowWindowFlag());
    // A plain show() after hiding is refused: the cleared show flag keeps the window hidden until
    // one of the window's own show paths runs.
    dlg.show();
    QVERIFY(!dlg.isVisible());
    // Escape hides too; the window manager's close goes back to the tray.
    dlg.TrayIcon().DefaultAction()->trigger();
    QVERIFY(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
    // A double click on the tray icon also shows the window.
    dlg.TrayIcon().OnTrayNotification(CTrayNotifyIcon::kIconId, QSystemTrayIcon::DoubleClick);
    QVERIFY(dlg.isVisible());
    QCloseEvent close;
    QApplication::sendEvent(&dlg, &close);
    QVERIFY(!dlg.isVisible());
    // Closing from the window manager only hides the window; the program keeps running.
    QVERIFY(!dlg.IsEnded());
}

void TestMainWindow::withoutTrayNothingStrandsTheUser()
{
    // Without a tray, hiding would leave nothing to come back from.
    CTervalaprouiDlg::SetTrayAvailableForTest(false);
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    QVERIFY(dlg.isVisible());
    // Asking to hide without a tray only minimises the window.
    dlg.OnCommand(CTervalaprouiDlg::IDC_HIDE);
    // Minimised, not hidden: still in the task list.
    QVERIFY(dlg.ShowWindowFlag());
    QVERIFY(dlg.isMinimized());
    dlg.OnShowRequested();
    QVERIFY(!dlg.isMinimized());
    QSignalSpy ended(&dlg, &CTervalaprouiDlg::ended);
    QCloseEvent close;
    QApplication::sendEvent(&dlg, &close);
    // Without a tray, closing the window ends the program.
    QCOMPARE(ended.size(), 1);
    QVERIFY(!dlg.isVisible());
}

void TestMainWindow::statusChange()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro active"));
    // A pixel of the coloured icon: red differing from blue shows it is not grey.
    const QRgb normal = dlg.TrayIcon().CurrentIcon().pixmap(32, 32).toImage().pixel(16, 10);
    QVERIFY(qRed(normal) != qBlue(normal));

    // Published before the status change, so the rebuild the change triggers finds this network.
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("a"), QStringLiteral("A"), {QStringLiteral("p")}}}));
    // Remembered so the test can tell a rebuild happened after the status change.
    const int refreshes = dlg.Tree()->RefreshCount();
    m_service->setStatus(0);
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro inactive"));
    // The change to inactive shows one balloon.
    QCOMPARE(dlg.TrayIcon().BalloonCount(), 1);
    const QRgb gray = dlg.TrayIcon().CurrentIcon().pixmap(32, 32).toImage().pixel(16, 10);
    // Equal red, green and blue: the inactive icon is grey.
    QCOMPARE(qRed(gray), qBlue(gray));
    QCOMPARE(qRed(gray), qGreen(gray));
    // The status change also rebuilt the tree.
    QTRY_VERIFY(dlg.Tree()->RefreshCount() > refreshes);
    QTRY_COMPARE(dlg.Tree()->Dump(), QStringLiteral("A\n\tp\n"));

    m_service->setStatus(1);
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro active"));
    // The active icon comes back pixel for pixel, and the return to active adds no second balloon.
    QCOMPARE(dlg.TrayIcon().CurrentIcon().pixmap(32, 32).toImage().pixel(16, 10), normal);
    QCOMPARE(dlg.TrayIcon().BalloonCount(), 1);
    QVERIFY(!dlg.isVisible());
}

void TestMainWindow::trayIconStyle_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("trayPicture");
    // Rows: the stored style, or none, and the picture the tray should show. Only the style
    // "Monochrome" picks the one-colour picture; an unset or other value keeps the colour one.
    QTest::addRow("unset") << QString() << QStringLiteral("icons/trayicon.ico");
    QTest::addRow("colour") << QStringLiteral("colour") << QStringLiteral("icons/trayicon.ico");
    QTest::addRow("monochrome") << QStringLiteral("Monochrome")
                                << QStringLiteral("icons/trayicon_mono.ico");
}

void TestMainWindow::trayIconStyle()
{
    QFETCH(QString, style);
    QFETCH(QString, trayPicture);
    // The user's own settings store; the guard removes the key again even when a check fails.
    std::unique_ptr<QSettings> user(Settings::NewUserStore());
    const auto restore = qScopeGuard([&user] {
        user->remove(QStringLiteral("TrayIconStyle"));
        user->sync();
    });
    if (!style.isEmpty()) {
        user->setValue(QStringLiteral("TrayIconStyle"), style);
        user->sync();
    }
    // Both sides are brought to the same 32 by 32 ARGB32 format, so QImage's comparison checks
    // pixels and not storage format.
    const auto image = [](const QIcon& icon) {
        return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const QImage colour = image(QIcon(Pictures::Path(QStringLiteral("icons/trayicon.ico"))));
    const QImage expected = image(QIcon(Pictures::Path(trayPicture)));
    // A null image would make the comparisons below pass or fail for the wrong reason.
    QVERIFY(!colour.isNull() && !expected.isNull());

    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro active"));
    // The one-colour style is the tray's alone: the window keeps its colours.
    QCOMPARE(image(dlg.TrayIcon().CurrentIcon()), expected);
    QCOMPARE(image(dlg.windowIcon()), colour);
}

void TestMainWindow::trayStartFollowsTheServiceBeforeTheTreeIsBuilt()
{
    // Removed first, so a tree dump seen below was written by this window.
    QFile::remove(QDir(m_dumps).filePath(QStringLiteral("tree.txt")));
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // Living in the tray needs no control of the window.
    QVERIFY(!dlg.WidgetsBuilt());
    // In the tray the window has built no child widgets at all.
    QVERIFY(dlg.findChildren<QWidget*>().isEmpty());
    QTRY_COMPARE(dump(QStringLiteral("tree.txt")), QString());

    // Peer changes and status changes are followed all the same.
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("a"), QStringLiteral("A"), {QStringLiteral("p")}}}));
    // Signalling the change is what makes the window read the published networks.
    QVERIFY(SectionWriter::Signal());
    QTRY_COMPARE(dump(QStringLiteral("tree.txt")), QStringLiteral("A\n\tp\n"));
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("b"), QStringLiteral("B"), {QStringLiteral("q"), QStringLiteral("r")}}}));
    // Here no signal is sent: the status change alone makes the window read the newly published
    // networks again.
    m_service->setStatus(0);
    // Each peer follows its network on its own line, indented by a tab.
    QTRY_COMPARE(dump(QStringLiteral("tree.txt")), QStringLiteral("B\n\tq\n\tr\n"));
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro inactive"));
    QVERIFY(!dlg.WidgetsBuilt());

    // The first show builds the window with what is running now...
    dlg.OnShowRequested();
    // The first show builds the widgets from the state gathered while hidden.
    QVERIFY(dlg.isVisible());
    QVERIFY(dlg.WidgetsBuilt());
    QCOMPARE(dlg.Tree()->Dump(), QStringLiteral("B\n\tq\n\tr\n"));
    QVERIFY(dlg.Tree()->HasBackground());
    QVERIFY(dlg.findChild<QToolButton*>(QStringLiteral("hideButton")));
    // ...and from then on the tree itself follows the service and writes the dump.
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("c"), QStringLiteral("C"), {QStringLiteral("s")}}}));
    QVERIFY(SectionWriter::Signal());
    QTRY_COMPARE(dlg.Tree()->Dump(), QStringLiteral("C\n\ts\n"));
    // Once the tree is built, the dump it writes has a different form, beginning with the
    // network's name and a tab followed by an @.
    QTRY_VERIFY(dump(QStringLiteral("tree.txt")).startsWith(QStringLiteral("C\t@")));
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
    QVERIFY(!dlg.isVisible());
}

void TestMainWindow::lspNotifyForwarded()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // An LSP notification from the window goes to the service as a command.
    dlg.OnLSPNotify(42);
    QTRY_COMPARE(commandCount(LSP_NOTIFY), 1);
    // The forwarded number is visible in the service's recent log lines.
    QVERIFY(m_service->logTail(20).join(QLatin1Char('\n')).contains(QStringLiteral("42")));
}

void TestMainWindow::closeServerReachesService()
{
    // Published before the window starts, so the first tree build already holds this network and
    // its peer.
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("alpha"), QStringLiteral("Alpha"), {QStringLiteral("ann")}}}));
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    QSignalSpy closes(m_service.get(), &StandinService::closeSessionRequested);
    COnlineUsersTree* tree = dlg.Tree();
    QTRY_COMPARE(tree->Model()->NetworkCount(), 1);
    // The first peer under the first network, which the context menu acts on.
    const QModelIndex peer = tree->Model()->index(0, 0, tree->Model()->index(0, 0));
    // Key events only reach the tree once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    tree->setCurrentIndex(peer);
    tree->setFocus();
    // The context-menu key as the window system reports it.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), dlg.mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(tree, &key);
    QTRY_VERIFY(tree->PopupMenu()->isVisible());
    // Down then Return picks the menu's second entry, which is expected to ask the service to
    // close the session.
    QTest::keyClick(tree->PopupMenu(), Qt::Key_Down);
    QTest::keyClick(tree->PopupMenu(), Qt::Key_Return);
    QTRY_COMPARE(closes.size(), 1);
    // The service receives the network's internal name, not its display name.
    QCOMPARE(closes.first().first().toString(), QStringLiteral("alpha"));
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::exitFromTrayWhileHidden()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QSignalSpy ended(&dlg, &CTervalaprouiDlg::ended);
    QVERIFY(dlg.TrayIcon().IsShown());
    // The tray menu's second action is expected to be Exit.
    dlg.TrayIcon().PopupMenu()->actions().at(1)->trigger();
    QCOMPARE(ended.size(), 1);
    QVERIFY(dlg.IsEnded());
    QVERIFY(!dlg.TrayIcon().IsShown());
    // Once ended, nothing shows the window again.
    dlg.OnShowRequested();
    QVERIFY(!dlg.isVisible());
}

void TestMainWindow::commandsAndAccessibility()
{
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    // Every button is looked up by its command id and must exist and be enabled.
    for (const auto& [id, enabled] :
         QList<std::pair<int, bool>>{{CTervalaprouiDlg::IDC_ADD, true},
                                     {CTervalaprouiDlg::IDC_JOIN, true},
                                     {CTervalaprouiDlg::IDC_EXISTING, true}}) {
        QVERIFY(dlg.Button(id));
        QCOMPARE(dlg.Button(id)->isEnabled(), enabled);
    }
    // Each menu entry is looked up by command id; the id is printed when an entry is missing.
    const QList<std::pair<int, bool>> entries = {{CTervalaprouiDlg::IDM_ADD_NETWORK, true},
                                                 {CTervalaprouiDlg::IDM_JOIN_NETWORK, true},
                                                 {CTervalaprouiDlg::IDM_EXISTING_NETWORKS, true},
                                                 {CTervalaprouiDlg::IDM_REFRESH, true},
                                                 {CTervalaprouiDlg::IDM_EXIT, true},
                                                 {CTervalaprouiDlg::IDM_CONTACT_SUPPORT, true},
                                                 {CTervalaprouiDlg::IDM_ABOUT, true}};
    for (const auto& [id, enabled] : entries) {
        QAction* action = dlg.Action(id);
        QVERIFY2(action, qPrintable(QString::number(id)));
        QCOMPARE(action->isEnabled(), enabled);
    }
    // The tree's face is never a hairline: the light weight only in the
    // design's own font, which draws it sturdily.
    const QFontInfo treeFace(dlg.Tree()->font());
    // The check applies to any other font the tree ends up with; it must not be lighter than
    // normal.
    if (treeFace.family().compare(QStringLiteral("Verdana"), Qt::CaseInsensitive) != 0)
        QVERIFY2(treeFace.weight() >= QFont::Normal, qPrintable(treeFace.family()));

    // Within each menu, every entry has a key of its own after Alt.
    const QList<QList<int>> menus = {
        {CTervalaprouiDlg::IDM_ADD_NETWORK, CTervalaprouiDlg::IDM_JOIN_NETWORK,
         CTervalaprouiDlg::IDM_EXISTING_NETWORKS, CTervalaprouiDlg::IDM_REFRESH,
         CTervalaprouiDlg::IDM_EXIT},
        {CTervalaprouiDlg::IDM_CONTACT_SUPPORT, CTervalaprouiDlg::IDM_ABOUT}};
    for (const QList<int>& menu : menus) {
        QSet<QChar> keys;
        for (int id : menu) {
            const QString text = dlg.Action(id)->text();
            // The first ampersand marks the mnemonic; it must not be the last character.
            const qsizetype amp = text.indexOf(QLatin1Char('&'));
            QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text));
            // Compared in lower case, because Alt+key is not case-sensitive.
            const QChar key = text.at(amp + 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(text));
            keys.insert(key);
        }
    }

    // Every focusable control has a name a screen reader can say.
    const QList<QWidget*> widgets = dlg.findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Only controls that can take focus and are shown within the window need a spoken name.
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&dlg))
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), widget->metaObject()->className());
    }
    // Tab reaches the tree and the hide control (the disabled buttons are skipped).
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.Tree()->setFocus();
    QCOMPARE(QApplication::focusWidget(), dlg.Tree());
    // The key goes through the window handle so that Qt's own focus chain decides the next widget.
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("hideButton"));

    // Refresh rebuilds from the shared state.
    QVERIFY(SectionWriter::Publish(
        {{QStringLiteral("r"), QStringLiteral("R"), {QStringLiteral("p")}}}));
    dlg.Action(CTervalaprouiDlg::IDM_REFRESH)->trigger();
    QTRY_COMPARE(dlg.Tree()->Dump(), QStringLiteral("R\n\tp\n"));

    QSignalSpy ended(&dlg, &CTervalaprouiDlg::ended);
    dlg.Action(CTervalaprouiDlg::IDM_EXIT)->trigger();
    QCOMPARE(ended.size(), 1);
}

void TestMainWindow::createStatusReports_data()
{
    // Columns: the success flag and error text the service sends, and the icon and text of the box
    // the user then sees.
    QTest::addColumn<long>("flag");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addRow("created") << 1L << QString() << int(Prompter::Icon::Information)
                             << QStringLiteral("Network invitation file is created successfully.");
    QTest::addRow("failed") << 0L << QStringLiteral("disk full") << int(Prompter::Icon::Error)
                            << QStringLiteral("disk full");
    // An empty error text on failure still produces a box with a fixed explanation.
    QTest::addRow("failed without text still tells")
        << 0L << QString() << int(Prompter::Icon::Error)
        << QStringLiteral("The network could not be created; the service gave no reason.");
}

void TestMainWindow::createStatusReports()
{
    QFETCH(long, flag);
    QFETCH(QString, error);
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // Application data sent before the status is kept until the status arrives.
    QCOMPARE(dlg.PostInvitationAppData(QByteArray("\x01\x02\x03", 3)), 1);
    QCOMPARE(dlg.KeptAppData(), QByteArray("\x01\x02\x03", 3));
    Prompter::setNextAnswer(QMessageBox::Ok);
    // The return value follows the flag: 1 on success, 0 on failure.
    QCOMPARE(dlg.PostCreateInvitationStatus(QString(), flag, error), flag ? 1 : 0);
    // The kept data is dropped after the status has been reported, whatever the outcome.
    QVERIFY(dlg.KeptAppData().isEmpty());
    QCOMPARE(Prompter::history().size(), 1);
    QTEST(int(Prompter::history().first().icon), "icon");
    QTEST(Prompter::history().first().text, "text");
    QCOMPARE(Prompter::history().first().title, QStringLiteral("Tervala Pro"));
}

void TestMainWindow::aboutBox()
{
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    QString product;
    QString title;
    // The box is modal: look at it and close it from inside its own loop.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()));
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        title = about->windowTitle();
        product = about->findChild<QLabel*>(QStringLiteral("aboutProduct"))->text();
        // Return closes the box, which lets the trigger below return.
        QTest::keyClick(about, Qt::Key_Return);
    });
    // The trigger blocks in the box's modal loop until the timer's lambda has closed it.
    dlg.Action(CTervalaprouiDlg::IDM_ABOUT)->trigger();
    QCOMPARE(title, QStringLiteral("About Tervala Pro"));
    QCOMPARE(product, QStringLiteral("Tervala Pro 1.0.0.0"));
    // --version and the box give the same number.
    QCOMPARE(CCommandLine::VersionText(), QStringLiteral("tervalapro 1.0.0.0\n"));
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::timerSendsUiNotify()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    // An extra timer on the window: each of its ticks reaches the window's timer handler, which
    // sends a further UI notification.
    const int id = dlg.startTimer(20);
    // At least two more after the first show that the timer ticks are being handled.
    QTRY_VERIFY(commandCount(UI_NOTIFY) >= 3);
    dlg.killTimer(id);
}

void TestMainWindow::handedOverFileOpensJoin()
{
    // The path is only passed to the wizard, so no such file needs to exist.
    const QString handed = QStringLiteral("/tmp/x.Tervalapro");
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QString path;
    bool mainShown = true;
    int wizards = 0;
    whenWizardShown(this, [&](CJoinerWizard* wizard) {
        path = wizard->InvitationPath();
        mainShown = dlg.isVisible();
        // A second hand-over while it is open brings it forward, no second one.
        dlg.OnOpenRequested(QStringLiteral("/tmp/other.Tervalapro"));
        const QWidgetList windows = QApplication::topLevelWidgets();
        // Counts only visible joiner wizards among all top-level widgets.
        wizards = int(std::count_if(windows.begin(), windows.end(), [](QWidget* w) {
            return qobject_cast<CJoinerWizard*>(w) && w->isVisible();
        }));
        wizard->reject();
    });
    // Blocks in the wizard's loop until the driver rejects it.
    dlg.OnOpenRequested(handed);
    QCOMPARE(path, handed);
    QCOMPARE(wizards, 1);
    // Started hidden, it stays hidden: only the wizard comes up.
    QVERIFY(!mainShown);
    QVERIFY(!dlg.isVisible());
    // A handed-over file skips the file dialog.
    QVERIFY(FileDialogs::history().isEmpty());
    // A rejected wizard sends no join.
    QCOMPARE(commandCount(JOIN_INVITATION), 0);
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);

    // A first instance started with a file opens the wizard during start-up,
    // before its window is first shown.
    CTervalaprouiDlg withFile{CCommandLine::Parse({QStringLiteral("rel.Tervalapro")})};
    // Reset so the lambda must overwrite it for the check to pass.
    mainShown = true;
    whenWizardShown(this, [&](CJoinerWizard* wizard) {
        path = wizard->InvitationPath();
        mainShown = withFile.isVisible();
        wizard->reject();
    });
    // The driver is armed before Start, because here the wizard opens during start-up.
    QVERIFY(withFile.Start());
    // A relative file name is made absolute against the current folder.
    QCOMPARE(path, QDir::current().filePath(QStringLiteral("rel.Tervalapro")));
    QVERIFY(!mainShown);
    // After the wizard closes, the plain launch shows the window.
    QVERIFY(withFile.isVisible());
    withFile.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::joinSendsOneRequest_data()
{
    QTest::addColumn<int>("command");
    QTest::addRow("menu") << int(CTervalaprouiDlg::IDM_JOIN_NETWORK);
    QTest::addRow("button") << int(CTervalaprouiDlg::IDC_JOIN);
}

void TestMainWindow::joinSendsOneRequest()
{
    QFETCH(int, command);
    const QString file = QDir(m_env->root()).filePath(QStringLiteral("team.Tervalapro"));
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    // Queued before the command, so the file dialog the join opens picks this path at once.
    FileDialogs::setNextFileName(file);
    whenWizardShown(this, [](CJoinerWizard* wizard) {
        finishWizard(wizard, QStringLiteral("alice"), QStringLiteral("s3cret"));
    });
    m_joinAnswer.sessionName = QStringLiteral("Team");
    m_joinAnswer.inviterAddress = QStringLiteral("::1");
    // Long enough to look at the progress window while the service works.
    m_service->setNextDelay(300);
    if (command == CTervalaprouiDlg::IDC_JOIN)
        dlg.Button(command)->click();
    else
        dlg.Action(command)->trigger();

    QCOMPARE(FileDialogs::history(),
             QStringList{QStringLiteral("Select the network invitation file....")});
    QVERIFY(dlg.ProgressWindow().HasWindow());
    QVERIFY(dlg.ProgressWindow().Window()->isVisible());
    QCOMPARE(dlg.ProgressWindow().Text(), QStringLiteral("Connecting to the network server...."));
    // The progress bar's first value after connecting started.
    QCOMPARE(dlg.ProgressWindow().Value(), 8);

    // Queued only now, after the progress checks, so the success box shows once the delayed answer
    // arrives.
    Prompter::setNextAnswer(QMessageBox::Ok);
    QTRY_COMPARE(Prompter::history().size(), 1);
    QCOMPARE(Prompter::history().first().icon, Prompter::Icon::Information);
    QCOMPARE(Prompter::history().first().text,
             QStringLiteral("Successfully connected to the Team network."));
    // The progress window is gone by the time the box is shown.
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    QCOMPARE(m_joinRequests.size(), 1);
    QCOMPARE(m_joinRequests.first().nickname, QStringLiteral("alice"));
    QCOMPARE(m_joinRequests.first().path, file);
    QCOMPARE(m_joinRequests.first().password, QStringLiteral("s3cret"));
    // Exactly one join went to the service, with the fields typed into the wizard.
    QCOMPARE(commandCount(JOIN_INVITATION), 1);
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::cancelledJoinSendsNothing_data()
{
    // Column: whether the file dialog returns a file. Without one the wizard never opens; with one
    // it opens and is cancelled.
    QTest::addColumn<bool>("pickFile");
    QTest::addRow("file dialog cancelled") << false;
    QTest::addRow("wizard cancelled") << true;
}

void TestMainWindow::cancelledJoinSendsNothing()
{
    QFETCH(bool, pickFile);
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    // An empty name makes the file dialog act as cancelled.
    FileDialogs::setNextFileName(pickFile ? QStringLiteral("/tmp/a.Tervalapro") : QString());
    bool wizardShown = false;
    whenWizardShown(this, [&](CJoinerWizard* wizard) {
        wizardShown = true;
        wizard->Page()->NickNameEdit()->setText(QStringLiteral("bob"));
        wizard->Page()->PasswordEdit()->setText(QStringLiteral("pw"));
        // Escape cancels the wizard after the fields are filled, so the filled data must not be
        // sent.
        QTest::keyClick(wizard, Qt::Key_Escape);
    });
    dlg.OnCommand(CTervalaprouiDlg::IDM_JOIN_NETWORK);
    // The wizard opens only when a file was picked.
    QCOMPARE(wizardShown, pickFile);
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    // Give a stray request the time to arrive before concluding none was sent.
    dlg.OnLSPNotify(7);
    // Commands reach the service in order; once this later one has arrived, a join sent before it
    // would have arrived too.
    QTRY_COMPARE(commandCount(LSP_NOTIFY), 1);
    QCOMPARE(commandCount(JOIN_INVITATION), 0);
    QVERIFY(Prompter::history().isEmpty());
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::joinStatusReports_data()
{
    // Columns: what the service reports (success, error text, session name, address and optional
    // application data), whether the client tool is installed, the boxes expected with an "e:" or
    // "i:" icon prefix, and the tool expected to start with its arguments.
    QTest::addColumn<long>("success");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("appData");
    QTest::addColumn<bool>("clientInstalled");
    // What the user sees: the boxes' icons and texts, and the programs started.
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("toolArguments");

    // Eleven bytes, so the embedded zero byte and the character after it stay part of the data.
    const QByteArray ticket("<ticket/>\0x", 11);
    // An information box for the sessions that start nothing; %1 receives the session name.
    const QString done = QStringLiteral("i:Successfully connected to the %1 network.");
    // The session name is matched without regard to case; a match starts the client with the
    // address after "/v:".
    QTest::addRow("remote desktop in any case starts the client")
        << 1L << QString() << QStringLiteral("remote DESKTOP access (rdp)")
        << QStringLiteral("10.0.0.5") << QByteArray() << true << QStringList()
        << QStringLiteral("xfreerdp") << QStringList{QStringLiteral("/v:10.0.0.5")};
    // An address with shell characters arrives as a single argument, so no shell splits or
    // interprets it.
    QTest::addRow("a hostile address stays one argument")
        << 1L << QString() << QStringLiteral("Remote Desktop Access (RDP)")
        << QStringLiteral("x; rm -rf ~") << QByteArray() << true << QStringList()
        << QStringLiteral("xfreerdp") << QStringList{QStringLiteral("/v:x; rm -rf ~")};
    // Without the client installed, the join still succeeded but an error box says no client was
    // found.
    QTest::addRow("remote desktop without a client says so")
        << 1L << QString() << QStringLiteral("Remote Desktop Access (RDP)")
        << QStringLiteral("10.0.0.5") << QByteArray() << false
        << QStringList{QStringLiteral("e:The network was joined, but no Remote Desktop client")}
        << QString() << QStringList();
    // With data, the invitation file is opened with xdg-open; the placeholder is replaced by its
    // path in the test.
    QTest::addRow("remote assistance with data opens the invitation")
        << 1L << QString() << QStringLiteral("REMOTE ASSISTANCE") << QStringLiteral("::1") << ticket
        << true << QStringList() << QStringLiteral("xdg-open")
        << QStringList{QStringLiteral("<invitation>")};
    // The same session without data falls back to the success box.
    QTest::addRow("remote assistance without data reports")
        << 1L << QString() << QStringLiteral("Remote Assistance") << QStringLiteral("::1")
        << QByteArray() << true << QStringList{done.arg(QStringLiteral("Remote Assistance"))}
        << QString() << QStringList();
    QTest::addRow("netmeeting reports")
        << 1L << QString() << QStringLiteral("Netmeeting") << QStringLiteral("::1") << ticket
        << true << QStringList{done.arg(QStringLiteral("Netmeeting"))} << QString()
        << QStringList();
    QTest::addRow("streaming reports")
        << 1L << QString() << QStringLiteral("Streaming Session (MP3,AVI,WebCAM)")
        << QStringLiteral("::1") << QByteArray() << true
        << QStringList{done.arg(QStringLiteral("Streaming Session (MP3,AVI,WebCAM)"))} << QString()
        << QStringList();
    // A name with percent signs is shown unchanged, so the text is not treated as a format string.
    QTest::addRow("any other name, put in as it is")
        << 1L << QString() << QStringLiteral("Team %s 100%") << QStringLiteral("::1") << ticket
        << true << QStringList{done.arg(QStringLiteral("Team %s 100%"))} << QString()
        << QStringList();
    QTest::addRow("failure shows the service's text")
        << 0L << QStringLiteral("Invalid password or corrupted invitation file")
        << QStringLiteral("Remote Desktop Access (RDP)") << QStringLiteral("::1") << ticket << true
        << QStringList{QStringLiteral("e:Invalid password or corrupted invitation file")}
        << QString() << QStringList();
    // A failure with an empty error text shows no box at all.
    QTest::addRow("failure without text shows nothing")
        << 0L << QString() << QString() << QString() << QByteArray() << true << QStringList()
        << QString() << QStringList();
}

void TestMainWindow::joinStatusReports()
{
    QFETCH(long, success);
    QFETCH(QString, errorText);
    QFETCH(QString, session);
    QFETCH(QString, address);
    QFETCH(QByteArray, appData);
    QFETCH(bool, clientInstalled);
    QFETCH(QStringList, boxes);
    QFETCH(QString, tool);
    QFETCH(QStringList, toolArguments);
    // A copy, because the placeholder is replaced in it below.
    QStringList expectedArguments = toolArguments;
    // Set per row; init reinstalls the tool for the next test.
    installTool(QStringLiteral("xfreerdp"), clientInstalled);
    const QString invitation =
        QDir(Paths::RemoteAssistFolder()).filePath(QStringLiteral("RAInvitation.msrcincident"));
    // Removed, so a file found later was written by this row.
    QFile::remove(invitation);

    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // A progress window created directly, so the test can see it close.
    dlg.ProgressWindow().Create(nullptr);
    int promptsWhenProgressWent = -1;
    // Records how many boxes had been shown when the progress window was destroyed; 0 proves it
    // went before any box.
    connect(dlg.ProgressWindow().Window(), &QObject::destroyed, this,
            [&] { promptsWhenProgressWent = int(Prompter::history().size()); });
    if (!appData.isEmpty())
        QCOMPARE(dlg.PostInvitationAppData(appData), 1);
    // One answer per expected box; cleanup then fails if the window showed fewer boxes than
    // expected.
    for (qsizetype i = 0; i < boxes.size(); ++i)
        Prompter::setNextAnswer(QMessageBox::Ok);

    // The return value is 1 for success and 0 for failure, as the flag.
    QCOMPARE(dlg.PostJoinInvitationStatus(success, errorText, session, address), success ? 1 : 0);
    // The progress window goes before anything is said.
    QCOMPARE(promptsWhenProgressWent, 0);
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    QVERIFY(dlg.KeptAppData().isEmpty());

    QStringList shown;
    for (const Prompter::Record& record : Prompter::history())
        shown.append(
            (record.icon == Prompter::Icon::Error ? QStringLiteral("e:") : QStringLiteral("i:")) +
            record.text);
    QCOMPARE(shown.size(), boxes.size());
    for (qsizetype i = 0; i < boxes.size(); ++i)
        QVERIFY2(shown.at(i).startsWith(boxes.at(i)), qPrintable(shown.at(i)));

    if (tool.isEmpty()) {
        // When no tool is expected, a short wait gives a wrongly started tool time to write its
        // record before the folder is checked empty.
        QTest::qWait(100);
        QCOMPARE(QDir(m_records).entryList(QDir::Files), QStringList());
    } else {
        const QString record = QDir(m_records).filePath(tool + QStringLiteral(".args"));
        // Tools start as separate processes, so their record may arrive after the call returns.
        QTRY_VERIFY(QFile::exists(record));
        for (QString& argument : expectedArguments)
            argument.replace(QStringLiteral("<invitation>"), invitation);
        QCOMPARE(this->toolArguments(tool), expectedArguments);
    }
    if (tool == QStringLiteral("xdg-open")) {
        QFile file(invitation);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The invitation file holds a fixed two-byte prefix followed by the application data
        // exactly.
        QCOMPARE(file.readAll(), QByteArray("\xFF\xFE", 2) + appData);
    }
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::statusAfterProgressCancelled()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    dlg.ProgressWindow().Create(nullptr);
    // Advanced before cancelling, so the cancelled window has moved on from its start.
    dlg.ProgressWindow().Advance(130);
    // Escape closes the progress window without ending the join.
    QTest::keyClick(dlg.ProgressWindow().Window(), Qt::Key_Escape);
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    // The join went on; its outcome is still reported.
    Prompter::setNextAnswer(QMessageBox::Ok);
    QCOMPARE(dlg.PostJoinInvitationStatus(1, QString(), QStringLiteral("Team"), QString()), 1);
    QCOMPARE(Prompter::history().size(), 1);
    QCOMPARE(Prompter::history().first().text,
             QStringLiteral("Successfully connected to the Team network."));
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::dataArrivingDuringTheReportSurvives()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // Data for the join whose outcome is about to be reported.
    dlg.PostInvitationAppData(QByteArray("first"));
    // A real box: while it waits for the user, the service already sends the
    // next join's data, which must still be there for that join's outcome.
    bool boxSeen = false;
    // Runs inside the real box's loop; the message box is not replaced by the Prompter here,
    // because no answer was queued.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        boxSeen = true;
        // New data posted while the first join's box waits must not be cleared when that box
        // closes.
        dlg.PostInvitationAppData(QByteArray("second"));
        qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->accept();
    });
    // Blocks in the box until the lambda accepts it.
    dlg.PostJoinInvitationStatus(1, QString(), QStringLiteral("Team"), QString());
    QVERIFY(boxSeen);
    // Only the first join's data was dropped; the later data is kept for its own join.
    QCOMPARE(dlg.KeptAppData(), QByteArray("second"));
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::remoteAssistanceDataOverTheChannel()
{
    // As much data as one message carries once encoded, every byte value.
    QByteArray data(7000, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + 7) & 0xFF);
    m_joinAnswer.sessionName = QStringLiteral("Remote Assistance");
    m_joinAnswer.inviterAddress = QStringLiteral("::1");
    // The data goes through the service's join answer, so it crosses the real channel.
    m_joinAnswer.appData = data;
    const QString invitation =
        QDir(Paths::RemoteAssistFolder()).filePath(QStringLiteral("RAInvitation.msrcincident"));
    QFile::remove(invitation);

    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    whenWizardShown(this, [](CJoinerWizard* wizard) {
        finishWizard(wizard, QStringLiteral("helper"), QStringLiteral("pw"));
    });
    // Opening a file skips the file dialog; the driver finishes the wizard.
    dlg.OnOpenRequested(QStringLiteral("/tmp/assist.Tervalapro"));
    // The tool is started asynchronously; waiting for its record also waits for the join to end.
    QTRY_VERIFY(QFile::exists(QDir(m_records).filePath(QStringLiteral("xdg-open.args"))));
    QCOMPARE(toolArguments(QStringLiteral("xdg-open")), QStringList{invitation});
    QFile file(invitation);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole 7000 bytes arrive unchanged after the two-byte prefix.
    QCOMPARE(file.readAll(), QByteArray("\xFF\xFE", 2) + data);
    // The tool started: no message, and nothing kept for a later join.
    QVERIFY(Prompter::history().isEmpty());
    QVERIFY(dlg.KeptAppData().isEmpty());
    QCOMPARE(commandCount(JOIN_INVITATION), 1);
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::badInvitationPathsAreReported_data()
{
    // Columns: file name and content. A null content writes nothing, and the folder row creates a
    // folder at that path.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("missing") << QStringLiteral("missing.Tervalapro") << QByteArray();
    QTest::addRow("a folder") << QStringLiteral("folder.Tervalapro") << QByteArray();
    // QByteArray("") is empty but not null, so this row writes an empty file while the missing row
    // writes none.
    QTest::addRow("empty") << QStringLiteral("empty.Tervalapro") << QByteArray("");
    // The explicit length keeps the embedded zero byte and drops only the terminating one.
    static const char garbage[] = "\xFF\x00 not an invitation \x01";
    QTest::addRow("garbage") << QStringLiteral("garbage.Tervalapro")
                             << QByteArray(garbage, sizeof garbage - 1);
}

void TestMainWindow::badInvitationPathsAreReported()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = QDir(m_env->root()).filePath(name);
    // The folder row creates a folder with an invitation file's name.
    if (name.startsWith(QStringLiteral("folder")))
        QVERIFY(QDir().mkpath(path));
    else if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The real authority judges the file, as the service would.
    CInvitationAuthority authority;
    QString expected;
    // The recording handler is copied into the guard by value and put back when the test ends,
    // pass or fail.
    const auto restore = qScopeGuard(
        [this, recording = m_service->joinHandler] { m_service->joinHandler = recording; });
    // For this test only, the real authority decides, and its error text becomes the expected box
    // text.
    m_service->joinHandler = [&](const JoinRequest& request) {
        JoinResult result;
        CInvitationAuthority::Network network;
        result.ok =
            authority.JoinNetwork(request.path, request.password, network, result.errorText);
        expected = result.errorText;
        return result;
    };

    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    whenWizardShown(this, [](CJoinerWizard* wizard) {
        finishWizard(wizard, QStringLiteral("eve"), QStringLiteral("pw"));
    });
    dlg.OnOpenRequested(path);
    Prompter::setNextAnswer(QMessageBox::Ok);
    QTRY_COMPARE(Prompter::history().size(), 1);
    QCOMPARE(Prompter::history().first().icon, Prompter::Icon::Error);
    // Every row must fail with some text from the authority.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(Prompter::history().first().text, expected);
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    // A rejected file ends the join, not the program.
    QVERIFY(!dlg.IsEnded());
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::addNetworkSendsCreate_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("created");
    QTest::addRow("button, created") << int(CTervalaprouiDlg::IDC_ADD) << true;
    QTest::addRow("menu, the service fails") << int(CTervalaprouiDlg::IDM_ADD_NETWORK) << false;
}

void TestMainWindow::addNetworkSendsCreate()
{
    QFETCH(int, command);
    QFETCH(bool, created);
    // The session type sent must be this catalogue string unchanged.
    const QString sessionType =
        QStringLiteral("<TVLSessionStringFormat><PortRange PortStart=\"4000\" PortStop=\"4000\" "
                       "PortService=\"true\"/></TVLSessionStringFormat>");
    {
        // Scoped so the catalogue object is gone before the window starts reading it.
        CSessionTypeCatalog catalog;
        catalog.Add(QStringLiteral("Web"), QStringLiteral("<TVLSessionStringFormat/>"));
        catalog.Add(QStringLiteral("Remote Assistance"), sessionType);
        QVERIFY(catalog.Save());
    }
    const QString file = QDir(m_env->root()).filePath(QStringLiteral("made.Tervalapro"));
    // The service either creates or fails with a given text, per row.
    m_createAnswer.ok = created;
    m_createAnswer.errorText = created ? QString() : QStringLiteral("The disk is full");

    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    quint64 before = 0;
    quint64 after = 0;
    whenInviterShown(this, [&](CInviterWizard* wizard) {
        wizard->SessionPage()->NickNameEdit()->setText(QStringLiteral("anna"));
        // "Remote Assistance" is preselected; this system cannot prepare its
        // invitation, so the type of the catalogue goes as it is.
        QCOMPARE(wizard->SessionPage()->SessionList()->currentText(),
                 QStringLiteral("Remote Assistance"));
        // The expiry is computed when Next is clicked; before and after bracket that moment.
        before = FileTime::Now();
        wizard->button(QWizard::NextButton)->click();
        after = FileTime::Now();
        // Queued just before Browse, which opens the file dialog.
        FileDialogs::setNextFileName(file);
        wizard->SavePage()->BrowseButton()->click();
        // A password with a non-ASCII letter must reach the service unchanged.
        wizard->SavePage()->PasswordEdit()->setText(QStringLiteral("pässwort"));
        wizard->SavePage()->ConfirmEdit()->setText(QStringLiteral("pässwort"));
        wizard->button(QWizard::FinishButton)->click();
    });
    // Queued before the command, which blocks inside the wizard until Finish.
    Prompter::setNextAnswer(QMessageBox::Ok);
    if (command == CTervalaprouiDlg::IDC_ADD)
        dlg.Button(command)->click();
    else
        dlg.Action(command)->trigger();

    QTRY_COMPARE(Prompter::history().size(), 1);
    QCOMPARE(commandCount(CREATE_INVITATION), 1);
    QCOMPARE(m_createRequests.size(), 1);
    const CreateRequest& request = m_createRequests.first();
    QCOMPARE(request.nickname, QStringLiteral("anna"));
    QCOMPARE(request.password, QStringLiteral("pässwort"));
    QCOMPARE(request.sessionName, QStringLiteral("Remote Assistance"));
    QCOMPARE(request.sessionType, sessionType);
    // One day in 100 ns ticks: 24 * 36,000,000,000 = 864,000,000,000, since one hour is 3600 s
    // times 10,000,000 ticks.
    const quint64 day = 24 * 36'000'000'000ULL;
    // The expiry lies one day after the moment Next was clicked.
    QVERIFY(request.expiry >= before + day && request.expiry <= after + day);
    QCOMPARE(request.path, file);
    // No application data: the message carried no data parameters at all.
    QVERIFY(request.appData.isNull());

    const Prompter::Record box = Prompter::history().first();
    QCOMPARE(box.icon, created ? Prompter::Icon::Information : Prompter::Icon::Error);
    QCOMPARE(box.text, created ? QStringLiteral("Network invitation file is created successfully.")
                               : QStringLiteral("The disk is full"));
    // The recording handler only answers, so no file appears; the window writes none itself.
    QVERIFY(!QFile::exists(file));
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::cancelledAddSendsNothing()
{
    {
        CSessionTypeCatalog catalog;
        // Only one session type is offered in this test.
        catalog.Add(QStringLiteral("Web"), QStringLiteral("<TVLSessionStringFormat/>"));
    }
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    bool shown = false;
    whenInviterShown(this, [&](CInviterWizard* wizard) {
        shown = true;
        wizard->SessionPage()->NickNameEdit()->setText(QStringLiteral("anna"));
        // Escape on the second page still cancels the whole wizard.
        wizard->button(QWizard::NextButton)->click();
        QTest::keyClick(wizard, Qt::Key_Escape);
    });
    dlg.OnCommand(CTervalaprouiDlg::IDM_ADD_NETWORK);
    QVERIFY(shown);
    // Give a stray request the time to arrive before concluding none was sent.
    dlg.OnLSPNotify(7);
    QTRY_COMPARE(commandCount(LSP_NOTIFY), 1);
    // The cancelled wizard sent no create.
    QCOMPARE(commandCount(CREATE_INVITATION), 0);
    QVERIFY(Prompter::history().isEmpty());
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::existingNetworksFromTheWindow_data()
{
    QTest::addColumn<int>("command");
    // Both paths run the same command: the button and the File menu entry.
    QTest::addRow("button") << int(CTervalaprouiDlg::IDC_EXISTING);
    QTest::addRow("File menu") << int(CTervalaprouiDlg::IDM_EXISTING_NETWORKS);
}

void TestMainWindow::existingNetworksFromTheWindow()
{
    QFETCH(int, command);
    // Removes the local store after the test, pass or fail; it is also cleared first so older
    // networks are not listed.
    const auto clearStore =
        qScopeGuard([] { QDir(Paths::LocalStoreFolder()).removeRecursively(); });
    QDir(Paths::LocalStoreFolder()).removeRecursively();
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    // Runs the command through the button or the menu, per row.
    auto run = [&dlg, command] {
        if (command == CTervalaprouiDlg::IDC_EXISTING)
            dlg.Button(command)->click();
        else
            dlg.Action(command)->trigger();
    };

    // Nothing created yet: the message instead of the wizard.
    bool shown = false;
    whenExistingShown(this, [&](CExistingWizard* wizard) {
        shown = true;
        wizard->reject();
    });
    Prompter::setNextAnswer(QMessageBox::Ok);
    run();
    QVERIFY(!shown);
    QCOMPARE(Prompter::history().size(), 1);
    QCOMPARE(Prompter::history().first().text,
             QStringLiteral("All network invitations are expired or no invitation is created."));
    // The first driver never saw its wizard; it is deleted here so it cannot act on the wizard
    // opened next.
    qDeleteAll(findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));

    // A network made here is listed, in a wizard over the window; the
    // service is not asked anything.
    const QString name =
        createNetwork(QStringLiteral("Design Team"), 3 * 86400,
                      QDir(m_env->root()).filePath(QStringLiteral("e.Tervalapro")));
    QVERIFY(!name.isEmpty());
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    // Remembered so the test can prove nothing besides the LSP notification goes to the service.
    const qsizetype before = m_commands->size();
    QStringList listed;
    QWidget* owner = nullptr;
    whenExistingShown(this, [&](CExistingWizard* wizard) {
        listed = wizard->ListPage()->SubjectNames();
        owner = wizard->parentWidget();
        // A second request while it is open brings it forward instead.
        dlg.OnCommand(CTervalaprouiDlg::IDM_EXISTING_NETWORKS);
        QCOMPARE(QApplication::activeModalWidget(), wizard);
        wizard->reject();
    });
    run();
    QCOMPARE(listed, QStringList{name});
    // The wizard is owned by the main window.
    QCOMPARE(owner, &dlg);
    // Still one box: the earlier one only.
    QCOMPARE(Prompter::history().size(), 1);
    // Give a stray request the time to arrive before concluding none was sent.
    dlg.OnLSPNotify(7);
    QTRY_COMPARE(commandCount(LSP_NOTIFY), 1);
    // Exactly one new command, the LSP notification.
    QCOMPARE(m_commands->size(), before + 1);
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::networkEndingSoonNotifiedFromTheTray()
{
    // Clears the store and the reminder's settings group after the test, so its once-a-day record
    // does not reach other tests.
    const auto clearStore = qScopeGuard([] {
        QDir(Paths::LocalStoreFolder()).removeRecursively();
        std::unique_ptr<QSettings> settings(Settings::NewUserStore());
        settings->remove(QLatin1String(CExpiryReminder::kSettingsGroup));
    });
    QDir(Paths::LocalStoreFolder()).removeRecursively();
    const QString soon =
        createNetwork(QStringLiteral("Design Team"), 5 * 3600 + 600,
                      QDir(m_env->root()).filePath(QStringLiteral("s.Tervalapro")));
    // A network five days away, which must not be mentioned.
    createNetwork(QStringLiteral("Games"), 5 * 86400,
                  QDir(m_env->root()).filePath(QStringLiteral("g.Tervalapro")));
    CInvitationInfo info;
    // The expiry text is read from the stored certificate, so it matches what the window reads.
    QVERIFY(info.ReadInvitationFile(
        QDir(Paths::LocalStoreFolder()).filePath(soon + QStringLiteral(".cert"))));
    const QString text = QStringLiteral("The network Design Team expires in 5 hours (%1). Use "
                                        "Existing Networks to invite people again while it lasts.")
                             .arg(info.GetExpiryText());
    {
        // Started in the tray: the reminder needs no window.
        CCommandLine startup;
        // Set directly rather than parsed; the same start-up path as "-startup".
        startup.startup = true;
        CTervalaprouiDlg dlg{startup};
        QVERIFY(dlg.Start());
        // One balloon: only the network ending within hours is reported.
        QTRY_COMPARE(dlg.TrayIcon().BalloonCount(), 1);
        QCOMPARE(dlg.TrayIcon().LastBalloonTitle(), QStringLiteral("Network expiring soon"));
        QCOMPARE(dlg.TrayIcon().LastBalloonText(), text);
        // The reminder text is also dumped for end-to-end checks.
        QCOMPARE(dump(QStringLiteral("reminder.txt")), text);
        dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
    }
    // Once a day: the next start the same day says nothing.
    CTervalaprouiDlg again{CCommandLine()};
    // Spied before Start, so the check's signal is not missed.
    QSignalSpy checked(&again.ExpiryReminder(), &CExpiryReminder::checked);
    QVERIFY(again.Start());
    // Waits until the check has run before concluding that no balloon came.
    QTRY_COMPARE(checked.size(), 1);
    QCOMPARE(again.TrayIcon().BalloonCount(), 0);
    again.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::serviceGoesAwayAndComesBack()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro active"));
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    auto pixel = [&dlg] {
        return dlg.TrayIcon().CurrentIcon().pixmap(32, 32).toImage().pixel(16, 10);
    };
    const QRgb normal = pixel();
    QVERIFY(qRed(normal) != qBlue(normal));
    // Balloons already shown, so the service-stopped balloon is counted on its own.
    const int balloons = dlg.TrayIcon().BalloonCount();

    // The service stops: the one reconnect finds nothing, and the tray says so.
    m_service->stop();
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro service is not running"));
    // The icon turns grey: red, green and blue are equal.
    QCOMPARE(qRed(pixel()), qBlue(pixel()));
    QCOMPARE(qRed(pixel()), qGreen(pixel()));
    QCOMPARE(dlg.TrayIcon().BalloonCount(), balloons + 1);
    QCOMPARE(dlg.TrayIcon().LastBalloonText(),
             QStringLiteral("The Tervala Pro service stopped or cannot be reached. Tervala Pro "
                            "keeps trying to connect to it."));
    // The proxy keeps retrying in the background.
    QVERIFY(dlg.ServiceProxy().IsRetrying());
    // No box: the loss is only shown in the tray.
    QVERIFY(Prompter::history().isEmpty());

    // It comes back: the program finds it, tells it a user interface is
    // there, and shows what it reports.
    QVERIFY(m_service->startListener());
    // A second UI notification once the retry reaches the restarted listener.
    QTRY_COMPARE(commandCount(UI_NOTIFY), 2);
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro active"));
    QCOMPARE(pixel(), normal);
    // Coming back shows no further balloon.
    QCOMPARE(dlg.TrayIcon().BalloonCount(), balloons + 1);
    QVERIFY(!dlg.isVisible());
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::joinInProgressEndsWhenTheServiceGoes()
{
    const QString file = QDir(m_env->root()).filePath(QStringLiteral("team.Tervalapro"));
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // The service takes the request and works on it for longer than it lives.
    m_service->setNextDelay(60000);
    whenWizardShown(this, [](CJoinerWizard* wizard) {
        finishWizard(wizard, QStringLiteral("alice"), QStringLiteral("s3cret"));
    });
    dlg.OnOpenRequested(file);
    // The progress window is up while the service works.
    QVERIFY(dlg.ProgressWindow().HasWindow());
    QTRY_COMPARE(m_joinRequests.size(), 1);

    const QString lost = QStringLiteral(
        "The connection to the Tervala Pro service was lost before the network was joined.");
    Prompter::setNextAnswer(QMessageBox::Ok);
    m_service->stop();
    // The lost link ends the join with an error box.
    QTRY_COMPARE(Prompter::history().size(), 1);
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    QCOMPARE(Prompter::history().first().icon, Prompter::Icon::Error);
    QVERIFY2(Prompter::history().first().text.startsWith(lost),
             qPrintable(Prompter::history().first().text));

    // A join asked for while the service is away ends at once the same way.
    whenWizardShown(this, [](CJoinerWizard* wizard) {
        finishWizard(wizard, QStringLiteral("alice"), QStringLiteral("s3cret"));
    });
    Prompter::setNextAnswer(QMessageBox::Ok);
    // While the service is down, the join ends at once with the same text.
    dlg.OnOpenRequested(file);
    QTRY_COMPARE(Prompter::history().size(), 2);
    QVERIFY(Prompter::history().last().text.startsWith(lost));
    QVERIFY(!dlg.ProgressWindow().HasWindow());
    // Still one request: the second join never reached the service.
    QCOMPARE(m_joinRequests.size(), 1);
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::unsolicitedAnswersStartNothing()
{
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    QTRY_COMPARE(commandCount(UI_NOTIFY), 1);
    // A box the program should not have opened is closed, so that the test
    // fails on what it shows instead of waiting.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->reject();
    });
    // Polls every 20 ms for any message box and rejects it.
    closer.start(20);

    // Whoever sends them, answers to nothing this program asked must not start
    // a remote-desktop client towards the address they name, nor report.
    m_service->broadcastCommand(INVITATION_APP_DATA, {QStringLiteral("QUJD"), QStringLiteral("3")});
    // A join status naming an address, without any join in progress.
    m_service->broadcastCommand(JOIN_INVITATION_STATUS,
                                {QStringLiteral("1"), QString(),
                                 QStringLiteral("Remote Desktop Access (RDP)"),
                                 QStringLiteral("203.0.113.9")});
    // A create status without any create in progress.
    m_service->broadcastCommand(CREATE_INVITATION_STATUS,
                                {QStringLiteral("Net"), QStringLiteral("1"), QString()});
    // Handled in order: once the status shows, the answers have been dealt with.
    m_service->setStatus(0);
    QTRY_COMPARE(dlg.TrayIcon().Tooltip(), QStringLiteral("Tervala Pro inactive"));
    // Extra time for a wrongly started tool to write its record.
    QTest::qWait(100);
    QCOMPARE(QDir(m_records).entryList(QDir::Files), QStringList());
    QCOMPARE(Prompter::history().size(), 0);
    // The unsolicited data is not kept for a later join.
    QVERIFY(dlg.KeptAppData().isEmpty());
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

void TestMainWindow::addNetworkEndsWhenTheServiceGoes()
{
    {
        CSessionTypeCatalog catalog;
        catalog.Add(QStringLiteral("Web"), QStringLiteral("<TVLSessionStringFormat/>"));
    }
    const QString file = QDir(m_env->root()).filePath(QStringLiteral("lost.Tervalapro"));
    // Fills both wizard pages and finishes; used twice, so the same request is attempted with and
    // without the service.
    auto finish = [file](CInviterWizard* wizard) {
        wizard->SessionPage()->NickNameEdit()->setText(QStringLiteral("anna"));
        wizard->button(QWizard::NextButton)->click();
        FileDialogs::setNextFileName(file);
        wizard->SavePage()->BrowseButton()->click();
        wizard->SavePage()->PasswordEdit()->setText(QStringLiteral("secret"));
        wizard->SavePage()->ConfirmEdit()->setText(QStringLiteral("secret"));
        wizard->button(QWizard::FinishButton)->click();
    };
    CTervalaprouiDlg dlg{CCommandLine::Parse({QStringLiteral("-startup")})};
    QVERIFY(dlg.Start());
    // The service takes the request and works on it for longer than it lives.
    m_service->setNextDelay(60000);
    whenInviterShown(this, finish);
    dlg.OnCommand(CTervalaprouiDlg::IDM_ADD_NETWORK);
    // The request reached the service, which now holds it.
    QTRY_COMPARE(m_createRequests.size(), 1);

    const QString lost = QStringLiteral("The connection to the Tervala Pro service was lost before "
                                        "the network invitation file was created.");
    Prompter::setNextAnswer(QMessageBox::Ok);
    m_service->stop();
    QTRY_COMPARE(Prompter::history().size(), 1);
    QCOMPARE(Prompter::history().first().icon, Prompter::Icon::Error);
    QVERIFY2(Prompter::history().first().text.startsWith(lost),
             qPrintable(Prompter::history().first().text));

    // Asked for while the service is away, it ends at once the same way.
    QTRY_VERIFY(!dlg.ServiceProxy().IsLinkUp());
    whenInviterShown(this, finish);
    Prompter::setNextAnswer(QMessageBox::Ok);
    dlg.OnCommand(CTervalaprouiDlg::IDC_ADD);
    QTRY_COMPARE(Prompter::history().size(), 2);
    QVERIFY(Prompter::history().last().text.startsWith(lost));
    // Still one request: the second create never reached the service.
    QCOMPARE(m_createRequests.size(), 1);
    dlg.OnCommand(CTervalaprouiDlg::IDM_EXIT);
}

// QTEST_MAIN defines main(); the slot defined after it is still declared first in the class, so
// QTest runs it first.
QTEST_MAIN(TestMainWindow)
void TestMainWindow::skinnedWindowAndDrawnMenu()
{
    CTervalaprouiDlg dlg{CCommandLine()};
    QVERIFY(dlg.Start());
    // Mouse clicks below need the window active.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // The pictures are found from the working folder (the source tree).
    QVERIFY(!dlg.Background().isNull());
    for (int id :
         {CTervalaprouiDlg::IDC_ADD, CTervalaprouiDlg::IDC_JOIN, CTervalaprouiDlg::IDC_EXISTING}) {
        // Each of the three buttons must be a skinned button.
        auto* button = qobject_cast<CxSkinButton*>(dlg.Button(id));
        QVERIFY(button);
        // Cut from its mask: rounded corners, solid middle.
        QVERIFY(button->HasRegion());
        // The top-left corner lies outside the mask's region, the centre inside.
        QVERIFY(!button->Region().contains(QPoint(0, 0)));
        QVERIFY(button->Region().contains(button->rect().center()));
    }

    // The drawn bar sits where the window's layout puts it and posts the
    // same commands as ever: Exit ends the program.
    CFreeMenu* bar = dlg.MenuBar();
    QVERIFY(bar && bar->Window());
    // The bar's fixed position within the window's layout.
    QCOMPARE(bar->Window()->pos(), QPoint(28, 57));
    // Centre of the bar's first cell, whose drop-down list holds Exit.
    const QPoint file = FreeMenuLayout::CellRect(0, bar->CellSize(), Qt::Horizontal).center();
    QTest::mouseClick(bar->Window(), Qt::LeftButton, {}, file);
    CFreeMenu* list = bar->Child(0);
    QVERIFY(list && list->IsCreated());
    const QList<QAction*> entries = list->Items();
    // The Exit entry is found by its command id stored in the action's data.
    const auto exit = std::find_if(entries.begin(), entries.end(), [](QAction* a) {
        return a->data().toInt() == CTervalaprouiDlg::IDM_EXIT;
    });
    QVERIFY(exit != entries.end());
    // The same action as the window's own Exit action.
    QCOMPARE(*exit, dlg.Action(CTervalaprouiDlg::IDM_EXIT));
    QSignalSpy ended(&dlg, &CTervalaprouiDlg::ended);
    QTest::mouseClick(
        list->Window(), Qt::LeftButton, {},
        FreeMenuLayout::CellRect(int(exit - entries.begin()), list->CellSize(), Qt::Vertical)
            .center());
    // The click is handled through the event loop, so ended is waited for.
    QTRY_COMPARE(ended.size(), 1);
}

#include "tst_mainwindow.moc"
