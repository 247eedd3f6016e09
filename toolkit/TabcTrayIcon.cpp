#include "TabcTrayIcon.h"

#include "NotificationArea.h"
#include "TApplication.h"
#include "WindowReturn.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QStyle>
#include <QWidget>

namespace {

std::function<bool()> &ProtocolProbe()
{
    static std::function<bool()> probe;
    return probe;
}

// The test Qt's platform theme makes when a tray icon is created (QDBusMenuConnection): a
// StatusNotifierItem watcher on the session bus that has a host registered.
bool StatusNotifierHostRegistered()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

} // namespace

void TabcTrayIcon::SetProtocolProbe(std::function<bool()> probe)
{
    ProtocolProbe() = std::move(probe);
}

TabcTrayIcon::TabcTrayIcon(QWidget *owner)
    : QObject(owner), owner(owner), tray(this), area(new NotificationArea(this))
{
    // Qt chose the protocol as the icon was made just now, once for the process, and keeps it.
    static const bool hostAtStart = StatusNotifierHostRegistered();
    const bool sni = ProtocolProbe() ? ProtocolProbe()() : hostAtStart;
    protocol = sni ? Protocol::StatusNotifierItem : Protocol::XEmbed;
    connect(&tray, &QSystemTrayIcon::activated, this, &TabcTrayIcon::Activated);
    connect(area, &NotificationArea::Changed, this, [this] { RunHandler(OnAreaChanged); });
    owner->installEventFilter(this);
}

TabcTrayIcon::~TabcTrayIcon()
{
    // The icon must not outlive the program.
    tray.hide();
}

void TabcTrayIcon::SetVisible(bool on)
{
    if (on == visible)
        return;
    visible = on;
    if (on) {
        tray.setIcon(ShownIcon());
        tray.show();
    } else {
        tray.hide();
    }
}

void TabcTrayIcon::SetIcon(const QIcon &value)
{
    icon = value;
    if (visible)
        tray.setIcon(ShownIcon());
}

void TabcTrayIcon::SetHint(const QString &value)
{
    tray.setToolTip(value.left(63));
}

void TabcTrayIcon::SetPopupMenu(QMenu *menu)
{
    popupMenu = menu;
    tray.setContextMenu(menu);
}

bool TabcTrayIcon::AreaPresent() const
{
    return NotificationArea::Present();
}

QIcon TabcTrayIcon::ShownIcon() const
{
    if (!icon.isNull())
        return icon;
    if (owner->testAttribute(Qt::WA_SetWindowIcon) && !owner->windowIcon().isNull())
        return owner->windowIcon();
    if (Application && !Application->Icon().isNull())
        return Application->Icon();
    return QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
}

void TabcTrayIcon::DoubleClicked()
{
    if (options.testFlag(TabcTrayIconOption::atiShowOnDblClick))
        BringBack(owner);
    RunHandler(OnDblClick);
}

void TabcTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A StatusNotifierItem host sends its activation and never a double-click: there the
        // activation is the way back that the double-click is elsewhere.
        if (protocol == Protocol::StatusNotifierItem) {
            DoubleClicked();
            break;
        }
        // On XEmbed a double-click arrives as a click first: a single click acts only where asked to.
        if (options.testFlag(TabcTrayIconOption::atiShowOnClick))
            BringBack(owner);
        RunHandler(OnClick);
        break;
    case QSystemTrayIcon::DoubleClick:
        DoubleClicked();
        break;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

bool TabcTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == owner && event->type() == QEvent::Close
        && options.testFlag(TabcTrayIconOption::atiHideOnClose)) {
        // A close request hides the owner; the program keeps running.
        event->ignore();
        owner->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
