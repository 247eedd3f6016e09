#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

class NotificationArea;
class QMenu;
class QWidget;

enum class TabcTrayIconOption {
    atiShowOnClick,
    atiShowOnDblClick,
    atiMenuDefaultOnDblClick,
    atiHideApp,
    atiHideOnMinimize,
    atiHideOnClose,
    atiWin95Service,
    atiTerminateOnLogoff,
    atiMonitorTray,
};

using TabcTrayIconOptions = QFlags<TabcTrayIconOption>;

// An icon in the desktop's notification area for the form that owns it. The icon is shown only
// while Visible; a tray host that restarts gets it back by itself.
class TabcTrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TabcTrayIcon(QWidget *owner);
    ~TabcTrayIcon() override;

    bool Visible() const { return visible; }
    void SetVisible(bool on);

    void SetOptions(TabcTrayIconOptions value) { options = value; }
    TabcTrayIconOptions Options() const { return options; }

    void SetIcon(const QIcon &value);
    void SetHint(const QString &value);
    void SetPopupMenu(QMenu *menu);

    // The icon the tray shows: the component's own, else the owner's, else the application's,
    // else the system's standard application icon.
    QIcon ShownIcon() const;

    // Whether the desktop has a notification area for the icon now.
    bool AreaPresent() const;

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    // A notification area may have come or gone: ask AreaPresent().
    std::function<void()> OnAreaChanged;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void ShowOwner();

    QWidget *owner;
    QSystemTrayIcon tray;
    NotificationArea *area;
    QIcon icon;
    QPointer<QMenu> popupMenu;
    TabcTrayIconOptions options;
    bool visible = false;
};
