// Where and how the host's serving threads run: a real-time priority (SCHED_FIFO)
// and a CPU affinity, set per thread by the thread itself as it starts. Every
// host thread that serves clients or drives a board on a clock calls
// ApplyPlacement first; the main thread (load, signals, the command it runs)
// keeps normal scheduling.
#pragma once

#include <sched.h>

#include <string>

namespace ktmox::host {

struct Placement {
    int fifoPriority = 0;  // 1..99: SCHED_FIFO at that priority; 0: normal scheduling
    bool pinned = false;   // cpus holds the affinity; false: wherever the process may run
    cpu_set_t cpus{};

    bool Empty() const { return fifoPriority == 0 && !pinned; }
};

constexpr int kMinFifoPriority = 1;
constexpr int kMaxFifoPriority = 99;

// Parses a CPU list as taskset and cpuset write it: "2", "0-3", "2-3,5". False
// with the reason for an empty list, a bad number or range, or a CPU beyond
// CPU_SETSIZE.
bool ParseCpuList(const std::string& text, cpu_set_t& cpus, std::string& error);

// The list back in the same form, for messages ("2-3,5").
std::string CpuListText(const cpu_set_t& cpus);

// CPUs of cpus that the process may not run on (outside its own affinity, as
// sched_getaffinity reports it), as a list; empty when all are allowed.
std::string CpusOutsideAllowed(const cpu_set_t& cpus);

// Applies placement to the calling thread. 0 on success, else the errno of the
// call that was refused (the thread may be left with the affinity applied and
// the priority not); what tells which part and why.
int ApplyPlacement(const Placement& placement, std::string* what = nullptr);

// Tries placement on a short-lived thread of its own, so that a host that may
// not set it says so before it loads the driver. False with a message that
// names the setting and what it needs.
bool ProbePlacement(const Placement& placement, std::string& error);

}  // namespace ktmox::host
