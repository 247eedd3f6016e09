#include "TTimer.h"

#include "Exceptions.h"
#include "TApplication.h"

TTimer::TTimer(QObject *parent) : QObject(parent)
{
    // The coarse default may fire 5 % off, which moves a 55-second tick by seconds.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &TTimer::Tick);
}

void TTimer::SetEnabled(bool on)
{
    if (on == enabled)
        return;
    if (!on) {
        timer.stop();
        enabled = false;
        return;
    }
    timer.start(interval);
    // Qt reports a timer it could not get as id 0 (or -1), while still calling it active.
    if (timer.timerId() <= 0) {
        timer.stop();
        throw EOutOfResources("Not enough timers available");
    }
    enabled = true;
}

void TTimer::SetInterval(int milliseconds)
{
    if (milliseconds == interval)
        return;
    interval = milliseconds;
    if (enabled)
        timer.start(interval);
}

void TTimer::Tick()
{
    RunHandler(OnTimer);
}
