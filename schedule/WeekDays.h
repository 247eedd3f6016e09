#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// One row of the week-day table. The list shows the accusative form that continues
// "Выключить компьютер в "; the long day name is the nominative form the system's
// regional settings use, and is what gets compared and stored. Texts are UTF-8.
struct WeekDay {
    std::int32_t Index;
    std::string_view ListItemText;
    std::string_view LongDayName;
};

inline constexpr std::array<WeekDay, 7> WeekDays{{
    {0, "понедельник", "понедельник"},
    {1, "вторник", "вторник"},
    {2, "среду", "среда"},
    {3, "четверг", "четверг"},
    {4, "пятницу", "пятница"},
    {5, "субботу", "суббота"},
    {6, "воскресенье", "воскресенье"},
}};

// Exact, byte-for-byte match: case matters and nothing is trimmed.
std::optional<std::int32_t> FindDayIndex(std::string_view longDayName);

// Only 0 to 6 name a day; -1 (no selection) and anything else give none.
std::optional<std::string_view> DayNameForIndex(std::int32_t index);
