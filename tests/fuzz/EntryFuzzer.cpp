// Properties of the hours and minutes texts that must hold for any bytes a user could type or paste.
// The input is split at its first newline into the hours and the minutes text; an input without one
// is used for both fields, so a single-text seed such as "23" still reaches acceptance.

#include "Schedule.h"
#include "WeekDays.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A second reading of the conversion rule that shares no code with the real one: the prefix and the
// digit set are checked by hand, the arithmetic and the overflow are left to strtoull.
std::optional<std::int32_t> ReferenceTextToInteger(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string rest(text.substr(start));

    auto allOf = [](const std::string &s, std::string_view set) {
        return !s.empty() && s.find_first_not_of(set) == std::string::npos;
    };
    auto parse = [](const std::string &digits, int base) -> std::optional<unsigned long long> {
        errno = 0;
        char *end = nullptr;
        const unsigned long long value = std::strtoull(digits.c_str(), &end, base);
        if (errno == ERANGE || end != digits.c_str() + digits.size())
            return std::nullopt;
        return value;
    };

    std::string hex;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        hex = rest.substr(1);
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        hex = rest.substr(2);
    else {
        bool negative = false;
        if (rest[0] == '+' || rest[0] == '-') {
            negative = rest[0] == '-';
            rest.erase(0, 1);
        }
        if (!allOf(rest, "0123456789"))
            return std::nullopt;
        const auto value = parse(rest, 10);
        if (!value || *value > (negative ? 2147483648ull : 2147483647ull))
            return std::nullopt;
        const long long signedValue = negative ? -static_cast<long long>(*value) : static_cast<long long>(*value);
        return static_cast<std::int32_t>(signedValue);
    }
    if (!allOf(hex, "0123456789abcdefABCDEF"))
        return std::nullopt;
    const auto value = parse(hex, 16);
    if (!value || *value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::string Shown(std::string_view text)
{
    std::string out = "'";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "'";
}

[[noreturn]] void Fail(const char *what, std::string_view hours, std::string_view minutes)
{
    std::fprintf(stderr, "entry property broken: %s\n  hours   %s\n  minutes %s\n", what,
                 Shown(hours).c_str(), Shown(minutes).c_str());
    std::abort();
}

void CheckConversion(std::string_view text, std::string_view hours, std::string_view minutes)
{
    const auto got = TextToInteger(text);
    const auto expected = ReferenceTextToInteger(text);
    if (got != expected) {
        std::fprintf(stderr, "TextToInteger(%s) gave %s, the reference reading %s\n", Shown(text).c_str(),
                     got ? std::to_string(*got).c_str() : "failure",
                     expected ? std::to_string(*expected).c_str() : "failure");
        Fail("TextToInteger disagrees with the reference reading", hours, minutes);
    }
}

bool InRange(std::optional<std::int32_t> value, std::int32_t high)
{
    return value && *value >= 0 && *value <= high;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view hours = input.substr(0, newline);
    const std::string_view minutes = newline == std::string_view::npos ? input : input.substr(newline + 1);

    CheckConversion(input, hours, minutes);
    CheckConversion(hours, hours, minutes);
    CheckConversion(minutes, hours, minutes);

    const bool accepted = ValidateEntry(hours, minutes);
    const std::vector<EntryField> blamed = ChooseErrorFocus(hours, minutes);

    const bool minutesWrong = !InRange(ReferenceTextToInteger(minutes), 59);
    const bool hoursWrong = !InRange(ReferenceTextToInteger(hours), 23);
    if (accepted != (!minutesWrong && !hoursWrong))
        Fail("ValidateEntry disagrees with the field ranges", hours, minutes);
    if (accepted != blamed.empty())
        Fail("ValidateEntry and ChooseErrorFocus disagree", hours, minutes);

    // Minutes first, then hours, each at most once: the hours field must end with the focus.
    std::vector<EntryField> expectedBlame;
    if (minutesWrong)
        expectedBlame.push_back(EntryField::Minutes);
    if (hoursWrong)
        expectedBlame.push_back(EntryField::Hours);
    if (blamed != expectedBlame)
        Fail("ChooseErrorFocus blames the wrong fields or order", hours, minutes);

    if (accepted) {
        // -1 (no selection), the seven days and one index past them.
        const std::int32_t dayIndex = static_cast<std::int32_t>(size % 9) - 1;
        Schedule schedule{7, 7, "среда"};
        StoreSchedule(schedule, hours, minutes, dayIndex);
        if (schedule.ShutdownHour < 0 || schedule.ShutdownHour > 23)
            Fail("stored hour outside 0..23", hours, minutes);
        if (schedule.ShutdownMinute < 0 || schedule.ShutdownMinute > 59)
            Fail("stored minute outside 0..59", hours, minutes);
        if (schedule.ShutdownHour != *TextToInteger(hours) || schedule.ShutdownMinute != *TextToInteger(minutes))
            Fail("stored values differ from the converted texts", hours, minutes);
        const auto day = DayNameForIndex(dayIndex);
        if (schedule.ShutdownDay != (day ? *day : std::string_view("среда")))
            Fail("stored day is not the selected one, or a missing selection replaced it", hours, minutes);
    }
    return 0;
}
