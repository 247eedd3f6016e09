#include "QtConnection.h"
#include "WindowSystem.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace {

// A tray manager that takes the XEmbed selection says so to every client with a MANAGER message on
// the root window.
class TrayManagerWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    TrayManagerWatch(QObject *owner, std::uint32_t managerAtom, std::function<void()> announced)
        : QObject(owner), managerAtom(managerAtom), announced(std::move(announced))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~TrayManagerWatch() override
    {
        if (auto *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
        // Qt docks its icon on the same message: tell once it has.
        if (client->type == managerAtom)
            QMetaObject::invokeMethod(this, [this] { announced(); }, Qt::QueuedConnection);
        return false;
    }

private:
    const std::uint32_t managerAtom;
    const std::function<void()> announced;
};

} // namespace

void WindowSystem::WatchTrayManagers(QObject *owner, std::function<void()> announced)
{
    xcb_connection_t *connection = QtConnection();
    if (!connection || !owner)
        return;
    const char name[] = "MANAGER";
    auto cookie = xcb_intern_atom(connection, 0, sizeof name - 1, name);
    auto *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return;
    const std::uint32_t managerAtom = reply->atom;
    std::free(reply);
    new TrayManagerWatch(owner, managerAtom, std::move(announced));
}
