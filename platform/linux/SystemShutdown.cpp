#include "SystemShutdown.h"

#include "BusCall.h"
#include "ShutdownWorker.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

// The request asks the desktop's session manager for the shutdown its own "Shut down" makes: it
// asks every program first, honours one that refuses, and then asks logind itself. Only where
// no session manager is on the session bus, or the one there fails the call, logind's
// PowerOff(false) is asked directly; never a forcing or inhibitor-ignoring variant.
//
// One persistent worker thread makes the requests, one at a time, with a deadline at the end of
// the due minute: a tick finds nothing to catch up later. A request that comes while one is in
// hand is dropped (it would only ask the same again: for GNOME a second end-session dialog).
// Every bus step has that deadline, and what has not been written by then is dropped with its
// connection, so a hung bus holds one thread and one connection at most, and nothing it
// receives later was sent late. Not QtDBus: its one manager thread, which also carries the tray
// icon, blocks in connectToBus with no timeout. Not a child process killed at the deadline: the
// one step without a deadline, a connect to a bus whose queue of new connections is full, holds
// only this thread, and the program needs no second executable or hidden command line.

namespace {

using namespace std::chrono_literals;

// A session manager answers at once (milliseconds); 5 s covers a loaded machine and leaves at
// least half the time left for logind when the manager fails.
constexpr auto managerAnswerTime = 5s;
// GNOME's Shutdown answers only when the session ends, or with an error on a cancel; its dialog
// confirms by itself after 60 s. Longer than that, the call is given up (it was delivered).
constexpr auto gnomeEndSessionTime = 5min;
constexpr dbus_uint32_t gnomeInhibitLogout = 1;
constexpr const char *defaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

struct Request {
    std::string sessionBus;
    std::string systemBus;
    BusClock::time_point deadline;
};

enum class Outcome {
    Made,     // the session manager took the request (or the answer is the session's end)
    Declined, // it refused, a program is inhibiting, or it is already ending the session
    Failed,   // no answer, or an error of the bus rather than of the manager: logind instead
    NoManager, // none on the session bus, or no session bus: logind
};

// Errors of the bus itself or of the message's delivery mean the manager never handled the call;
// an error of the manager's own is its refusal.
bool BusLevelError(const BusReply &reply)
{
    return reply.ErrorName().rfind("org.freedesktop.DBus.Error.", 0) == 0;
}

Outcome Classify(const BusReply &reply)
{
    if (!reply.Answered() || BusLevelError(reply))
        return Outcome::Failed;
    return reply.IsError() ? Outcome::Declined : Outcome::Made;
}

DBusMessage *WithArgs(DBusMessage *call, int firstType, ...)
{
    if (!call)
        return nullptr;
    va_list args;
    va_start(args, firstType);
    const bool ok = dbus_message_append_args_valist(call, firstType, args);
    va_end(args);
    if (!ok) {
        dbus_message_unref(call);
        return nullptr;
    }
    return call;
}

// Xfce's own logout saves the session as the user's setting says (on by default).
bool XfceSavesSession(BusConnection &bus, BusClock::time_point deadline)
{
    const char *channel = "xfce4-session";
    const char *property = "/general/SaveOnExit";
    // Started on demand, as for every Xfce program that reads a setting.
    const BusReply reply = bus.Call(
        WithArgs(NewMethodCall("org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetProperty", true),
                 DBUS_TYPE_STRING, &channel, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID),
        deadline);
    bool ok = false;
    const bool save = reply.VariantBoolean(&ok);
    return ok ? save : true;
}

Outcome AskXfce(BusConnection &bus, BusClock::time_point deadline)
{
    const auto settingDeadline = BusClock::now() + (deadline - BusClock::now()) / 2;
    const dbus_bool_t allowSave = XfceSavesSession(bus, settingDeadline);
    return Classify(bus.Call(
        WithArgs(NewMethodCall("org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager", "Shutdown"),
                 DBUS_TYPE_BOOLEAN, &allowSave, DBUS_TYPE_INVALID),
        deadline));
}

Outcome AskKde(BusConnection &bus, bool ksmserverThere, BusClock::time_point deadline)
{
    // plasma-shutdown is started on demand by the bus; the running ksmserver says this is Plasma.
    BusReply reply = bus.Call(
        NewMethodCall("org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logoutAndShutdown", true), deadline);
    if (ksmserverThere && reply.Answered() && BusLevelError(reply)) {
        // Older Plasma: ksmserver's logout with no confirmation (0), to halt (2), mode 2 as
        // Plasma's own entry gives it.
        const dbus_int32_t confirm = 0, type = 2, mode = 2;
        reply = bus.Call(
            WithArgs(NewMethodCall("org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface", "logout"),
                     DBUS_TYPE_INT32, &confirm, DBUS_TYPE_INT32, &type, DBUS_TYPE_INT32, &mode, DBUS_TYPE_INVALID),
            deadline);
    }
    return Classify(reply);
}

Outcome AskGnome(BusConnection &bus, BusClock::time_point managerDeadline, BusClock::time_point minuteEnd)
{
    // A program inhibiting logout has unsaved work; the shell's dialog would end the session by
    // force after 60 s even so. That counts as a refusal.
    const BusReply inhibited = bus.Call(
        WithArgs(NewMethodCall("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "IsInhibited"),
                 DBUS_TYPE_UINT32, &gnomeInhibitLogout, DBUS_TYPE_INVALID),
        managerDeadline);
    bool ok = false;
    const bool isInhibited = inhibited.Boolean(&ok);
    if (!ok)
        return Outcome::Failed;
    if (isInhibited)
        return Outcome::Declined;
    // MATE and Cinnamon: Shutdown shows a dialog that confirms by itself after a minute;
    // RequestShutdown is what their dialog sends once confirmed. It answers at once, then the
    // programs are asked. gnome-session has only Shutdown.
    const BusReply request = bus.Call(
        NewMethodCall("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "RequestShutdown"),
        managerDeadline);
    if (request.ErrorName() != DBUS_ERROR_UNKNOWN_METHOD)
        return Classify(request);
    const BusReply reply = bus.Call(
        NewMethodCall("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Shutdown"),
        minuteEnd, BusClock::now() + gnomeEndSessionTime);
    // No answer is the normal case: the session is ending, or the dialog is still up.
    if (!reply.Answered())
        return Outcome::Made;
    return Classify(reply);
}

Outcome AskLxqt(BusConnection &bus, BusClock::time_point deadline)
{
    // lxqt-session asks no program: it ends its modules and powers off. powerOff sends no reply,
    // so canPowerOff is what shows the manager is there and able.
    const BusReply can = bus.Call(
        NewMethodCall("org.lxqt.session", "/LXQtSession", "org.lxqt.session", "canPowerOff"), deadline);
    bool ok = false;
    const bool able = can.Boolean(&ok);
    if (!ok)
        return Outcome::Failed;
    if (!able)
        return Outcome::Declined;
    return bus.Send(NewMethodCall("org.lxqt.session", "/LXQtSession", "org.lxqt.session", "powerOff"), deadline)
               ? Outcome::Made
               : Outcome::Failed;
}

Outcome AskSessionManager(const Request &request)
{
    const auto start = BusClock::now();
    const auto managerDeadline = std::min(start + managerAnswerTime, start + (request.deadline - start) / 2);
    BusConnection bus;
    switch (bus.Open(request.sessionBus, managerDeadline)) {
    case BusConnection::Opened::NoBus:
        return Outcome::NoManager;
    case BusConnection::Opened::NoAnswer:
        // A session bus that takes the connection and never answers may well have a session
        // manager on it that would have asked the programs: logind would end them unasked.
        return Outcome::Declined;
    case BusConnection::Opened::Yes:
        break;
    }
    const auto has = [&](const char *name) {
        bool answered = false;
        return bus.HasOwner(name, managerDeadline, &answered) && answered;
    };
    if (has("org.xfce.SessionManager"))
        return AskXfce(bus, managerDeadline);
    const bool ksmserver = has("org.kde.ksmserver");
    if (ksmserver || has("org.kde.Shutdown"))
        return AskKde(bus, ksmserver, managerDeadline);
    // MATE and Cinnamon own this name too.
    if (has("org.gnome.SessionManager"))
        return AskGnome(bus, managerDeadline, request.deadline);
    if (has("org.lxqt.session"))
        return AskLxqt(bus, managerDeadline);
    return Outcome::NoManager;
}

void AskLogind(const Request &request)
{
    BusConnection bus;
    if (bus.Open(request.systemBus, request.deadline) != BusConnection::Opened::Yes)
        return;
    // false: not interactive. The answer is not examined.
    const dbus_bool_t interactive = FALSE;
    bus.Call(WithArgs(NewMethodCall("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PowerOff"),
                      DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID),
             request.deadline);
}

void MakeRequest(const Request &request)
{
    if (BusClock::now() >= request.deadline)
        return;
    const Outcome outcome = AskSessionManager(request);
    if (outcome == Outcome::Failed || outcome == Outcome::NoManager)
        AskLogind(request);
}

class Worker {
public:
    void Submit(Request request)
    {
        std::lock_guard lock(mutex);
        if (busy || next)
            return;
        if (!started) {
            // Never joined: at exit it may sit in a connect that never returns.
            try {
                std::thread([this] { Run(); }).detach();
            } catch (const std::system_error &) {
                return; // no thread to be had: no request, and nothing to show; the next tick tries again
            }
            started = true;
        }
        next = std::move(request);
        wake.notify_one();
    }

    bool WaitIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return idle.wait_for(lock, limit, [this] { return !busy && !next; });
    }

private:
    void Run()
    {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return next.has_value(); });
                request = std::move(*next);
                next.reset();
                busy = true;
            }
            MakeRequest(request);
            {
                std::lock_guard lock(mutex);
                busy = false;
            }
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::optional<Request> next;
    bool busy = false;
    bool started = false;
};

Worker &TheWorker()
{
    // Never destroyed: the detached thread uses it until the process ends.
    static Worker *worker = new Worker;
    return *worker;
}

std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::chrono::milliseconds RestOfMinute()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const long intoMinute = std::min(local.tm_sec, 59) * 1000L + now.tv_nsec / 1000000;
    return std::chrono::milliseconds(60000 - intoMinute);
}

} // namespace

void RequestShutdownWithin(std::chrono::milliseconds timeLeft)
{
    // The environment is read here, on the caller's thread, once per request.
    Request request;
    request.sessionBus = Environment("DBUS_SESSION_BUS_ADDRESS");
    request.systemBus = Environment("DBUS_SYSTEM_BUS_ADDRESS");
    if (request.systemBus.empty())
        request.systemBus = defaultSystemBus;
    request.deadline = BusClock::now() + timeLeft;
    TheWorker().Submit(std::move(request));
}

bool WaitForShutdownRequests(std::chrono::milliseconds limit)
{
    return TheWorker().WaitIdle(limit);
}

void RequestShutdown()
{
    RequestShutdownWithin(RestOfMinute());
}
