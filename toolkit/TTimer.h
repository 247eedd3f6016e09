#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// A periodic timer that is either on or off. Switching it on while it is on changes nothing and
// does not restart the period; switching it on from off starts a fresh period.
class TTimer : public QObject {
    Q_OBJECT

public:
    explicit TTimer(QObject *parent = nullptr);

    bool Enabled() const { return enabled; }
    // Throws EOutOfResources ("Not enough timers available") when the system has no timer left;
    // the timer then stays off.
    void SetEnabled(bool on);

    int Interval() const { return interval; }
    void SetInterval(int milliseconds);

    std::function<void()> OnTimer;

private:
    void Tick();

    QTimer timer;
    int interval = 1000;
    bool enabled = false;
};
