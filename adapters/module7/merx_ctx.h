// The device's LAN queue contexts as bit fields, the host records they are
// packed from, and the shared code's queue commands: LAN transmit queues
// added to and removed from the scheduler, RSS key and table, port
// parameters and the other small admin commands of the queue set-up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "merx_type.h"

// One field of a context: where the member lies in the host record, its
// size there, and its width and lowest bit in the context image. A row of
// width 0 ends a table.
struct merx_ctx_element {
    uint16_t offset;
    uint16_t size_of;
    uint16_t width;
    uint16_t lsb;
};

// The receive queue context (32 bytes, 8 register words).
struct merx_rx_queue_context {
    uint16_t head;
    uint16_t cpuid;
    uint64_t base;
    uint16_t qlen;
    uint16_t dbuf;
    uint16_t hbuf;
    uint8_t dtype;
    uint8_t dsize;
    uint8_t flag117;
    uint8_t flag119;
    uint8_t hsplit_0;
    uint8_t hsplit_1;
    uint8_t flag127;
    uint32_t rxmax;
    uint8_t flag193;
    uint8_t flag194;
    uint8_t flag195;
    uint8_t flag196;
    uint16_t field198;
    uint8_t flag201;
};

// The transmit queue context, packed into 22 bytes of the add-queue buffer.
struct merx_tx_queue_context {
    uint64_t base;
    uint8_t port_num;
    uint16_t field60;
    uint8_t pf_num;
    uint16_t vmvf_num;
    uint8_t vmvf_type;
    uint16_t src_vsi;
    uint8_t flag90;
    uint8_t flag92;
    uint16_t field93;
    uint8_t cpl_ena;
    uint8_t flag102;
    uint8_t flag103;
    uint8_t flag104;
    uint16_t cpl_q_id;
    uint16_t q_num_in_func;
    uint8_t flag128;
    uint8_t field129;
    uint32_t qlen;
    uint8_t field148;
    uint8_t flag152;
    uint16_t field153;
    uint8_t flag164;
    uint8_t flag165;
    uint8_t field166;
    uint8_t field168;
    uint8_t field171;
};

constexpr uint32_t MERX_RXQ_CTX_BYTES = 32;
constexpr uint32_t MERX_TXQ_CTX_BYTES = 22;
constexpr uint32_t MERX_DOORBELL_CTX_BYTES = 20;
constexpr uint32_t MERX_CMPLQ_CTX_BYTES = 88;
constexpr uint32_t MERX_RXQ_LIMIT = 2048;
constexpr uint32_t MERX_DOORBELL_Q_LIMIT = 256;
constexpr uint32_t MERX_CMPLQ_LIMIT = 512;

// The add-transmit-queue group of one queue (56 bytes).
constexpr uint32_t MERX_ADD_TXQ_GROUP_BYTES = 56;
namespace merx_add_txq {
constexpr unsigned kParentTeid = 0;
constexpr unsigned kQueueCount = 4;
constexpr unsigned kQueueId = 8;
constexpr unsigned kQueueTeid = 12;
constexpr unsigned kContext = 16;
constexpr unsigned kSchedInfo = 40;
constexpr unsigned kValidSections = 41;
}  // namespace merx_add_txq

// The driver's version for the firmware: four version bytes, then its name.
struct merx_driver_ver {
    uint8_t major_ver;
    uint8_t minor_ver;
    uint8_t build_ver;
    uint8_t subbuild_ver;
    uint8_t driver_string[32];
};

extern "C" {
extern const merx_ctx_element merx_rx_queue_context_fields[];
extern const merx_ctx_element merx_tlan_ctx_info[];
extern const merx_ctx_element merx_doorbell_ctx_info[];
extern const merx_ctx_element merx_cmplq_ctx_info[];

int32_t merx_pack_ctx(const void* record, uint8_t* image, const merx_ctx_element* table);
int32_t merx_unpack_ctx(const uint8_t* image, void* record, const merx_ctx_element* table);
int32_t merx_write_rx_q_ctx(merx_hw* hw, const merx_rx_queue_context* record, uint32_t queue);
int32_t merx_write_tx_doorbell_ctx(merx_hw* hw, const void* record, uint32_t queue);
int32_t merx_write_completion_q_ctx(merx_hw* hw, const void* record, uint32_t queue);
int32_t merx_clear_rx_q_ctx(merx_hw* hw, uint32_t queue);
int32_t merx_clear_tx_doorbell_ctx(merx_hw* hw, uint32_t queue);
int32_t merx_clear_completion_q_ctx(merx_hw* hw, uint32_t queue);

int32_t merx_aq_driver_version(merx_hw* hw, const merx_driver_ver* driver, merx_sq_cd* cd);
int32_t merx_aq_set_port_params(merx_port_info* port, uint16_t bad_frame_vsi, bool save_bad, bool pad_short,
                                bool double_vlan, merx_sq_cd* cd);
int32_t merx_aq_clear_pf_config(merx_hw* hw);
int32_t merx_aq_rss_key(merx_hw* hw, uint16_t vsi_num, uint8_t* key, bool set);
int32_t merx_aq_rss_lut(merx_hw* hw, uint16_t vsi_num, uint8_t table_type, uint8_t* table, uint16_t size, bool set);
int32_t merx_write_rss_key(merx_hw* hw, uint16_t vsi_handle, uint8_t* key);
int32_t merx_read_rss_key(merx_hw* hw, uint16_t vsi_handle, uint8_t* key);
int32_t merx_write_rss_lut(merx_hw* hw, uint16_t vsi_handle, uint8_t table_type, uint8_t* table, uint16_t size);
int32_t merx_read_rss_lut(merx_hw* hw, uint16_t vsi_handle, uint8_t table_type, uint8_t* table, uint16_t size);
int32_t merx_aq_add_lan_txq(merx_hw* hw, uint8_t group_count, void* groups, uint16_t size, merx_sq_cd* cd);
int32_t merx_aq_dis_lan_txq(merx_hw* hw, uint8_t group_count, void* groups, uint16_t size, uint8_t reset_source,
                            uint16_t vm_number, merx_sq_cd* cd);
int32_t merx_aq_dump_internal_table(merx_hw* hw, uint8_t cluster, uint16_t table, uint32_t index, void* buffer,
                                    uint16_t size, uint16_t* returned_size, uint16_t* next_table,
                                    uint32_t* next_index, merx_sq_cd* cd);

int32_t merx_aq_stop_lldp(merx_hw* hw, bool shutdown, bool persistent, merx_sq_cd* cd);

int32_t merx_enable_vsi_txq(merx_port_info* port, uint16_t vsi_handle, uint8_t tc, uint8_t group_count,
                            void* buffer, uint16_t size, merx_sq_cd* cd);
int32_t merx_disable_vsi_txqs(merx_port_info* port, uint8_t count, const uint16_t* queue_ids,
                              const uint32_t* queue_teids, uint8_t reset_source, uint16_t vm_number,
                              merx_sq_cd* cd);
int32_t merx_cfg_vsi_tc_queues(merx_port_info* port, uint16_t vsi_handle, uint8_t tc_bitmap,
                               const uint16_t* max_queues);
struct merx_q_ctx;
merx_q_ctx* merx_get_txq_ctx_record(merx_hw* hw, uint16_t vsi_handle, uint8_t tc, uint16_t queue_handle);
}  // extern "C"
