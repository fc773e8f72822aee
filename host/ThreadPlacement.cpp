/*
 * Turns CPU lists into affinity masks and back, and puts a thread's affinity and real-time
 * priority in force. ApplyPlacement acts on whichever thread calls it, so ProbePlacement runs it
 * on a throwaway thread and the caller's own scheduling stays untouched. Both error paths name
 * CPUs through CpuListText, which writes the form ParseCpuList reads. No state is kept between
 * calls.
 */
#include "ThreadPlacement.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ktmox::host {

namespace {

// One number of a CPU list: digits only (no sign, no spaces), below CPU_SETSIZE.
bool ParseCpu(const std::string& text, int& cpu) {
    // The length limit comes before atoi so that the value fits an int: at most 999999, which the
    // range check then refuses. Leading zeros pass, so "007" is CPU 7.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    cpu = std::atoi(text.c_str());
    return cpu < CPU_SETSIZE;
}

}  // namespace

// On failure cpus keeps the items read before the bad one, so it is meaningful only after true.
bool ParseCpuList(const std::string& text, cpu_set_t& cpus, std::string& error) {
    CPU_ZERO(&cpus);
    if (text.empty()) {
        error = "an empty CPU list";
        return false;
    }
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(',', begin);
        // After a trailing comma, as in "2,", begin equals the text's length; substr then gives an
        // empty item, which ParseCpu refuses.
        const std::string item = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        // A single number is parsed into both ends, a range of one. The split is at the first
        // dash: "2-3-5" leaves "3-5" as the second part and fails on its dash, and "-3" fails on
        // its empty first part.
        const bool ok = dash == std::string::npos
                            ? ParseCpu(item, first) && ParseCpu(item, last)
                            : ParseCpu(item.substr(0, dash), first) && ParseCpu(item.substr(dash + 1), last) && first <= last;
        if (!ok) {
            error = "'" + item + "' is not a CPU number or a range FIRST-LAST (0.." + std::to_string(CPU_SETSIZE - 1) + ")";
            return false;
        }
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<size_t>(cpu), &cpus);
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

std::string CpuListText(const cpu_set_t& cpus) {
    std::string text;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(static_cast<size_t>(cpu), &cpus)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(static_cast<size_t>(last + 1), &cpus)) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(cpu);
        if (last > cpu) {
            text += '-';
            text += std::to_string(last);
        }
        // Resumes after the run just written: for CPUs 2, 3 and 5, the run from 2 ends at 3, the
        // loop goes on at 4, and the text becomes "2-3,5".
        cpu = last;
    }
    return text;
}

std::string CpusOutsideAllowed(const cpu_set_t& cpus) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};  // the kernel checks it when applied
    cpu_set_t outside;
    CPU_ZERO(&outside);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        const size_t c = static_cast<size_t>(cpu);
        if (CPU_ISSET(c, &cpus) && !CPU_ISSET(c, &allowed)) CPU_SET(c, &outside);
    }
    return CpuListText(outside);
}

int ApplyPlacement(const Placement& placement, std::string* what) {
    if (placement.pinned) {
        // The pthread calls return the error number instead of setting errno, so it is handed on
        // as it is. A refused affinity ends here with the priority untried.
        if (const int failed = pthread_setaffinity_np(pthread_self(), sizeof placement.cpus, &placement.cpus); failed != 0) {
            if (what != nullptr) *what = "CPU affinity " + CpuListText(placement.cpus);
            return failed;
        }
    }
    if (placement.fifoPriority > 0) {
        sched_param param{};
        param.sched_priority = placement.fifoPriority;
        if (const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); failed != 0) {
            if (what != nullptr) *what = "SCHED_FIFO priority " + std::to_string(placement.fifoPriority);
            return failed;
        }
    }
    return 0;
}

bool ProbePlacement(const Placement& placement, std::string& error) {
    if (placement.Empty()) return true;
    int failed = 0;
    std::string what;
    // The thread writes failed and what by reference; they may be read only after the join.
    std::thread probe([&] { failed = ApplyPlacement(placement, &what); });
    probe.join();
    if (failed == 0) return true;
    error = what + ": refused (" + std::strerror(failed) + ")";
    // Tests for a prefix: the priority advice would mislead when the affinity was what got
    // refused.
    if (placement.fifoPriority > 0 && what.rfind("SCHED_FIFO", 0) == 0) {
        error += "; it needs CAP_SYS_NICE or a real-time priority limit (RLIMIT_RTPRIO, LimitRTPRIO= under "
                 "systemd) of at least " + std::to_string(placement.fifoPriority) +
                 ", and no seccomp filter or RestrictRealtime= that forbids it";
    }
    // The shipped service filters both calls; its drop-in allows them.
    if (failed == EPERM) error += " (under ktmoxpcid.service: see the real-time drop-in in ktmoxpcid(8))";
    return false;
}

}  // namespace ktmox::host
