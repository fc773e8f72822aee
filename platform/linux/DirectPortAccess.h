// Port instructions in place of the resource files: on x86 a process with
// CAP_SYS_RAWIO may be granted exact port ranges (ioperm) and then reach them
// with in/out instructions, one instruction per access and no system call.
// An interface, so the choice between the two ways is tested with a fake and no
// test ever touches a port of the machine it runs on.
#pragma once

#include <cstdint>
#include <memory>

namespace ktmox::sysfs {

class DirectPortAccess {
public:
    virtual ~DirectPortAccess() = default;
    // Asks for the ports start .. start+length-1 and no others: 0 when granted,
    // else the errno of the refusal. Granted to the calling thread and to the
    // threads it starts later (not to threads already running).
    virtual int Grant(uint16_t start, uint32_t length) = 0;
    virtual uint8_t In8(uint16_t port) = 0;
    virtual uint16_t In16(uint16_t port) = 0;
    virtual void Out8(uint16_t port, uint8_t value) = 0;
    virtual void Out16(uint16_t port, uint16_t value) = 0;
    virtual void Out32(uint16_t port, uint32_t value) = 0;
};

// The machine's own port instructions (ioperm, inb/outb/inw/outw/outl), or
// nullptr on a machine that has none.
std::unique_ptr<DirectPortAccess> MachinePortAccess();

}  // namespace ktmox::sysfs
