// The test's own DDS side: a Cyclone DDS participant on the loopback interface
// only, on a domain of its own, with readers of the bridge's samples and
// writers of its commands; and the bridge as a child process.
#pragma once

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "Topics.h"
#include "sensor_msgs.h"
#include "std_msgs.h"

namespace ktmox::dds::test {

// Every participant of these tests talks on 127.0.0.1 alone: no multicast, the one
// peer is this machine.
inline const char* kLoopbackConfig =
    "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>60</MaxAutoParticipantIndex>"
    "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery></Domain></CycloneDDS>";

inline int64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Polls until done() or timeoutMs has passed; answers done()'s last word.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A domain id and a namespace of this test's own, so that tests run in parallel
// never see each other's samples (two with the same domain still differ in names).
struct TestNames {
    TestNames() {
        std::random_device random;
        domain = 1 + random() % 230;
        ns = "t" + std::to_string(getpid()) + "_" + std::to_string(random() % 100000);
    }
    uint32_t domain;
    std::string ns;
};

class BridgeProcess {
public:
    ~BridgeProcess() { Kill(SIGKILL); }
    bool Start(const std::vector<std::string>& args, const std::string& logPath) {
        logPath_ = logPath;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KTMOXPCI_DDS_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            setenv("CYCLONEDDS_URI", kLoopbackConfig, 1);
            unsetenv("ROS_DOMAIN_ID");
            execv(argv[0], argv.data());
            _exit(126);
        }
        return pid_ > 0;
    }
    // Sends sig and answers the exit status (see WaitChild).
    int Kill(int sig) {
        if (pid_ <= 0) return -1;
        kill(pid_, sig);
        return Wait();
    }
    int Wait(int timeoutMs = 20000) {
        if (pid_ <= 0) return -1;
        const int status = ktmox::test::WaitChild(pid_, timeoutMs);
        if (status >= 0) pid_ = -1;
        return status;
    }
    pid_t Pid() const { return pid_; }
    std::string Log() const { return ktmox::test::ReadText(logPath_); }
    size_t LogCount(const std::string& text) const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

private:
    pid_t pid_ = -1;
    std::string logPath_;
};

// Readers of a board's three published topics and writers of its three command
// topics, on the test's participant, with the QoS the bridge uses.
class DdsPeer {
public:
    DdsPeer(uint32_t domain, const std::string& ns, int32_t board) {
        setenv("CYCLONEDDS_URI", kLoopbackConfig, 1);
        participant = dds_create_participant(domain, nullptr, nullptr);
        dds_qos_t* qos = CreateRos2Qos();
        auto topic = [&](const dds_topic_descriptor_t* type, const char* leaf) {
            return dds_create_topic(participant, type, WireTopicName(ns, board, leaf).c_str(), qos, nullptr);
        };
        encoders = dds_create_reader(participant, topic(&sensor_msgs_msg_dds__JointState__desc, "encoders"), qos, nullptr);
        ad = dds_create_reader(participant, topic(&std_msgs_msg_dds__Float64MultiArray__desc, "ad"), qos, nullptr);
        din = dds_create_reader(participant, topic(&std_msgs_msg_dds__UInt16MultiArray__desc, "din"), qos, nullptr);
        daCmd = dds_create_writer(participant, topic(&std_msgs_msg_dds__Float64MultiArray__desc, "da_cmd"), qos, nullptr);
        doutCmd = dds_create_writer(participant, topic(&std_msgs_msg_dds__UInt16MultiArray__desc, "dout_cmd"), qos, nullptr);
        pwmCmd = dds_create_writer(participant, topic(&std_msgs_msg_dds__Float64MultiArray__desc, "pwm_cmd"), qos, nullptr);
        dds_delete_qos(qos);
    }
    ~DdsPeer() {
        if (participant > 0) dds_delete(participant);
    }
    DdsPeer(const DdsPeer&) = delete;
    DdsPeer& operator=(const DdsPeer&) = delete;

    bool Ready() const {
        return participant > 0 && encoders > 0 && ad > 0 && din > 0 && daCmd > 0 && doutCmd > 0 && pwmCmd > 0;
    }
    // True once every command writer has met the bridge's reader.
    bool WaitMatched(int timeoutMs = 20000) const {
        return WaitUntil(
            [&] {
                for (dds_entity_t w : {daCmd, doutCmd, pwmCmd}) {
                    dds_publication_matched_status_t status{};
                    if (dds_get_publication_matched_status(w, &status) != DDS_RETCODE_OK || status.current_count == 0)
                        return false;
                }
                return true;
            },
            timeoutMs);
    }

    void SendDoubles(dds_entity_t writer, std::vector<double> values) const {
        std_msgs_msg_dds__Float64MultiArray_ msg{};
        msg.data = {static_cast<uint32_t>(values.size()), static_cast<uint32_t>(values.size()), values.data(), false};
        ASSERT_EQ(dds_write(writer, &msg), DDS_RETCODE_OK);
    }
    void SendWords(std::vector<uint16_t> words) const {
        std_msgs_msg_dds__UInt16MultiArray_ msg{};
        msg.data = {static_cast<uint32_t>(words.size()), static_cast<uint32_t>(words.size()), words.data(), false};
        ASSERT_EQ(dds_write(doutCmd, &msg), DDS_RETCODE_OK);
    }

    // Takes every sample waiting on reader, oldest first, as copies made by copy.
    template <typename Msg, typename T>
    std::vector<T> Take(dds_entity_t reader, const std::function<T(const Msg&)>& copy) const {
        std::vector<T> out;
        void* samples[16] = {nullptr};
        dds_sample_info_t infos[16];
        for (;;) {
            samples[0] = nullptr;
            const dds_return_t n = dds_take(reader, samples, infos, 16, 16);
            if (n <= 0) break;
            for (dds_return_t i = 0; i < n; ++i) {
                if (infos[i].valid_data) out.push_back(copy(*static_cast<const Msg*>(samples[i])));
            }
            dds_return_loan(reader, samples, n);
        }
        return out;
    }
    std::vector<std::vector<double>> TakeAd() const {
        return Take<std_msgs_msg_dds__Float64MultiArray_, std::vector<double>>(
            ad, [](const auto& m) { return std::vector<double>(m.data._buffer, m.data._buffer + m.data._length); });
    }
    std::vector<std::vector<uint16_t>> TakeDin() const {
        return Take<std_msgs_msg_dds__UInt16MultiArray_, std::vector<uint16_t>>(
            din, [](const auto& m) { return std::vector<uint16_t>(m.data._buffer, m.data._buffer + m.data._length); });
    }
    struct Joints {
        int64_t stampNs = 0;
        std::vector<std::string> names;
        std::vector<double> position, velocity;
    };
    std::vector<Joints> TakeEncoders() const {
        return Take<sensor_msgs_msg_dds__JointState_, Joints>(encoders, [](const auto& m) {
            Joints j;
            j.stampNs = int64_t{m.header.stamp.sec} * 1000000000 + m.header.stamp.nanosec;
            for (uint32_t i = 0; i < m.name._length; ++i) j.names.emplace_back(m.name._buffer[i]);
            j.position.assign(m.position._buffer, m.position._buffer + m.position._length);
            j.velocity.assign(m.velocity._buffer, m.velocity._buffer + m.velocity._length);
            return j;
        });
    }
    // The serialized form of the next sample on reader (its 4-byte encapsulation
    // header first), as it came off the wire; empty after timeoutMs.
    std::vector<unsigned char> CaptureSerialized(dds_entity_t reader, int timeoutMs = 20000) const {
        std::vector<unsigned char> bytes;
        WaitUntil(
            [&] {
                struct ddsi_serdata* data = nullptr;
                dds_sample_info_t info;
                if (dds_takecdr(reader, &data, 1, &info, DDS_ANY_STATE) != 1) return false;
                if (info.valid_data) {
                    bytes.resize(ddsi_serdata_size(data));
                    ddsi_serdata_to_ser(data, 0, bytes.size(), bytes.data());
                }
                ddsi_serdata_unref(data);
                return !bytes.empty();
            },
            timeoutMs);
        return bytes;
    }

    dds_entity_t participant = 0;
    dds_entity_t encoders = 0, ad = 0, din = 0;
    dds_entity_t daCmd = 0, doutCmd = 0, pwmCmd = 0;
};

}  // namespace ktmox::dds::test
