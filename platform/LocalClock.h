#pragma once

#include "ShutdownTrigger.h"

// Local wall-clock time as the system reports it. Seconds are dropped, never rounded.
HourMinute CurrentHourMinute();

// Monday is 1, Sunday 7.
int CurrentDayOfWeek();
