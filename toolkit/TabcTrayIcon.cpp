#include "TabcTrayIcon.h"

#include "NotificationArea.h"
#include "TApplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QStyle>
#include <QWidget>

TabcTrayIcon::TabcTrayIcon(QWidget *owner) : QObject(owner), owner(owner), area(new NotificationArea(this))
{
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

void TabcTrayIcon::ShowOwner()
{
    owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
    owner->show();
    owner->raise();
    owner->activateWindow();
}

void TabcTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A double-click arrives as a click first: a single click acts only where asked to.
        if (options.testFlag(TabcTrayIconOption::atiShowOnClick))
            ShowOwner();
        RunHandler(OnClick);
        break;
    case QSystemTrayIcon::DoubleClick:
        if (options.testFlag(TabcTrayIconOption::atiShowOnDblClick))
            ShowOwner();
        RunHandler(OnDblClick);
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
