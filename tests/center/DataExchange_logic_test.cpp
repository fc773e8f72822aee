/*
 * The tests put text into one edit control of a FakeSurface, call an exchange function on it and
 * check its three results: the returned flag, the caller's variable and the messages recorded. An
 * accepted text stores the number and shows nothing. A refused one leaves the variable alone and
 * shows exactly one prompt. No board or library session is needed, because the functions touch
 * only the surface and the variable.
 */
#include <gtest/gtest.h>

#include "DataExchange.h"
#include "FakeSurface.h"

namespace ktmox::center::test {
namespace {

constexpr int kEdit = 1020;

struct IntCase {
    const char* text;
    bool accepted;
    int32_t value;
};

TEST(DataExchange, IntegerTextsAcceptedOnlyWithBlanksAround) {
    // Blanks and tabs may surround the number but not split it. The last refused row but two,
    // 2147483648, is one past INT32_MAX, while -2147483648 is INT32_MIN itself and still fits.
    const IntCase cases[] = {
        {"12", true, 12},          {"  -7\t", true, -7},     {"+5", true, 5},
        {"-2147483648", true, INT32_MIN}, {"", false, 0},     {"   ", false, 0},
        {"1 2", false, 0},         {"12a", false, 0},        {"0x10", false, 0},
        {"2147483648", false, 0},  {"-", false, 0},          {"1.0", false, 0},
    };
    for (const IntCase& c : cases) {
        // A new surface for each row starts with no messages and focus at -1, so the checks below
        // see this row's effects alone.
        FakeSurface surface;
        surface[kEdit].text = c.text;
        // No row expects 99, so a write made in spite of a refusal would show.
        int32_t value = 99;
        EXPECT_EQ(ExchangeInt(surface, kEdit, value), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_TRUE(surface.messages.empty());
        } else {
            EXPECT_EQ(value, 99) << "a refused text leaves the field: " << c.text;
            ASSERT_EQ(surface.messages.size(), 1u) << c.text;
            EXPECT_EQ(surface.messages[0], "Please enter an integer.");
            EXPECT_EQ(surface.focus, kEdit);
        }
    }
}

TEST(DataExchange, RangePromptNamesBothLimits) {
    FakeSurface surface;
    int32_t value = 0;
    // One below the lower limit is refused and the upper limit itself is accepted, so the limits
    // are inclusive.
    surface[kEdit].text = "-2049";
    EXPECT_FALSE(ExchangeIntInRange(surface, kEdit, value, -2048, 2047));
    surface[kEdit].text = "2047";
    EXPECT_TRUE(ExchangeIntInRange(surface, kEdit, value, -2048, 2047));
    EXPECT_EQ(value, 2047);
    surface[kEdit].text = "abc";
    EXPECT_FALSE(ExchangeIntInRange(surface, kEdit, value, -2048, 2047));
    EXPECT_EQ(value, 2047);
    // A number too large for 32 bits is still a number: out of range.
    surface[kEdit].text = "-99999999999";
    EXPECT_FALSE(ExchangeIntInRange(surface, kEdit, value, -2048, 2047));
    EXPECT_EQ(value, 2047);
    // Messages pile up over the whole test: three refusals, in order, and nothing from the
    // accepted 2047.
    ASSERT_EQ(surface.messages.size(), 3u);
    EXPECT_EQ(surface.messages[0], "Please enter an integer between -2048 and 2047.");
    EXPECT_EQ(surface.messages[1], "Please enter an integer.");
    EXPECT_EQ(surface.messages[2], "Please enter an integer between -2048 and 2047.");
}

TEST(DataExchange, UnsignedRefusesSignsAndOverflow) {
    FakeSurface surface;
    uint32_t value = 7;
    // 4294967296 is 2^32, one more than a uint32_t holds.
    for (const char* text : {"-1", "4294967296", "x", ""}) {
        surface.messages.clear();
        surface[kEdit].text = text;
        EXPECT_FALSE(ExchangeUInt(surface, kEdit, value)) << text;
        ASSERT_EQ(surface.messages.size(), 1u);
        EXPECT_EQ(surface.messages[0], "Please enter a positive integer.") << text;
    }
    EXPECT_EQ(value, 7u);
    surface[kEdit].text = " 4294967295 ";
    EXPECT_TRUE(ExchangeUInt(surface, kEdit, value));
    EXPECT_EQ(value, 4294967295u);

    // The first text fits 32 bits but is one above the limit; the second does not fit at all. Both
    // must get the range prompt, whereas ExchangeUInt answers overflow with its general prompt.
    for (const char* text : {"100000001", "9999999999"}) {
        surface.messages.clear();
        surface[kEdit].text = text;
        EXPECT_FALSE(ExchangeUIntInRange(surface, kEdit, value, 0, 100000000)) << text;
        ASSERT_EQ(surface.messages.size(), 1u);
        EXPECT_EQ(surface.messages[0], "Please enter an integer between 0 and 100000000.") << text;
    }
    EXPECT_EQ(value, 4294967295u);
}

TEST(DataExchange, NumbersInPlainDecimalNotation) {
    struct Case {
        const char* text;
        bool accepted;
        double value;
    };
    // The C library's strtod would take inf, nan and 0x1p3, so these rows pin down that such forms
    // are refused.
    const Case cases[] = {
        {"0.000", true, 0.0}, {" -2.5 ", true, -2.5}, {"1e3", true, 1000.0}, {"+.5", true, 0.5},
        {"", false, 0},       {"1,5", false, 0},      {"inf", false, 0},     {"nan", false, 0},
        {"0x1p3", false, 0},  {"1.5v", false, 0},     {"--1", false, 0},
    };
    for (const Case& c : cases) {
        FakeSurface surface;
        surface[kEdit].text = c.text;
        double value = 42.0;
        EXPECT_EQ(ExchangeDouble(surface, kEdit, value), c.accepted) << c.text;
        EXPECT_DOUBLE_EQ(value, c.accepted ? c.value : 42.0) << c.text;
        if (!c.accepted) {
            ASSERT_EQ(surface.messages.size(), 1u);
            EXPECT_EQ(surface.messages[0], "Please enter a number.");
            EXPECT_EQ(surface.focus, kEdit);
        }
    }
}

}  // namespace
}  // namespace ktmox::center::test
