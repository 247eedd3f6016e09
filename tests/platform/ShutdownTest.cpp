#include "ShutdownWorker.h"
#include "SystemShutdown.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Most of these run under tests/platform/shutdown_routes.py, which sets up the buses, the mock
// session managers and logind, and reads what reached them.

namespace {

using namespace std::chrono_literals;

// Long enough for any request to end by itself: the deadlines are seconds.
constexpr auto idleLimit = 400s;

int EnvNumber(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

int CountEntries(const char *folder)
{
    return static_cast<int>(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

int Threads() { return CountEntries("/proc/self/task"); }
int OpenFiles() { return CountEntries("/proc/self/fd"); }

// A socket that takes connections and never answers: a bus that hangs.
class SilentBus {
public:
    SilentBus()
    {
        path = "/tmp/morvik-silent-bus-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
            close(listener);
            listener = -1;
        }
    }
    ~SilentBus()
    {
        if (listener >= 0)
            close(listener);
        unlink(path.c_str());
    }
    bool Ok() const { return listener >= 0; }
    std::string Address() const { return "unix:path=" + path; }

private:
    static inline int count = 0;
    std::string path;
    int listener = -1;
};

class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name(name)
    {
        if (const char *old = std::getenv(name))
            saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char *name;
    std::optional<std::string> saved;
};

} // namespace

// MORVIK_REQUESTS requests (1 by default), each MORVIK_TIME_LEFT_MS from the end of its minute,
// each after the one before has ended unless MORVIK_BACK_TO_BACK is set (the driver's second
// tick while the first is in flight). Over the requests the process keeps its threads and files.
TEST(SystemShutdown, Requests)
{
    const int requests = EnvNumber("MORVIK_REQUESTS", 1);
    const auto timeLeft = std::chrono::milliseconds(EnvNumber("MORVIK_TIME_LEFT_MS", 10000));
    const bool backToBack = EnvNumber("MORVIK_BACK_TO_BACK", 0) != 0;
    const int gapMs = EnvNumber("MORVIK_GAP_MS", 0);

    RequestShutdownWithin(timeLeft);
    if (!backToBack) {
        ASSERT_TRUE(WaitForShutdownRequests(idleLimit));
    }
    const int threads = Threads();
    const int files = OpenFiles();
    for (int i = 1; i < requests; ++i) {
        if (gapMs > 0)
            usleep(gapMs * 1000);
        RequestShutdownWithin(timeLeft);
        if (!backToBack) {
            ASSERT_TRUE(WaitForShutdownRequests(idleLimit));
        }
    }
    ASSERT_TRUE(WaitForShutdownRequests(idleLimit));
    if (!backToBack) {
        EXPECT_EQ(Threads(), threads);
        EXPECT_EQ(OpenFiles(), files);
    }
}

TEST(SystemShutdown, NoBusChangesNothing)
{
    const ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/morvik-test-bus");
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvik-test-session");
    RequestShutdown();
    EXPECT_TRUE(WaitForShutdownRequests(idleLimit));
}

// A system bus that takes the connection and never answers: the caller returns at once, the
// request is given up at its deadline, and request after request leaves no thread or file
// behind. Meanwhile QtDBus, which the tray icon uses, still reaches the session bus.
TEST(SystemShutdown, SilentSystemBusHoldsNothingUp)
{
    SilentBus silent;
    ASSERT_TRUE(silent.Ok());
    const ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", silent.Address());
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "");

    RequestShutdownWithin(5s);
    // Still in hand: the call above returned while the bus said nothing.
    EXPECT_FALSE(WaitForShutdownRequests(0ms));
    ASSERT_TRUE(WaitForShutdownRequests(idleLimit));
    const int threads = Threads();
    const int files = OpenFiles();
    for (int i = 0; i < 20; ++i) {
        RequestShutdownWithin(300ms);
        ASSERT_TRUE(WaitForShutdownRequests(idleLimit));
    }
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(OpenFiles(), files);
}

TEST(SystemShutdown, SilentSystemBusLeavesQtDBusFree)
{
    if (!std::getenv("MORVIK_SESSION_BUS"))
        GTEST_SKIP() << "needs a private session bus";
    SilentBus silent;
    ASSERT_TRUE(silent.Ok());
    const ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", silent.Address());
    RequestShutdownWithin(30s);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(std::getenv("MORVIK_SESSION_BUS")),
                                                        QStringLiteral("morvik-test-session"));
    ASSERT_TRUE(bus.isConnected());
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    // The request for the silent bus is still in hand.
    EXPECT_FALSE(WaitForShutdownRequests(0ms));
    ASSERT_TRUE(WaitForShutdownRequests(idleLimit));
}
