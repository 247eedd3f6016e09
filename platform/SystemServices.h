#pragma once

#include "DayNames.h"
#include "ShutdownTrigger.h"

// What the due check needs, from the running system.
class SystemServices : public ShutdownServices {
public:
    std::string TodayLongDayName() override;
    HourMinute CurrentHourMinute() override;
    void RequestShutdown() override;

private:
    DayNames dayNames;
};
