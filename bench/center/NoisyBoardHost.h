// The programs here run the control center's code against one simulated board
// whose A/D readings change on every conversion (loop-back with noise). The
// library opens the device when it is loaded, so the host must serve before the
// program starts: run without KTMOXPCI_DEVICE, a program writes the machine file,
// starts ktmoxpcid on a private socket and runs itself again under it.
#pragma once

namespace ktmox::bench {

// Runs this program again under a host of the noisy board and answers its exit
// status; answers -1 when the program already runs under one.
int RunUnderNoisyBoardHost(int argc, char** argv);

}  // namespace ktmox::bench
