// The DDS side of the bridge: the participant, the ROS 2 topic names and the QoS
// every endpoint shares.
#pragma once

#include <dds/dds.h>

#include <cstdint>
#include <string>

namespace ktmox::dds {

// "rt/" + ns + "/b" + board + "/" + leaf: the wire name of the ROS 2 topic /ns/bB/leaf.
std::string WireTopicName(const std::string& ns, int32_t board, const char* leaf);

// ROS 2's default profile (reliable, keep last 10, volatile) with plain CDR (XCDR1),
// the encoding ROS 2 nodes read. The caller deletes it (dds_delete_qos).
dds_qos_t* CreateRos2Qos();

}  // namespace ktmox::dds
