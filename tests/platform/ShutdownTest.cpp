#include "SystemShutdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QStringList RecordedCalls()
{
    QFile log(QString::fromLocal8Bit(std::getenv("MOCK_LOGIND_LOG")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList calls;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() >= 2)
            calls << QString::fromUtf8(words.mid(1).join(' '));
    }
    return calls;
}

void WaitForRequests()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

} // namespace

// Run through tests/support/mocklogind.py: a private system bus with a recording logind.
TEST(SystemShutdown, OneRequestIsOnePlainPowerOff)
{
    if (!std::getenv("MOCK_LOGIND_LOG"))
        GTEST_SKIP() << "needs the mock logind";
    RequestShutdown();
    WaitForRequests();
    // The mock writes its log after answering; give it a moment to land.
    QElapsedTimer waited;
    waited.start();
    while (RecordedCalls().isEmpty() && waited.elapsed() < 5000)
        usleep(20000);
    EXPECT_EQ(RecordedCalls(), QStringList{"PowerOff False"});

    RequestShutdown();
    WaitForRequests();
    waited.restart();
    while (RecordedCalls().size() < 2 && waited.elapsed() < 5000)
        usleep(20000);
    EXPECT_EQ(RecordedCalls(), (QStringList{"PowerOff False", "PowerOff False"}));
}

TEST(SystemShutdown, NoBusChangesNothing)
{
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/morvik-test-bus");
    RequestShutdown();
    WaitForRequests();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    SUCCEED();
}

// A bus that takes the connection but never answers must not hold the caller up: if the request
// blocked, this test would hang until CTest's timeout.
TEST(SystemShutdown, SilentBusDoesNotBlockTheCaller)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/morvik-silent-bus-" + std::to_string(getpid());
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + path.c_str());
    RequestShutdown();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    QCoreApplication::processEvents();
    SUCCEED() << "the request returned while the bus was silent";

    // Closing the listener breaks the pending connection, so the worker ends too.
    close(listener);
    unlink(path.c_str());
    WaitForRequests();
}
