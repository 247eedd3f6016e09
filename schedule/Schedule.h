#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// When the computer is to be switched off. Written only by StoreSchedule, read only by the due check.
struct Schedule {
    std::int32_t ShutdownHour = 0;
    std::int32_t ShutdownMinute = 0;
    std::string ShutdownDay; // empty, or one of the seven long day names; empty never fires
};

// The one rule by which the hours and minutes texts become numbers: leading spaces, an optional
// sign, decimal digits; or a hex prefix ($, x, X, 0x, 0X) and hex digits read as 32-bit two's
// complement. No value means a conversion error.
std::optional<std::int32_t> TextToInteger(std::string_view text);

// Accepted exactly when both texts are non-empty, both convert, hours are 0..23 and minutes 0..59.
bool ValidateEntry(std::string_view hoursText, std::string_view minutesText);

enum class EntryField { Minutes, Hours };

// The fields the error report focuses, in order: minutes first, then hours, so the hours field
// keeps the focus when both are wrong.
std::vector<EntryField> ChooseErrorFocus(std::string_view hoursText, std::string_view minutesText);

// Called only right after ValidateEntry accepted the same texts. A day index that names no day
// (-1 for no selection) keeps the day stored before.
void StoreSchedule(Schedule &schedule, std::string_view hoursText, std::string_view minutesText,
                   std::int32_t dayIndex);
