// The reduced 100-gigabit shared code's types. Its descriptor, rings, queue
// record, DMA memory, locks and lists are the family's (merx_type.h), and so
// are its statuses; `solk_hw` holds what the reduced shared code knows of
// one device.
#pragma once

#include <cstdint>

#include "merx_type.h"

typedef merx_aq_desc solk_aq_desc;
typedef merx_ctl_q_info solk_ctl_q_info;
typedef merx_ctl_q_ring solk_ctl_q_ring;
typedef merx_dma_mem solk_dma_mem;
typedef merx_sq_cd solk_sq_cd;
typedef merx_rq_event_info solk_rq_event_info;
typedef merx_lock solk_lock;
typedef merx_list_head solk_list_head;
typedef merx_hlist_node solk_hlist_node;
typedef merx_hlist_head solk_hlist_head;

constexpr uint32_t SOLK_CTL_Q_ADMIN = 1;
constexpr uint32_t SOLK_MAC_SIMULATED = 1;  // device 0x1694

struct solk_hw {
    VEK_ADAPTER_HANDLE back;
    solk_ctl_q_info adminq;
    uint32_t mac_type;
    uint8_t keep_registers;  // ring shut-down leaves the registers alone (nothing here sets it)
    uint8_t api_version[4];  // branch, major, minor, patch
    uint8_t fw_major;
    uint8_t fw_minor;
    uint32_t fw_build;
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    uint8_t pf_number;
    uint32_t etrack_id;  // word 0x2E << 16 | word 0x2D
    // OEM version, shadow-RAM size in words (32 bits: size code 7 is
    // 65,536 words) and the blank-NVM flag.
    merx_nvm_info nvm;
    uint16_t dev_starter_version;  // shadow-RAM word 0x18
    // The adapter's flash ownership holds the NVM resource: the shared
    // code's own takes and gives of it do nothing meanwhile.
    uint8_t nvm_owned;
};
