// Queue contexts of the 100-gigabit device: the host records packed into
// the device's bit fields and written to (or cleared from) the context
// registers, and the per-VSI transmit-queue operations over the scheduler.
#include "merx_ctx.h"

#include <algorithm>
#include <cstring>

#include "merx_os.h"
#include "merx_sched.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

constexpr uint64_t kContextWords = 0x40;  // the shared code's print mask of context words

// A context is spread over the register space by word: word i of queue q lies at base + stride * i
// + 4 * q. Word 2 of receive queue 3 is at 0x280000 + 0x4000 + 0xC = 0x28400C. A stride of 0x2000
// leaves room for 2048 queues per word, and a larger queue number would land in the next word's
// registers.
constexpr uint32_t kRxContextBase = 0x280000;
constexpr uint32_t kRxContextStride = 0x2000;
constexpr uint32_t kDoorbellContextBase = 0x2D0000;
constexpr uint32_t kDoorbellContextStride = 0x400;
constexpr uint32_t kCmplqContextBase = 0xF0800;
constexpr uint32_t kCmplqContextStride = 0x800;

// Bits are counted from the lowest bit of byte 0, so bit 13 is bit 5 of byte 1. Host members are
// read the same way, which takes them to be stored little-endian.
bool ImageBit(const uint8_t* bytes, uint32_t bit) { return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0; }

void SetImageBit(uint8_t* bytes, uint32_t bit, bool value) {
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if (value) bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | mask);
    else bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & ~mask);
}

// A field never holds more bits than its host member: a wider field (the
// transmit context's 110-bit field from one byte) carries the member's bits
// and leaves the rest of the field as it is.
uint32_t FieldBits(const merx_ctx_element& row) {
    // A 13-bit field from a 2-byte member gives 13 bits, while the 110-bit field from one byte
    // gives 8. Without the limit, packing would read on into the members that follow.
    return std::min<uint32_t>(row.width, static_cast<uint32_t>(row.size_of) * 8);
}

// Describes one family of context registers, so that a single write and a single clear routine
// serve all three. The words are 32-bit registers per queue, the limit is the first queue number
// that is refused, and the name appears only in the debug trace.
struct ContextPlace {
    uint32_t base;
    uint32_t stride;
    uint32_t words;
    uint32_t limit;
    const char* name;
};

constexpr ContextPlace kRxPlace = {kRxContextBase, kRxContextStride, MERX_RXQ_CTX_BYTES / 4, MERX_RXQ_LIMIT,
                                   "qrxdata"};
constexpr ContextPlace kDoorbellPlace = {kDoorbellContextBase, kDoorbellContextStride, MERX_DOORBELL_CTX_BYTES / 4,
                                         MERX_DOORBELL_Q_LIMIT, "tx_drbell_qdata"};
constexpr ContextPlace kCmplqPlace = {kCmplqContextBase, kCmplqContextStride, MERX_CMPLQ_CTX_BYTES / 4,
                                      MERX_CMPLQ_LIMIT, "cmpltnqdata"};

// Packs first and writes only a context that packed whole.
int32_t WriteContext(merx_hw* hw, const ContextPlace& place, const void* record, const merx_ctx_element* table,
                     uint32_t queue) {
    // The image starts as zeros because the tables leave gaps: receive bit 118, for instance, has
    // no row and must go out as 0. The completion table reaches bit 192 + 512 = 704, the end of
    // byte 88, yet only place.words words are written to the device.
    uint8_t image[MERX_CMPLQ_CTX_BYTES + 72] = {};  // room for a field packed past the last word
    const int32_t status = merx_pack_ctx(record, image, table);
    if (status != MERX_SUCCESS) return status;
    // Tested before the loop, so a refused queue has none of its registers touched.
    if (queue >= place.limit) return MERX_ERR_INVALID_PARAM;
    for (uint32_t i = 0; i < place.words; ++i) {
        uint32_t word;
        // Copying the bytes avoids reading a byte array through a wider pointer type, which the
        // language does not allow.
        std::memcpy(&word, image + 4 * i, 4);
        merx_wr32(hw, place.base + place.stride * i + 4 * queue, word);
        merx_debug_print(hw, kContextWords, "%s[%d]: %08X\n", place.name, static_cast<int>(i), word);
    }
    return MERX_SUCCESS;
}

int32_t ClearContext(merx_hw* hw, const ContextPlace& place, uint32_t queue) {
    if (queue >= place.limit) return MERX_ERR_INVALID_PARAM;
    for (uint32_t i = 0; i < place.words; ++i) merx_wr32(hw, place.base + place.stride * i + 4 * queue, 0);
    return MERX_SUCCESS;
}

// Callers test this before they use the port's hw, lock or tree, so it must also turn away a null
// port.
bool PortReady(const merx_port_info* port) { return port != nullptr && port->sched_state == 1; }

}  // namespace

// Offset and size come from the struct itself, so moving or resizing a host member keeps the
// tables right. Width and lowest bit belong to the device's layout and do not follow the struct.
#define MERX_RX_FIELD(member, width, lsb)                                                                    \
    {static_cast<uint16_t>(offsetof(merx_rx_queue_context, member)),                                        \
     static_cast<uint16_t>(sizeof(merx_rx_queue_context::member)), width, lsb}
#define MERX_TX_FIELD(member, width, lsb)                                                                    \
    {static_cast<uint16_t>(offsetof(merx_tx_queue_context, member)),                                        \
     static_cast<uint16_t>(sizeof(merx_tx_queue_context::member)), width, lsb}

extern "C" {

// The row of width 0 ends the table. Values are copied from the member's lowest bit without
// shifting or scaling, so base must already be in the unit the device's 57-bit field expects. It
// fills bits 32 to 88, and qlen follows at 89.
const merx_ctx_element merx_rx_queue_context_fields[] = {
    MERX_RX_FIELD(head, 13, 0),       MERX_RX_FIELD(cpuid, 8, 13),      MERX_RX_FIELD(base, 57, 32),
    MERX_RX_FIELD(qlen, 13, 89),      MERX_RX_FIELD(dbuf, 7, 102),      MERX_RX_FIELD(hbuf, 5, 109),
    MERX_RX_FIELD(dtype, 2, 114),     MERX_RX_FIELD(dsize, 1, 116),     MERX_RX_FIELD(flag117, 1, 117),
    MERX_RX_FIELD(flag119, 1, 119),   MERX_RX_FIELD(hsplit_0, 4, 120),  MERX_RX_FIELD(hsplit_1, 2, 124),
    MERX_RX_FIELD(flag127, 1, 127),   MERX_RX_FIELD(rxmax, 14, 174),    MERX_RX_FIELD(flag193, 1, 193),
    MERX_RX_FIELD(flag194, 1, 194),   MERX_RX_FIELD(flag195, 1, 195),   MERX_RX_FIELD(flag196, 1, 196),
    MERX_RX_FIELD(field198, 3, 198),  MERX_RX_FIELD(flag201, 1, 201),   {0, 0, 0, 0},
};

// The rows follow each other without overlap and leave only bit 91 uncovered below the last field.
// Packing does not touch that bit, so it keeps whatever the caller's image held.
const merx_ctx_element merx_tlan_ctx_info[] = {
    MERX_TX_FIELD(base, 57, 0),           MERX_TX_FIELD(port_num, 3, 57),       MERX_TX_FIELD(field60, 5, 60),
    MERX_TX_FIELD(pf_num, 3, 65),         MERX_TX_FIELD(vmvf_num, 10, 68),      MERX_TX_FIELD(vmvf_type, 2, 78),
    MERX_TX_FIELD(src_vsi, 10, 80),       MERX_TX_FIELD(flag90, 1, 90),         MERX_TX_FIELD(flag92, 1, 92),
    MERX_TX_FIELD(field93, 8, 93),        MERX_TX_FIELD(cpl_ena, 1, 101),       MERX_TX_FIELD(flag102, 1, 102),
    MERX_TX_FIELD(flag103, 1, 103),       MERX_TX_FIELD(flag104, 1, 104),       MERX_TX_FIELD(cpl_q_id, 9, 105),
    MERX_TX_FIELD(q_num_in_func, 14, 114), MERX_TX_FIELD(flag128, 1, 128),      MERX_TX_FIELD(field129, 6, 129),
    MERX_TX_FIELD(qlen, 13, 135),         MERX_TX_FIELD(field148, 4, 148),      MERX_TX_FIELD(flag152, 1, 152),
    MERX_TX_FIELD(field153, 11, 153),     MERX_TX_FIELD(flag164, 1, 164),       MERX_TX_FIELD(flag165, 1, 165),
    MERX_TX_FIELD(field166, 2, 166),      MERX_TX_FIELD(field168, 3, 168),      MERX_TX_FIELD(field171, 110, 171),
    {0, 0, 0, 0},
};

// These rows give plain numbers in the order offset, size, width, lowest bit, and the record
// arrives as an untyped pointer, so the compiler cannot check it. The offsets leave no padding:
// the 2-byte member at 11 follows the single byte at 10, and the record is 22 bytes long.
const merx_ctx_element merx_doorbell_ctx_info[] = {
    {0, 8, 57, 0},   {8, 2, 13, 64},  {10, 1, 3, 80},  {11, 2, 8, 84},  {13, 1, 2, 94},   {14, 1, 8, 96},
    {15, 1, 1, 104}, {16, 1, 1, 108}, {17, 1, 1, 112}, {18, 2, 13, 128}, {20, 2, 13, 144}, {0, 0, 0, 0},
};

// Also a layout without padding, 87 bytes in all: the 4-byte member at 13 fills 13 to 16, and the
// last 64 bytes start at 23. A record struct with ordinary alignment would put its members
// elsewhere and be packed wrongly.
const merx_ctx_element merx_cmplq_ctx_info[] = {
    {0, 8, 57, 0},   {8, 4, 18, 64},  {12, 1, 1, 96},  {13, 4, 22, 97},  {17, 1, 3, 128},
    {18, 2, 10, 131}, {20, 1, 2, 141}, {21, 1, 1, 160}, {22, 1, 8, 161}, {23, 64, 512, 192},
    {0, 0, 0, 0},
};

// Each field goes over exactly the context bits its lowest bit and width
// cover, whatever the host member's size: a 1-byte member at bit 6 reaches
// into the next byte, and a 64-byte member is packed whole.
int32_t merx_pack_ctx(const void* record, uint8_t* image, const merx_ctx_element* table) {
    if (record == nullptr || image == nullptr || table == nullptr) return MERX_ERR_BAD_PTR;
    const auto* host = static_cast<const uint8_t*>(record);
    for (const merx_ctx_element* row = table; row->width != 0; ++row) {
        // A row without a size is an error here, and the image may by then be partly filled.
        // WriteContext drops such an image, and other callers have to do the same.
        if (row->size_of == 0) return MERX_ERR_INVALID_SIZE;
        const uint32_t bits = FieldBits(*row);
        // A qlen of 512 has only bit 9 set, which lands at context bit 89 + 9 = 98, that is bit 2
        // of byte 12. Value bits above the field width are dropped without an error: 8192 in the
        // 13-bit qlen becomes 0.
        for (uint32_t j = 0; j < bits; ++j) SetImageBit(image, row->lsb + j, ImageBit(host + row->offset, j));
    }
    return MERX_SUCCESS;
}

int32_t merx_unpack_ctx(const uint8_t* image, void* record, const merx_ctx_element* table) {
    if (record == nullptr || image == nullptr || table == nullptr) return MERX_ERR_BAD_PTR;
    auto* host = static_cast<uint8_t*>(record);
    for (const merx_ctx_element* row = table; row->width != 0; ++row) {
        // Unlike packing, unpacking passes over a row without a size and goes on with the next.
        if (row->size_of == 0) continue;
        // The whole member is cleared first, because the loop sets only as many bits as the field
        // has. The upper three bits of a 2-byte member behind a 13-bit field would otherwise keep
        // old content.
        std::memset(host + row->offset, 0, row->size_of);
        const uint32_t bits = FieldBits(*row);
        for (uint32_t j = 0; j < bits; ++j) SetImageBit(host + row->offset, j, ImageBit(image, row->lsb + j));
    }
    return MERX_SUCCESS;
}

int32_t merx_write_rx_q_ctx(merx_hw* hw, const merx_rx_queue_context* record, uint32_t queue) {
    if (record == nullptr) return MERX_ERR_BAD_PTR;
    return WriteContext(hw, kRxPlace, record, merx_rx_queue_context_fields, queue);
}

// The record must follow the 22-byte layout of merx_doorbell_ctx_info exactly, as nothing checks
// its type or length.
int32_t merx_write_tx_doorbell_ctx(merx_hw* hw, const void* record, uint32_t queue) {
    if (record == nullptr) return MERX_ERR_BAD_PTR;
    return WriteContext(hw, kDoorbellPlace, record, merx_doorbell_ctx_info, queue);
}

// The record must be at least the 87 bytes that merx_cmplq_ctx_info reads.
int32_t merx_write_completion_q_ctx(merx_hw* hw, const void* record, uint32_t queue) {
    if (record == nullptr) return MERX_ERR_BAD_PTR;
    return WriteContext(hw, kCmplqPlace, record, merx_cmplq_ctx_info, queue);
}

int32_t merx_clear_rx_q_ctx(merx_hw* hw, uint32_t queue) { return ClearContext(hw, kRxPlace, queue); }
int32_t merx_clear_tx_doorbell_ctx(merx_hw* hw, uint32_t queue) { return ClearContext(hw, kDoorbellPlace, queue); }
int32_t merx_clear_completion_q_ctx(merx_hw* hw, uint32_t queue) { return ClearContext(hw, kCmplqPlace, queue); }

// Adds one transmit queue in two steps under the scheduler lock: the device command first, then
// the leaf in the software tree. The caller's buffer is changed on the way, since the parent's
// teid and the valid sections are written into it.
int32_t merx_enable_vsi_txq(merx_port_info* port, uint16_t vsi_handle, uint8_t tc, uint8_t group_count,
                            void* buffer, uint16_t size, merx_sq_cd* cd) {
    if (!PortReady(port)) return MERX_ERR_CFG;
    auto* group = static_cast<uint8_t*>(buffer);
    // Only one group with one queue is accepted, because only one leaf is added below. The limit
    // is tested before the null check further down, so this line has to guard its own look into
    // the buffer.
    if (group_count > 1 || (group != nullptr && group[merx_add_txq::kQueueCount] > 1)) return MERX_ERR_MAX_LIMIT;
    merx_hw* hw = port->hw;
    if (group == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&port->sched_lock);
    // This stays the result when the VSI has no parent node with room for another queue in this
    // traffic class.
    int32_t status = MERX_ERR_INVALID_PARAM;
    if (merx_sched_tree_node* parent = merx_sched_get_free_qparent(port, vsi_handle, tc, 0); parent != nullptr) {
        const uint32_t parent_teid = parent->info.node_teid;
        // The lock is held from the parent lookup to the leaf insert, so the chosen parent cannot
        // be filled or removed by another holder of the lock in between.
        std::memcpy(group + merx_add_txq::kParentTeid, &parent_teid, 4);
        group[merx_add_txq::kValidSections] = 1;
        status = merx_aq_add_lan_txq(hw, group_count, group, size, cd);
        if (status != MERX_SUCCESS) {
            uint16_t queue_id;
            std::memcpy(&queue_id, group + merx_add_txq::kQueueId, 2);
            merx_debug_print(hw, MERX_DBG_SCHED, "enable queue %d failed %d\n", queue_id,
                             static_cast<int>(hw->cq[MERX_CQ_ADMIN].sq_last_status));
        } else {
            merx_sched_element element = {};
            element.parent_teid = parent_teid;
            // The leaf takes its teid from the group only after the command has succeeded.
            // merx_disable_vsi_txqs later finds the queue in the tree by this number.
            std::memcpy(&element.node_teid, group + merx_add_txq::kQueueTeid, 4);
            element.elem_type = MERX_SCHED_ELEM_LEAF;
            status = merx_sched_add_node(port, merx_sched_leaf_layer(hw), &element);
        }
    }
    merx_release_lock(&port->sched_lock);
    return status;
}

int32_t merx_disable_vsi_txqs(merx_port_info* port, uint8_t count, const uint16_t* queue_ids,
                              const uint32_t* queue_teids, uint8_t reset_source, uint16_t vm_number,
                              merx_sq_cd* cd) {
    if (!PortReady(port)) return MERX_ERR_CFG;
    merx_hw* hw = port->hw;
    // A reset without a queue list sends a single empty command and returns. It touches no tree
    // node, so it needs neither the lock nor the two arrays.
    if (count == 0 && reset_source != 0) {
        return merx_aq_dis_lan_txq(hw, 0, nullptr, 0, reset_source, vm_number, nullptr);
    }
    if (count != 0 && (queue_ids == nullptr || queue_teids == nullptr)) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&port->sched_lock);
    // Returned when no queue was handled, either because none of the teids is in the tree or
    // because both count and reset_source are 0.
    int32_t status = MERX_ERR_DOES_NOT_EXIST;
    for (uint8_t i = 0; i < count; ++i) {
        merx_sched_tree_node* node = merx_sched_find_node_by_teid(port->root, queue_teids[i]);
        // A queue that is not in the tree is skipped and leaves the status as it was, so the rest
        // of the list is still worked through.
        if (node == nullptr || node->parent == nullptr) continue;
        // The group is built by hand: bytes 0 to 3 the parent's teid, byte 4 the queue count of 1,
        // byte 5 zero, bytes 6 and 7 the queue id.
        uint8_t group[8] = {};
        const uint32_t parent_teid = node->parent->info.node_teid;
        std::memcpy(group, &parent_teid, 4);
        group[4] = 1;
        std::memcpy(group + 6, &queue_ids[i], 2);
        status = merx_aq_dis_lan_txq(hw, 1, group, sizeof(group), reset_source, vm_number, cd);
        // The first refused command ends the loop. Queues before it are already disabled and out
        // of the tree, while the refused one keeps its node.
        if (status != MERX_SUCCESS) break;
        // The node is freed only once the device has accepted the command, so the tree does not
        // lose a queue that is still active.
        merx_free_sched_node(port, node);
    }
    merx_release_lock(&port->sched_lock);
    return status;
}

int32_t merx_cfg_vsi_tc_queues(merx_port_info* port, uint16_t vsi_handle, uint8_t tc_bitmap,
                               const uint16_t* max_queues) {
    if (!PortReady(port)) return MERX_ERR_CFG;
    if (max_queues == nullptr || !merx_is_vsi_valid(port->hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&port->sched_lock);
    int32_t status = MERX_SUCCESS;
    // Classes missing from the bitmap are passed on as well, with the enable argument false:
    // bitmap 0x5 enables classes 0 and 2 and passes class 1 as off. max_queues is therefore read
    // for every class that has a node, not just for the enabled ones.
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if (merx_sched_get_tc_node(port, tc) == nullptr) continue;
        status = merx_sched_cfg_vsi(port, vsi_handle, tc, max_queues[tc], 0, ((tc_bitmap >> tc) & 1) != 0);
        // A failure stops here, and classes configured before it are not rolled back.
        if (status != MERX_SUCCESS) break;
    }
    merx_release_lock(&port->sched_lock);
    return status;
}

merx_q_ctx* merx_get_txq_ctx_record(merx_hw* hw, uint16_t vsi_handle, uint8_t tc, uint16_t queue_handle) {
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    // The class is checked before it indexes the per-class arrays, and a class whose queue array
    // has not been set up gives null.
    if (ctx == nullptr || tc >= MERX_MAX_TRAFFIC_CLASS || ctx->lan_q_ctx[tc] == nullptr) return nullptr;
    // Handles run from 0 to the entry count less one, so with 16 entries handle 16 is refused. The
    // pointer returned points into the VSI's own array and is not a copy.
    if (queue_handle >= ctx->num_lan_q_entries[tc]) return nullptr;
    return static_cast<merx_q_ctx*>(ctx->lan_q_ctx[tc]) + queue_handle;
}

}  // extern "C"
