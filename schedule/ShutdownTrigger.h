#pragma once

#include "Schedule.h"

#include <cstdint>
#include <string>

struct HourMinute {
    std::uint16_t Hour;
    std::uint16_t Minute;
};

// What the due check needs of the system; the real one lives in platform/, tests use a fake clock.
class ShutdownServices {
public:
    virtual ~ShutdownServices() = default;
    // Never empty: the long name of today's day of the week, as the regional settings give it.
    virtual std::string TodayLongDayName() = 0;
    // Local wall-clock hour and minute, seconds dropped, never rounded.
    virtual HourMinute CurrentHourMinute() = 0;
    // A plain, unforced shutdown request; the result is not examined.
    virtual void RequestShutdown() = 0;
};

inline constexpr int Timer1Interval = 55000; // ms: every minute of the clock gets one or two ticks

bool IsShutdownDue(const Schedule &schedule, ShutdownServices &services);

// One tick of Timer1: asks for the shutdown when due. Keeps no state; a second tick in the
// same minute asks again.
void ShutdownTick(const Schedule &schedule, ShutdownServices &services);
