// The shared object's attach and detach: the platform runs the constructor when
// the library is loaded into a process and the destructor when it is unloaded.
#include "LibraryState.h"

namespace {

__attribute__((constructor)) void AttachToProcess() { ktmox::lib::ProcessAttach(); }

__attribute__((destructor)) void DetachFromProcess() { ktmox::lib::ProcessDetach(); }

}  // namespace
