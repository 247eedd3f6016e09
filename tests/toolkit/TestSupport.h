#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

#include <functional>

// What the in-process widget tests share: the program's application objects around the run, a
// guard that fails a test on any Qt warning it did not expect, and a way to act from inside a
// modal loop.
namespace TestSupport {

// Creates the Qt application and the program's application object, then runs the test object's
// functions. Returns non-zero when a test failed or a warning came outside any test function.
int Run(int argc, char **argv, const std::function<int(int, char **)> &runTests);

// QtTest installs its own message handler when the run starts and does not pass messages on, so
// the guard goes on top of it: call from initTestCase.
void GuardWarnings();

// A warning the current test function expects; it is logged and does not fail the test.
void ExpectWarning(const QRegularExpression &pattern);

// How many expected warnings the current test function has seen so far.
int ExpectedWarningsSeen();

// Acts once, from inside whatever loop runs, as soon as ready() holds. If nothing is ready before
// the deadline, every modal window is closed so the test ends instead of hanging, and Done() stays
// false.
class WhenReady : public QObject {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action, int deadlineMs = 10000);
    bool Done() const { return done; }

private:
    void Poll();

    std::function<bool()> ready;
    std::function<void()> action;
    QTimer poll;
    int remainingPolls;
    bool done = false;
};

// After QCoreApplication::exit every new event loop returns at once, until a main loop has run:
// let one run so later tests can open modal windows again.
void ClearQuit();

} // namespace TestSupport

// A test main with the program's application objects: TQtApplication and TApplication exist, so
// Application does, before the test object is built.
#define MORVIK_TEST_MAIN(TestClass)                                                                \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return TestSupport::Run(argc, argv, [](int c, char **v) {                                  \
            TestClass test;                                                                        \
            return QTest::qExec(&test, c, v);                                                      \
        });                                                                                        \
    }
