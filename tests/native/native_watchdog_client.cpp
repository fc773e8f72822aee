// A client process of the watchdog tests: drives outputs of board 0 (D/A, PWM with
// its encoder counting, PIO), arms the board's watchdog with the safe pattern,
// writes "A" to stdout, and then feeds it every 200 us until it is killed.
//   native_watchdog_client DEVICE TIMEOUT_US
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "WatchdogPattern.h"

using namespace ktmox::native::test;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: native_watchdog_client DEVICE TIMEOUT_US\n");
        return 2;
    }
    ktmox_dev* dev = nullptr;
    int error = ktmox_open(argv[1], 20000, &dev);
    if (error == KTMOX_SUCCESS) error = ktmox_da_write(dev, 0, kDrivenDaChannel, kDrivenDa);
    if (error == KTMOX_SUCCESS) error = ktmox_pwm_duty(dev, 0, kDrivenPwm, 255);
    if (error == KTMOX_SUCCESS) error = ktmox_pwm_start(dev, 0, kDrivenPwm);
    if (error == KTMOX_SUCCESS) error = ktmox_enc_start(dev, 0, kDrivenPwm);
    if (error == KTMOX_SUCCESS) error = ktmox_pio_write(dev, 0, KTMOX_ALL, kDrivenPio);
    // Let the encoder count for a while, so the test can tell that its count is kept.
    if (error == KTMOX_SUCCESS) usleep(100000);
    if (error == KTMOX_SUCCESS) error = ktmox_watchdog_arm(dev, 0, static_cast<uint32_t>(std::atoi(argv[2])), kSafePattern);
    if (error != KTMOX_SUCCESS) {
        std::fprintf(stderr, "native_watchdog_client: %s\n", ktmox_strerror(error));
        return 2;
    }
    (void)!write(STDOUT_FILENO, "A", 1);
    for (;;) {
        uint32_t count = 0;
        if ((error = ktmox_enc_read(dev, 0, kDrivenPwm, &count)) != KTMOX_SUCCESS) {
            std::fprintf(stderr, "native_watchdog_client: %s\n", ktmox_strerror(error));
            return 1;
        }
        const timespec period{0, 200000};
        nanosleep(&period, nullptr);
    }
}
