/* hal_ktmoxpci: the KTMOXPCI boards as a LinuxCNC realtime HAL driver.
 *
 *   loadrt hal_ktmoxpci [boards=0,1] [device=PATH]
 *
 * Per board B it exports ktmoxpci.B.read (every input in one command list) and
 * ktmoxpci.B.write (every output that changed, in one command list), with pins
 * and parameters after LinuxCNC's canonical device interfaces. Both functions
 * go to the driver host through libktmox; each request waits at most
 * ktmoxpci.B.timeout-ns, so a late host costs the periods it is late, and the
 * thread goes on.
 *
 * While the functions run, the board's watchdog is armed (timeout-ns of
 * ktmoxpci.B.watchdog) and fed by every request. When the thread stops, or
 * rtapi_app ends or dies, the host puts the board in its safe state (D/A 0 V,
 * PWM stopped, PIO outputs 0) and latches the bite: watchdog.has-bit shows it,
 * and nothing is written to the board until has-bit is set FALSE. */
#include "rtapi.h"
#include "rtapi_app.h"
#include "rtapi_errno.h"
#include "rtapi_string.h"
#include "hal.h"

#include <ktmox.h>

#include "Conversions.h"

MODULE_AUTHOR("ktmoxpci");
MODULE_DESCRIPTION("KTMOXPCI robot I/O boards as a HAL driver");
MODULE_LICENSE("GPL");

#define MAX_BOARDS KTMOX_MAX_BOARDS
#define CHANNELS KTMOX_CHANNELS
#define PIO_PORTS KTMOX_PIO_PORTS
#define PIO_BITS KTMOX_PIO_BITS
#define PIO_PORT_BITS (PIO_BITS / PIO_PORTS)
#define NO_BOARD (-1)

static int boards[MAX_BOARDS] = {0, NO_BOARD, NO_BOARD, NO_BOARD};
RTAPI_MP_ARRAY_INT(boards, MAX_BOARDS, "board indexes to drive, e.g. boards=0,1 (default 0)");
static char* device = 0;
RTAPI_MP_STRING(device, "device path (default $KTMOXPCI_DEVICE, else the library's default)");

/* The read list: every encoder, every A/D channel, every PIO input port. */
#define READ_ENC 0
#define READ_AD (READ_ENC + CHANNELS)
#define READ_PIO (READ_AD + CHANNELS)
#define READ_COUNT (READ_PIO + PIO_PORTS)
/* The write list at its longest: every D/A channel, every PIO port, and per PWM
 * channel its divisor, its duty and a start or stop. */
#define WRITE_MAX (CHANNELS + PIO_PORTS + 3 * CHANNELS)

/* What a D/A, PWM or PIO shadow holds when the board's value is not known. */
#define UNKNOWN (-1)

/* Opening reads the board table; it may take longer than a period, and runs
 * before any thread does. */
#define OPEN_TIMEOUT_MS 2000
#define WATCHDOG_DEFAULT_NS 5000000u
#define NS_PER_US 1000u
/* How often the read asks the host for the bitten flag; a write that the
 * bite refuses reports it at once. */
#define WATCHDOG_POLL_NS 10000000LL

typedef struct {
    hal_s32_t* count;
    hal_float_t* position;
    hal_float_t* velocity;
    hal_bit_t* reset;
    hal_float_t scale;
} encoder_t;

typedef struct {
    hal_float_t* value;
    hal_float_t scale;
    hal_float_t offset;
} adc_t;

typedef struct {
    hal_float_t* value;
    hal_bit_t* enable;
    hal_float_t scale;
    hal_float_t offset;
    hal_float_t high_limit;
    hal_float_t low_limit;
} dac_t;

typedef struct {
    hal_bit_t* in;
    hal_bit_t* in_not;
} din_t;

typedef struct {
    hal_bit_t* out;
    hal_bit_t invert;
} dout_t;

typedef struct {
    hal_float_t* value;
    hal_bit_t* enable;
    hal_float_t scale;
    hal_float_t frequency;
} pwm_t;

typedef struct {
    int index;
    encoder_t enc[CHANNELS];
    adc_t adc[CHANNELS];
    dac_t dac[CHANNELS];
    din_t din[PIO_BITS];
    dout_t dout[PIO_BITS];
    pwm_t pwm[CHANNELS];
    hal_bit_t* wd_has_bit;
    hal_u32_t wd_timeout_ns;
    hal_s32_t* error_count;
    hal_s32_t* last_error;
    hal_u32_t timeout_ns;

    /* Private to the functions. */
    int wd_unsupported;           /* the host has no watchdog: said once, not asked again */
    int wd_armed;                 /* armed by this handle (as far as it knows) */
    int wd_bitten;                /* the host's bitten flag, last seen */
    uint32_t wd_armed_timeout_ns; /* the time-out it was armed with */
    long long wd_polled_at;       /* when the flag was last asked */
    int link_down;  /* this period's read found no host: the write waits for the next */
    ktmoxhal_unwrap unwrap[CHANNELS];
    ktmoxhal_velocity velocity[CHANNELS];
    /* What the board was last sent, or UNKNOWN: resent when it differs. */
    int32_t da_sent[CHANNELS];
    int32_t pio_sent[PIO_PORTS];
    int32_t divisor_sent[CHANNELS];
    int32_t duty_sent[CHANNELS];
    int32_t running_sent[CHANNELS];
    ktmox_entry read_list[READ_COUNT];
    ktmox_entry write_list[WRITE_MAX];
    int32_t* write_shadow[WRITE_MAX]; /* the shadow each write entry updates */
    int32_t write_value[WRITE_MAX];
} board_t;

static int comp_id = -1;
static ktmox_dev* dev;
static board_t* board_state[MAX_BOARDS];
static int board_count;
/* The handle's request time-out now; the boards share the handle. */
static uint32_t handle_timeout_ns;

/* Errors that say the request never ran (no host, no reply): nothing of the
 * list is known to have reached the board. */
static int is_request_failure(int error) {
    switch (error) {
    case KTMOX_E_NO_HOST:
    case KTMOX_E_ACCESS_DENIED:
    case KTMOX_E_TIMEOUT:
    case KTMOX_E_CONNECTION_LOST:
    case KTMOX_E_NO_MEMORY:
    case KTMOX_E_PROTOCOL:
    case KTMOX_E_NOT_SUPPORTED:
        return 1;
    default:
        return 0;
    }
}

static void count_error(board_t* b, int error) {
    *b->error_count = *b->error_count + 1;
    *b->last_error = error;
}

static void forget_sent(board_t* b) {
    for (int i = 0; i < CHANNELS; i++) {
        b->da_sent[i] = UNKNOWN;
        b->divisor_sent[i] = UNKNOWN;
        b->duty_sent[i] = UNKNOWN;
        b->running_sent[i] = UNKNOWN;
    }
    for (int p = 0; p < PIO_PORTS; p++) b->pio_sent[p] = UNKNOWN;
}

/* The request time-out follows the parameter; 0 there means 80 % of the
 * thread's period, filled in at the first period so that it shows. */
static void apply_timeout(board_t* b, long period) {
    if (b->timeout_ns == 0) b->timeout_ns = (hal_u32_t)(period / 10 * 8);
    if (b->timeout_ns == handle_timeout_ns) return;
    handle_timeout_ns = b->timeout_ns;
    ktmox_set_timeout_us(dev, (handle_timeout_ns + NS_PER_US - 1) / NS_PER_US);
}

static uint32_t watchdog_timeout_us(const board_t* b) {
    uint32_t us = (b->wd_timeout_ns + NS_PER_US - 1) / NS_PER_US;
    if (us < KTMOX_WATCHDOG_MIN_US) us = KTMOX_WATCHDOG_MIN_US;
    if (us > KTMOX_WATCHDOG_MAX_US) us = KTMOX_WATCHDOG_MAX_US;
    return us;
}

static void watchdog_bitten(board_t* b) {
    b->wd_bitten = 1;
    b->wd_armed = 0;
    *b->wd_has_bit = 1;
}

/* Keeps the board's watchdog armed while the functions run (every request of
 * the handle feeds it). has-bit shows the host's bitten flag; a FALSE written
 * to it clears the flag, and the outputs are all sent again. */
static void watchdog_service(board_t* b, long long now) {
    int rc;
    if (b->wd_unsupported) return;
    if (b->wd_bitten && !*b->wd_has_bit) {
        rc = ktmox_watchdog_clear(dev, b->index);
        if (rc != KTMOX_SUCCESS) {
            count_error(b, rc);
        } else {
            b->wd_bitten = 0;
            forget_sent(b);
        }
    }
    if (!b->wd_bitten && (!b->wd_armed || b->wd_timeout_ns != b->wd_armed_timeout_ns)) {
        rc = ktmox_watchdog_arm(dev, b->index, watchdog_timeout_us(b), 0);
        if (rc == KTMOX_SUCCESS) {
            b->wd_armed = 1;
            b->wd_armed_timeout_ns = b->wd_timeout_ns;
        } else if (rc == KTMOX_E_BITTEN) {
            watchdog_bitten(b);
        } else if (rc == KTMOX_E_NOT_SUPPORTED) {
            b->wd_unsupported = 1;
            rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: board %d: the driver host has no watchdog; "
                            "the outputs stay as they are if this component stops\n", b->index);
            return;
        } else {
            count_error(b, rc);
        }
        b->wd_polled_at = now;
    }
    if (now - b->wd_polled_at >= WATCHDOG_POLL_NS) {
        ktmox_watchdog_state state;
        rc = ktmox_watchdog_status(dev, b->index, &state);
        if (rc == KTMOX_SUCCESS) {
            if (state.bitten) watchdog_bitten(b);
            if (!state.owned) {
                /* A new connection after the host went away (a request the old
                 * one never carried went out on the new one, so nothing failed):
                 * the new host reset the board, so arm again and send every output. */
                b->wd_armed = 0;
                forget_sent(b);
            }
        } else {
            count_error(b, rc);
        }
        b->wd_polled_at = now;
    }
    *b->wd_has_bit = b->wd_bitten;
}

static void read_board(void* arg, long period) {
    board_t* b = arg;
    apply_timeout(b, period);
    const int rc = ktmox_list_run(dev, b->read_list, READ_COUNT);
    const long long now = rtapi_get_time();
    b->link_down = is_request_failure(rc);
    if (rc != KTMOX_SUCCESS) count_error(b, rc);
    if (b->link_down) {
        /* A new connection does not own the watchdog; the old one's close may have bitten. */
        b->wd_armed = 0;
        return;
    }

    int32_t value = 0;
    for (int i = 0; i < CHANNELS; i++) {
        encoder_t* e = &b->enc[i];
        if (ktmox_entry_value(&b->read_list[READ_ENC + i], &value) == KTMOX_SUCCESS) {
            ktmoxhal_unwrap_update(&b->unwrap[i], (uint32_t)value);
            if (*e->reset) {
                ktmoxhal_unwrap_zero(&b->unwrap[i]);
                ktmoxhal_velocity_clear(&b->velocity[i]);
            }
            const int64_t count = b->unwrap[i].count;
            const double scale = e->scale != 0.0 ? e->scale : 1.0;
            *e->count = (hal_s32_t)(uint32_t)(uint64_t)count; /* wraps like a HAL s32 counter */
            *e->position = (double)count / scale;
            *e->velocity = ktmoxhal_velocity_update(&b->velocity[i], count, now) / scale;
        }
        if (ktmox_entry_value(&b->read_list[READ_AD + i], &value) == KTMOX_SUCCESS) {
            *b->adc[i].value = ktmoxhal_count_to_volts(value) * b->adc[i].scale + b->adc[i].offset;
        }
    }
    for (int p = 0; p < PIO_PORTS; p++) {
        if (ktmox_entry_value(&b->read_list[READ_PIO + p], &value) != KTMOX_SUCCESS) continue;
        for (int bit = 0; bit < PIO_PORT_BITS; bit++) {
            const int on = (value >> bit) & 1;
            din_t* d = &b->din[p * PIO_PORT_BITS + bit];
            *d->in = on;
            *d->in_not = !on;
        }
    }
    watchdog_service(b, now);
}

/* Adds an entry when the wanted value differs from what the board has. */
static void want(board_t* b, int* n, int32_t* shadow, int32_t wanted, int op, int channel, int32_t arg) {
    if (*shadow == wanted) return;
    if (ktmox_entry_set(&b->write_list[*n], b->index, op, channel, arg) != KTMOX_SUCCESS) return;
    b->write_shadow[*n] = shadow;
    b->write_value[*n] = wanted;
    (*n)++;
}

static void write_board(void* arg, long period) {
    board_t* b = arg;
    (void)period;
    /* Nothing is sent to a board that the link lost or the watchdog bit:
     * everything goes again once it is back or cleared. */
    if (b->link_down || b->wd_bitten) {
        forget_sent(b);
        return;
    }
    int n = 0;
    for (int i = 0; i < CHANNELS; i++) {
        const dac_t* d = &b->dac[i];
        const double volts =
            ktmoxhal_dac_volts(*d->value, d->offset, d->scale, d->low_limit, d->high_limit, *d->enable);
        const int32_t code = ktmoxhal_volts_to_count(volts);
        want(b, &n, &b->da_sent[i], code, KTMOX_OP_DA_WRITE, i, code);
    }
    for (int p = 0; p < PIO_PORTS; p++) {
        int32_t word = 0;
        for (int bit = 0; bit < PIO_PORT_BITS; bit++) {
            const dout_t* o = &b->dout[p * PIO_PORT_BITS + bit];
            if ((*o->out != 0) != (o->invert != 0)) word |= 1 << bit;
        }
        want(b, &n, &b->pio_sent[p], word, KTMOX_OP_PIO_WRITE, p, word);
    }
    for (int i = 0; i < CHANNELS; i++) {
        pwm_t* w = &b->pwm[i];
        const int32_t divisor = ktmoxhal_pwm_divisor(w->frequency);
        w->frequency = ktmoxhal_pwm_frequency(divisor); /* shows what the board makes */
        const int32_t duty = ktmoxhal_pwm_duty(*w->value, w->scale);
        const int32_t running = *w->enable ? 1 : 0;
        want(b, &n, &b->divisor_sent[i], divisor, KTMOX_OP_PWM_CLOCK, i, divisor);
        want(b, &n, &b->duty_sent[i], duty, KTMOX_OP_PWM_DUTY, i, duty);
        want(b, &n, &b->running_sent[i], running, running ? KTMOX_OP_PWM_START : KTMOX_OP_PWM_STOP, i, 0);
    }
    if (n == 0) return;

    const int rc = ktmox_list_run(dev, b->write_list, (size_t)n);
    if (rc != KTMOX_SUCCESS) count_error(b, rc);
    if (is_request_failure(rc)) {
        forget_sent(b);
        return;
    }
    /* An entry that failed leaves its shadow unknown, so it is sent again. */
    for (int k = 0; k < n; k++) {
        *b->write_shadow[k] = b->write_list[k].error == KTMOX_SUCCESS ? b->write_value[k] : UNKNOWN;
        if (b->write_list[k].error == KTMOX_E_BITTEN) watchdog_bitten(b);
    }
}

/* ---- Loading ---- */

static int export_pins(board_t* b) {
    const int B = b->index;
    int r = 0;
    for (int i = 0; i < CHANNELS && r == 0; i++) {
        encoder_t* e = &b->enc[i];
        r = r || hal_pin_s32_newf(HAL_OUT, &e->count, comp_id, "ktmoxpci.%d.encoder.%02d.count", B, i);
        r = r || hal_pin_float_newf(HAL_OUT, &e->position, comp_id, "ktmoxpci.%d.encoder.%02d.position", B, i);
        r = r || hal_pin_float_newf(HAL_OUT, &e->velocity, comp_id, "ktmoxpci.%d.encoder.%02d.velocity", B, i);
        r = r || hal_pin_bit_newf(HAL_IN, &e->reset, comp_id, "ktmoxpci.%d.encoder.%02d.reset", B, i);
        r = r || hal_param_float_newf(HAL_RW, &e->scale, comp_id, "ktmoxpci.%d.encoder.%02d.scale", B, i);
        e->scale = 1.0;

        adc_t* a = &b->adc[i];
        r = r || hal_pin_float_newf(HAL_OUT, &a->value, comp_id, "ktmoxpci.%d.adc.%02d.value", B, i);
        r = r || hal_param_float_newf(HAL_RW, &a->scale, comp_id, "ktmoxpci.%d.adc.%02d.scale", B, i);
        r = r || hal_param_float_newf(HAL_RW, &a->offset, comp_id, "ktmoxpci.%d.adc.%02d.offset", B, i);
        a->scale = 1.0;
        a->offset = 0.0;

        dac_t* d = &b->dac[i];
        r = r || hal_pin_float_newf(HAL_IN, &d->value, comp_id, "ktmoxpci.%d.dac.%02d.value", B, i);
        r = r || hal_pin_bit_newf(HAL_IN, &d->enable, comp_id, "ktmoxpci.%d.dac.%02d.enable", B, i);
        r = r || hal_param_float_newf(HAL_RW, &d->scale, comp_id, "ktmoxpci.%d.dac.%02d.scale", B, i);
        r = r || hal_param_float_newf(HAL_RW, &d->offset, comp_id, "ktmoxpci.%d.dac.%02d.offset", B, i);
        r = r || hal_param_float_newf(HAL_RW, &d->high_limit, comp_id, "ktmoxpci.%d.dac.%02d.high-limit", B, i);
        r = r || hal_param_float_newf(HAL_RW, &d->low_limit, comp_id, "ktmoxpci.%d.dac.%02d.low-limit", B, i);
        d->scale = 1.0;
        d->offset = 0.0;
        d->high_limit = KTMOXHAL_VOLTS_FULL_SCALE;
        d->low_limit = -KTMOXHAL_VOLTS_FULL_SCALE;

        pwm_t* w = &b->pwm[i];
        r = r || hal_pin_float_newf(HAL_IN, &w->value, comp_id, "ktmoxpci.%d.pwm.%02d.value", B, i);
        r = r || hal_pin_bit_newf(HAL_IN, &w->enable, comp_id, "ktmoxpci.%d.pwm.%02d.enable", B, i);
        r = r || hal_param_float_newf(HAL_RW, &w->scale, comp_id, "ktmoxpci.%d.pwm.%02d.scale", B, i);
        r = r || hal_param_float_newf(HAL_RW, &w->frequency, comp_id, "ktmoxpci.%d.pwm.%02d.frequency", B, i);
        w->scale = 1.0;
        w->frequency = ktmoxhal_pwm_frequency(0);
    }
    for (int i = 0; i < PIO_BITS && r == 0; i++) {
        r = r || hal_pin_bit_newf(HAL_OUT, &b->din[i].in, comp_id, "ktmoxpci.%d.din.%02d.in", B, i);
        r = r || hal_pin_bit_newf(HAL_OUT, &b->din[i].in_not, comp_id, "ktmoxpci.%d.din.%02d.in-not", B, i);
        r = r || hal_pin_bit_newf(HAL_IN, &b->dout[i].out, comp_id, "ktmoxpci.%d.dout.%02d.out", B, i);
        r = r || hal_param_bit_newf(HAL_RW, &b->dout[i].invert, comp_id, "ktmoxpci.%d.dout.%02d.invert", B, i);
        b->dout[i].invert = 0;
    }
    if (r == 0) {
        r = r || hal_pin_bit_newf(HAL_IO, &b->wd_has_bit, comp_id, "ktmoxpci.%d.watchdog.has-bit", B);
        r = r || hal_param_u32_newf(HAL_RW, &b->wd_timeout_ns, comp_id, "ktmoxpci.%d.watchdog.timeout-ns", B);
        r = r || hal_pin_s32_newf(HAL_OUT, &b->error_count, comp_id, "ktmoxpci.%d.error-count", B);
        r = r || hal_pin_s32_newf(HAL_OUT, &b->last_error, comp_id, "ktmoxpci.%d.last-error", B);
        r = r || hal_param_u32_newf(HAL_RW, &b->timeout_ns, comp_id, "ktmoxpci.%d.timeout-ns", B);
        b->wd_timeout_ns = WATCHDOG_DEFAULT_NS;
        b->timeout_ns = 0;
    }
    return r;
}

static int export_functions(board_t* b) {
    char name[HAL_NAME_LEN + 1];
    rtapi_snprintf(name, sizeof name, "ktmoxpci.%d.read", b->index);
    int r = hal_export_funct(name, read_board, b, 1, 0, comp_id);
    if (r != 0) return r;
    rtapi_snprintf(name, sizeof name, "ktmoxpci.%d.write", b->index);
    return hal_export_funct(name, write_board, b, 1, 0, comp_id);
}

static int fill_read_list(board_t* b) {
    int r = 0;
    for (int i = 0; i < CHANNELS; i++) {
        r |= ktmox_entry_set(&b->read_list[READ_ENC + i], b->index, KTMOX_OP_ENC_READ, i, 0);
        r |= ktmox_entry_set(&b->read_list[READ_AD + i], b->index, KTMOX_OP_AD_READ, i, 0);
    }
    for (int p = 0; p < PIO_PORTS; p++) r |= ktmox_entry_set(&b->read_list[READ_PIO + p], b->index, KTMOX_OP_PIO_READ, p, 0);
    return r;
}

static int setup_board(int index) {
    uint32_t present = 0;
    ktmox_boards(dev, 0, &present);
    if (index < 0 || index >= MAX_BOARDS || ((present >> index) & 1u) == 0) {
        rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: no board %d (present boards: mask 0x%x)\n", index,
                        (unsigned)present);
        return -ENODEV;
    }
    for (int k = 0; k < board_count; k++) {
        if (board_state[k]->index == index) {
            rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: board %d is named twice in boards=\n", index);
            return -EINVAL;
        }
    }
    board_t* b = hal_malloc(sizeof *b);
    if (b == 0) return -ENOMEM;
    memset(b, 0, sizeof *b);
    b->index = index;
    forget_sent(b);
    if (fill_read_list(b) != 0) return -EINVAL;
    /* The encoders count from load on; their counts are kept as the board has them. */
    const int rc = ktmox_enc_start(dev, index, KTMOX_ALL);
    if (rc != KTMOX_SUCCESS) {
        rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: board %d: starting the encoders: %s\n", index,
                        ktmox_strerror(rc));
        return -EIO;
    }
    int r = export_pins(b);
    if (r == 0) r = export_functions(b);
    if (r != 0) {
        rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: board %d: exporting its pins and functions failed\n", index);
        return r;
    }
    board_state[board_count++] = b;
    return 0;
}

static void unload(void) {
    ktmox_close(dev);
    dev = 0;
    if (comp_id >= 0) hal_exit(comp_id);
    comp_id = -1;
}

int rtapi_app_main(void) {
    comp_id = hal_init("hal_ktmoxpci");
    if (comp_id < 0) return comp_id;
    const char* path = device != 0 && device[0] != '\0' ? device : 0;
    const int rc = ktmox_open(path, OPEN_TIMEOUT_MS, &dev);
    if (rc != KTMOX_SUCCESS) {
        rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: opening %s: %s\n", path != 0 ? path : "the device",
                        ktmox_strerror(rc));
        unload();
        return -ENODEV;
    }
    for (int k = 0; k < MAX_BOARDS; k++) {
        if (boards[k] == NO_BOARD) continue;
        const int r = setup_board(boards[k]);
        if (r != 0) {
            unload();
            return r;
        }
    }
    if (board_count == 0) {
        rtapi_print_msg(RTAPI_MSG_ERR, "hal_ktmoxpci: boards= names no board\n");
        unload();
        return -EINVAL;
    }
    rtapi_print_msg(RTAPI_MSG_INFO, "hal_ktmoxpci: %d board(s) on %s\n", board_count, path != 0 ? path : "the default device");
    hal_ready(comp_id);
    return 0;
}

void rtapi_app_exit(void) { unload(); }
