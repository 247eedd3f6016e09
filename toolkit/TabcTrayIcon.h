#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

class NotificationArea;
class QMenu;
class QWidget;

// One bit each: QFlags tests an option by its bits, so counted values would overlap (the fifth
// option held the second).
enum class TabcTrayIconOption {
    atiShowOnClick = 1 << 0,
    atiShowOnDblClick = 1 << 1,
    atiMenuDefaultOnDblClick = 1 << 2,
    atiHideApp = 1 << 3,
    atiHideOnMinimize = 1 << 4,
    atiHideOnClose = 1 << 5,
    atiWin95Service = 1 << 6,
    atiTerminateOnLogoff = 1 << 7,
    atiMonitorTray = 1 << 8,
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

    // How the desktop takes the icon, as Qt chose when the component was made: as a
    // StatusNotifierItem, whose host sends one activation and no double-click, or as an XEmbed
    // icon that gets the clicks themselves.
    enum class Protocol { XEmbed, StatusNotifierItem };
    Protocol TrayProtocol() const { return protocol; }
    // Replaces the desktop's answer to whether a StatusNotifierItem host is there, asked when a
    // component is made, for tests; an empty probe gives it back.
    static void SetProtocolProbe(std::function<bool()> probe);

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
    void DoubleClicked();

    QWidget *owner;
    QSystemTrayIcon tray;
    NotificationArea *area;
    QIcon icon;
    QPointer<QMenu> popupMenu;
    TabcTrayIconOptions options;
    Protocol protocol = Protocol::XEmbed;
    bool visible = false;
};
