/* The arithmetic of the HAL component, kept apart from HAL so that it is tested
 * without LinuxCNC: volts and board codes, the D/A output rule, PWM divisors and
 * duties, encoder counts across the counter's wrap, and the velocity window. */
#ifndef KTMOXHAL_CONVERSIONS_H
#define KTMOXHAL_CONVERSIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Analog values are signed counts -2048..2047; count 2048 would be +10 V. */
#define KTMOXHAL_VOLTS_FULL_SCALE 10.0
#define KTMOXHAL_COUNTS_FULL_SCALE 2048
/* PWM: f = 40000 / (256 - D) Hz for divisor D 0..255; the duty byte is a percentage. */
#define KTMOXHAL_PWM_BASE_HZ 40000.0
#define KTMOXHAL_PWM_DIVISOR_MAX 255
#define KTMOXHAL_PWM_DUTY_FULL 100
/* Encoder counters are 24 bits wide. */
#define KTMOXHAL_ENCODER_BITS 24
/* Velocity is the count difference over this many periods. */
#define KTMOXHAL_VELOCITY_WINDOW 16

/* The count nearest to volts, clamped to -2048..2047. */
int32_t ktmoxhal_volts_to_count(double volts);
/* The volts of a count. */
double ktmoxhal_count_to_volts(int32_t count);

/* The volts a D/A channel is driven with: (value + offset) held within
 * [low_limit, high_limit], times scale; 0 when disabled. A limit pair given
 * reversed is taken in order. */
double ktmoxhal_dac_volts(double value, double offset, double scale, double low_limit, double high_limit,
                          int enable);

/* The divisor whose frequency is nearest to hz (0 below 156.25 Hz, 255 above 40 kHz). */
int32_t ktmoxhal_pwm_divisor(double hz);
/* The frequency of divisor 0..255 in Hz. */
double ktmoxhal_pwm_frequency(int32_t divisor);
/* The duty byte 0..100 of value / scale (a duty 0..1), clamped; 0 for a scale of 0. */
int32_t ktmoxhal_pwm_duty(double value, double scale);

/* A count that runs on across the counter's wrap: every raw reading moves it by
 * the shortest signed distance from the previous one. */
typedef struct ktmoxhal_unwrap {
    int64_t count;
    uint32_t last_raw;
    int primed; /* 0 until the first reading, which sets count to that reading */
} ktmoxhal_unwrap;

/* Takes a raw 24-bit reading; returns the running count. */
int64_t ktmoxhal_unwrap_update(ktmoxhal_unwrap* u, uint32_t raw);
/* Moves the running count to 0 without losing the counter's position. */
void ktmoxhal_unwrap_zero(ktmoxhal_unwrap* u);

/* Counts per second over the last KTMOXHAL_VELOCITY_WINDOW samples. */
typedef struct ktmoxhal_velocity {
    int64_t counts[KTMOXHAL_VELOCITY_WINDOW];
    int64_t times_ns[KTMOXHAL_VELOCITY_WINDOW];
    uint32_t next;
    uint32_t filled;
} ktmoxhal_velocity;

/* Takes a sample (count at time_ns); returns the counts per second between the
 * oldest sample kept and this one (0 until there are two). */
double ktmoxhal_velocity_update(ktmoxhal_velocity* v, int64_t count, int64_t time_ns);
/* Forgets every sample (after a reset of the count). */
void ktmoxhal_velocity_clear(ktmoxhal_velocity* v);

#ifdef __cplusplus
}
#endif

#endif /* KTMOXHAL_CONVERSIONS_H */
