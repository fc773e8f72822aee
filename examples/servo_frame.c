/* Each millisecond: read all encoders and A/D inputs of board 0, then drive each
 * D/A output toward a target count, all in one request per cycle. */
#define _POSIX_C_SOURCE 200809L
#include <ktmox.h>
#include <stdio.h>
#include <time.h>

int main(void) {
    ktmox_dev* dev;
    int err = ktmox_open(NULL, -1, &dev); /* $KTMOXPCI_DEVICE or the default path */
    if (err != KTMOX_SUCCESS) {
        fprintf(stderr, "ktmox_open: %s\n", ktmox_strerror(err));
        return 1;
    }
    int32_t da[KTMOX_CHANNELS] = {0}, ad[KTMOX_CHANNELS];
    uint32_t enc[KTMOX_CHANNELS];
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    int cycles = 0;
    for (; cycles < 1000 && err == KTMOX_SUCCESS; ++cycles) {
        err = ktmox_servo_frame(dev, 0, da, enc, ad);
        for (int ch = 0; ch < KTMOX_CHANNELS; ++ch) { /* proportional step toward 1000 counts */
            int32_t out = (1000 - (int32_t)enc[ch]) / 4;
            da[ch] = out > KTMOX_AD_MAX ? KTMOX_AD_MAX : out < KTMOX_AD_MIN ? KTMOX_AD_MIN : out;
        }
        next.tv_nsec += 1000000; /* the next period starts 1 ms after this one did */
        if (next.tv_nsec >= 1000000000) { next.tv_nsec -= 1000000000; next.tv_sec += 1; }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
    if (err != KTMOX_SUCCESS) fprintf(stderr, "ktmox_servo_frame: %s\n", ktmox_strerror(err));
    else printf("%d cycles; encoder 0 at %u counts, D/A 0 at %d, A/D 0 reads %d\n", cycles, enc[0], da[0], ad[0]);
    ktmox_close(dev);
    return err == KTMOX_SUCCESS ? 0 : 1;
}
