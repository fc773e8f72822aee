/*
 * Picks at compile time how port instructions are offered: an x86 build gets an object that
 * forwards each call to the functions of sys/io.h, another build gets nullptr, which a caller has
 * to test for.
 */
#include "DirectPortAccess.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

#include <cerrno>
#endif

namespace ktmox::sysfs {

#if defined(__x86_64__) || defined(__i386__)

namespace {

class X86PortAccess : public DirectPortAccess {
public:
    // errno is read only once ioperm has failed, as a success need not reset it.
    int Grant(uint16_t start, uint32_t length) override { return ioperm(start, length, 1) == 0 ? 0 : errno; }
    uint8_t In8(uint16_t port) override { return inb(port); }
    uint16_t In16(uint16_t port) override { return inw(port); }
    void Out8(uint16_t port, uint8_t value) override { outb(value, port); }
    void Out16(uint16_t port, uint16_t value) override { outw(value, port); }
    void Out32(uint16_t port, uint32_t value) override { outl(value, port); }
};

}  // namespace

std::unique_ptr<DirectPortAccess> MachinePortAccess() { return std::make_unique<X86PortAccess>(); }

#else

std::unique_ptr<DirectPortAccess> MachinePortAccess() { return nullptr; }

#endif

}  // namespace ktmox::sysfs
