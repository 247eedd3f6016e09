/*
 * Installs a Qt message handler that sorts warnings and critical messages into expected, allowed
 * and unexpected, and runs the tests inside the application objects they need. An unexpected
 * message fails the running test function if it comes on the main thread; otherwise it is kept,
 * and Run turns it into a failing exit code at the end. The handler, ExpectWarning and
 * ExpectedWarningsSeen share one mutex-guarded set of expectations that belongs to a single test
 * function. WhenReady and ClearQuit deal with modal loops and the quit state.
 */
#include "TestSupport.h"
#include "Accessibility.h"

#include "TApplication.h"
#include "TForm.h"

#include <QApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace TestSupport {

namespace {

struct Allowed {
    QRegularExpression pattern;
    const char *reason;
};

// Each entry says why the warning is harmless here; everything else fails the test it came in.
const std::vector<Allowed> &Allowlist()
{
    // Built on first use. The patterns are anchored at both ends, so a message with extra text
    // around a known one still fails.
    static const std::vector<Allowed> list{
        {QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints\\(\\)$")),
         "offscreen has no window manager to hand a fixed size to; the message box and fixed-size "
         "forms ask for it, and under xcb the hints do reach the window manager"},
        {QRegularExpression(QStringLiteral("^This plugin does not support raise\\(\\)$")),
         "offscreen has no stacking order; raising windows is shown under a window manager in the "
         "desktop harness"},
        {QRegularExpression(QStringLiteral("^This plugin does not support grabbing the keyboard$")),
         "offscreen has no keyboard to grab; the day list's popup grabs it when it opens, which under "
         "xcb the desktop harness shows"},
        {QRegularExpression(QStringLiteral("^QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged\\(QScreen\\*\\)$")),
         "offscreen has no tray: Qt's XEmbed tray code looks for the xcb platform's tray signal; the "
         "tray is the desktop harness's to show"},
    };
    return list;
}

struct Expected {
    QRegularExpression pattern;
    QString testFunction;
};

QMutex mutex;
QtMessageHandler testLogHandler = nullptr;
std::vector<Expected> expected;
QString expectedFor;
int expectedSeen = 0;
std::vector<QString> strayWarnings;

QString CurrentFunction()
{
    // Null outside a test function; the empty string this gives sends a warning to strayWarnings.
    const char *name = QTest::currentTestFunction();
    return name ? QString::fromLatin1(name) : QString();
}

// Call with the mutex held. Expectations are dropped lazily, when the guard is next used under
// another function name, so no test has to clean up.
void ForgetOtherFunctions(const QString &function)
{
    if (expectedFor != function) {
        expected.clear();
        expectedSeen = 0;
        expectedFor = function;
    }
}

void Handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&mutex);
        const QString function = CurrentFunction();
        ForgetOtherFunctions(function);
        bool known = false;
        for (const Expected &e : expected)
            if (e.pattern.match(message).hasMatch()) {
                known = true;
                // Counts matching patterns, not messages: one warning that fits two expectations
                // adds 2.
                ++expectedSeen;
            }
        for (const Allowed &a : Allowlist())
            if (a.pattern.match(message).hasMatch())
                known = true;
        if (!known) {
            const bool onMain = QCoreApplication::instance()
                && QThread::currentThread() == QCoreApplication::instance()->thread();
            if (!function.isEmpty() && onMain) {
                // The mutex is not recursive: a message logged from the calls below would re-enter
                // Handler and deadlock if it were still held.
                lock.unlock();
                if (testLogHandler)
                    testLogHandler(type, context, message);
                QTest::qFail(qPrintable(QStringLiteral("unexpected warning: ") + message),
                             context.file ? context.file : __FILE__, context.line);
                // Already logged above; going on would log it twice.
                return;
            }
            strayWarnings.push_back(message);
        }
    }
    if (testLogHandler)
        testLogHandler(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void GuardWarnings()
{
    QtMessageHandler previous = qInstallMessageHandler(Handler);
    // On a repeated call the previous handler is Handler itself; storing it would make Handler
    // call itself without end.
    if (previous != Handler)
        testLogHandler = previous;
}

void ExpectWarning(const QRegularExpression &pattern)
{
    QMutexLocker lock(&mutex);
    ForgetOtherFunctions(CurrentFunction());
    expected.push_back({pattern, expectedFor});
}

int ExpectedWarningsSeen()
{
    QMutexLocker lock(&mutex);
    ForgetOtherFunctions(CurrentFunction());
    return expectedSeen;
}

int Run(int argc, char **argv, const std::function<int(int, char **)> &runTests)
{
    // Warnings before the run starts count as well.
    qInstallMessageHandler(Handler);

    // A private runtime directory: Qt warns when there is none, and nothing of the user's is touched.
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());

    TQtApplication qtApp(argc, argv);
    InstallAccessibleInterfaces();
    TApplication application;
    int failed = runTests(argc, argv);
    qInstallMessageHandler(nullptr);
    for (const QString &message : strayWarnings) {
        fprintf(stderr, "FAIL: unexpected warning outside a test function: %s\n", qPrintable(message));
        // Keeps a failure count from the tests: 3 stays 3, 0 becomes 1.
        failed = failed ? failed : 1;
    }
    return failed;
}

WhenReady::WhenReady(std::function<bool()> readyCheck, std::function<void()> act, int deadlineMs)
    : ready(std::move(readyCheck)), action(std::move(act)), remainingPolls(deadlineMs / 10)
{
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, &WhenReady::Poll);
    poll.start();
}

void WhenReady::Poll()
{
    if (ready()) {
        // Stopped before the action, which may run a nested event loop where further timeouts
        // would start it again.
        poll.stop();
        done = true;
        action();
        return;
    }
    // With the default 10000 ms there are 1000 polls, and the last one that finds nothing ready
    // gives up.
    if (--remainingPolls > 0)
        return;
    poll.stop();
    // Modal windows can be stacked, so they are closed from the active one down; the bound ends
    // the loop if one stays open.
    for (int i = 0; i < 10; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *form = qobject_cast<TForm *>(modal))
            form->Close();
        else
            modal->hide();
    }
}

void ClearQuit()
{
    // The exit has to come from inside the loop, since exec() resets the quit state as it starts;
    // the zero timer fires once it runs.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace TestSupport
