#include "LocalClock.h"

#include <ctime>

namespace {
std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}
} // namespace

HourMinute CurrentHourMinute()
{
    // Whole seconds from time(): the fraction is dropped, so 10:29:59.999 is still minute 29.
    const std::tm local = LocalNow();
    return {static_cast<std::uint16_t>(local.tm_hour), static_cast<std::uint16_t>(local.tm_min)};
}

int CurrentDayOfWeek()
{
    const int sundayFirst = LocalNow().tm_wday;
    return sundayFirst == 0 ? 7 : sundayFirst;
}
