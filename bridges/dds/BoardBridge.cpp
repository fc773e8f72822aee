/*
 * Moves data between one board and its DDS topics, one period at a time. Create builds the
 * endpoints; RunPeriod then takes commands into outputs_, applies the command time-out, checks the
 * watchdog, writes what outputs_ lists, and reads and publishes encoders, A/D and PIO words. Two
 * separate conditions hold commands back: timedOut_ discards dout_cmd and pwm_cmd samples, while
 * bitten_ or busy_ stops the periodic writes altogether. The results of both list runs pass
 * through NoteResult, which can clear armed_ so that a later watchdog check arms again. The nowNs
 * values must come from one monotonic clock, because the time-outs are differences between them.
 */
#include "BoardBridge.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "Log.h"
#include "Topics.h"
#include "sensor_msgs.h"
#include "std_msgs.h"

namespace ktmox::dds {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Samples taken from one command reader per period: the reader keeps the last 10.
constexpr uint32_t kTakeMax = 10;

// Position of each part in the read list: encoders, then A/D, then PIO inputs.
constexpr size_t kReadEnc = 0;
// Each offset is the end of the part before it. With 16 channels and 4 ports, A/D starts at 16,
// PIO at 32 and the list has 36 entries. The constructor fills the list and ReadAndPublish decodes
// it by these same offsets.
constexpr size_t kReadAd = kReadEnc + KTMOX_CHANNELS;
constexpr size_t kReadDin = kReadAd + KTMOX_CHANNELS;
constexpr size_t kReadCount = kReadDin + KTMOX_PIO_PORTS;

// The joint names enc00..enc15.
const std::array<std::string, KTMOX_CHANNELS>& JointNames() {
    // Built once, on first use, and kept until the program ends, so the character pointers that
    // ReadAndPublish puts into its messages stay valid.
    static const std::array<std::string, KTMOX_CHANNELS> names = [] {
        std::array<std::string, KTMOX_CHANNELS> n;
        for (int i = 0; i < KTMOX_CHANNELS; ++i) {
            char text[8];
            std::snprintf(text, sizeof text, "enc%02d", i);
            n[i] = text;
        }
        return n;
    }();
    return names;
}

// A one-dimensional layout, as ROS 2 programs fill it for a plain vector.
void OneDimension(std_msgs_msg_dds__MultiArrayLayout_& layout, std_msgs_msg_dds__MultiArrayDimension_& dim,
                  char* label, uint32_t size) {
    // The layout only borrows dim and label, so both must live until dds_write returns. With one
    // dimension the stride equals the size. A false _release keeps DDS from freeing a buffer it
    // does not own.
    dim.label = label;
    dim.size = size;
    dim.stride = size;
    layout.dim._length = layout.dim._maximum = 1;
    layout.dim._buffer = &dim;
    layout.dim._release = false;
    layout.data_offset = 0;
}

std::string ErrorText(int error) { return std::to_string(error) + " (" + ktmox_strerror(error) + ")"; }

}  // namespace

// Starting lastDaNs_ at nowNs gives a commander one full time-out to appear: with 500 ms and no
// da_cmd, the safe state comes 500 ms after construction. The read list is built here once and run
// again in each period.
BoardBridge::BoardBridge(int32_t board, int commandTimeoutMs, uint32_t watchdogUs, int64_t nowNs)
    : board_(board),
      prefix_("board " + std::to_string(board) + ": "),
      commandTimeoutNs_(int64_t{commandTimeoutMs} * kNsPerMs),
      lastDaNs_(nowNs),
      watchdogUs_(watchdogUs),
      outputs_(board) {
    readList_.resize(kReadCount);
    for (int32_t i = 0; i < KTMOX_CHANNELS; ++i) {
        ktmox_entry_set(&readList_[kReadEnc + i], board, KTMOX_OP_ENC_READ, i, 0);
        ktmox_entry_set(&readList_[kReadAd + i], board, KTMOX_OP_AD_READ, i, 0);
    }
    for (int32_t i = 0; i < KTMOX_PIO_PORTS; ++i) {
        ktmox_entry_set(&readList_[kReadDin + i], board, KTMOX_OP_PIO_READ, i, 0);
    }
}

BoardBridge::~BoardBridge() {
    // Create also ends here when an endpoint fails, so fields may still be 0 or hold a negative
    // error code; only positive handles are deleted. Readers and writers go before the topics they
    // use.
    for (dds_entity_t e : {encodersWriter_, adWriter_, dinWriter_, daReader_, doutReader_, pwmReader_}) {
        if (e > 0) dds_delete(e);
    }
    for (dds_entity_t t : topics_) dds_delete(t);
}

std::unique_ptr<BoardBridge> BoardBridge::Create(dds_entity_t participant, const std::string& ns, int32_t board,
                                                 int commandTimeoutMs, uint32_t watchdogUs, int64_t nowNs,
                                                 std::string& error) {
    std::unique_ptr<BoardBridge> bridge(new BoardBridge(board, commandTimeoutMs, watchdogUs, nowNs));
    dds_qos_t* qos = CreateRos2Qos();
    auto endpoint = [&](const dds_topic_descriptor_t* type, const char* leaf, bool writer) -> dds_entity_t {
        const std::string name = WireTopicName(ns, board, leaf);
        const dds_entity_t topic = dds_create_topic(participant, type, name.c_str(), qos, nullptr);
        if (topic < 0) {
            error = "topic " + name + ": " + dds_strretcode(topic);
            return topic;
        }
        // Stored before the reader or writer is created, so that the destructor deletes the topic
        // even if that next step fails.
        bridge->topics_.push_back(topic);
        const dds_entity_t e =
            writer ? dds_create_writer(participant, topic, qos, nullptr) : dds_create_reader(participant, topic, qos, nullptr);
        if (e < 0) error = std::string(writer ? "writer " : "reader ") + name + ": " + dds_strretcode(e);
        return e;
    };
    // The chain stops at the first endpoint that fails, so error keeps the reason for that one,
    // and returning nullptr destroys the partly built bridge.
    const bool ok = (bridge->encodersWriter_ = endpoint(&sensor_msgs_msg_dds__JointState__desc, "encoders", true)) > 0 &&
                    (bridge->adWriter_ = endpoint(&std_msgs_msg_dds__Float64MultiArray__desc, "ad", true)) > 0 &&
                    (bridge->dinWriter_ = endpoint(&std_msgs_msg_dds__UInt16MultiArray__desc, "din", true)) > 0 &&
                    (bridge->daReader_ = endpoint(&std_msgs_msg_dds__Float64MultiArray__desc, "da_cmd", false)) > 0 &&
                    (bridge->doutReader_ = endpoint(&std_msgs_msg_dds__UInt16MultiArray__desc, "dout_cmd", false)) > 0 &&
                    (bridge->pwmReader_ = endpoint(&std_msgs_msg_dds__Float64MultiArray__desc, "pwm_cmd", false)) > 0;
    // The entities keep their own copies of the QoS, so it is deleted here on success and on
    // failure alike.
    dds_delete_qos(qos);
    if (!ok) return nullptr;
    return bridge;
}

// At 100 Hz five periods are 50000 us, which is raised to 200000; at 10 Hz they are 500000 and
// stay so, unless the library's maximum is lower. The floor decides at rates above 25 Hz. The rate
// must be positive, since it is a divisor.
uint32_t BoardBridge::WatchdogTimeoutUs(int rateHz) {
    constexpr uint32_t kMinimumUs = 200000;
    const uint32_t periods = 5u * static_cast<uint32_t>(1000000 / rateHz);
    return std::min<uint32_t>(std::max(periods, kMinimumUs), KTMOX_WATCHDOG_MAX_US);
}

int BoardBridge::ArmWatchdog(ktmox_dev* dev, int64_t nowNs) {
    // Set before the result is known, so a failed arm is tried again only after the check interval
    // and not in the very next period.
    lastWatchdogCheckNs_ = nowNs;
    const int result = ktmox_watchdog_arm(dev, board_, watchdogUs_, nullptr);
    switch (result) {
    case KTMOX_SUCCESS:
        if (bitten_ || busy_) {
            // Whatever was written before the bite or by the other program is not known.
            outputs_.Forget();
        }
        Log(prefix_ + "watchdog armed, time-out " + std::to_string(watchdogUs_ / 1000) + " ms" +
            (bitten_ ? " (the bite was cleared)" : ""));
        armed_ = true;
        bitten_ = busy_ = false;
        break;
    case KTMOX_E_BITTEN:
        Bitten("before the bridge armed it");
        break;
    case KTMOX_E_WATCHDOG_BUSY:
        // The arm is repeated at each check while the other program holds the watchdog; busy_
        // limits the log to one line.
        if (!busy_) {
            Log(prefix_ + "another program owns the watchdog: the bridge drives no output of this board until it is free");
        }
        busy_ = true;
        break;
    case KTMOX_E_NOT_SUPPORTED:
        Log(prefix_ + "the driver host has no watchdog: the outputs stay as they are if the bridge dies");
        // Ends the checks for good, as CheckWatchdog returns at once from now on. Outputs are
        // still written.
        noWatchdog_ = true;
        break;
    default:
        break;  // connection errors: the reads say so; the next check tries again
    }
    return result;
}

// Reached from a refused arm, from a status check and from a refused request, possibly several
// times for one bite; only the first call changes outputs_ and logs. Resetting outputs_ keeps
// commands from before the bite from being written once it is cleared. Commands taken during the
// bite still go into outputs_.
void BoardBridge::Bitten(const char* how) {
    armed_ = false;
    if (bitten_) return;
    bitten_ = true;
    outputs_.SafeState();
    Log(prefix_ + "the watchdog bit " + how + ": the outputs are safe and refused until a client clears it (ktmoxpci watchdog clear --board " +
        std::to_string(board_) + ")");
}

void BoardBridge::CheckWatchdog(ktmox_dev* dev, int64_t nowNs) {
    constexpr int64_t kCheckNs = 1000 * kNsPerMs;
    if (noWatchdog_ || nowNs - lastWatchdogCheckNs_ < kCheckNs) return;
    // Covers a bite, a busy watchdog and a lost connection alike: trying to arm is also how the
    // bridge finds out that the condition has ended.
    if (!armed_) {
        ArmWatchdog(dev, nowNs);
        return;
    }
    lastWatchdogCheckNs_ = nowNs;
    ktmox_watchdog_state state{};
    if (ktmox_watchdog_status(dev, board_, &state) != KTMOX_SUCCESS) return;
    if (state.bitten) {
        Bitten(state.last_cause == KTMOX_WATCHDOG_CAUSE_DISCONNECT ? "(its owner's connection closed)"
                                                                    : "(not fed in time)");
    } else if (!state.owned) {
        // A new connection after the host went away (a request the old one never
        // carried is sent again on the new one, so no call failed): the new host
        // reset the board, so write everything again, and arm again.
        outputs_.Forget();
        // Cleared first because the arm may fail; the next check then tries again instead of
        // asking for the status.
        armed_ = false;
        ArmWatchdog(dev, nowNs);
    }
}

void BoardBridge::RunPeriod(ktmox_dev* dev, int64_t nowNs) {
    // The order matters. A da_cmd taken now renews lastDaNs_ before the time-out is judged, and a
    // time-out or bite found now takes effect before this period's writes. Reading goes on even
    // while writing is held back.
    TakeCommands(nowNs);
    CheckCommandTimeout(nowNs);
    CheckWatchdog(dev, nowNs);
    // Bitten or held by another program: nothing is written until that ends.
    if (!bitten_ && !busy_) WriteOutputs(dev);
    ReadAndPublish(dev);
}

// While bitten_ or busy_ holds, nothing is sent and the answer is true. The watchdog is disarmed
// only after the write, so it still guards the outputs if the bridge dies during that call.
bool BoardBridge::Stop(ktmox_dev* dev) {
    outputs_.SafeState();
    std::vector<ktmox_entry> run = outputs_.WriteList();
    const int result = bitten_ || busy_ ? KTMOX_SUCCESS : ktmox_list_run(dev, run.data(), run.size());
    if (!bitten_ && !busy_) outputs_.Written(run);
    if (result != KTMOX_SUCCESS) Log(prefix_ + "the safe state was not written: " + ErrorText(result));
    if (armed_) ktmox_watchdog_disarm(dev, board_);
    armed_ = false;
    return result == KTMOX_SUCCESS;
}

void BoardBridge::TakeCommands(int64_t nowNs) {
    void* samples[kTakeMax] = {nullptr};
    dds_sample_info_t infos[kTakeMax];
    // The readers hand out samples oldest first; each valid one replaces what came
    // before it, so the newest command of each kind is what the period writes.
    auto take = [&](dds_entity_t reader, auto&& apply) {
        // A null first pointer asks dds_take to lend its own sample memory. The array is shared by
        // the three readers, so this is set for each take.
        samples[0] = nullptr;
        const dds_return_t n = dds_take(reader, samples, infos, kTakeMax, kTakeMax);
        for (dds_return_t i = 0; i < n; ++i) {
            // A sample without valid data only reports a change of state, such as a writer that
            // went away, and has no message to apply.
            if (infos[i].valid_data) apply(samples[i]);
        }
        if (n > 0) dds_return_loan(reader, samples, n);
    };
    std::string why;
    // Handled before the other two readers, so a da_cmd that ends the time-out lets dout_cmd and
    // pwm_cmd samples of the same period through. A refused da_cmd returns before lastDaNs_ is
    // renewed: malformed commands do not hold off the time-out.
    take(daReader_, [&](void* sample) {
        const auto* msg = static_cast<const std_msgs_msg_dds__Float64MultiArray_*>(sample);
        if (!outputs_.SetDa(msg->data._buffer, msg->data._length, why)) {
            Log(prefix_ + "dropped " + why);
            return;
        }
        lastDaNs_ = nowNs;
        if (timedOut_) {
            timedOut_ = false;
            Log(prefix_ + "da_cmd again: outputs follow the commands");
        }
    });
    take(doutReader_, [&](void* sample) {
        const auto* msg = static_cast<const std_msgs_msg_dds__UInt16MultiArray_*>(sample);
        // In the safe state the outputs stay off until a da_cmd shows that a commander is back.
        if (timedOut_) return;
        if (!outputs_.SetDout(msg->data._buffer, msg->data._length, why)) Log(prefix_ + "dropped " + why);
    });
    take(pwmReader_, [&](void* sample) {
        const auto* msg = static_cast<const std_msgs_msg_dds__Float64MultiArray_*>(sample);
        if (timedOut_) return;
        if (!outputs_.SetPwm(msg->data._buffer, msg->data._length, why)) Log(prefix_ + "dropped " + why);
    });
}

void BoardBridge::CheckCommandTimeout(int64_t nowNs) {
    // A time-out of 0 turns the check off, and timedOut_ makes it act once per silence. With 500
    // ms, a period 499 ms after the last da_cmd does nothing and one at 500 ms acts.
    if (commandTimeoutNs_ == 0 || timedOut_ || nowNs - lastDaNs_ < commandTimeoutNs_) return;
    timedOut_ = true;
    outputs_.SafeState();
    Log(prefix_ + "no da_cmd for " + std::to_string(commandTimeoutNs_ / kNsPerMs) +
        " ms: outputs to the safe state (D/A 0 V, PWM stopped, PIO outputs off) until the next da_cmd");
}

// The caller passes its own flag, so reads and writes are logged independently. A bite leaves that
// flag alone, because Bitten does its own logging.
void BoardBridge::NoteResult(bool& failing, const char* what, int error) {
    if (error == KTMOX_SUCCESS) {
        if (failing) Log(prefix_ + what + " work again");
        failing = false;
        return;
    }
    if (error == KTMOX_E_BITTEN) {
        Bitten("(an output was refused)");
        return;
    }
    if (!failing) Log(prefix_ + what + " failed: " + ErrorText(error));
    failing = true;
    // The host may have gone away and reset the board: write everything again, and
    // arm the watchdog again (a new connection does not own it).
    if (error == KTMOX_E_CONNECTION_LOST || error == KTMOX_E_TIMEOUT || error == KTMOX_E_NO_HOST) {
        outputs_.Forget();
        armed_ = false;
    }
}

void BoardBridge::WriteOutputs(ktmox_dev* dev) {
    std::vector<ktmox_entry> list = outputs_.WriteList();
    if (list.empty()) return;
    const int result = ktmox_list_run(dev, list.data(), list.size());
    // Called before NoteResult, so that the Forget after a lost connection comes last and is not
    // overlaid by what is noted here.
    outputs_.Written(list);
    NoteResult(writeFailing_, "writes", result);
}

void BoardBridge::ReadAndPublish(ktmox_dev* dev) {
    timespec before{};
    timespec wall{};
    // Both clocks are read before the request. The monotonic time goes to the encoder tracks,
    // where a step of the wall clock would distort the intervals; the wall time becomes the header
    // stamp.
    clock_gettime(CLOCK_MONOTONIC, &before);
    clock_gettime(CLOCK_REALTIME, &wall);
    const int result = ktmox_list_run(dev, readList_.data(), readList_.size());
    NoteResult(readFailing_, "reads", result);
    // A failed read publishes nothing and leaves the encoder tracks as they were, so no stale or
    // zero values go out.
    if (result != KTMOX_SUCCESS) return;
    const int64_t atNs = int64_t{before.tv_sec} * 1000000000 + before.tv_nsec;

    std::array<int32_t, kReadCount> values{};
    ktmox_list_values(readList_.data(), readList_.size(), values.data(), nullptr);

    builtin_interfaces_msg_dds__Time_ stamp{static_cast<int32_t>(wall.tv_sec), static_cast<uint32_t>(wall.tv_nsec)};
    static char emptyText[] = "";

    std::array<char*, KTMOX_CHANNELS> names{};
    std::array<double, KTMOX_CHANNELS> position{};
    std::array<double, KTMOX_CHANNELS> velocity{};
    for (int i = 0; i < KTMOX_CHANNELS; ++i) {
        encoders_[i].Update(static_cast<uint32_t>(values[kReadEnc + i]), atNs);
        names[i] = const_cast<char*>(JointNames()[i].c_str());
        position[i] = encoders_[i].Position();
        velocity[i] = encoders_[i].Velocity();
    }
    sensor_msgs_msg_dds__JointState_ joints{};
    joints.header.stamp = stamp;
    joints.header.frame_id = emptyText;
    // These sequences point at the local arrays, which only need to live through dds_write; the
    // final false says that DDS must not free them.
    joints.name = {KTMOX_CHANNELS, KTMOX_CHANNELS, names.data(), false};
    joints.position = {KTMOX_CHANNELS, KTMOX_CHANNELS, position.data(), false};
    joints.velocity = {KTMOX_CHANNELS, KTMOX_CHANNELS, velocity.data(), false};
    joints.effort = {0, 0, nullptr, false};
    dds_write(encodersWriter_, &joints);

    static char channelLabel[] = "channel";
    static char portLabel[] = "port";
    std::array<double, KTMOX_CHANNELS> volts{};
    for (int i = 0; i < KTMOX_CHANNELS; ++i) volts[i] = CountToVolts(values[kReadAd + i]);
    std_msgs_msg_dds__MultiArrayDimension_ adDim{};
    std_msgs_msg_dds__Float64MultiArray_ ad{};
    OneDimension(ad.layout, adDim, channelLabel, KTMOX_CHANNELS);
    ad.data = {KTMOX_CHANNELS, KTMOX_CHANNELS, volts.data(), false};
    dds_write(adWriter_, &ad);

    std::array<uint16_t, KTMOX_PIO_PORTS> words{};
    for (int i = 0; i < KTMOX_PIO_PORTS; ++i) words[i] = static_cast<uint16_t>(values[kReadDin + i]);
    std_msgs_msg_dds__MultiArrayDimension_ dinDim{};
    std_msgs_msg_dds__UInt16MultiArray_ din{};
    OneDimension(din.layout, dinDim, portLabel, KTMOX_PIO_PORTS);
    din.data = {KTMOX_PIO_PORTS, KTMOX_PIO_PORTS, words.data(), false};
    dds_write(dinWriter_, &din);
}

}  // namespace ktmox::dds
