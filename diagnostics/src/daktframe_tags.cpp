// Switch tags in the frame template: the lookup of a tag record's length,
// and the tag builders that the record appends reach. The builders that
// read the adapter's tag information are not here yet: until they are, a
// tag record is appended with its type alone and they answer Not
// Implemented.
#include "dakt.h"

extern "C" {

uint32_t _DaktGetSwitchTagLength(DAKT_ADAPTER_NODE* node, uint32_t mask) {
    if (node == nullptr || node->PacketTemplate == nullptr) return 0;
    const DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        const DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[i];
        if ((record.HeaderType == DAKT_HEADER_CTSL2 && (mask & DAKT_OFFLOAD_CTSL2_TAG) != 0) ||
            (record.HeaderType == DAKT_HEADER_CTSL3 && (mask & DAKT_OFFLOAD_CTSL3_TAG) != 0) ||
            (record.HeaderType == DAKT_HEADER_SIA && (mask & DAKT_OFFLOAD_SIA_TAG) != 0)) {
            return record.HeaderLength;
        }
    }
    return 0;
}

VEK_STATUS _DaktAddSiaHeaderRecord(DAKT_ADAPTER_NODE*, DAKT_HEADER_RECORD*, uint32_t) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS _DaktAddCtsl2HeaderRecord(DAKT_ADAPTER_NODE*, DAKT_HEADER_RECORD*, uint32_t) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS _DaktAddCtsl3HeaderRecord(DAKT_ADAPTER_NODE*, DAKT_HEADER_RECORD*, uint32_t) { return VEK_NOT_IMPLEMENTED; }

}  // extern "C"
