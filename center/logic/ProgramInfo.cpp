/*
 * Keeps one process-wide interrupt message number, reached through a getter and a setter.
 */
#include "ProgramInfo.h"

namespace ktmox::center {

namespace {
uint32_t g_interruptMessageNumber = 0;
}

uint32_t InterruptMessageNumber() { return g_interruptMessageNumber; }
void SetInterruptMessageNumber(uint32_t number) { g_interruptMessageNumber = number; }

}  // namespace ktmox::center
