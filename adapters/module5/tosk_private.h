// The 40-gigabit family's private adapter block, hung on the adapter
// structure's private-block pointer; tosk_hw sits at its head so the shared
// code and the module reach the same structure.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_adapter.h"
#include "vek_families.h"

// Statuses the module files share.
#define VEK_TOSK_AQ_COMMAND_FAILED 0xC86A0A02u
#define VEK_TOSK_AQ_API_NOT_SUPPORTED 0xC86A0A05u
#define VEK_TOSK_AQ_CRITICAL_ERROR 0xC86A0A06u
#define VEK_TOSK_TOOLS_AQ_IN_USE 0xC86A0AD0u
#define VEK_TOSK_RESET_FAILED 0xC86A2005u
#define VEK_TOSK_PHY_FAILED 0xC86A2007u

// Debug categories of the module's messages (TOSK_DEBUG_TRACE is the
// shared code's, in tosk_osdep.h).
constexpr uint32_t TOSK_DEBUG_READ = 0x80;
constexpr uint32_t TOSK_DEBUG_WRITE = 0x100;
constexpr uint32_t TOSK_DEBUG_PHY = TOSK_DEBUG_READ | TOSK_DEBUG_WRITE;
constexpr uint32_t TOSK_DEBUG_ERROR = 0x1000;
constexpr uint32_t TOSK_DEBUG_MEDIA = 0x2000;
constexpr uint32_t TOSK_DEBUG_EEPROM = 0x40000;
constexpr uint32_t TOSK_DEBUG_ALL = 0xFFFFFFFFu;

// Registers several module files use.
constexpr uint32_t TOSK_GPIO_CONTROL = 0x88100;
constexpr uint32_t TOSK_I2C_PARAMS = 0x881AC;
constexpr uint32_t TOSK_I2C_COMMAND = 0x881E0;
constexpr uint32_t TOSK_WAKE_UP_STATUS = 0x6B600;
constexpr uint32_t TOSK_POSTING_FLUSH = 0xB612C;
constexpr uint32_t TOSK_RESET_TRIGGER = 0xB8190;
constexpr uint32_t TOSK_SIDEBAND_COMMAND = 0xBE708;
constexpr uint32_t TOSK_PORT_NUMBER = 0x1C0480;
constexpr uint32_t TOSK_TIME_INCREMENT_LOW = 0x1E4040;
constexpr uint32_t TOSK_TIME_INCREMENT_HIGH = 0x1E4060;

// The largest frame the MAC takes.
constexpr uint16_t TOSK_LARGEST_FRAME = 9728;

// The length of the version texts the module writes, with the terminator.
constexpr uint32_t TOSK_VERSION_TEXT_BYTES = 64;

// A VSI as the switch commands describe it.
struct tosk_vsi_context {
    uint16_t seid;
    uint16_t uplink_seid;
    uint16_t vsi_number;
    uint16_t vsis_allocated;
    uint16_t vsis_unallocated;
    uint16_t flags;
    uint8_t pf_num;
    uint8_t vf_num;
    uint8_t connection_type;
    uint8_t reserved;
    uint8_t info[128];
};

struct VEK_TOSK_ADAPTER_INTERFACE {
    tosk_hw hw;
    void* protocol_engine;
    uint32_t tx_queue_count;
    uint32_t rx_queue_count;
    uint32_t current_tx_queue;
    uint32_t current_rx_queue;
    uint32_t first_queue;
    uint8_t txrx_state[64];
    void* tx_control;
    void* rx_control;
    uint8_t direct_access;
    uint8_t aq_initialized;
    uint8_t aq_started_once;
    uint8_t switch_loopback;
    uint8_t second_mac_loopback_register;
    int32_t tools_aq_references;
    void* switch_elements;
    tosk_filter_control_settings filter_control;
    tosk_vsi_context main_vsi;
    uint16_t veb_seid;
    uint16_t veb_uplink_seid;
    uint32_t mac_seid;
    uint32_t pf_seid;
    uint32_t main_vsi_seid;
    uint32_t interrupt_base;
    uint8_t veb_found;
    // External PHY, filled at opening (the valid flag, the ports' PHY
    // addresses and the kind of the PHY's NVM are the adapter structure's).
    uint32_t ext_phy_type;     // type code by device ID
    uint32_t ext_phy_id;       // cached PHY id; TOSK_PHY_ID_NOT_READ until read
    uint8_t ext_phy_lan_port;
    uint8_t flash_remapped;
    // Set by the update flows while a transition between the flat and the
    // structured NVM layout is being written.
    uint8_t nvm_transition;
    // What the last NVM-bank write asks for: 0 nothing, 1 a power cycle,
    // 2 a reboot.
    uint16_t required_reset;
    // The FEC mode last asked of the PHY (the adapter interface's 1, 2, 4, 8).
    uint32_t fec_mode;
    // ---- The PHY the register access works with: the MDIO interface of
    // each of the four ports (the PF the NVM places on that port) and the
    // index of the current one among the adapter's four PHY addresses.
    uint32_t phy_mdio_interfaces[4];
    uint32_t phy_port_index;
    // ---- end of the PHY selection.
    // ---- External-PHY access paths: the MDIO port the kind-1 PHY was found
    // on (every bit-banged I2C step drives its lines), the PHY ID NVM's
    // configuration and the PHY address of the port holding the PHY flash.
    uint8_t cortina_mdio_port;
    uint8_t phy_id_nvm_address;
    uint8_t phy_id_nvm_port;
    uint8_t phy_id_nvm_present;
    uint32_t phy_id_nvm_size;
    uint32_t phy_flash_address;
    // ---- end of the external-PHY access paths.
    // ---- Time sync
    // The clock increment the system timer was set up with (2^-32 ns a
    // tick); a clock-rate correction never takes the increment above one and
    // a half times it.
    uint64_t timesync_nominal_increment;
    // ---- end of time sync
    // ---- The MAC loopback control register (0x8C260 + 4 x port) as the
    // last MAC-loopback enable found it; the disable restores its bits.
    // Each adapter keeps its own, so two ports in loopback at once each get
    // their own value back.
    uint32_t mac_loopback_saved_control;
    // ---- end of the MAC loopback.
    // ---- Protocol engine: the VSI its bring-up enabled, plus one (0: none),
    // so that tear-down takes the VSI out of loopback again.
    uint16_t pe_vsi;
    // ---- end of the protocol engine.
    // ---- Statistics and receive filters (tosk_stats.cpp): the counters'
    // slots as last read and their baselines from the last clear, and
    // whether the main VSI carries the VLAN filters of the VLAN set-up.
    uint64_t statistics[102];
    uint64_t statistics_baseline[102];
    uint8_t vlan_filters_installed;
    // ---- end of statistics and receive filters.
    // ---- Virtual functions (tosk_vf.cpp): the VEB the PF's VFs hang their
    // VSIs on, added by the first VF opened and kept for the later ones.
    uint16_t vf_veb_seid;
    uint8_t vf_veb_created;
    // ---- end of the virtual functions.
};

// The cached external-PHY id before the PHY was asked (no PHY answers it).
#define TOSK_PHY_ID_NOT_READ 0xFFFFFFFFu

// The private block and its hardware structure from an adapter handle, and
// back; nullptr where there is none.
inline VEK_TOSK_ADAPTER_INTERFACE* ToskPrivate(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_TOSK_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}
inline tosk_hw* ToskHw(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr ? &block->hw : nullptr;
}
