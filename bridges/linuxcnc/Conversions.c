#include "Conversions.h"

#define KTMOXHAL_COUNT_MIN (-KTMOXHAL_COUNTS_FULL_SCALE)
#define KTMOXHAL_COUNT_MAX (KTMOXHAL_COUNTS_FULL_SCALE - 1)
#define KTMOXHAL_ENCODER_MASK ((UINT32_C(1) << KTMOXHAL_ENCODER_BITS) - 1u)
#define KTMOXHAL_ENCODER_HALF (UINT32_C(1) << (KTMOXHAL_ENCODER_BITS - 1))
#define KTMOXHAL_NS_PER_S 1e9

/* Round half away from zero; the values here are far inside int32 once clamped. */
static double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
static int32_t nearest(double x) { return (int32_t)(x < 0 ? x - 0.5 : x + 0.5); }

int32_t ktmoxhal_volts_to_count(double volts) {
    const double counts = volts * KTMOXHAL_COUNTS_FULL_SCALE / KTMOXHAL_VOLTS_FULL_SCALE;
    /* NaN fails both comparisons: it is driven as 0 V rather than as whatever a cast makes of it. */
    if (!(counts == counts)) return 0;
    return nearest(clamp(counts, KTMOXHAL_COUNT_MIN, KTMOXHAL_COUNT_MAX));
}

double ktmoxhal_count_to_volts(int32_t count) {
    return (double)count * KTMOXHAL_VOLTS_FULL_SCALE / KTMOXHAL_COUNTS_FULL_SCALE;
}

double ktmoxhal_dac_volts(double value, double offset, double scale, double low_limit, double high_limit,
                          int enable) {
    if (!enable) return 0.0;
    if (low_limit > high_limit) {
        const double t = low_limit;
        low_limit = high_limit;
        high_limit = t;
    }
    return clamp(value + offset, low_limit, high_limit) * scale;
}

int32_t ktmoxhal_pwm_divisor(double hz) {
    if (!(hz > KTMOXHAL_PWM_BASE_HZ / 256.0)) return 0;
    if (hz >= KTMOXHAL_PWM_BASE_HZ) return KTMOXHAL_PWM_DIVISOR_MAX;
    /* The exact divisor lies between two whole ones; the nearer frequency wins. */
    const double exact = 256.0 - KTMOXHAL_PWM_BASE_HZ / hz;
    int32_t low = (int32_t)exact;
    if (low > KTMOXHAL_PWM_DIVISOR_MAX - 1) low = KTMOXHAL_PWM_DIVISOR_MAX - 1;
    const double below = hz - ktmoxhal_pwm_frequency(low);
    const double above = ktmoxhal_pwm_frequency(low + 1) - hz;
    return above < below ? low + 1 : low;
}

double ktmoxhal_pwm_frequency(int32_t divisor) {
    if (divisor < 0) divisor = 0;
    if (divisor > KTMOXHAL_PWM_DIVISOR_MAX) divisor = KTMOXHAL_PWM_DIVISOR_MAX;
    return KTMOXHAL_PWM_BASE_HZ / (256 - divisor);
}

int32_t ktmoxhal_pwm_duty(double value, double scale) {
    if (scale == 0.0) return 0;
    const double duty = value / scale;
    if (!(duty == duty)) return 0;
    return nearest(clamp(duty, 0.0, 1.0) * KTMOXHAL_PWM_DUTY_FULL);
}

int64_t ktmoxhal_unwrap_update(ktmoxhal_unwrap* u, uint32_t raw) {
    raw &= KTMOXHAL_ENCODER_MASK;
    if (!u->primed) {
        u->count = raw;
        u->primed = 1;
    } else {
        /* The distance modulo 2^24, read as signed: a counter that passes
         * 0xFFFFFF -> 0 moves the count by +1, not by -0xFFFFFF. */
        uint32_t step = (raw - u->last_raw) & KTMOXHAL_ENCODER_MASK;
        const int64_t delta = step >= KTMOXHAL_ENCODER_HALF ? (int64_t)step - (int64_t)(KTMOXHAL_ENCODER_MASK + 1u)
                                                            : (int64_t)step;
        u->count += delta;
    }
    u->last_raw = raw;
    return u->count;
}

void ktmoxhal_unwrap_zero(ktmoxhal_unwrap* u) { u->count = 0; }

double ktmoxhal_velocity_update(ktmoxhal_velocity* v, int64_t count, int64_t time_ns) {
    v->counts[v->next] = count;
    v->times_ns[v->next] = time_ns;
    v->next = (v->next + 1u) % KTMOXHAL_VELOCITY_WINDOW;
    if (v->filled < KTMOXHAL_VELOCITY_WINDOW) v->filled++;
    if (v->filled < 2) return 0.0;
    /* The oldest kept sample: the slot about to be overwritten once full, else slot 0. */
    const uint32_t oldest = v->filled == KTMOXHAL_VELOCITY_WINDOW ? v->next : 0u;
    const int64_t dt = time_ns - v->times_ns[oldest];
    if (dt <= 0) return 0.0;
    return (double)(count - v->counts[oldest]) * KTMOXHAL_NS_PER_S / (double)dt;
}

void ktmoxhal_velocity_clear(ktmoxhal_velocity* v) {
    v->next = 0;
    v->filled = 0;
}
