#include "WeekDays.h"

#include <gtest/gtest.h>

TEST(WeekDays, ListShowsAccusativeWhileNameIsNominative)
{
    EXPECT_EQ(FindDayIndex("среда"), 2);
    EXPECT_EQ(DayNameForIndex(2), "среда");
    EXPECT_EQ(WeekDays[2].ListItemText, "среду");
    EXPECT_EQ(DayNameForIndex(3), "четверг");
    EXPECT_EQ(FindDayIndex("четверг"), 3);
}

TEST(WeekDays, EveryNameRoundTrips)
{
    for (std::int32_t i = 0; i < 7; ++i) {
        const auto name = DayNameForIndex(i);
        ASSERT_TRUE(name) << i;
        EXPECT_EQ(FindDayIndex(*name), i) << *name;
    }
}

TEST(WeekDays, NamesAreComparedByteForByte)
{
    for (const char *name : {"Среда", "среда ", " среда", "", "Monday", "среду", "Wednesday"})
        EXPECT_FALSE(FindDayIndex(name)) << '\'' << name << '\'';
}

TEST(WeekDays, IndexOutsideTheWeekNamesNoDay)
{
    for (std::int32_t i : {-1, 7, INT32_MIN, INT32_MAX})
        EXPECT_FALSE(DayNameForIndex(i)) << i;
}
