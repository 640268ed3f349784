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
// Positive, unlike the error codes, which are all negative: a test for a result below zero lets
// this one through, so callers have to compare with DRELL_SUCCESS or check for this value by name.
#define DRELL_NOT_IMPLEMENTED 0x7FFFFFFF

#define DRELL_VENDOR_ID 0x8086u
#define DRELL_DEV_ID_PF 0x15A4u
#define DRELL_DEV_ID_PF_B 0x15D0u
#define DRELL_DEV_ID_PF_C 0x15D5u
#define DRELL_DEV_ID_VF 0x15A5u

// Zero is the undecided type, so a zeroed hardware record does not pass for a PF or a VF.
enum drell_mac_type : uint32_t { DRELL_MAC_UNKNOWN = 0, DRELL_MAC_PF = 1, DRELL_MAC_VF = 2 };

// Registers the shared code touches.
#define DRELL_CTRL 0x0u
#define DRELL_MAC_ADDR_LOW 0x28u
#define DRELL_MAC_ADDR_HIGH 0x29u
#define DRELL_HOST_STATE 0x20C4u
// A bit mask for a register's value, not a register index; the masks in this block sit beside the
// index they go with.
#define DRELL_HOST_STATE_READY 0x2000u
#define DRELL_GLOBAL_STATS 0x3800u
#define DRELL_SIM_MODE 0x1886Au
// Each queue's registers repeat every 64 dwords, so queue 3 has this one at 0x8006 + 192 = 0x80C6.
// The argument is parenthesised, so an expression such as base + i can be passed.
#define DRELL_TXDCTL(q) (0x8006u + 64u * (q))
#define DRELL_TXQCTL(q) (0x8007u + 64u * (q))
#define DRELL_TXDCTL_ENABLE 0x4000u
#define DRELL_RXQCTL(q) (0x4006u + 64u * (q))
#define DRELL_RXQCTL_ENABLE 0x1u
// This mask covers bits 2 to 8 and the next one bits 0 to 6. Both fields are seven bits wide, but
// a value taken with this mask must be shifted right by two before it can be compared with one
// from the other: 0x14 here corresponds to 0x05 there.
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
// These are byte offsets into configuration space, unlike the dword register indices above. They
// place the PCI Express capability at 0x70, with device control at +8 and link capabilities at
// +0xC.
#define DRELL_PCIE_DEVICE_CONTROL 0x78u
#define DRELL_PCIE_LINK_CAPS 0x7Cu
// A 16-bit register that is not dword aligned: a 32-bit configuration read at 0x80 returns it in
// the upper half.
#define DRELL_PCIE_LINK_STATUS 0x82u
// Message control word of an MSI-X capability at 0xB0. By the PCI standard its low 11 bits hold
// the table size minus one, so a field value of 63 means 64 vectors.
#define DRELL_PCIE_MSIX_CONTROL 0xB2u

// Sizes the q array in drell_hw_stats, so an index into that array has to stay at 127 or below,
// and a first index plus a count at 128 or below.
#define DRELL_MAX_QUEUES 128u
// Has to agree with the number of drell_hw_stat fields ahead of q in drell_hw_stats.
#define DRELL_GLOBAL_STAT_COUNT 8u
#define DRELL_DISABLE_POLLS 1000u
#define DRELL_LPORT_MAP_NONE 0xFFFFu
// Bit 31 lies above both seven-bit owner fields, so one word can carry an owner id together with
// this mark, and owner 0 with the mark still differs from a zeroed word.
#define DRELL_OWNER_VALID 0x80000000u

// Declared ahead because the operation tables take pointers to these records while the records
// themselves embed the tables by value.
struct drell_hw;
struct drell_hw_stats;
struct drell_hw_stats_q;
struct drell_vf_info;
struct drell_dglort_cfg;
struct drell_fault;
struct drell_mbx_info;

// One table serves both MAC types, so the PF, VF and generic functions must keep exactly these
// signatures to be assignable. request_lport_map, set_dma_mask and get_fault are declared with PF
// versions alone, so code that calls through the table directly should not count on them for a VF.
struct drell_mac_ops {
    int32_t (*reset_hw)(drell_hw*);
    int32_t (*init_hw)(drell_hw*);
    int32_t (*start_hw)(drell_hw*);
    int32_t (*stop_hw)(drell_hw*);
    int32_t (*get_bus_info)(drell_hw*);
    // Gives two separate answers: the return value is the status of the query, and ready receives
    // the host state. Success alone does not mean the host is ready.
    int32_t (*get_host_state)(drell_hw*, bool* ready);
    int32_t (*request_lport_map)(drell_hw*);
    bool (*is_slot_appropriate)(drell_hw*);
    // vid is 32 bits wide here, while the address operations take a 16-bit one; narrowing it on
    // the way through would drop the upper half.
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

// Some operations name a VF by index, others by its drell_vf_info record. drell_iov_info keeps no
// pointer to those records, so the caller has to hold them and pass the right one.
struct drell_iov_ops {
    int32_t (*assign_resources)(drell_hw*, uint16_t vf_count, uint16_t pool_count);
    int32_t (*configure_tc)(drell_hw*, uint16_t vf, int rate);
    int32_t (*assign_int_moderator)(drell_hw*, uint16_t vf);
    int32_t (*assign_default_mac_vlan)(drell_hw*, drell_vf_info*);
    int32_t (*reset_resources)(drell_hw*, drell_vf_info*);
    int32_t (*set_lport)(drell_hw*, drell_vf_info*, uint16_t vf, uint8_t flags);
    int32_t (*reset_lport)(drell_hw*, drell_vf_info*);
    void (*update_stats)(drell_hw*, drell_hw_stats_q*, uint16_t vf);
};

struct drell_mac_info {
    drell_mac_ops ops;
    // Holds a drell_mac_type value.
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

// Holds plain numbers rather than register codes, so bus and bus_caps can be compared directly.
// Speed times width gives a raw rate, for example 5000 x 4 = 20000 MT/s, and an unknown value
// makes the product 0, which must not be taken for a slow slot.
struct drell_bus_info {
    uint32_t speed;    // MT/s: 2500, 5000, 8000; 0 unknown
    uint32_t width;    // lanes: 1, 2, 4, 8; 0 unknown
    // One higher than the PCI Express encoding, which starts at 0 for 128 bytes; this leaves 0
    // free for unknown. The size in bytes is 128 << (payload - 1), so 3 gives 512, and the formula
    // holds only for a nonzero value.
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
    // Two kinds of mailbox share this table: connect, disconnect and process each have a
    // drell_mbx_ and a drell_sm_mbx_ version, the other operations a single one. A mailbox has no
    // pointer back to its hardware record, so operations that need it take hw as well.
    int32_t (*connect)(drell_hw*, drell_mbx_info*);
    void (*disconnect)(drell_hw*, drell_mbx_info*);
    bool (*rx_ready)(drell_mbx_info*);
    bool (*tx_ready)(drell_mbx_info*, uint16_t length);
    bool (*tx_complete)(drell_mbx_info*);
    int32_t (*enqueue_tx)(drell_hw*, drell_mbx_info*, const uint32_t* message);
    int32_t (*process)(drell_hw*, drell_mbx_info*);
    // The table is passed as a void pointer because drell_msg_data is defined further down. The
    // compiler therefore accepts a pointer to anything here; it must point to drell_msg_data rows.
    int32_t (*register_handlers)(drell_mbx_info*, const void* handlers);
};

// Closed is zero, so a zeroed mailbox record reads as closed.
enum drell_mbx_state : uint32_t {
    DRELL_STATE_CLOSED = 0,
    DRELL_STATE_CONNECT = 1,
    DRELL_STATE_OPEN = 2,
    DRELL_STATE_DISCONNECT = 3,
};

// A FIFO of dwords; head and tail run freely and are reduced modulo the
// size (a power of two) only when used as indices.
struct drell_mbx_fifo {
    // The fill level is the 16-bit difference of the two counters: head 65530 and tail 6 give 12
    // once the result is cast back to uint16_t, since C++ subtracts them as int. Equal counters
    // mean empty, a difference equal to size means full. The power-of-two size keeps indices
    // continuous when a counter wraps: with size 512, 65530 maps to 506 and, six steps later, 0
    // maps to 0.
    uint32_t* buffer;
    uint16_t head;
    uint16_t tail;
    uint16_t size;
};

// Both sizes are powers of two, as the FIFO indexing demands; any new value has to be one as well.
#define DRELL_MBX_TX_SIZE 512u
#define DRELL_MBX_RX_SIZE 128u

// The FIFOs hold plain pointers, so a byte copy of this record would leave its rx.buffer and
// tx.buffer aimed at the original's storage. The record also carries 640 dwords, 2560 bytes, of
// message space, which makes it a poor fit for a kernel stack.
struct drell_mbx_info {
    drell_mbx_ops ops;
    const void* handlers;  // rows drell_msg_data
    drell_mbx_fifo rx;
    drell_mbx_fifo tx;
    uint32_t timeout;  // 0 while closed
    uint32_t retry_delay;
    uint32_t control_register;
    uint32_t memory_register;
    uint32_t pending_control_bits;
    uint32_t hdr;
    uint16_t peer_max_size;
    uint16_t memory_length;
    uint16_t tail;
    uint16_t tail_length;
    uint16_t pulled_length;
    uint16_t head;
    uint16_t head_length;
    uint16_t pushed_length;
    uint16_t local;
    uint16_t remote;
    // Holds a drell_mbx_state value.
    uint32_t state;
    int32_t self_test_result;
    uint64_t tx_busy;
    uint64_t tx_dropped;
    uint64_t tx_messages;
    uint64_t tx_dwords;
    uint64_t tx_mem_pulled;
    uint64_t rx_messages;
    uint64_t rx_dwords;
    uint64_t rx_mem_pushed;
    uint64_t rx_parse_err;
    uint32_t buffer[DRELL_MBX_TX_SIZE + DRELL_MBX_RX_SIZE];
};

// Seven dwords, 28 bytes, the same as DRELL_SM_ERROR_RECORD_BYTES; adding or resizing a field
// breaks that match.
struct drell_sm_error {
    uint32_t status;
    uint32_t info[6];
};

struct drell_hw {
    // A byte pointer, whereas register names are dword indices: index 0x3800 lies 0xE000 bytes
    // from this base.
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
    // Keeping the last reading lets a wrapped register still be counted: with base_low 0xFFFFFFF0
    // and a new reading of 0x10, the unsigned 32-bit difference is 0x20. Only one wrap between two
    // readings can be recovered this way, so counters have to be sampled often enough.
    uint64_t count;
    uint32_t base_low;
    uint32_t base_high;
};

// One queue's counters; the base_high words of tx_packets and rx_packets
// hold the transmit and receive owner ids.
struct drell_hw_stats_q {
    // With their base_high words taken by owner ids, the two packet counters have only base_low
    // for a reading, so they must be handled as 32-bit counters. Storing a wide reading in them
    // would overwrite the owner.
    drell_hw_stat tx_bytes;
    drell_hw_stat tx_packets;
    drell_hw_stat rx_bytes;
    drell_hw_stat rx_packets;
    drell_hw_stat rx_drops;
};

// The eight global counters of a PF (registers 0x3800 to 0x3807; the first
// one's base_high holds the PF owner id) and the per-queue counters.
struct drell_hw_stats {
    // Code that steps through these fields by index depends on the eight staying together, in
    // order and ahead of q. At 16 bytes a counter and five counters a queue, the whole record
    // takes 128 + 128 x 80 = 10368 bytes, too much to place on a kernel stack.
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
// The set-up functions belong before any wrapper below, since the wrappers reach the hardware
// through the operation table in the record.
int32_t drell_init_shared_code(drell_hw* hw);
int32_t drell_init_ops_generic(drell_hw* hw);
int32_t drell_init_ops_pf(drell_hw* hw);
int32_t drell_init_ops_vf(drell_hw* hw);

// Wrappers over the MAC operations.
int32_t drell_reset_hw(drell_hw* hw);
// get_host_state, request_lport_map, update_xcast_mode, update_int_moderator and
// update_lport_state have no wrapper here; they are reached through hw->mac.ops.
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
// This wrapper and the two after it return nothing, so unlike the int32_t ones they cannot tell
// the caller that an operation is not implemented.
void drell_update_hw_stats(drell_hw* hw, drell_hw_stats* stats);
void drell_rebind_hw_stats(drell_hw* hw, drell_hw_stats* stats);
void drell_set_dma_mask(drell_hw* hw, uint64_t mask);

// Operations PF and VF share.
int32_t drell_start_hw_generic(drell_hw* hw);
int32_t drell_stop_hw_generic(drell_hw* hw);
int32_t drell_disable_queues_generic(drell_hw* hw, uint16_t count);
// This function and the PF one below share the signature of the get_host_state operation, so
// either can fill that table entry.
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
// A 48-bit base is split over base_low and base_high, so moving it has to carry between them:
// base_low 0xFFFFFFF0 advanced by 0x20 becomes 0x10 with base_high one higher.
void drell_update_hw_base_48b(drell_hw_stat* stat, uint64_t delta);
void drell_update_hw_stats_tx_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index);
void drell_update_hw_stats_rx_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index);
// q points to the first record to update and index is the first hardware queue; they are separate
// arguments, so the records need not sit at the same position in their array as the queues do in
// the hardware. This is what lets a VF's queues be counted into an array of its own.
void drell_update_hw_stats_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index, uint32_t count);
// Takes no hardware record, so it works on the stored counters alone and reads no register.
void drell_unbind_hw_stats_q(drell_hw_stats_q* q, uint32_t index, uint32_t count);

}  // extern "C"

// Trace masks the module's files share.
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10000;
// The two masks are different bits, so they can be combined. As namespace-scope constants they
// have internal linkage, and including the header in several files causes no duplicate
// definitions.
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;

// ==== Messages, mailboxes, PF and VF operations ======================================

// Mailbox results.
#define DRELL_ERR_MBX_CRC (-497)
// Mailbox results stay clear of the -1 to -9 range of the general ones, so both kinds can travel
// through the same int32_t return without being confused.
#define DRELL_ERR_MBX_RESERVED (-498)
#define DRELL_ERR_MBX_BUSY (-500)
#define DRELL_ERR_MBX_SIZE (-501)
#define DRELL_ERR_MBX_TYPE (-503)
#define DRELL_ERR_MBX_VERSION (-504)
#define DRELL_ERR_MBX_HEAD (-506)
#define DRELL_ERR_MBX_TAIL (-507)
#define DRELL_ERR_MBX_NO_SPACE (-509)
#define DRELL_ERR_MBX_NONE (-511)

// TLV header word: id in bits 0-15, bit 16 for a message, length in bytes
// in bits 20-31.
#define DRELL_TLV_MSG_FLAG 0x10000u
// The header must be unsigned, or a set top bit would be copied down by the shift. Twelve bits
// allow up to 4095 bytes, which is 1025 dwords with the header and more than either mailbox FIFO
// holds, so the field alone does not guarantee that a message fits.
#define DRELL_TLV_LEN(hdr) ((hdr) >> 20)
// Counts the header and rounds the payload up to whole dwords: a length of 6 gives 1 + 9 / 4 = 3,
// and a length of 0 gives 1.
#define DRELL_TLV_DWORDS(hdr) (1u + (DRELL_TLV_LEN(hdr) + 3u) / 4u)
// Drops the message flag along with the length, so 0x10002 yields id 2.
#define DRELL_TLV_ID(hdr) ((hdr) & 0xFFFFu)
#define DRELL_TLV_RESULTS 32u
// Ends attribute and handler tables. Ids in a header have 16 bits while the table rows hold 32, so
// no received id can equal it.
#define DRELL_TLV_END 0xFFFFFFFFu

enum drell_tlv_type : uint32_t {
    DRELL_TLV_NULL_STRING = 0,
    DRELL_TLV_MAC_ADDR = 1,
    DRELL_TLV_BOOL = 2,
    DRELL_TLV_UNSIGNED = 3,
    DRELL_TLV_SIGNED = 4,
    DRELL_TLV_LE_STRUCT = 5,
    DRELL_TLV_NESTED = 6,
};

struct drell_tlv_attr {
    uint32_t id;
    uint32_t type;
    uint32_t len;
};

// A handler is given the mailbox but no VF record; PF handlers for VF messages get from one to the
// other by address. drell_tlv_msg_error has this signature too and can therefore serve as a row's
// handler.
typedef int32_t (*drell_msg_handler)(drell_hw*, uint32_t** results, drell_mbx_info*);

// Ties a message id to the attributes it may carry and to the function that acts on it.
struct drell_msg_data {
    uint32_t id;
    const drell_tlv_attr* attr;
    drell_msg_handler func;
};

// Message ids.
#define DRELL_VF_MSG_ID_TEST 0u
#define DRELL_VF_MSG_ID_MSIX 1u
#define DRELL_VF_MSG_ID_MAC_VLAN 2u
#define DRELL_VF_MSG_ID_LPORT_STATE 3u
// PF ids reuse numbers from the VF set: 1 is MSIX there and XCAST_MODES here. An id has a meaning
// only together with the handler table of the mailbox it arrived on.
#define DRELL_PF_MSG_ID_XCAST_MODES 1u
#define DRELL_PF_MSG_ID_MAC_FWD_RULE 2u
#define DRELL_PF_MSG_ID_LPORT_MAP 0x100u
#define DRELL_PF_MSG_ID_LPORT_CREATE 0x200u
#define DRELL_PF_MSG_ID_LPORT_DELETE 0x201u
#define DRELL_PF_MSG_ID_UPDATE_PVID 0x400u
#define DRELL_SM_ERROR_RECORD_BYTES 28u

// The PF's record of one VF; the mailbox comes first, since handlers get the
// mailbox address and take it as the record.
struct drell_vf_info {
    // Handlers that treat the mailbox address as this record may be registered only on mailboxes
    // embedded here. Given hw->mbx, they would take the fields that follow it in drell_hw for VF
    // data. Moving this member breaks them without a compile error.
    drell_mbx_info mbx;
    int32_t rate;
    uint16_t glort;
    uint16_t switch_vlan;
    uint16_t pf_vlan;
    uint8_t mac[6];
    uint8_t vsi;
    uint8_t vf_number;
    uint8_t mode_flags;
};

struct drell_dglort_cfg {
    uint16_t glort;
    uint16_t queue_base;
    uint8_t vsi_base;
    uint8_t idx;
    uint8_t rss_bits;
    uint8_t pc_bits;
    uint8_t vsi_bits;
    uint8_t queue_bits;
    uint8_t shared_bits;
    uint8_t inner_rss;
};
// An alias, not a separate type: the compiler does not tell the two names apart.
typedef drell_dglort_cfg drell_dglort_decoder;

struct drell_fault {
    uint64_t address;
    uint32_t detail;
    uint8_t type;
    uint8_t func;
};

extern "C" {

// TLV messages.
int32_t drell_tlv_msg_init(uint32_t* msg, uint16_t id);
// The value comes as two dwords, so 0x1122334455667788 is passed as low 0x55667788 and high
// 0x11223344 with a len of 8 bytes.
int32_t drell_tlv_attr_put_value(uint32_t* msg, uint16_t attr_id, uint32_t low, uint32_t high, uint32_t len);
int32_t drell_tlv_attr_put_bool(uint32_t* msg, uint16_t attr_id);
int32_t drell_tlv_attr_put_mac_vlan(uint32_t* msg, uint16_t attr_id, const uint8_t* mac, uint16_t vlan);
int32_t drell_tlv_attr_put_le_struct(uint32_t* msg, uint16_t attr_id, const void* data, uint32_t len);
int32_t drell_tlv_attr_put_null_string(uint32_t* msg, uint16_t attr_id, const char* string);
// A nest needs its start and stop as a pair: the length of the enclosing attribute is known only
// once the inner attributes have been written.
uint32_t* drell_tlv_attr_nest_start(uint32_t* msg, uint16_t attr_id);
int32_t drell_tlv_attr_nest_stop(uint32_t* msg);
int32_t drell_tlv_attr_get_value(const uint32_t* attr, void* dest, uint32_t len);
int32_t drell_tlv_attr_get_mac_vlan(const uint32_t* attr, uint8_t* mac, uint16_t* vlan);
int32_t drell_tlv_attr_get_le_struct(const uint32_t* attr, void* dest, uint32_t len);
// No buffer size is passed, so dest has to be large enough for the longest string the attribute's
// table row permits.
int32_t drell_tlv_attr_get_null_string(const uint32_t* attr, char* dest);
int32_t drell_tlv_attr_validate(const uint32_t* attr, const drell_tlv_attr* table);
int32_t drell_tlv_attr_parse(uint32_t* container, uint32_t** results, const drell_tlv_attr* table);
int32_t drell_tlv_msg_parse(drell_hw* hw, uint32_t* msg, drell_mbx_info* mbx, const drell_msg_data* table);
int32_t drell_mbx_validate_handlers(const drell_msg_data* table);
int32_t drell_tlv_msg_error(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_tlv_msg_test_create(uint32_t* msg, uint32_t attr_mask);
int32_t drell_tlv_msg_test_generate_data(uint32_t* msg, uint32_t attr_mask);
int32_t drell_tlv_msg_test(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);

// The tables are declared without a size, so sizeof cannot give their row count here; walking them
// relies on the end row.
extern const drell_tlv_attr drell_tlv_msg_test_attr[];
extern const drell_tlv_attr drell_sm_error_attrs[];
extern const drell_tlv_attr drell_lport_map_attrs[];
extern const drell_tlv_attr drell_pvid_attrs[];
extern const drell_tlv_attr drell_mac_vlan_attrs[];
extern const drell_tlv_attr drell_lport_state_attrs[];
extern const drell_msg_data drell_sm_msg_handlers_pf[];
extern const drell_msg_data drell_vf_msg_handlers_pf[];
extern const drell_msg_data drell_pf_msg_handlers_vf[];

// Mailboxes.
uint16_t drell_mbx_crc(const uint32_t* data, uint16_t halves, uint16_t seed);
uint16_t drell_mbx_crc_table_entry(uint8_t index);
uint16_t drell_mbx_index_span(uint16_t from, uint16_t to, uint16_t m);
uint16_t drell_mbx_index_advance(uint16_t index, uint16_t count, uint16_t m);
uint16_t drell_mbx_index_back(uint16_t index, uint16_t count, uint16_t m);
int32_t drell_pfvf_mbx_init(drell_hw* hw, drell_mbx_info* mbx, const drell_msg_data* handlers, uint8_t vf);
int32_t drell_sm_mbx_init(drell_hw* hw, drell_mbx_info* mbx, const drell_msg_data* handlers);
int32_t drell_mbx_register_handlers(drell_mbx_info* mbx, const void* handlers);
void drell_mbx_update_max_size(drell_mbx_info* mbx, uint16_t size);
int32_t drell_mbx_connect(drell_hw* hw, drell_mbx_info* mbx);
void drell_mbx_disconnect(drell_hw* hw, drell_mbx_info* mbx);
int32_t drell_sm_mbx_connect(drell_hw* hw, drell_mbx_info* mbx);
void drell_sm_mbx_disconnect(drell_hw* hw, drell_mbx_info* mbx);
bool drell_mbx_rx_ready(drell_mbx_info* mbx);
bool drell_mbx_tx_ready(drell_mbx_info* mbx, uint16_t length);
bool drell_mbx_tx_complete(drell_mbx_info* mbx);
int32_t drell_mbx_enqueue_tx(drell_hw* hw, drell_mbx_info* mbx, const uint32_t* msg);
int32_t drell_mbx_process(drell_hw* hw, drell_mbx_info* mbx);
int32_t drell_sm_mbx_process(drell_hw* hw, drell_mbx_info* mbx);

// PF operations.
int32_t drell_reset_hw_pf(drell_hw* hw);
int32_t drell_init_hw_pf(drell_hw* hw);
int32_t drell_request_lport_map_pf(drell_hw* hw);
bool drell_is_slot_appropriate_pf(drell_hw* hw);
int32_t drell_update_vlan_pf(drell_hw* hw, uint32_t vid, uint8_t vsi, bool set);
int32_t drell_update_uc_addr_pf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add, uint8_t flags);
int32_t drell_update_mc_addr_pf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add);
int32_t drell_update_xcast_mode_pf(drell_hw* hw, uint16_t glort, uint8_t mode);
void drell_update_int_moderator_pf(drell_hw* hw);
int32_t drell_update_lport_state_pf(drell_hw* hw, uint16_t glort, uint16_t count, bool enable);
void drell_update_hw_stats_pf(drell_hw* hw, drell_hw_stats* stats);
void drell_rebind_hw_stats_pf(drell_hw* hw, drell_hw_stats* stats);
int32_t drell_configure_dglort_map_pf(drell_hw* hw, drell_dglort_cfg* cfg);
void drell_set_dma_mask_pf(drell_hw* hw, uint64_t mask);
int32_t drell_get_fault_pf(drell_hw* hw, int kind, drell_fault* fault);
int32_t drell_iov_assign_resources_pf(drell_hw* hw, uint16_t vf_count, uint16_t pool_count);
int32_t drell_iov_configure_tc_pf(drell_hw* hw, uint16_t vf, int rate);
int32_t drell_iov_assign_int_moderator_pf(drell_hw* hw, uint16_t vf);
int32_t drell_iov_assign_default_mac_vlan_pf(drell_hw* hw, drell_vf_info* vf_info);
int32_t drell_iov_reset_resources_pf(drell_hw* hw, drell_vf_info* vf_info);
int32_t drell_iov_set_lport_pf(drell_hw* hw, drell_vf_info* vf_info, uint16_t lport, uint8_t flags);
int32_t drell_iov_reset_lport_pf(drell_hw* hw, drell_vf_info* vf_info);
void drell_iov_update_stats_pf(drell_hw* hw, drell_hw_stats_q* q, uint16_t vf);
// This and the other msg functions below follow drell_msg_handler, so they go into handler tables
// rather than into an operation table.
int32_t drell_msg_err_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_msg_lport_map_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_msg_update_pvid_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_iov_msg_msix_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_iov_msg_mac_vlan_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_iov_msg_lport_state_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
// drell_vf_info stores no queue or vector numbers; these four functions work them out from the
// hardware record, so a result should not be kept across a change in how resources are divided.
uint16_t drell_pool_queue_count(drell_hw* hw);
uint16_t drell_pool_vector_count(drell_hw* hw);
uint16_t drell_vf_first_queue(drell_hw* hw, uint16_t vf);
uint16_t drell_vf_first_vector(drell_hw* hw, uint16_t vf);
void drell_fill_ops_pf(drell_hw* hw);

// VF operations.
int32_t drell_reset_hw_vf(drell_hw* hw);
int32_t drell_init_hw_vf(drell_hw* hw);
int32_t drell_stop_hw_vf(drell_hw* hw);
bool drell_is_slot_appropriate_vf(drell_hw* hw);
int32_t drell_update_vlan_vf(drell_hw* hw, uint32_t vid, uint8_t vsi, bool set);
int32_t drell_update_uc_addr_vf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add, uint8_t flags);
int32_t drell_update_mc_addr_vf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add);
int32_t drell_update_xcast_mode_vf(drell_hw* hw, uint16_t glort, uint8_t mode);
void drell_update_int_moderator_vf(drell_hw* hw);
int32_t drell_update_lport_state_vf(drell_hw* hw, uint16_t glort, uint16_t count, bool enable);
void drell_update_hw_stats_vf(drell_hw* hw, drell_hw_stats* stats);
void drell_rebind_hw_stats_vf(drell_hw* hw, drell_hw_stats* stats);
int32_t drell_configure_dglort_map_vf(drell_hw* hw, drell_dglort_cfg* cfg);
int32_t drell_msg_mac_vlan_vf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
int32_t drell_msg_lport_state_vf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx);
// The VF counterpart of drell_fill_ops_pf. It has no I/O virtualization operations to offer, as
// those are declared for the PF alone.
void drell_fill_ops_vf(drell_hw* hw);

}  // extern "C"
