// The LAN host memory cache of a 40-gigabit port: object sizing from the
// device's limits, backing memory in direct or paged 2 MB segments, the
// segment- and page-descriptor registers, and the queue contexts packed into
// the cache through element tables.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"

// Results of the cache code.
#define TOSK_ERR_BAD_PTR (-19)
#define TOSK_ERR_INVALID_SD_INDEX (-45)
#define TOSK_ERR_INVALID_PAGE_DESC_INDEX (-46)
#define TOSK_ERR_INVALID_SD_TYPE (-47)
#define TOSK_ERR_INVALID_HMC_OBJ_INDEX (-49)
#define TOSK_ERR_INVALID_HMC_OBJ_COUNT (-50)
#define TOSK_ERR_SEGMENT_REFERENCED (-63)
#define TOSK_ERR_NOT_PF (-64)

// Registers (the object bases and counts per PF: + 4 x function number).
#define TOSK_GLHMC_SDCMD 0xC0000u
#define TOSK_GLHMC_SDDATALOW 0xC0100u
#define TOSK_GLHMC_SDDATAHIGH 0xC0200u
#define TOSK_GLHMC_PDINV 0xC0300u
#define TOSK_GLHMC_LANTXOBJSZ 0xC2004u
#define TOSK_GLHMC_LANQMAX 0xC2008u
#define TOSK_GLHMC_LANRXOBJSZ 0xC200Cu
#define TOSK_GLHMC_FCOEDDPOBJSZ 0xC2010u
#define TOSK_GLHMC_FCOEMAX 0xC2014u
#define TOSK_GLHMC_FCOEFOBJSZ 0xC2018u
#define TOSK_GLHMC_FCOEFMAX 0xC20D0u
#define TOSK_GLHMC_LANTXBASE 0xC6200u
#define TOSK_GLHMC_LANTXCNT 0xC6300u
#define TOSK_GLHMC_LANRXBASE 0xC6400u
#define TOSK_GLHMC_LANRXCNT 0xC6500u
#define TOSK_GLHMC_FCOEDDPBASE 0xC6600u
#define TOSK_GLHMC_FCOEDDPCNT 0xC6700u
#define TOSK_GLHMC_FCOEFBASE 0xC6800u
#define TOSK_GLHMC_FCOEFCNT 0xC6900u

// The debug mask of the cache's messages.
#define TOSK_DEBUG_HMC 0x40u

// Configuration models.
enum tosk_hmc_model : uint32_t {
    TOSK_HMC_MODEL_DIRECT_PREFERRED = 0,
    TOSK_HMC_MODEL_DIRECT_ONLY = 1,
    TOSK_HMC_MODEL_PAGED_ONLY = 2,
};

struct tosk_hmc_lan_create_obj_info {
    tosk_hmc_info* hmc_info;
    uint32_t rsrc_type;
    uint32_t start_idx;
    uint32_t count;
    uint32_t entry_type;
    uint64_t direct_mode_sz;
};

struct tosk_hmc_lan_delete_obj_info {
    tosk_hmc_info* hmc_info;
    uint32_t rsrc_type;
    uint32_t start_idx;
    uint32_t count;
};

// One field of a context record: where it sits in the record and in the
// hardware's bit layout. A row of width 0 ends a table.
struct tosk_context_element {
    uint16_t offset;  // in the record
    uint16_t size_of;  // 1, 2, 4 or 8 bytes
    uint16_t width;    // bits
    uint16_t lsb;      // first bit in the context
};

// A receive queue context as a plain record (the hardware layout is
// tosk_rx_queue_context_fields).
struct tosk_rx_queue_context {
    uint16_t head;
    uint16_t cpuid;
    uint64_t base;  // ring physical address / 128
    uint16_t qlen;  // descriptors
    uint16_t dbuff;  // buffer size / 128
    uint16_t hbuff;
    uint8_t dtype;
    uint8_t dsize;  // 1: 32-byte descriptors
    uint8_t crcstrip;
    uint8_t fc_ena;
    uint8_t l2tsel;
    uint8_t hsplit_0;
    uint8_t hsplit_1;
    uint8_t showiv;
    uint32_t rxmax;
    uint8_t tphrdesc_ena;
    uint8_t tphwdesc_ena;
    uint8_t tphdata_ena;
    uint8_t tphhead_ena;
    uint16_t lrxqthresh;
    uint8_t prefena;
    uint16_t low_watermark;
    uint16_t high_watermark;
    uint8_t hsplit_type;
};

// A transmit queue context as a plain record (tosk_tx_queue_context_fields).
struct tosk_tx_queue_context {
    uint16_t head;
    uint8_t new_context;
    uint64_t base;  // ring physical address / 128
    uint8_t fc_ena;
    uint8_t timesync_ena;
    uint8_t fd_ena;
    uint8_t alt_vlan_ena;
    uint16_t thead_wb;
    uint8_t cpuid;
    uint8_t head_wb_ena;
    uint16_t qlen;
    uint8_t tphrdesc_ena;
    uint8_t tphrpacket_ena;
    uint8_t tphwdesc_ena;
    uint64_t head_wb_addr;
    uint32_t crc;
    uint16_t rdylist;
    uint8_t rdylist_act;
    uint16_t head_shadow;
    uint8_t state_bit_26;
    uint8_t state_bit_27;
    uint8_t state_bit_28;
    uint8_t state_bit_29;
    uint8_t state_384;
    uint8_t state_391;
    uint8_t state_393;
    uint8_t state_395;
    uint16_t state_399;
    uint16_t state_415;
    uint8_t state_453;
    uint8_t state_454;
    uint8_t state_456;
    uint8_t state_458;
    uint32_t state_478;
    uint32_t state_498;
    uint8_t state_512;
    uint8_t state_513;
    uint8_t state_514;
    uint8_t state_515;
    uint8_t state_516;
    uint8_t state_517;
    uint16_t state_518;
    uint32_t state_528;
    uint8_t state_546;
    uint8_t state_549;
    uint16_t state_552;
    uint16_t state_568;
    uint8_t state_584;
    uint32_t state_592;
    uint16_t state_614;
    uint64_t state_640;
    uint64_t state_704;
    uint64_t state_768;
    uint16_t state_832;
    uint16_t state_842;
    uint16_t state_852;
    uint64_t state_928;
};

extern "C" {

extern const tosk_context_element tosk_rx_queue_context_fields[];
extern const tosk_context_element tosk_tx_queue_context_fields[];

int32_t tosk_init_lan_hmc(tosk_hw* hw, uint32_t txq_num, uint32_t rxq_num, uint32_t fcoe_cntx_num,
                          uint32_t fcoe_filt_num);
int32_t tosk_configure_lan_hmc(tosk_hw* hw, uint32_t model);
int32_t tosk_stop_lan_hmc(tosk_hw* hw);
int32_t tosk_create_lan_hmc_object(tosk_hw* hw, tosk_hmc_lan_create_obj_info* info);
int32_t tosk_delete_lan_hmc_object(tosk_hw* hw, tosk_hmc_lan_delete_obj_info* info);
int32_t tosk_hmc_get_object_va(tosk_hmc_info* hmc_info, uint8_t** object_base, uint32_t rsrc_type, uint32_t obj_idx);
int32_t tosk_add_sd_table_entry(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t sd_index, uint32_t type,
                                uint64_t direct_mode_sz);
int32_t tosk_add_pd_table_entry(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t pd_index, tosk_dma_mem* rsrc_pg);
int32_t tosk_remove_pd_bp(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx);

int32_t tosk_set_tx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, const tosk_tx_queue_context* record);
int32_t tosk_set_rx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, const tosk_rx_queue_context* record);
int32_t tosk_clear_tx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue);
int32_t tosk_clear_rx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue);
int32_t tosk_read_tx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, tosk_tx_queue_context* record);
int32_t tosk_read_rx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, tosk_rx_queue_context* record);

// The steps the operations above are built of.
uint64_t tosk_estimate_lan_hmc_size(tosk_hmc_obj_info* objects, uint32_t txq_num, uint32_t rxq_num,
                                    uint32_t fcoe_cntx_num, uint32_t fcoe_filt_num);
int32_t tosk_write_hmc_context(tosk_hw* hw, uint8_t* context_bytes, const tosk_context_element* table,
                               const uint8_t* record);
int32_t tosk_read_hmc_context(tosk_hw* hw, const uint8_t* context_bytes, const tosk_context_element* table,
                              uint8_t* record);
int32_t tosk_unref_direct_segment(tosk_hmc_info* hmc_info, uint32_t idx);
int32_t tosk_unref_paged_segment(tosk_hmc_info* hmc_info, uint32_t idx);
int32_t tosk_clear_direct_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx);
int32_t tosk_clear_paged_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx);
int32_t tosk_release_direct_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx);
int32_t tosk_release_paged_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx);

}  // extern "C"
