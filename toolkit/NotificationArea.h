#pragma once

#include <QObject>

#include <functional>

// News of the desktop's notification area: Changed() when a tray manager announces itself on the
// screen (XEmbed), or a StatusNotifierItem watcher or host registers on the session bus. Whether
// the area takes the program's icon is Present(), asked of the protocol Qt uses for it.
class NotificationArea : public QObject {
    Q_OBJECT

public:
    explicit NotificationArea(QObject *parent = nullptr);

    static bool Present();
    // Replaces the desktop's answer to Present(), for tests; an empty probe gives it back.
    static void SetProbe(std::function<bool()> probe);

signals:
    void Changed();
};
