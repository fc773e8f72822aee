/*
 * Builds the topic names and the QoS for DDS endpoints: namespace ktmoxpci, board 0 and leaf
 * da_cmd give rt/ktmoxpci/b0/da_cmd.
 */
#include "Topics.h"

namespace ktmox::dds {

std::string WireTopicName(const std::string& ns, int32_t board, const char* leaf) {
    return "rt/" + ns + "/b" + std::to_string(board) + "/" + leaf;
}

dds_qos_t* CreateRos2Qos() {
    dds_qos_t* qos = dds_create_qos();
    // A reliable write may block for up to 100 ms.
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
    dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
    const dds_data_representation_id_t xcdr1[] = {DDS_DATA_REPRESENTATION_XCDR1};
    dds_qset_data_representation(qos, 1, xcdr1);
    return qos;
}

}  // namespace ktmox::dds
