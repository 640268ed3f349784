// The MAC of a virtual function (MAC types pelk_q316_vf and pelk_q410_vf).
// A VF owns only its status register and its mailbox: a reset, its address,
// its multicast list, VLANs, frame size and promiscuous mode are requests to
// the physical function's driver; the NVM and the PHY are not its own.
#include <cstring>

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_mbx.h"
#include "pelk_osdep.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t kInfoShift = 16;
constexpr uint32_t kVlanAdd = 1u << kInfoShift;

constexpr uint32_t kResetReplyWords = 3;
constexpr uint32_t kMacAddressWords = 3;
constexpr uint32_t kMaxMulticastHashes = 30;
constexpr uint32_t kHashMask = 0xFFF;
constexpr uint32_t kPromiscModes = 4;

constexpr uint32_t kCtrlFunctionReset = 1u << 26;
constexpr uint32_t kResetWaitTries = 200;
constexpr uint32_t kResetWaitUs = 5;
constexpr uint32_t kArmedTimeout = 2000;  // 2000 polls of 500 us: one second
constexpr uint32_t kResetReplyDelayMs = 10;

using pelk_shared::kMailboxWords;
constexpr uint16_t kVfMtaRegisters = 128;
constexpr uint16_t kVfRarEntries = 1;

int32_t WritePosted(pelk_hw* hw, uint32_t* message, uint16_t words) {
    if (hw->mbx.ops.write_posted == nullptr) return PELK_ERR_MAILBOX;
    return hw->mbx.ops.write_posted(hw, message, words, 0);
}

int32_t ReadPosted(pelk_hw* hw, uint32_t* message, uint16_t words) {
    if (hw->mbx.ops.read_posted == nullptr) return PELK_ERR_MAILBOX;
    return hw->mbx.ops.read_posted(hw, message, words, 0);
}

bool ResetReported(pelk_hw* hw) {
    return hw->mbx.ops.check_for_rst != nullptr && hw->mbx.ops.check_for_rst(hw, 0) == PELK_SUCCESS;
}

// The six address bytes from byte 4 of a message.
void PutAddress(uint32_t* message, const uint8_t* address) {
    std::memcpy(reinterpret_cast<uint8_t*>(message) + 4, address, 6);
}

}  // namespace

extern "C" {

void pelk_init_function_pointers_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_vf;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_vf;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_vf;
    hw->mbx.ops.init_mbx_params = pelk_init_mbx_params_vf;
}

int32_t pelk_init_mac_params_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    hw->phy.media_type = pelk_media_type_unknown;
    mac->asf_firmware_present = false;
    mac->arc_subsystem_valid = false;
    mac->adaptive_ifs = false;
    mac->mta_reg_count = kVfMtaRegisters;
    mac->rar_entry_count = kVfRarEntries;
    mac->ops.setup_link = pelk_setup_link_vf;
    mac->ops.get_bus_info = pelk_get_bus_info_pcie_vf;
    mac->ops.reset_hw = pelk_reset_hw_vf;
    mac->ops.init_hw = pelk_init_hw_vf;
    mac->ops.check_for_link = pelk_check_for_link_vf;
    mac->ops.get_link_up_info = pelk_get_link_up_info_vf;
    mac->ops.update_mc_addr_list = pelk_update_mc_addr_list_vf;
    mac->ops.rar_set = pelk_rar_set_vf;
    mac->ops.read_mac_addr = pelk_read_mac_addr_vf;
    return PELK_SUCCESS;
}

int32_t pelk_init_nvm_params_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->nvm.type = pelk_nvm_none;
    hw->nvm.ops.acquire = pelk_acquire_vf;
    hw->nvm.ops.release = pelk_release_vf;
    return PELK_SUCCESS;
}

int32_t pelk_init_phy_params_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->phy.type = pelk_phy_vf;
    hw->phy.ops.acquire = pelk_acquire_vf;
    hw->phy.ops.release = pelk_release_vf;
    return PELK_SUCCESS;
}

// The NVM and the PHY belong to the physical function.
int32_t pelk_acquire_vf(pelk_hw*) { return PELK_ERR_PHY; }

void pelk_release_vf(pelk_hw*) {}

int32_t pelk_get_bus_info_pcie_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->bus.type = pelk_bus_type_reserved;
    hw->bus.speed = pelk_bus_speed_2500;
    return PELK_SUCCESS;
}

int32_t pelk_setup_link_vf(pelk_hw*) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

// A function-level reset, then the PF's reset reply with the permanent
// address. The reply arms the mailbox's posted operations.
int32_t pelk_reset_hw_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("%s: Issuing a function level reset to MAC\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, pelk_read_reg(hw, PELK_CTRL) | kCtrlFunctionReset);
    // The bits may still show after the last of the waits: only a check after
    // it that still finds them fails the reset.
    for (uint32_t waits = 0; ResetReported(hw); ++waits) {
        if (waits == kResetWaitTries) return PELK_ERR_DEVICE;
        pelk_usec_delay(kResetWaitUs);
    }

    hw->mbx.timeout = kArmedTimeout;
    uint32_t message[kResetReplyWords] = {PELK_VF_REQ_RESET, 0, 0};
    (void)WritePosted(hw, message, 1);
    pelk_msec_delay(kResetReplyDelayMs);
    const int32_t ret_val = ReadPosted(hw, message, kResetReplyWords);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (message[0] != (PELK_VF_MSG_ACK | PELK_VF_REQ_RESET)) return PELK_ERR_DEVICE;
    std::memcpy(hw->mac.perm_addr, reinterpret_cast<const uint8_t*>(message) + 4, 6);
    return PELK_SUCCESS;
}

int32_t pelk_init_hw_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    (void)pelk_rar_set_vf(hw, hw->mac.addr, 0);
    return PELK_SUCCESS;
}

int32_t pelk_read_mac_addr_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    std::memcpy(hw->mac.addr, hw->mac.perm_addr, sizeof(hw->mac.addr));
    return PELK_SUCCESS;
}

// The index is not used: a VF has one address. A refused change puts the
// permanent address back; the caller hears success either way.
int32_t pelk_rar_set_vf(pelk_hw* hw, const uint8_t* address, uint32_t) {
    PELK_DEBUG_FUNC();
    uint32_t message[kMacAddressWords] = {PELK_VF_REQ_MAC_ADDRESS, 0, 0};
    PutAddress(message, address);
    if (WritePosted(hw, message, kMacAddressWords) != PELK_SUCCESS) return PELK_SUCCESS;
    if (ReadPosted(hw, message, kMacAddressWords) == PELK_SUCCESS &&
        (message[0] & ~PELK_VF_MSG_CTS) == (PELK_VF_MSG_NACK | PELK_VF_REQ_MAC_ADDRESS)) {
        std::memcpy(hw->mac.addr, hw->mac.perm_addr, sizeof(hw->mac.addr));
    }
    return PELK_SUCCESS;
}

uint32_t pelk_hash_mc_addr_vf(pelk_hw* hw, const uint8_t* address) {
    PELK_DEBUG_FUNC();
    const uint32_t mask = static_cast<uint32_t>(hw->mac.mta_reg_count) * 32u - 1u;
    uint32_t shift = 0;
    for (uint32_t rest = mask; rest > 0xFF; rest >>= 1) ++shift;
    return mask & ((static_cast<uint32_t>(address[5]) << shift) | (static_cast<uint32_t>(address[4]) >> (8 - shift)));
}

// At most 30 hashes fit the message; what follows the last one means nothing.
void pelk_update_mc_addr_list_vf(pelk_hw* hw, const uint8_t* addresses, uint32_t count) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("%s: MC Addr Count = %d\n", __func__, static_cast<int>(count));
    if (count > kMaxMulticastHashes) count = kMaxMulticastHashes;
    uint32_t message[kMailboxWords] = {};
    message[0] = PELK_VF_REQ_MULTICAST | (count << kInfoShift);
    auto* entries = reinterpret_cast<uint8_t*>(message) + 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t hash = pelk_hash_mc_addr_vf(hw, addresses + 6 * i);
        pelk_hw_dbg("%s: Hash value = 0x%03X\n", __func__, hash);
        const uint16_t entry = static_cast<uint16_t>(hash & kHashMask);
        std::memcpy(entries + 2 * i, &entry, sizeof(entry));
    }
    (void)pelk_send_request_vf(hw, message, kMailboxWords);
}

int32_t pelk_send_request_vf(pelk_hw* hw, uint32_t* message, uint16_t words) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = WritePosted(hw, message, words);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint32_t reply[kMailboxWords] = {};
    ret_val = ReadPosted(hw, reply, kMailboxWords);
    return ret_val;
}

int32_t pelk_set_vfta_vf(pelk_hw* hw, uint16_t vlan_id, bool add) {
    PELK_DEBUG_FUNC();
    uint32_t message[2] = {PELK_VF_REQ_VLAN | (add ? kVlanAdd : 0), vlan_id};
    return pelk_send_request_vf(hw, message, 2);
}

int32_t pelk_set_max_frame_vf(pelk_hw* hw, uint16_t size) {
    PELK_DEBUG_FUNC();
    uint32_t message[2] = {PELK_VF_REQ_MAX_FRAME, size};
    return pelk_send_request_vf(hw, message, 2);
}

int32_t pelk_set_promisc_vf(pelk_hw* hw, uint32_t mode) {
    PELK_DEBUG_FUNC();
    if (mode >= kPromiscModes) return PELK_ERR_DEVICE;
    uint32_t message = PELK_VF_REQ_PROMISC | (mode << kInfoShift);
    int32_t ret_val = WritePosted(hw, &message, 1);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = ReadPosted(hw, &message, 1);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return (message & PELK_VF_MSG_ACK) != 0 ? PELK_SUCCESS : PELK_ERR_DEVICE;
}

// The PF tells a VF that it may talk (clear to send) once it took the VF's
// reset; until then, or after a posted operation ran out of time, the link
// is reported as needing a reset.
int32_t pelk_check_for_link_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    if (ResetReported(hw) || hw->mbx.timeout == 0) mac->get_link_status = true;
    if (!mac->get_link_status) return PELK_SUCCESS;
    if ((pelk_read_reg(hw, PELK_STATUS) & PELK_STATUS_LU) == 0) return PELK_SUCCESS;
    uint32_t message = 0;
    if (hw->mbx.ops.read == nullptr || hw->mbx.ops.read(hw, &message, 1, 0) != PELK_SUCCESS) return PELK_SUCCESS;
    if ((message & PELK_VF_MSG_CTS) == 0) return (message & PELK_VF_MSG_NACK) != 0 ? PELK_ERR_DEVICE : PELK_SUCCESS;
    if (hw->mbx.timeout == 0) return PELK_ERR_DEVICE;
    mac->get_link_status = false;
    return PELK_SUCCESS;
}

// The status register as a copper port reads it; a VF never runs at 2500.
int32_t pelk_get_link_up_info_vf(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    PELK_DEBUG_FUNC();
    return pelk_read_status_speed_and_duplex(hw, speed, duplex, __func__, false);
}

}  // extern "C"
