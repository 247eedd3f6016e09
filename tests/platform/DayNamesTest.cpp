#include "DayNames.h"
#include "LocalClock.h"
#include "WeekDays.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

// Run by CTest under libfaketime on each day of a week and under several regional settings;
// MORVIK_EXPECT_DAY is the long name the system must give, MORVIK_EXPECT_INDEX its table index
// (-1 for none).
TEST(DayNames, TodayUnderTheGivenSettings)
{
    const char *expectedDay = std::getenv("MORVIK_EXPECT_DAY");
    const char *expectedIndex = std::getenv("MORVIK_EXPECT_INDEX");
    if (!expectedDay || !expectedIndex)
        GTEST_SKIP() << "run through CTest, which sets the date and the regional settings";

    DayNames names;
    const std::string today = names.TodayLongDayName();
    EXPECT_EQ(today, expectedDay);
    const int index = std::atoi(expectedIndex);
    if (index < 0)
        EXPECT_FALSE(FindDayIndex(today)) << today;
    else
        EXPECT_EQ(FindDayIndex(today), index) << today;
}

TEST(DayNames, NeverEmpty)
{
    DayNames names;
    for (int day = 1; day <= 7; ++day)
        EXPECT_FALSE(names.LongDayName(day).empty()) << day;
}

TEST(DayNames, ReadAgainWhenTheLocaleChanges)
{
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    QEvent first(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &first);
    DayNames names;
    EXPECT_EQ(names.LongDayName(3), "среда");

    setenv("LC_ALL", "de_DE.UTF-8", 1);
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    EXPECT_EQ(names.LongDayName(3), "Mittwoch");
    unsetenv("LC_ALL");
}

// 10:30:59.999 is minute 30, not 31: the seconds are dropped, never rounded.
TEST(LocalClock, TruncatesTheSeconds)
{
    const char *faked = std::getenv("FAKETIME");
    if (!faked || std::string(faked) != "@2026-12-16 10:30:59 x0.1")
        GTEST_SKIP() << "run through CTest at a faked 10:30:59, slowed tenfold";
    timespec now{};
    // Wait for the last hundredth of the faked second, so rounding would show.
    for (;;) {
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_nsec >= 990000000L || (now.tv_sec % 60) != 59)
            break;
        usleep(1000);
    }
    ASSERT_EQ(now.tv_sec % 60, 59) << "the faked second went by before the check";
    const HourMinute hm = CurrentHourMinute();
    EXPECT_EQ(hm.Hour, 10);
    EXPECT_EQ(hm.Minute, 30);
    EXPECT_EQ(CurrentDayOfWeek(), 3);
}
