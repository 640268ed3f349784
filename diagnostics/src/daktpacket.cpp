// The node's test-frame template.
#include <cstring>

#include "dakt.h"

// The header records the frame builder fills, and the frame sequence counter.
struct DAKT_PACKET_TEMPLATE {
    uint8_t HeaderRecords[8][64];
    uint32_t FrameSequence;
};

extern "C" VEK_STATUS _DaktAllocatePacketTemplate(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_SUCCESS;
    node->PacketTemplate =
        static_cast<DAKT_PACKET_TEMPLATE*>(_VekAllocateMemory(sizeof(DAKT_PACKET_TEMPLATE), "./src/daktpacket", __LINE__));
    if (node->PacketTemplate == nullptr) return VEK_NOT_ENOUGH_SPACE;
    std::memset(node->PacketTemplate->HeaderRecords, 0, sizeof(node->PacketTemplate->HeaderRecords));
    node->PacketTemplate->FrameSequence = 1;
    return VEK_SUCCESS;
}
