/*
 * Checks how stored setting values of mixed type turn into a bool, a double, an integer or text.
 * Each table pairs a value with its expected result, and the loops feed every row to one reader
 * with a default. Missing values take that default throughout, while unreadable text takes it for
 * bools and floats but gives nullopt for integers.
 */
#include <gtest/gtest.h>

#include "core/settings/setting_value.h"

using namespace pictorelle;

namespace {

SettingValue text(const char* t) {
    // The std::string picks the text alternative outright; a raw const char* can also convert to
    // bool.
    return std::string(t);
}

TEST(SettingBool, ReadsBooleansNumbersAndWordsElseTheDefault) {
    struct Case {
        SettingValue value;
        bool fallback;
        bool expected;
    };
    // Readable rows use a fallback opposite to the expected result, so a reader that just returned
    // the fallback would fail. Text "2" falls back although the integer -3 counts as true.
    const Case cases[] = {
        {std::monostate{}, true, true},
        {std::monostate{}, false, false},
        {false, true, false},
        {true, false, true},
        {std::int64_t{0}, true, false},
        {std::int64_t{-3}, false, true},
        {0.0, true, false},
        {0.5, false, true},
        {text("Yes"), false, true},
        {text(" on "), false, true},
        {text("TRUE"), false, true},
        {text("1"), false, true},
        {text("0"), true, false},
        {text("Off"), true, false},
        {text("no"), true, false},
        {text("false\n"), true, false},
        {text("maybe"), true, true},
        {text("maybe"), false, false},
        {text(""), true, true},
        {text("2"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(setting_text(c.value, "<missing>"));
        EXPECT_EQ(setting_bool(c.value, c.fallback), c.expected);
    }
}

TEST(SettingFloat, ReadsNumbersAndDecimalTextElseTheDefault) {
    struct Case {
        SettingValue value;
        double expected;
    };
    // No readable row yields -1.0, so that result means the default was taken. "1,5" must not be
    // read as 1.
    const Case cases[] = {
        {std::monostate{}, -1.0}, {0.25, 0.25},        {std::int64_t{3}, 3.0},
        {text(" 0.75 "), 0.75},   {text("+0.5"), 0.5}, {text("-2e-1"), -0.2},
        {text("1,5"), -1.0},      {text("abc"), -1.0}, {text(""), -1.0},
        {text("nan"), -1.0},      {text("inf"), -1.0}, {text("0.5x"), -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(setting_text(c.value, "<missing>"));
        EXPECT_DOUBLE_EQ(setting_float(c.value, -1.0), c.expected);
    }
}

TEST(SettingInt, TakesWholeNumbersAndRefusesAnythingElse) {
    struct Case {
        SettingValue value;
        std::optional<std::int64_t> expected;
    };
    // Doubles truncate toward zero: -70.9 gives -70, not -71. Twenty nines and 1e300 exceed the
    // int64 range, about 9.2e18.
    const Case cases[] = {
        {std::monostate{}, 85},
        {std::int64_t{70}, 70},
        {70.9, 70},
        {-70.9, -70},
        {text("70"), 70},
        {text(" -12 "), -12},
        {text("+5"), 5},
        {text("85.0"), std::nullopt},
        {text(""), std::nullopt},
        {text("abc"), std::nullopt},
        {text("1 2"), std::nullopt},
        {text("99999999999999999999"), std::nullopt},
        {1e300, std::nullopt},
        {text("--3"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(setting_text(c.value, "<missing>"));
        EXPECT_EQ(setting_int(c.value, 85), c.expected);
    }
}

TEST(SettingText, TurnsAnyValueIntoText) {
    EXPECT_EQ(setting_text(std::monostate{}, "webp"), "webp");
    // An empty string is a stored value, so it does not take the default.
    EXPECT_EQ(setting_text(text(""), "webp"), "");
    EXPECT_EQ(setting_text(text("夏 祭り"), "x"), "夏 祭り");
    EXPECT_EQ(setting_text(std::int64_t{-4}, "x"), "-4");
    EXPECT_EQ(setting_text(true, "x"), "true");
    EXPECT_EQ(setting_text(0.5, "x"), "0.5");
}

TEST(SettingChoice, KeepsAllowedValuesOnly) {
    EXPECT_EQ(allowed_or("light", {"dark", "light"}, "dark"), "light");
    // Matching is case-sensitive.
    EXPECT_EQ(allowed_or("Light", {"dark", "light"}, "dark"), "dark");
    EXPECT_EQ(allowed_or("", {"dark", "light"}, "dark"), "dark");
}

}  // namespace
