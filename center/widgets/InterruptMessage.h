// The interrupt message "WM_ROBOT_PCI_IRQ" as a Qt event type, registered once per
// process. Its number is also what the logic hands to SetWndMsg
// (InterruptMessageNumber in ProgramInfo.h).
#pragma once

#include <QEvent>
#include <cstdint>

namespace ktmox::center {

// Registers the type on the first call (start-up does that) and answers it after.
QEvent::Type InterruptEventType();

// One interrupt message: w the interrupt number (1..4 for EXT0..EXT3), l a counter.
class InterruptMessageEvent : public QEvent {
public:
    InterruptMessageEvent(uintptr_t w, intptr_t l) : QEvent(InterruptEventType()), w_(w), l_(l) {}
    uintptr_t W() const { return w_; }
    intptr_t L() const { return l_; }

private:
    uintptr_t w_;
    intptr_t l_;
};

}  // namespace ktmox::center
