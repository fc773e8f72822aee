// What the fuzz targets share: a reader that decodes an input into values, a
// simulated machine that the driver's own load sequence has set up, one
// device-control request with the port trace it caused, and the invariants every
// request keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BoardTable.h"
#include "ControlCodes.h"
#include "DeviceControl.h"
#include "DriverLoad.h"
#include "KernelServices.h"
#include "LittleEndian.h"
#include "RegisterMap.h"
#include "SimMachine.h"

namespace ktmox::fuzz {

// Reports a broken invariant and aborts, which is what libFuzzer takes as a finding.
[[noreturn]] inline void Fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// Reads an input front to back; past its end every value reads as zero, so any
// input decodes.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
    // Up to n bytes into out (the rest of out is left as it is).
    void Bytes(uint8_t* out, size_t n) {
        const size_t take = std::min(n, size_ - std::min(pos_, size_));
        std::copy_n(data_ + pos_, take, out);
        pos_ += take;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Kernel services over a simulated machine: the PCI calls go to the machine, the
// device and its link fail as the machine's configuration says, the event log
// takes every entry.
class SimKernel : public KernelServices {
public:
    explicit SimKernel(sim::SimMachine& machine) : machine_(machine) {}
    uint32_t GetBusData(uint32_t bus, uint32_t slot, void* buffer, uint32_t offset, uint32_t length) override {
        return machine_.GetBusData(bus, slot, buffer, offset, length);
    }
    uint32_t AssignSlotResources(uint32_t bus, uint32_t slot, std::vector<ResourceDescriptor>& resources) override {
        return machine_.AssignSlotResources(bus, slot, resources);
    }
    bool TranslateBusAddress(uint32_t bus, uint64_t address, AddressSpace& space, uint64_t& translated) override {
        return machine_.TranslateBusAddress(bus, address, space, translated);
    }
    uint32_t CreateDevice(const std::string&) override { return machine_.FailCreateDevice(); }
    void DeleteDevice() override {}
    uint32_t CreateSymbolicLink(const std::string&, const std::string&) override { return machine_.FailCreateLink(); }
    void DeleteSymbolicLink(const std::string&) override {}
    bool WriteErrorLogEntry(const std::string&, const ErrorLogEntry&) override { return true; }

private:
    sim::SimMachine& machine_;
};

// A simulated machine as the load sequence leaves it, with its port trace on.
// Encoders stand still, so what a request does depends on the input alone and
// two machines built from one configuration stay alike.
struct LoadedMachine {
    explicit LoadedMachine(const sim::SimMachineConfig& config) : machine(config) {
        for (size_t i = 0; i < machine.SlotCount(); ++i) machine.Board(i).SetEncoderFullRate(0);
        dev.io = &machine.Ports();
        SimKernel kernel(machine);
        loadStatus = DriverEntry(kernel, dev);
        machine.Ports().SetTracing(true);
    }
    sim::SimPortSpace& Ports() { return machine.Ports(); }

    sim::SimMachine machine;
    DriverContext dev;
    uint32_t loadStatus = 0;
};

// One device-control request and what it did.
struct Outcome {
    uint32_t status = 0;
    uint32_t information = 0;
    std::vector<uint8_t> buffer;  // the system buffer on completion
    std::vector<sim::PortAccess> trace;
};

// Runs a request the way the host does: one system buffer of max(inLen, outLen)
// bytes (allocated at exactly that size, so a write past it is caught), input
// copied in. `input` holds the buffer's bytes as sent.
inline Outcome Dispatch(LoadedMachine& m, uint32_t code, uint32_t inLen, uint32_t outLen,
                        const std::vector<uint8_t>& input) {
    Outcome o;
    o.buffer.assign(std::max(inLen, outLen), 0);
    std::copy_n(input.begin(), std::min(input.size(), o.buffer.size()), o.buffer.begin());
    m.Ports().TakeTrace();
    DeviceRequest request;
    request.code = code;
    request.inputLength = inLen;
    request.outputLength = outLen;
    request.systemBuffer = o.buffer.empty() ? nullptr : o.buffer.data();
    request.status = 0xFFFFFFFF;
    request.information = 0xFFFFFFFF;
    DispatchDeviceControl(m.dev, request);
    o.status = request.status;
    o.information = request.information;
    o.trace = m.Ports().TakeTrace();
    return o;
}

inline bool SameState(const BoardState& a, const BoardState& b, bool ignoreResult = false) {
    return a.BaseAdr == b.BaseAdr && a.BaseLCR == b.BaseLCR && (ignoreResult || a.resultSlot == b.resultSlot) &&
           a.intEnableMask == b.intEnableMask && a.zPhaseMask == b.zPhaseMask && a.zPoleWord == b.zPoleWord &&
           a.pwmEnableMask == b.pwmEnableMask && std::equal(std::begin(a.pwmWord), std::end(a.pwmWord), b.pwmWord);
}

inline bool SameAccess(const sim::PortAccess& a, const sim::PortAccess& b) {
    return a.write == b.write && a.width == b.width && a.port == b.port && a.value == b.value &&
           a.outside == b.outside;
}

inline bool SameTrace(const std::vector<sim::PortAccess>& a, const std::vector<sim::PortAccess>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameAccess);
}

// Every byte of the access lies in one of the board's two windows.
inline bool InsideWindows(const BoardState& state, const sim::PortAccess& a) {
    const uint32_t first = a.port;
    const uint32_t last = first + a.width / 8 - 1;
    auto inside = [&](uint32_t base, uint32_t size) { return base != 0 && first >= base && last < base + size; };
    return inside(state.BaseLCR, reg::kLcrWindowSize) || inside(state.BaseAdr, reg::kAdrWindowSize);
}

// What holds for every request: nothing outside the windows, no more bytes than
// the output allows, a failure writes nothing, a success nothing past its byte count.
inline void CheckRequest(const char* target, LoadedMachine& m, uint32_t outLen, const std::vector<uint8_t>& sent,
                         const Outcome& o) {
    if (m.Ports().OutsideCount() != 0) Fail(target, "port access outside every board's windows");
    if (o.information > outLen) Fail(target, "information exceeds the output length");
    const size_t unwrittenFrom = o.status == STATUS_SUCCESS ? o.information : 0;
    if (o.status != STATUS_SUCCESS && o.information != 0) Fail(target, "failed request returned bytes");
    for (size_t i = unwrittenFrom; i < o.buffer.size(); ++i) {
        const uint8_t before = i < sent.size() ? sent[i] : 0;
        if (o.buffer[i] != before) {
            Fail(target, o.status == STATUS_SUCCESS ? "request wrote past its byte count"
                                                    : "failed request wrote into the buffer");
        }
    }
}

}  // namespace ktmox::fuzz
