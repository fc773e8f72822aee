/* ktmox.h - the native board library, libktmox.so.1.
 *
 * A C API for programs that drive the robot I/O boards through the driver host
 * ktmoxpcid: an explicit device handle, every board by its index, one call per
 * board function, and command lists that run many commands in one request.
 * Plain C types only (fixed-width integers, plain structs), so it serves C, C++
 * and Python ctypes alike.
 *
 * Results. Every function that can fail returns an int: KTMOX_SUCCESS (0) or a
 * negative KTMOX_E_* value naming the cause; ktmox_strerror() gives its text.
 * Outputs go through pointers and are written only on success. Arguments are
 * checked before anything is sent: a bad one gives KTMOX_E_BAD_ARGUMENT, a board
 * that is not in the board table KTMOX_E_BOARD_ABSENT, and nothing reaches the
 * device. Each line below names the errors a call can give besides the
 * connection errors every call that talks to the host can give:
 *   KTMOX_E_TIMEOUT, KTMOX_E_CONNECTION_LOST (also while the host is away, until
 *   a reconnect succeeds), KTMOX_E_PROTOCOL, KTMOX_E_NO_MEMORY.
 *
 * Handles. Any number per process, each with its own connection. One handle may
 * be used from several threads at once (calls on it run one at a time); separate
 * handles run in parallel. After fork() the child's first call on an inherited
 * handle opens a connection of its own, also when another thread was inside a call
 * on it at the moment of the fork. A request whose send finds the connection gone
 * (the host went away while the handle was idle) is sent again on a new connection
 * within the same call. When the host goes away during a call, that call fails
 * with KTMOX_E_CONNECTION_LOST and is never sent again; the next call reconnects at
 * once (failed attempts: at most one per 100 ms) and reads the board table again.
 * A time-out costs the one call (see ktmox_set_timeout_us).
 *
 * Boards, channels, values. Board indexes are 0..3 (KTMOX_MAX_BOARDS). KTMOX_ALL
 * names every channel where the command serves all of them. Analog values are
 * signed counts -2048..2047 (code - 2048) or, in the _raw forms, 12-bit codes
 * 0..4095. Values out of range are refused, never clamped.
 */
#ifndef KTMOX_H
#define KTMOX_H

#include <stddef.h>
#include <stdint.h>

#if defined(KTMOX_BUILDING)
#define KTMOX_EXPORT __attribute__((visibility("default")))
#else
#define KTMOX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---- */

enum {
    KTMOX_SUCCESS = 0,
    KTMOX_E_NO_HOST = -1,          /* no driver host serves the device path */
    KTMOX_E_ACCESS_DENIED = -2,    /* the device socket's access rights refuse this process */
    KTMOX_E_BOARD_ABSENT = -3,     /* no board at that index in the board table */
    KTMOX_E_REFUSED = -4,          /* the driver refused the command */
    KTMOX_E_AD_TIMEOUT = -5,       /* the A/D conversion did not finish */
    KTMOX_E_TIMEOUT = -6,          /* the host did not answer in time; the connection was dropped */
    KTMOX_E_CONNECTION_LOST = -7,  /* the connection broke; the request may or may not have run */
    KTMOX_E_BAD_ARGUMENT = -8,     /* an argument out of range or a null pointer; nothing sent */
    KTMOX_E_NO_MEMORY = -9,        /* out of memory or descriptors */
    KTMOX_E_PROTOCOL = -10,        /* a reply the library cannot use */
    KTMOX_E_NOT_SUPPORTED = -11,   /* the host does not know the request (an older host) */
    KTMOX_E_NOT_RUN = -12,         /* list entry: not run, the list failed as a whole */
    KTMOX_E_BITTEN = -13,          /* the board's watchdog bit: outputs refused until it is cleared */
    KTMOX_E_WATCHDOG_BUSY = -14    /* another connection owns the board's watchdog */
};

/* ---- Limits and names ---- */

#define KTMOX_MAX_BOARDS 4
#define KTMOX_ALL (-1)              /* every channel (channel byte 0xFF) */
#define KTMOX_LIST_MAX 256          /* entries in one command list */
#define KTMOX_CHANNELS 16           /* A/D, D/A, encoder and PWM channels per board */
#define KTMOX_PIO_PORTS 4           /* 16-bit PIO ports per board */
#define KTMOX_PIO_BITS 64           /* PIO output bits per board */
#define KTMOX_INT_CHANNELS 4        /* external interrupt inputs per board */
#define KTMOX_AD_MIN (-2048)
#define KTMOX_AD_MAX 2047
#define KTMOX_CODE_MAX 4095         /* largest 12-bit analog code */
#define KTMOX_ENC_MAX 0xFFFFFF      /* encoder counts are 24 bits */
#define KTMOX_NOT_REPORTED (-1)     /* a board record field the device does not carry */

/* ---- Library and device ---- */

typedef struct ktmox_dev ktmox_dev;

/* The library's version, e.g. "1.0.0". Never fails. */
KTMOX_EXPORT const char* ktmox_version(void);
/* The text of a result value ("unknown error" for values it does not name). Never fails. */
KTMOX_EXPORT const char* ktmox_strerror(int error);

/* Opens a handle on the device at path (NULL: $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI)
 * and reads the board table. timeout_ms bounds the connect and each request (0: wait for
 * ever; negative: $KTMOXPCI_TIMEOUT_MS, else 2000). *dev is NULL on failure.
 * Errors: NO_HOST, ACCESS_DENIED, TIMEOUT, BAD_ARGUMENT (dev NULL, or a path too long for
 * a socket address), NO_MEMORY, PROTOCOL. */
KTMOX_EXPORT int ktmox_open(const char* path, int32_t timeout_ms, ktmox_dev** dev);
/* Sets the time-out of each request (and of a reconnect) on this handle from now on, in
 * microseconds (0: wait for ever), for a control loop whose cycle is shorter than a
 * millisecond. A request that times out fails with TIMEOUT and costs that call only.
 * Errors: BAD_ARGUMENT (dev NULL, or timeout_us negative). */
KTMOX_EXPORT int ktmox_set_timeout_us(ktmox_dev* dev, int64_t timeout_us);
/* Closes the handle and its connection; NULL is ignored. Nothing may use dev afterwards. */
KTMOX_EXPORT void ktmox_close(ktmox_dev* dev);
/* The driver's interface version (0x00010000), asked of the host. Errors: BAD_ARGUMENT. */
KTMOX_EXPORT int ktmox_driver_version(ktmox_dev* dev, uint32_t* version);

/* ---- Board table (as read at open and after each reconnect; no request is sent) ---- */

/* One board as the driver reports it. */
typedef struct ktmox_board {
    int32_t index;                /* board index 0..3 */
    int32_t number;               /* board number given at load */
    int32_t irq;                  /* interrupt line */
    int32_t revision;             /* PCI revision id */
    int32_t subsystem_id;         /* PCI subsystem id: the board's ID */
    int32_t vendor_id;            /* 0x136C: the driver accepts only boards with these three ids */
    int32_t device_id;            /* 0xC0C0 */
    int32_t subsystem_vendor_id;  /* 0x544B */
    int32_t bus;                  /* KTMOX_NOT_REPORTED: the device does not carry bus and slot */
    int32_t slot;                 /* KTMOX_NOT_REPORTED */
    uint32_t base_adr;            /* base of the register window */
    uint32_t base_lcr;            /* base of the local configuration window */
    int32_t usable;               /* 1; 0 when the driver refused a window base at load and
                                     refuses every command to the board */
} ktmox_board;

/* The driver's board count and present mask (bit i: board i); either pointer may be NULL.
 * Errors: BAD_ARGUMENT (dev NULL). */
KTMOX_EXPORT int ktmox_boards(ktmox_dev* dev, int32_t* count, uint32_t* present_mask);
/* The record of one board. Errors: BAD_ARGUMENT, BOARD_ABSENT. */
KTMOX_EXPORT int ktmox_board_info(ktmox_dev* dev, int32_t board, ktmox_board* info);

/* ---- Board functions: one command each. Besides the connection errors every one can give
 * BAD_ARGUMENT (board not 0..3, channel or value out of range, NULL output), BOARD_ABSENT,
 * and REFUSED (the driver refused the command, e.g. a board whose windows it could not use). */

/* A/D channel 0..15 as a signed count -2048..2047. Also: AD_TIMEOUT. */
KTMOX_EXPORT int ktmox_ad_read(ktmox_dev* dev, int32_t board, int32_t channel, int32_t* value);
/* A/D channel 0..15 as the 12-bit code 0..4095. Also: AD_TIMEOUT. */
KTMOX_EXPORT int ktmox_ad_read_raw(ktmox_dev* dev, int32_t board, int32_t channel, uint32_t* code);
/* D/A channel 0..15 or KTMOX_ALL to the signed count -2048..2047. */
KTMOX_EXPORT int ktmox_da_write(ktmox_dev* dev, int32_t board, int32_t channel, int32_t value);
/* D/A channel 0..15 or KTMOX_ALL to the code 0..4095. */
KTMOX_EXPORT int ktmox_da_write_raw(ktmox_dev* dev, int32_t board, int32_t channel, int32_t code);
/* What D/A channel 0..15 holds, as a signed count. */
KTMOX_EXPORT int ktmox_da_read_back(ktmox_dev* dev, int32_t board, int32_t channel, int32_t* value);
/* What D/A channel 0..15 holds, as the code 0..4095. */
KTMOX_EXPORT int ktmox_da_read_back_raw(ktmox_dev* dev, int32_t board, int32_t channel, uint32_t* code);

/* Starts counting on encoder 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_enc_start(ktmox_dev* dev, int32_t board, int32_t channel);
/* Stops counting on encoder 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_enc_stop(ktmox_dev* dev, int32_t board, int32_t channel);
/* Sets encoder 0..15 or KTMOX_ALL to 0. */
KTMOX_EXPORT int ktmox_enc_clear(ktmox_dev* dev, int32_t board, int32_t channel);
/* The 24-bit count 0..0xFFFFFF of encoder 0..15. */
KTMOX_EXPORT int ktmox_enc_read(ktmox_dev* dev, int32_t board, int32_t channel, uint32_t* count);
/* Loads encoder 0..15 or KTMOX_ALL with count 0..0xFFFFFF. */
KTMOX_EXPORT int ktmox_enc_load(ktmox_dev* dev, int32_t board, int32_t channel, int32_t count);
/* Sets the counting mode 0..3 of encoder 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_enc_mode(ktmox_dev* dev, int32_t board, int32_t channel, int32_t mode);
/* Enables (on nonzero) or disables the Z phase of encoder 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_enc_zphase(ktmox_dev* dev, int32_t board, int32_t channel, int32_t on);
/* Sets (on nonzero) or clears the board's Z pole. */
KTMOX_EXPORT int ktmox_enc_zpole(ktmox_dev* dev, int32_t board, int32_t on);

/* The 16-bit input word of PIO port 0..3. */
KTMOX_EXPORT int ktmox_pio_read(ktmox_dev* dev, int32_t board, int32_t port, uint32_t* word);
/* Writes word 0..0xFFFF to the outputs of PIO port 0..3 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pio_write(ktmox_dev* dev, int32_t board, int32_t port, int32_t word);
/* Sets PIO output bit 0..63 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pio_set(ktmox_dev* dev, int32_t board, int32_t bit);
/* Clears PIO output bit 0..63 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pio_clear(ktmox_dev* dev, int32_t board, int32_t bit);

/* Starts PWM channel 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pwm_start(ktmox_dev* dev, int32_t board, int32_t channel);
/* Stops PWM channel 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pwm_stop(ktmox_dev* dev, int32_t board, int32_t channel);
/* Sets the clock divisor 0..255 of PWM channel 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pwm_clock(ktmox_dev* dev, int32_t board, int32_t channel, int32_t divisor);
/* Sets the duty 0..255 of PWM channel 0..15 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_pwm_duty(ktmox_dev* dev, int32_t board, int32_t channel, int32_t duty);

/* Enables external interrupt input 0..3 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_int_enable(ktmox_dev* dev, int32_t board, int32_t channel);
/* Disables external interrupt input 0..3 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_int_disable(ktmox_dev* dev, int32_t board, int32_t channel);
/* Edge mode (on nonzero) or level mode of interrupt input 0..3 or KTMOX_ALL. */
KTMOX_EXPORT int ktmox_int_edge(ktmox_dev* dev, int32_t board, int32_t channel, int32_t on);
/* Polarity bit set (on nonzero) or cleared for interrupt input 0..3 or KTMOX_ALL;
 * also discards the input's pending request. */
KTMOX_EXPORT int ktmox_int_polarity(ktmox_dev* dev, int32_t board, int32_t channel, int32_t on);

/* The board's revision id, as the driver's board-revision command answers it. */
KTMOX_EXPORT int ktmox_board_revision(ktmox_dev* dev, int32_t board, uint32_t* revision);
/* Puts every function of the board into its idle state (D/A mid-scale, PWM and encoders
 * stopped, outputs 0, interrupts disabled). */
KTMOX_EXPORT int ktmox_board_reset(ktmox_dev* dev, int32_t board);
/* Any command: code 0..255 on channel byte 0..255 with a data word, unchecked beyond the
 * board; *result (may be NULL) gets the board's result word. Also: AD_TIMEOUT (code 0x10 on
 * channel 0..16 refused). For diagnosis; the calls above are the checked forms. */
KTMOX_EXPORT int ktmox_command(ktmox_dev* dev, int32_t board, int32_t code, int32_t channel, uint32_t data,
                               uint32_t* result);

/* ---- Watchdog ----
 * A board's outputs keep their values when a program ends. A program that must not
 * leave a machine driven arms the board's watchdog: from then on every request of
 * this handle on that board (each command, list entry and watchdog call) feeds it.
 * When it is not fed within the time-out, or this handle's connection closes while it
 * is armed (the process died, the handle was closed), the host puts the board in its
 * safe state: every D/A output to 0 V, every PWM channel stopped, the PIO outputs to
 * the safe pattern; encoders and inputs are left alone. The board is then "bitten":
 * commands that drive outputs (D/A writes, PWM start, duty and clock, PIO writes, the
 * board reset) fail with KTMOX_E_BITTEN, from every handle, until one clears it; reads
 * work. One owner per board: the handle (connection) that armed it. A reconnect after a
 * lost connection is a new connection, so it no longer owns the watchdog.
 * Every call also gives NOT_SUPPORTED when the host has no watchdog (an older host). */

#define KTMOX_WATCHDOG_MIN_US 100        /* shortest time-out */
#define KTMOX_WATCHDOG_MAX_US 10000000   /* longest time-out: 10 s */

/* Why the last bite happened. */
enum {
    KTMOX_WATCHDOG_CAUSE_NONE = 0,       /* it never bit */
    KTMOX_WATCHDOG_CAUSE_TIMEOUT = 1,    /* not fed within the time-out */
    KTMOX_WATCHDOG_CAUSE_DISCONNECT = 2  /* the owner's connection closed while armed */
};

typedef struct ktmox_watchdog_state {
    int32_t armed;          /* 1 when armed (by any connection) */
    int32_t owned;          /* 1 when armed by this handle's connection */
    int32_t bitten;         /* 1 from a bite until a clear */
    uint32_t timeout_us;    /* the armed time-out; 0 when not armed */
    uint32_t time_left_us;  /* until it bites; 0 when not armed */
    uint32_t bites;         /* bites since the host started */
    int32_t last_cause;     /* KTMOX_WATCHDOG_CAUSE_* of the last bite */
    uint16_t pio_safe[KTMOX_PIO_PORTS]; /* the safe words of PIO ports 0..3 last armed */
} ktmox_watchdog_state;

/* Arms (or, by its owner, re-arms) the board's watchdog with timeout_us
 * (KTMOX_WATCHDOG_MIN_US..KTMOX_WATCHDOG_MAX_US) and the words PIO ports 0..3 take when
 * it bites (NULL: all 0). Errors: BAD_ARGUMENT, BOARD_ABSENT, WATCHDOG_BUSY, BITTEN
 * (clear it first). */
KTMOX_EXPORT int ktmox_watchdog_arm(ktmox_dev* dev, int32_t board, uint32_t timeout_us, const uint16_t pio_safe[4]);
/* Feeds it (any other request on the board does as well). Errors: BAD_ARGUMENT,
 * BOARD_ABSENT, WATCHDOG_BUSY, BITTEN (it bit since), REFUSED (not armed). */
KTMOX_EXPORT int ktmox_watchdog_feed(ktmox_dev* dev, int32_t board);
/* Disarms it; nothing happens to the outputs. A board not armed: success.
 * Errors: BAD_ARGUMENT, BOARD_ABSENT, WATCHDOG_BUSY. */
KTMOX_EXPORT int ktmox_watchdog_disarm(ktmox_dev* dev, int32_t board);
/* Clears the bitten latch, so outputs may be driven again (any handle may).
 * Errors: BAD_ARGUMENT, BOARD_ABSENT. */
KTMOX_EXPORT int ktmox_watchdog_clear(ktmox_dev* dev, int32_t board);
/* The board's watchdog state. Errors: BAD_ARGUMENT, BOARD_ABSENT. */
KTMOX_EXPORT int ktmox_watchdog_status(ktmox_dev* dev, int32_t board, ktmox_watchdog_state* state);

/* ---- Command lists ----
 * An array of entries, owned by the caller, runs in one request: entries run in order, each
 * as its own call above would (same checks, same result), and a failed entry does not stop
 * the list. At most KTMOX_LIST_MAX entries: a longer list is refused (BAD_ARGUMENT), never
 * split, so one list is always one round trip. */

/* What an entry does; channel and value as the call of the same name takes them. */
enum {
    KTMOX_OP_AD_READ = 1,          /* channel 0..15; value: signed count */
    KTMOX_OP_AD_READ_RAW = 2,      /* channel 0..15; value: code */
    KTMOX_OP_DA_WRITE = 3,         /* channel 0..15/ALL, value -2048..2047 */
    KTMOX_OP_DA_WRITE_RAW = 4,     /* channel 0..15/ALL, value 0..4095 */
    KTMOX_OP_DA_READ_BACK = 5,     /* channel 0..15; value: signed count */
    KTMOX_OP_DA_READ_BACK_RAW = 6, /* channel 0..15; value: code */
    KTMOX_OP_ENC_START = 7,        /* channel 0..15/ALL */
    KTMOX_OP_ENC_STOP = 8,         /* channel 0..15/ALL */
    KTMOX_OP_ENC_CLEAR = 9,        /* channel 0..15/ALL */
    KTMOX_OP_ENC_READ = 10,        /* channel 0..15; value: count */
    KTMOX_OP_ENC_LOAD = 11,        /* channel 0..15/ALL, value 0..0xFFFFFF */
    KTMOX_OP_ENC_MODE = 12,        /* channel 0..15/ALL, value 0..3 */
    KTMOX_OP_ENC_ZPHASE = 13,      /* channel 0..15/ALL, value on (nonzero) or off */
    KTMOX_OP_ENC_ZPOLE = 14,       /* channel 0, value on (nonzero) or off */
    KTMOX_OP_PIO_READ = 15,        /* port 0..3; value: input word */
    KTMOX_OP_PIO_WRITE = 16,       /* port 0..3/ALL, value 0..0xFFFF */
    KTMOX_OP_PIO_SET = 17,         /* bit 0..63/ALL */
    KTMOX_OP_PIO_CLEAR = 18,       /* bit 0..63/ALL */
    KTMOX_OP_PWM_START = 19,       /* channel 0..15/ALL */
    KTMOX_OP_PWM_STOP = 20,        /* channel 0..15/ALL */
    KTMOX_OP_PWM_CLOCK = 21,       /* channel 0..15/ALL, value 0..255 */
    KTMOX_OP_PWM_DUTY = 22,        /* channel 0..15/ALL, value 0..255 */
    KTMOX_OP_INT_ENABLE = 23,      /* channel 0..3/ALL */
    KTMOX_OP_INT_DISABLE = 24,     /* channel 0..3/ALL */
    KTMOX_OP_INT_EDGE = 25,        /* channel 0..3/ALL, value on (nonzero) or off */
    KTMOX_OP_INT_POLARITY = 26,    /* channel 0..3/ALL, value on (nonzero) or off */
    KTMOX_OP_BOARD_REVISION = 27,  /* channel 0; value: revision id */
    KTMOX_OP_BOARD_RESET = 28,     /* channel 0 */
    KTMOX_OP_COMMAND = 29          /* channel: the command word 0..0xFFFF, value: the data word */
};

/* One list entry: four fields set by the caller (or ktmox_entry_set), four by the run. */
typedef struct ktmox_entry {
    int32_t board;    /* 0..3 */
    int32_t op;       /* KTMOX_OP_* */
    int32_t channel;  /* as the op takes it */
    int32_t value;    /* as the op takes it; 0 when it takes none */
    int32_t error;    /* after the run: KTMOX_SUCCESS or this entry's error */
    uint32_t status;  /* after the run: the driver's completion status of the entry, 0 = success */
    uint32_t result;  /* after the run: the board's result word */
    int32_t reserved; /* 0 */
} ktmox_entry;

/* Checks (board, op, channel, value) and fills the entry; its outputs are set to "not run".
 * Errors: BAD_ARGUMENT (the entry is then left unchanged). */
KTMOX_EXPORT int ktmox_entry_set(ktmox_entry* entry, int32_t board, int32_t op, int32_t channel, int32_t value);
/* The entry's error; on success *value (may be NULL) gets its decoded result: the signed
 * or raw analog value, the encoder count, the PIO word or the revision; the result word for
 * KTMOX_OP_COMMAND; 0 for ops without a result. Errors: BAD_ARGUMENT (entry NULL). */
KTMOX_EXPORT int ktmox_entry_value(const ktmox_entry* entry, int32_t* value);
/* Decodes count entries at once, as ktmox_entry_value does each: values[i] gets entry i's
 * value (0 when it failed or has none) and, unless errors is NULL, errors[i] its error.
 * Returns the first entry error that is not KTMOX_SUCCESS, else KTMOX_SUCCESS.
 * Errors: BAD_ARGUMENT (entries or values NULL with count above 0). */
KTMOX_EXPORT int ktmox_list_values(const ktmox_entry* entries, size_t count, int32_t* values, int32_t* errors);
/* Runs count (1..KTMOX_LIST_MAX) entries in one request and fills their outputs. Returns
 * KTMOX_SUCCESS when every entry succeeded, else the first cause: a list refused before
 * sending (BAD_ARGUMENT or BOARD_ABSENT: that entry gets the cause, the others NOT_RUN), a
 * failed request (every entry gets its error), or the error of the first entry that failed.
 * A count of 0 or above KTMOX_LIST_MAX, or entries NULL: BAD_ARGUMENT, entries untouched.
 * Errors: as the entries' calls; NOT_SUPPORTED when the host runs no lists. */
KTMOX_EXPORT int ktmox_list_run(ktmox_dev* dev, ktmox_entry* entries, size_t count);

/* The servo frame of one board as one list of 48 entries: reads encoders 0..15 into
 * enc_out[16] and A/D channels 0..15 into ad_out[16] (signed counts), then, unless da is
 * NULL, writes da[16] (signed counts -2048..2047) to D/A channels 0..15. Outputs of entries
 * that failed are left as they were. Errors: as ktmox_list_run. */
KTMOX_EXPORT int ktmox_servo_frame(ktmox_dev* dev, int32_t board, const int32_t* da, uint32_t* enc_out,
                                   int32_t* ad_out);

#ifdef __cplusplus
}
#endif

#endif /* KTMOX_H */
