// The switch host-interface family's driver shared code (drell): the
// hardware record with its operation tables, the MAC-type decision, the
// wrappers through which the module reaches the MAC operations, the
// operations PF and VF share, and the statistics engine.
//
// Registers are dword indices; every access goes through the adapter handle
// kept in the record.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// Shared-code results.
#define DRELL_SUCCESS 0
#define DRELL_ERR_DEVICE_NOT_SUPPORTED (-1)
#define DRELL_ERR_PARAM (-2)
#define DRELL_ERR_NO_RESOURCES (-3)
#define DRELL_ERR_REQUESTS_PENDING (-4)
#define DRELL_ERR_RESET_REQUESTED (-5)
#define DRELL_ERR_DMA_PENDING (-6)
#define DRELL_ERR_RESET_FAILED (-7)
#define DRELL_ERR_INVALID_MAC_ADDR (-8)
#define DRELL_ERR_INVALID_VALUE (-9)
#define DRELL_NOT_IMPLEMENTED 0x7FFFFFFF

#define DRELL_VENDOR_ID 0x8086u
#define DRELL_DEV_ID_PF 0x15A4u
#define DRELL_DEV_ID_PF_B 0x15D0u
#define DRELL_DEV_ID_PF_C 0x15D5u
#define DRELL_DEV_ID_VF 0x15A5u

enum drell_mac_type : uint32_t { DRELL_MAC_UNKNOWN = 0, DRELL_MAC_PF = 1, DRELL_MAC_VF = 2 };

// Registers the shared code touches.
#define DRELL_CTRL 0x0u
#define DRELL_MAC_ADDR_LOW 0x28u
#define DRELL_MAC_ADDR_HIGH 0x29u
#define DRELL_HOST_STATE 0x20C4u
#define DRELL_HOST_STATE_READY 0x2000u
#define DRELL_GLOBAL_STATS 0x3800u
#define DRELL_SIM_MODE 0x1886Au
#define DRELL_TXDCTL(q) (0x8006u + 64u * (q))
#define DRELL_TXQCTL(q) (0x8007u + 64u * (q))
#define DRELL_TXDCTL_ENABLE 0x4000u
#define DRELL_RXQCTL(q) (0x4006u + 64u * (q))
#define DRELL_RXQCTL_ENABLE 0x1u
#define DRELL_RXQCTL_OWNER 0x1FCu
#define DRELL_TXQCTL_OWNER 0x7Fu
#define DRELL_TQPC(q) (0x8009u + 64u * (q))
#define DRELL_TBPC(q) (0x800Au + 64u * (q))
#define DRELL_RQPC(q) (0x400Au + 64u * (q))
#define DRELL_RQDC(q) (0x400Bu + 64u * (q))
#define DRELL_RBPC(q) (0x400Cu + 64u * (q))
#define DRELL_VF_MAC_LOW 0x8000u
#define DRELL_VF_MAC_HIGH 0x8001u

// PCI configuration bytes of the PCI Express and MSI-X capabilities.
#define DRELL_PCIE_DEVICE_CAPS 0x74u
#define DRELL_PCIE_DEVICE_CONTROL 0x78u
#define DRELL_PCIE_LINK_CAPS 0x7Cu
#define DRELL_PCIE_LINK_STATUS 0x82u
#define DRELL_PCIE_MSIX_CONTROL 0xB2u

#define DRELL_MAX_QUEUES 128u
#define DRELL_GLOBAL_STAT_COUNT 8u
#define DRELL_DISABLE_POLLS 1000u
#define DRELL_LPORT_MAP_NONE 0xFFFFu
#define DRELL_OWNER_VALID 0x80000000u

struct drell_hw;
struct drell_hw_stats;
struct drell_hw_stats_q;
struct drell_vf_info;
struct drell_dglort_cfg;
struct drell_fault;
struct drell_mbx_info;

struct drell_mac_ops {
    int32_t (*reset_hw)(drell_hw*);
    int32_t (*init_hw)(drell_hw*);
    int32_t (*start_hw)(drell_hw*);
    int32_t (*stop_hw)(drell_hw*);
    int32_t (*get_bus_info)(drell_hw*);
    int32_t (*get_host_state)(drell_hw*, bool* ready);
    int32_t (*request_lport_map)(drell_hw*);
    bool (*is_slot_appropriate)(drell_hw*);
    int32_t (*update_vlan)(drell_hw*, uint32_t vid, uint8_t vsi, bool set);
    int32_t (*read_mac_addr)(drell_hw*);
    int32_t (*update_uc_addr)(drell_hw*, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add, uint8_t flags);
    int32_t (*update_mc_addr)(drell_hw*, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add);
    int32_t (*update_xcast_mode)(drell_hw*, uint16_t glort, uint8_t mode);
    void (*update_int_moderator)(drell_hw*);
    int32_t (*update_lport_state)(drell_hw*, uint16_t glort, uint16_t count, bool enable);
    void (*update_hw_stats)(drell_hw*, drell_hw_stats*);
    void (*rebind_hw_stats)(drell_hw*, drell_hw_stats*);
    int32_t (*configure_dglort_map)(drell_hw*, drell_dglort_cfg*);
    void (*set_dma_mask)(drell_hw*, uint64_t mask);
    int32_t (*get_fault)(drell_hw*, int kind, drell_fault* fault);
};

struct drell_iov_ops {
    int32_t (*assign_resources)(drell_hw*, uint16_t vf_count, uint16_t pool_count);
    int32_t (*configure_tc)(drell_hw*, uint16_t vf, int rate);
    int32_t (*assign_int_moderator)(drell_hw*, uint16_t vf);
    int32_t (*assign_default_mac_vlan)(drell_hw*, drell_vf_info*);
    int32_t (*reset_resources)(drell_hw*, drell_vf_info*);
    int32_t (*set_lport)(drell_hw*, drell_vf_info*, uint16_t vf, uint8_t flags);
    void (*reset_lport)(drell_hw*, drell_vf_info*);
    void (*update_stats)(drell_hw*, drell_hw_stats_q*, uint16_t vf);
};

struct drell_mac_info {
    drell_mac_ops ops;
    uint32_t type;
    uint8_t addr[6];
    uint8_t permanent_addr[6];
    uint16_t port_vlan;
    uint16_t msix_vector_count;
    uint16_t queue_limit;
    uint8_t port_vlan_forced;
    uint8_t host_state_stale;
    uint8_t tx_enabled;
    uint32_t lport_map;
    uint8_t interrupt_scale;
    uint64_t busy_reset_count;
};

struct drell_bus_info {
    uint32_t speed;    // MT/s: 2500, 5000, 8000; 0 unknown
    uint32_t width;    // lanes: 1, 2, 4, 8; 0 unknown
    uint32_t payload;  // 1, 2, 3 for 128, 256, 512 bytes; 0 unknown
};

struct drell_iov_info {
    drell_iov_ops ops;
    uint16_t vf_limit;
    uint16_t vf_count;
    uint16_t pool_count;
};

// The mailbox as far as the host-state check needs it; the mailbox layer
// fills the operations and opens it.
struct drell_mbx_ops {
    int32_t (*connect)(drell_hw*, drell_mbx_info*);
    void (*disconnect)(drell_hw*, drell_mbx_info*);
    bool (*rx_ready)(drell_mbx_info*);
    bool (*tx_ready)(drell_mbx_info*, uint16_t length);
    bool (*tx_complete)(drell_mbx_info*);
    int32_t (*enqueue_tx)(drell_hw*, drell_mbx_info*, const uint32_t* message);
    int32_t (*process)(drell_hw*, drell_mbx_info*);
    int32_t (*register_handlers)(drell_mbx_info*, const void* handlers);
};

enum drell_mbx_state : uint32_t {
    DRELL_STATE_CLOSED = 0,
    DRELL_STATE_CONNECT = 1,
    DRELL_STATE_OPEN = 2,
    DRELL_STATE_DISCONNECT = 3,
};

struct drell_mbx_info {
    drell_mbx_ops ops;
    uint32_t timeout;  // 0 while closed
    uint32_t state;
};

struct drell_sm_error {
    uint32_t status;
    uint32_t info[6];
};

struct drell_hw {
    volatile uint8_t* reg_base;
    VEK_ADAPTER_HANDLE adapter;
    drell_mac_info mac;
    drell_bus_info bus;
    drell_bus_info bus_caps;
    drell_iov_info iov;
    drell_mbx_info mbx;
    drell_sm_error sm_error;
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    uint8_t sim_mode;
};

// One counter: the accumulated count and the register reading it was last
// brought up to.
struct drell_hw_stat {
    uint64_t count;
    uint32_t base_low;
    uint32_t base_high;
};

// One queue's counters; the base_high words of tx_packets and rx_packets
// hold the transmit and receive owner ids.
struct drell_hw_stats_q {
    drell_hw_stat tx_bytes;
    drell_hw_stat tx_packets;
    drell_hw_stat rx_bytes;
    drell_hw_stat rx_packets;
    drell_hw_stat rx_drops;
};

// The eight global counters of a PF (registers 0x3800 to 0x3807; the first
// one's base_high holds the PF owner id) and the per-queue counters.
struct drell_hw_stats {
    drell_hw_stat timeout;
    drell_hw_stat ur;
    drell_hw_stat ca;
    drell_hw_stat um;
    drell_hw_stat xec;
    drell_hw_stat vlan_drop;
    drell_hw_stat loopback_drop;
    drell_hw_stat nodesc_drop;
    drell_hw_stats_q q[DRELL_MAX_QUEUES];
};

extern "C" {

// MAC type and set-up.
int32_t drell_set_mac_type(drell_hw* hw);
int32_t drell_init_shared_code(drell_hw* hw);
int32_t drell_init_ops_generic(drell_hw* hw);
int32_t drell_init_ops_pf(drell_hw* hw);
int32_t drell_init_ops_vf(drell_hw* hw);

// Wrappers over the MAC operations.
int32_t drell_reset_hw(drell_hw* hw);
int32_t drell_init_hw(drell_hw* hw);
int32_t drell_start_hw(drell_hw* hw);
int32_t drell_stop_hw(drell_hw* hw);
int32_t drell_get_bus_info(drell_hw* hw);
int32_t drell_read_mac_addr(drell_hw* hw);
bool drell_is_slot_appropriate(drell_hw* hw);
int32_t drell_update_vlan(drell_hw* hw, uint32_t vid, uint8_t vsi, bool set);
int32_t drell_update_uc_addr(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add, uint8_t flags);
int32_t drell_update_mc_addr(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add);
int32_t drell_configure_dglort_map(drell_hw* hw, drell_dglort_cfg* cfg);
int32_t drell_get_fault(drell_hw* hw, int kind, drell_fault* fault);
void drell_update_hw_stats(drell_hw* hw, drell_hw_stats* stats);
void drell_rebind_hw_stats(drell_hw* hw, drell_hw_stats* stats);
void drell_set_dma_mask(drell_hw* hw, uint64_t mask);

// Operations PF and VF share.
int32_t drell_start_hw_generic(drell_hw* hw);
int32_t drell_stop_hw_generic(drell_hw* hw);
int32_t drell_disable_queues_generic(drell_hw* hw, uint16_t count);
int32_t drell_get_host_state_generic(drell_hw* hw, bool* ready);
int32_t drell_get_host_state_pf(drell_hw* hw, bool* ready);
int32_t drell_get_bus_info_generic(drell_hw* hw);
uint16_t drell_get_pcie_msix_count_generic(drell_hw* hw);

// The MAC address from the address registers.
int32_t drell_read_mac_addr_pf(drell_hw* hw);
int32_t drell_read_mac_addr_vf(drell_hw* hw);

// Statistics.
uint32_t drell_read_hw_stats_32b(drell_hw* hw, uint32_t reg, drell_hw_stat* stat);
uint64_t drell_read_hw_stats_48b(drell_hw* hw, uint32_t reg, drell_hw_stat* stat);
void drell_update_hw_base_48b(drell_hw_stat* stat, uint64_t delta);
void drell_update_hw_stats_tx_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index);
void drell_update_hw_stats_rx_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index);
void drell_update_hw_stats_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index, uint32_t count);
void drell_unbind_hw_stats_q(drell_hw_stats_q* q, uint32_t index, uint32_t count);

}  // extern "C"

// Trace masks the module's files share.
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
