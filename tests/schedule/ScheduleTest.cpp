#include "Schedule.h"

#include <gtest/gtest.h>

#include <cctype>

#include <random>
#include <string>

namespace {

// A table case's texts in a test name, which allows only [A-Za-z0-9_]: signs become words, other
// bytes their hex code, so that every case keeps a readable name of its own in every build.
std::string NameOfText(std::string_view text)
{
    if (text.empty())
        return "Empty";
    std::string name;
    for (const unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) {
            name += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case ' ': name += "Sp"; break;
        case '\t': name += "Tab"; break;
        case '+': name += "Plus"; break;
        case '-': name += "Minus"; break;
        case '$': name += "Dollar"; break;
        case ':': name += "Colon"; break;
        default: {
            static const char hex[] = "0123456789ABCDEF";
            name += 'x';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
        }
    }
    return name;
}

struct Conversion {
    const char *text;
    std::optional<std::int32_t> value;
};

class TextToIntegerTable : public testing::TestWithParam<Conversion> {};

TEST_P(TextToIntegerTable, Converts)
{
    const Conversion &c = GetParam();
    EXPECT_EQ(TextToInteger(c.text), c.value) << '\'' << c.text << '\'';
}

const std::optional<std::int32_t> fails = std::nullopt;

std::string ConversionName(const testing::TestParamInfo<Conversion> &info)
{
    const Conversion &c = info.param;
    if (!c.value)
        return NameOfText(c.text) + "_fails";
    return NameOfText(c.text) + "_is_" + NameOfText(std::to_string(*c.value));
}

INSTANTIATE_TEST_SUITE_P(Rules, TextToIntegerTable, testing::Values(
    Conversion{"7", 7}, Conversion{" 7", 7}, Conversion{"+7", 7}, Conversion{"007", 7},
    Conversion{"-0", 0}, Conversion{"-5", -5},
    Conversion{"$17", 23}, Conversion{"x17", 23}, Conversion{"X17", 23}, Conversion{"0x17", 23},
    Conversion{"0X3b", 59}, Conversion{"   $a", 10},
    Conversion{"7 ", fails}, Conversion{"1e2", fails}, Conversion{"12:30", fails},
    Conversion{"", fails}, Conversion{" ", fails}, Conversion{"-", fails}, Conversion{"+", fails},
    Conversion{"$", fails}, Conversion{"0x", fails}, Conversion{"-$5", fails}, Conversion{"+0x5", fails},
    Conversion{"- 5", fails}, Conversion{"\t7", fails}, Conversion{"$1G", fails}, Conversion{"0x$5", fails},
    Conversion{"٣", fails}, Conversion{"７", fails}), ConversionName);

// Both overflow rules, on each side of the edge.
INSTANTIATE_TEST_SUITE_P(Overflow, TextToIntegerTable, testing::Values(
    Conversion{"2147483647", 2147483647}, Conversion{"2147483648", fails},
    Conversion{"+2147483647", 2147483647}, Conversion{"+2147483648", fails},
    Conversion{"-2147483648", INT32_MIN}, Conversion{"-2147483649", fails},
    Conversion{"2147483650", fails}, Conversion{"21474836470", fails},
    Conversion{"0000000000002147483647", 2147483647},
    Conversion{"$7FFFFFFF", 2147483647}, Conversion{"$80000000", INT32_MIN},
    Conversion{"$FFFFFFFF", -1}, Conversion{"$100000000", fails}, Conversion{"0x0FFFFFFFF", -1},
    Conversion{"$0000000000FFFFFFFF", -1}, Conversion{"$FFFFFFFF0", fails}), ConversionName);

struct Entry {
    const char *hours;
    const char *minutes;
    bool accepted;
    std::vector<EntryField> focus;
};

class EntryTable : public testing::TestWithParam<Entry> {};

TEST_P(EntryTable, ValidationAndErrorFocusAgree)
{
    const Entry &e = GetParam();
    EXPECT_EQ(ValidateEntry(e.hours, e.minutes), e.accepted) << e.hours << " : " << e.minutes;
    EXPECT_EQ(ChooseErrorFocus(e.hours, e.minutes), e.focus) << e.hours << " : " << e.minutes;
}

using F = EntryField;

std::string EntryName(const testing::TestParamInfo<Entry> &info)
{
    const Entry &e = info.param;
    std::string name = "h" + NameOfText(e.hours) + "_m" + NameOfText(e.minutes);
    if (e.accepted)
        return name + "_accepted";
    name += "_blames";
    for (const EntryField f : e.focus)
        name += f == F::Hours ? "_Hours" : "_Minutes";
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryTable, testing::Values(
    Entry{"23", "59", true, {}}, Entry{"0", "0", true, {}}, Entry{"-0", "-0", true, {}},
    Entry{" 5", "30", true, {}}, Entry{"$A", "0x1E", true, {}},
    Entry{"24", "0", false, {F::Hours}}, Entry{"0", "60", false, {F::Minutes}},
    Entry{"24", "60", false, {F::Minutes, F::Hours}},
    Entry{"", "30", false, {F::Hours}}, Entry{"10", "", false, {F::Minutes}},
    Entry{"", "", false, {F::Minutes, F::Hours}},
    Entry{"-1", "30", false, {F::Hours}}, Entry{"10", "-1", false, {F::Minutes}},
    Entry{"5 ", "30", false, {F::Hours}}, Entry{"abc", "30", false, {F::Hours}},
    Entry{"10", "abc", false, {F::Minutes}}, Entry{"abc", "xyz", false, {F::Minutes, F::Hours}},
    Entry{"2147483648", "0", false, {F::Hours}}, Entry{"$FFFFFFFF", "0", false, {F::Hours}},
    Entry{" ", "0", false, {F::Hours}}), EntryName);

TEST(StoreSchedule, WithADaySelected)
{
    Schedule s;
    StoreSchedule(s, "$A", "0x1E", 4);
    EXPECT_EQ(s.ShutdownHour, 10);
    EXPECT_EQ(s.ShutdownMinute, 30);
    EXPECT_EQ(s.ShutdownDay, "пятница");

    // A second entry replaces all three.
    StoreSchedule(s, "-0", " 7", 2);
    EXPECT_EQ(s.ShutdownHour, 0);
    EXPECT_EQ(s.ShutdownMinute, 7);
    EXPECT_EQ(s.ShutdownDay, "среда");
}

TEST(StoreSchedule, WithoutADayKeepsTheDayStoredBefore)
{
    Schedule first;
    StoreSchedule(first, "22", "30", -1);
    EXPECT_EQ(first.ShutdownHour, 22);
    EXPECT_EQ(first.ShutdownMinute, 30);
    EXPECT_EQ(first.ShutdownDay, "");

    Schedule later;
    StoreSchedule(later, "1", "2", 6);
    StoreSchedule(later, "3", "4", -1);
    EXPECT_EQ(later.ShutdownHour, 3);
    EXPECT_EQ(later.ShutdownMinute, 4);
    EXPECT_EQ(later.ShutdownDay, "воскресенье");
}

// For any pair of texts: accepted exactly when no field is blamed, and an accepted entry
// stores values in range.
TEST(EntryProperty, AcceptedExactlyWhenNothingIsBlamed)
{
    std::mt19937 random(20261218);
    const std::string alphabet = " +-$xX0123456789aAfFgG:\t";
    const std::vector<std::string> seeds = {"", " ", "0", "23", "24", "59", "60", "-0", "-1", "$",
                                            "0x", "$17", "2147483647", "2147483648", "-2147483648"};
    int accepted = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string texts[2];
        for (std::string &t : texts) {
            if (random() % 4 == 0) {
                t = seeds[random() % seeds.size()];
            } else {
                const std::size_t length = random() % 6;
                for (std::size_t k = 0; k < length; ++k)
                    t += alphabet[random() % alphabet.size()];
            }
        }
        const bool ok = ValidateEntry(texts[0], texts[1]);
        const auto blamed = ChooseErrorFocus(texts[0], texts[1]);
        ASSERT_EQ(ok, blamed.empty()) << '\'' << texts[0] << "' '" << texts[1] << '\'';
        if (ok) {
            ++accepted;
            Schedule s;
            StoreSchedule(s, texts[0], texts[1], -1);
            ASSERT_TRUE(s.ShutdownHour >= 0 && s.ShutdownHour <= 23);
            ASSERT_TRUE(s.ShutdownMinute >= 0 && s.ShutdownMinute <= 59);
        }
    }
    EXPECT_GT(accepted, 1000); // the generator does reach accepted entries
}

} // namespace
