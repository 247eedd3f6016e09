#include "ShutdownTrigger.h"

#include <gtest/gtest.h>

namespace {

// A clock set by the test, and a recorded shutdown.
class FakeServices : public ShutdownServices {
public:
    std::string today = "среда";
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int requests = 0;

    void At(const char *day, int h, int m, int s, int ms = 0)
    {
        today = day;
        hour = h;
        minute = m;
        second = s;
        millisecond = ms;
    }
    std::string TodayLongDayName() override { return today; }
    HourMinute CurrentHourMinute() override
    {
        return {static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute)};
    }
    void RequestShutdown() override { ++requests; }
};

struct Tick {
    const char *day;
    int hour, minute, second;
    bool due;
};

TEST(ShutdownTrigger, WednesdayHalfPastTen)
{
    const Schedule schedule{10, 30, "среда"};
    const Tick ticks[] = {
        {"среда", 10, 29, 58, false},   {"среда", 10, 30, 53, true},   {"среда", 10, 31, 48, false},
        {"вторник", 10, 30, 20, false}, {"Среда", 10, 30, 20, false},  {"Wednesday", 10, 30, 20, false},
        {"среда", 22, 30, 0, false},    {"среда", 10, 30, 0, true},
    };
    for (const Tick &t : ticks) {
        FakeServices services;
        services.At(t.day, t.hour, t.minute, t.second);
        EXPECT_EQ(IsShutdownDue(schedule, services), t.due)
            << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second;
        ShutdownTick(schedule, services);
        EXPECT_EQ(services.requests, t.due ? 1 : 0);
    }
}

TEST(ShutdownTrigger, TwoTicksInTheDueMinuteRequestTwice)
{
    const Schedule schedule{10, 30, "среда"};
    FakeServices services;
    services.At("среда", 10, 30, 2);
    ShutdownTick(schedule, services);
    services.At("среда", 10, 30, 57);
    ShutdownTick(schedule, services);
    EXPECT_EQ(services.requests, 2);
}

TEST(ShutdownTrigger, MidnightThursday)
{
    const Schedule schedule{0, 0, "четверг"};
    FakeServices services;
    services.At("среда", 23, 59, 59);
    ShutdownTick(schedule, services);
    EXPECT_EQ(services.requests, 0);
    services.At("четверг", 0, 0, 40);
    ShutdownTick(schedule, services);
    EXPECT_EQ(services.requests, 1);
}

TEST(ShutdownTrigger, EmptyDayNeverFires)
{
    const Schedule schedule{0, 0, ""};
    FakeServices services;
    for (const char *day : {"понедельник", "среда", "воскресенье", "Monday"})
        for (int h = 0; h < 24; ++h)
            for (int m = 0; m < 60; ++m) {
                services.At(day, h, m, 0);
                ShutdownTick(schedule, services);
            }
    EXPECT_EQ(services.requests, 0);
}

} // namespace
