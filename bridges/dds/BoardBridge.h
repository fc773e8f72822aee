// One board on DDS: its three published topics and three command topics, and the
// period that connects them to the board (commands in, one list of writes, one
// list of reads, samples out), with the command time-out that puts its outputs in
// the safe state.
#pragma once

#include <dds/dds.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Outputs.h"
#include "Signals.h"
#include "ktmox.h"

namespace ktmox::dds {

class BoardBridge {
public:
    // Creates the board's topics, writers and readers on participant; nullptr with
    // the reason in error when DDS refuses one.
    static std::unique_ptr<BoardBridge> Create(dds_entity_t participant, const std::string& ns, int32_t board,
                                               int commandTimeoutMs, uint32_t watchdogUs, int64_t nowNs,
                                               std::string& error);
    ~BoardBridge();
    BoardBridge(const BoardBridge&) = delete;
    BoardBridge& operator=(const BoardBridge&) = delete;

    int32_t Board() const { return board_; }
    // Arms the board's watchdog (time-out WatchdogTimeoutUs): a bridge that dies or
    // hangs leaves the outputs safe. Answers the arm's result; the bridge keeps trying
    // in its periods while the board is bitten or the arm failed for a lost connection.
    int ArmWatchdog(ktmox_dev* dev, int64_t nowNs);
    // One period at monotonic time nowNs.
    void RunPeriod(ktmox_dev* dev, int64_t nowNs);
    // Puts the outputs in the safe state and disarms the watchdog (the bridge is
    // stopping); false when the board did not take the safe state.
    bool Stop(ktmox_dev* dev);

    // The watchdog's time-out at a rate: five periods, at least 200 ms (a loaded
    // machine may hold the bridge back that long without anything being wrong).
    static uint32_t WatchdogTimeoutUs(int rateHz);

private:
    BoardBridge(int32_t board, int commandTimeoutMs, uint32_t watchdogUs, int64_t nowNs);

    void TakeCommands(int64_t nowNs);
    // Once a second: is the watchdog still this bridge's (a reconnect or a bite ends that)?
    void CheckWatchdog(ktmox_dev* dev, int64_t nowNs);
    void Bitten(const char* how);
    void CheckCommandTimeout(int64_t nowNs);
    void WriteOutputs(ktmox_dev* dev);
    void ReadAndPublish(ktmox_dev* dev);
    // Logs a failure once, until the same kind of request succeeds again.
    void NoteResult(bool& failing, const char* what, int error);

    int32_t board_;
    std::string prefix_;  // "board N: " for the log
    int64_t commandTimeoutNs_;
    int64_t lastDaNs_;
    bool timedOut_ = false;
    bool writeFailing_ = false;
    bool readFailing_ = false;
    // The watchdog: armed by this bridge now; bitten (outputs refused until a client
    // clears it, the bridge writes nothing meanwhile); held by another program; or
    // not there at all (an older host).
    uint32_t watchdogUs_ = 0;
    bool armed_ = false;
    bool bitten_ = false;
    bool busy_ = false;
    bool noWatchdog_ = false;
    int64_t lastWatchdogCheckNs_ = 0;
    Outputs outputs_;
    std::array<EncoderTrack, KTMOX_CHANNELS> encoders_{};
    std::vector<ktmox_entry> readList_;

    dds_entity_t encodersWriter_ = 0;
    dds_entity_t adWriter_ = 0;
    dds_entity_t dinWriter_ = 0;
    dds_entity_t daReader_ = 0;
    dds_entity_t doutReader_ = 0;
    dds_entity_t pwmReader_ = 0;
    std::vector<dds_entity_t> topics_;
};

}  // namespace ktmox::dds
