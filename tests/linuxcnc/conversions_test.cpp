// The HAL component's arithmetic: volts and codes, the D/A rule, PWM divisors
// and duties, the encoder count across the 24-bit wrap, the velocity window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Conversions.h"

namespace {

// Checks the component's arithmetic against worked values and short runs of samples. The voltage
// and PWM functions keep no state, and their cases include NaN, infinity and values out of range,
// which must still give a usable code. Unwrap and velocity keep their history in a struct that
// starts zeroed: the first update only sets the starting point, and each later one is judged
// against what came before, so the order of the samples matters.
TEST(Conversions, VoltsToCountRoundsAndClamps) {
    struct Case {
        double volts;
        int32_t count;
    };
    const Case cases[] = {{0.0, 0},     {2.5, 512},     {-2.5, -512},    {10.0, 2047},   {-10.0, -2048},
                          {99.0, 2047}, {-99.0, -2048}, {0.00244, 0},    {0.00245, 1},   {-0.00245, -1},
                          {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 2047}};
    for (const Case& c : cases) EXPECT_EQ(ktmoxhal_volts_to_count(c.volts), c.count) << c.volts;
    EXPECT_DOUBLE_EQ(ktmoxhal_count_to_volts(512), 2.5);
    EXPECT_DOUBLE_EQ(ktmoxhal_count_to_volts(-2048), -10.0);
}

TEST(Conversions, DacVoltsAddsOffsetClampsThenScales) {
    struct Case {
        double value, offset, scale, low, high;
        int enable;
        double volts;
    };
    // The offset is added before scaling: (1.5 + 0.25) * 2 is 3.5, where scaling first would give
    // 3.25. A cleared enable gives 0 V whatever the value.
    const Case cases[] = {
        {2.5, 0, 1, -10, 10, 1, 2.5},  {2.5, 0, 1, -10, 10, 0, 0.0},  {12, 0, 1, -10, 10, 1, 10.0},
        {-12, 0, 1, -10, 10, 1, -10},  {5, 0, 1, -10, 3, 1, 3.0},     {1.5, 0.25, 2, -10, 10, 1, 3.5},
        {5, 0, 1, 3, -3, 1, 3.0},  // limits given reversed
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ktmoxhal_dac_volts(c.value, c.offset, c.scale, c.low, c.high, c.enable), c.volts) << c.value;
    }
}

TEST(Conversions, PwmDivisorIsTheNearestFrequency) {
    struct Case {
        double hz;
        int32_t divisor;
    };
    // The values fit 40000 / (256 - divisor) Hz: 1000 Hz needs 256 - 40 = 216. 970 Hz lies between
    // 952.4 (214) and 975.6 (215) and takes the nearer, 215. Requests outside the range go to the
    // nearest end, and NaN goes to 0.
    const Case cases[] = {{156.25, 0}, {100, 0},  {0, 0},    {-5, 0},     {1000, 216},   {40000, 255},
                          {1e9, 255},  {970, 215}, {960, 214}, {20000, 254}, {26000, 254}, {34000, 255},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : cases) EXPECT_EQ(ktmoxhal_pwm_divisor(c.hz), c.divisor) << c.hz;
    // Every divisor's own frequency maps back to it.
    for (int32_t d = 0; d <= KTMOXHAL_PWM_DIVISOR_MAX; ++d) EXPECT_EQ(ktmoxhal_pwm_divisor(ktmoxhal_pwm_frequency(d)), d);
    EXPECT_DOUBLE_EQ(ktmoxhal_pwm_frequency(0), 156.25);
    EXPECT_DOUBLE_EQ(ktmoxhal_pwm_frequency(255), 40000);
}

TEST(Conversions, PwmDutyIsAPercentOfValueOverScale) {
    EXPECT_EQ(ktmoxhal_pwm_duty(0.5, 1), 50);
    EXPECT_EQ(ktmoxhal_pwm_duty(1.0, 1), 100);
    EXPECT_EQ(ktmoxhal_pwm_duty(2.0, 1), 100);
    EXPECT_EQ(ktmoxhal_pwm_duty(-1.0, 1), 0);
    EXPECT_EQ(ktmoxhal_pwm_duty(5.0, 10), 50);
    // A scale of zero gives no output instead of a division by zero.
    EXPECT_EQ(ktmoxhal_pwm_duty(5.0, 0), 0);
    EXPECT_EQ(ktmoxhal_pwm_duty(std::numeric_limits<double>::quiet_NaN(), 1), 0);
}

TEST(Conversions, UnwrapRunsOnAcrossTheWrapBothWays) {
    ktmoxhal_unwrap u{};
    // The first reading is taken as it stands, not as a step of -16 from zero.
    EXPECT_EQ(ktmoxhal_unwrap_update(&u, 0xFFFFF0), 0xFFFFF0);
    EXPECT_EQ(ktmoxhal_unwrap_update(&u, 0xFFFFFF), 0xFFFFFF);
    // From 0xFFFFFF to 0x000005 is 6 counts forward modulo 2^24, so the total passes 0xFFFFFF
    // instead of falling back.
    EXPECT_EQ(ktmoxhal_unwrap_update(&u, 0x000005), 0x1000005);
    EXPECT_EQ(ktmoxhal_unwrap_update(&u, 0xFFFFFE), 0xFFFFFE);  // back down through it
    // Just under half the counter's range is the largest step read forward.
    ktmoxhal_unwrap v{};
    ktmoxhal_unwrap_update(&v, 0);
    EXPECT_EQ(ktmoxhal_unwrap_update(&v, 0x7FFFFF), 0x7FFFFF);
    EXPECT_EQ(ktmoxhal_unwrap_update(&v, 0xFFFFFE), 0xFFFFFE);
    // The raw value drops, but modulo 2^24 the step is 0x7FFFFF, one short of half, so it still
    // counts as forward.
    EXPECT_EQ(ktmoxhal_unwrap_update(&v, 0x7FFFFD), 0x17FFFFD);
    EXPECT_EQ(ktmoxhal_unwrap_update(&v, 0xFFFFFD), 0xFFFFFD) << "a step of exactly half is read backward";
    ktmoxhal_unwrap_zero(&v);
    // Zeroing clears the count but keeps the last raw reading, 0xFFFFFD; from there to 0x000002 is
    // 5.
    EXPECT_EQ(ktmoxhal_unwrap_update(&v, 0x000002), 5);
}

TEST(Conversions, UnwrapKeepsCountingPastManyWraps) {
    ktmoxhal_unwrap u{};
    uint32_t raw = 0;
    ktmoxhal_unwrap_update(&u, raw);
    for (int i = 0; i < 100; ++i) {
        // A quarter of the range per step stays well under the half-range limit. Four steps make a
        // wrap, so 100 steps cross it 25 times.
        raw = (raw + 0x400000) & 0xFFFFFF;
        ktmoxhal_unwrap_update(&u, raw);
    }
    EXPECT_EQ(u.count, int64_t{100} * 0x400000);
}

TEST(Conversions, VelocityIsOverTheWindowNotOnePeriod) {
    ktmoxhal_velocity v{};
    EXPECT_EQ(ktmoxhal_velocity_update(&v, 0, 0), 0.0);
    // 1000 counts/s sampled every millisecond, with one sample late by half a period.
    int64_t t = 0;
    double last = 0;
    for (int i = 1; i <= 40; ++i) {
        // Time is in nanoseconds and the position is one count per whole millisecond. At sample 30
        // one count takes 1.5 ms, which over that period alone would read as 667 counts/s.
        t += 1000000 + (i == 30 ? 500000 : 0);
        last = ktmoxhal_velocity_update(&v, t / 1000000, t);
        if (i == 30) {
            EXPECT_NEAR(last, 1000, 40) << "one late period barely moves it";
        }
    }
    EXPECT_NEAR(last, 1000, 40);
    ktmoxhal_velocity_clear(&v);
    // After a clear the next sample is a first one again, with nothing to measure against.
    EXPECT_EQ(ktmoxhal_velocity_update(&v, 5, t + 1), 0.0);
    EXPECT_EQ(ktmoxhal_velocity_update(&v, 5, t + 1), 0.0) << "no time passed: no division by zero";
}

}  // namespace
