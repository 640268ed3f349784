// Starting, stopping and releasing the LAN queues of a 40-gigabit port opened
// for full initialisation. The start runs its steps in the order the device
// needs them: resources before the cache that holds their contexts, the
// cache before the rings are written into it, the rings before the MAC
// takes frames; a step that fails takes the port back to stopped, so the
// next start begins from the same place and nothing it built is lost.
#include "tosk_start.h"

#include <cstring>

#include "shared/tosk_common.h"
#include "shared/tosk_hmc.h"
#include "shared/tosk_prototype.h"
#include "tosk_i.h"
#include "tosk_link.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_queries.h"
#include "tosk_txrx.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_private.h"

namespace {

constexpr VEK_STATUS kHmcShutdownFailed = 0xC86A2019u;
constexpr uint32_t kStartMessages = 0x800800u;  // adapter reset and diagnostic failures
constexpr uint32_t kReleaseMessages = 0x400u;
const char* const kStart = "_VekToskStartAdapter";
const char* const kStop = "_VekToskStopAdapter";

// The main VSI may loop frames back to the port (switch flag 0x4000 with
// the security flag 0x01), the sections of the information block it
// changes: 0x01 switch, 0x02 security.
constexpr uint16_t kLoopbackSections = 0x0003;
constexpr uint16_t kAllowLoopback = 0x4000;
constexpr uint8_t kSecurityFlag = 0x01;
constexpr unsigned kValidSections = 0;
constexpr unsigned kSwitchFlags = 2;
constexpr unsigned kSecurityFlags = 6;

constexpr uint32_t kAllPromiscuous = 0x7;  // unicast, multicast, broadcast
constexpr uint16_t kLinkEvents = 0x80;

// Interrupt linking: each receive queue's cause control points at the next
// queue, the last one ends the list; the PF's first vector is armed.
constexpr uint32_t kRxQueueCause = 0x3A000;
constexpr uint32_t kRxCauseEnable = 0x40001800u;
constexpr uint32_t kEndOfList = 0x7FFu;
constexpr uint32_t kVectorControl = 0x347FC;
constexpr uint32_t kVectorArmed = 27;
constexpr uint32_t kVectorLinkList = 0x34FFC;

constexpr uint32_t kLinkSettingsSize = 36;
constexpr uint32_t kDefaultAdvertised = 0x8000;  // the PHY's own speeds

uint16_t WordAt(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
void PutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The main VSI may send frames back to the port and the port keeps its
// default behaviour for bad and short frames. The shared code's status of
// the failing step, or 0.
int32_t SetUpLoopbackVsi(VEK_TOSK_ADAPTER_INTERFACE* block) {
    tosk_hw* hw = &block->hw;
    tosk_vsi_context& vsi = block->main_vsi;
    int32_t status = tosk_aq_get_vsi_params(hw, &vsi, nullptr);
    if (status == TOSK_SUCCESS) {
        PutWord(vsi.info + kValidSections, kLoopbackSections);
        PutWord(vsi.info + kSwitchFlags, static_cast<uint16_t>(WordAt(vsi.info + kSwitchFlags) | kAllowLoopback));
        vsi.info[kSecurityFlags] |= kSecurityFlag;
        status = tosk_aq_update_vsi_params(hw, &vsi, nullptr);
    }
    if (status != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to setup VSI loopback (SC %d)\n", kStart, status);
        return status;
    }
    // Bad frames are saved and short frames padded, as the port does by default.
    status = tosk_aq_set_port_parameters(hw, static_cast<uint16_t>(block->main_vsi_seid), true, true, false, nullptr);
    if (status != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to setup default port behavior (SC %d)\n", kStart,
                            status);
    }
    return status;
}

void LinkInterrupts(VEK_TOSK_ADAPTER_INTERFACE* block) {
    tosk_hw* hw = &block->hw;
    const uint32_t base = block->interrupt_base;
    for (uint32_t i = 0; i < block->rx_queue_count; ++i) {
        const uint32_t next = i + 1 < block->rx_queue_count ? i + 1 : kEndOfList;
        tosk_wr32(hw, kRxQueueCause + 4 * i, base | kRxCauseEnable | next << 16);
    }
    tosk_wr32(hw, kVectorControl + 4 * base, kVectorArmed);
    tosk_wr32(hw, kVectorLinkList + 4 * base, 0);
}

// Each step of the start after the cache came up; a failure answers its
// status with the cache still up.
VEK_STATUS StartWithCache(VEK_ADAPTER_HANDLE handle, VEK_TOSK_ADAPTER_INTERFACE* block) {
    tosk_hw* hw = &block->hw;
    const bool promiscuous = (handle->InitFlags & TOSK_INIT_PROMISCUOUS) != 0;
    if (promiscuous && SetUpLoopbackVsi(block) != TOSK_SUCCESS) return VEK_TOSK_AQ_COMMAND_FAILED;

    VekMaskedDebugPrint(0x800u, "%s: Setting up tx/rx resources and programming HW descriptor ring locations\n", kStart);
    VEK_STATUS status = _VekToskSetupRings(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Setup TX and RX resources failed 0x%X\n", kStart, status);
        return status;
    }
    int32_t sc = tosk_aq_set_mac_config(hw, TOSK_LARGEST_FRAME, true, 0, false, nullptr);
    if (sc != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "Error - failed to set mac config (SC %d)\n", sc);
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    if (promiscuous) {
        status = VekSetPromiscuousMode(handle, kAllPromiscuous);
        if (status != VEK_SUCCESS && block->aq_initialized) {
            VekMaskedDebugPrint(kStartMessages, "%s: Error - setup promiscuous mode failed 0x%X\n", kStart, status);
            return status;
        }
    }
    LinkInterrupts(block);
    if (!hw->is_fpga) {
        sc = tosk_aq_set_phy_int_mask(hw, kLinkEvents, nullptr);
        if (sc != TOSK_SUCCESS) {
            VekMaskedDebugPrint(kStartMessages, "%s: Error - could not enable Link Events (SC %d)\n", kStart, sc);
            return VEK_TOSK_AQ_COMMAND_FAILED;
        }
    }
    if (handle->MacType != VEK_MAC_TOSK_SDM_PF) _VekToskRemoveMacSaDaFilter(handle);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

void _VekToskRemoveMacSaDaFilter(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return;
    if (_VekToskGetSwitchConfiguration(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(0x1000u, "ERROR: can't read switch configuration\n");
        return;
    }
    tosk_aqc_macvlan_element element = {};
    if (VekReadAdapterMacAddress(handle, element.mac_addr) != VEK_SUCCESS) {
        VekMaskedDebugPrint(0x1000u, "ERROR: can't read MAC address from device\n");
        return;
    }
    element.flags = 1;  // an exact match
    if (tosk_aq_remove_macvlan_filters(&block->hw, block->main_vsi.seid, &element, 1, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(0x1000u, "ERROR: can't remove MAC/VLAN filter\n");
    }
}

}  // extern "C"

VEK_STATUS ToskStartQueues(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;
    tosk_prepare_start(hw);
    VEK_STATUS status = _VekToskAllocateTransmitResources(handle, 0, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to allocate TX resources 0x%X\n", kStart, status);
        return status;
    }
    status = _VekToskAllocateReceiveResources(handle, 0, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to allocate RX resources 0x%X\n", kStart, status);
        return status;
    }
    int32_t sc = tosk_init_lan_hmc(hw, block->tx_queue_count, block->rx_queue_count, 0, 0);
    if (sc != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to initialize LAN HMC 0x%X (SC %d)\n", kStart,
                            VEK_TOSK_AQ_COMMAND_FAILED, sc);
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    sc = tosk_configure_lan_hmc(hw, TOSK_HMC_MODEL_DIRECT_PREFERRED);
    if (sc != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to configure LAN HMC 0x%X (SC %d)\n", kStart,
                            VEK_TOSK_AQ_COMMAND_FAILED, sc);
        (void)tosk_stop_lan_hmc(hw);
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    status = StartWithCache(handle, block);
    // The port goes back to stopped: queues quiet, the cache given back,
    // so that the next start builds it anew.
    if (status != VEK_SUCCESS) (void)ToskStopQueues(handle);
    return status;
}

VEK_STATUS ToskStopQueues(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;
    if ((handle->InitFlags & TOSK_INIT_PROMISCUOUS) != 0) {
        const VEK_STATUS status = VekSetPromiscuousMode(handle, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartMessages, "%s: Error - disable promiscuous mode failed 0x%X\n", kStop, status);
        }
    }
    tosk_quiesce_pf(hw);
    if (hw->hmc.hmc_obj == nullptr) return VEK_SUCCESS;
    const int32_t sc = tosk_stop_lan_hmc(hw);
    if (sc == TOSK_SUCCESS) return VEK_SUCCESS;
    VekMaskedDebugPrint(kStartMessages, "%s: Error - failed to shutdown HMC 0x%X (SC %d)\n", kStop, kHmcShutdownFailed,
                        sc);
    return kHmcShutdownFailed;
}

void ToskResetLinkForRelease(VEK_ADAPTER_HANDLE handle) {
    if ((handle->InitFlags & TOSK_INIT_PROMISCUOUS) == 0) {
        (void)_VekToskSetLoopbackMode(handle, VEK_LOOPBACK_MODE_NONE);
        return;
    }
    VekMaskedDebugPrint(kReleaseMessages, "Resetting link before release\n");
    uint32_t capabilities = 0;
    (void)VekGetLinkCapabilities(handle, &capabilities);
    if (capabilities == 0) capabilities = kDefaultAdvertised;
    // The FEC the port runs now stays through the reset: the request goes in
    // the settings' FecMode word (byte 32).
    uint32_t fec = 0;
    if (VekGetFecMode(handle, &fec) != VEK_SUCCESS) fec = 0;
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    std::memcpy(settings.Reserved + 7, &fec, sizeof(fec));
    settings.Size = kLinkSettingsSize;
    settings.AutoNegEnabled = TRUE;
    settings.AutoNegAdvertisedSpeedDuplex = capabilities;
    settings.AutoNegAdvertisedFlowControl = 0;
    settings.ForcedSpeedDuplex = 0;
    settings.LoopbackMode = VEK_LOOPBACK_MODE_NONE;
    (void)VekResetLink(handle, &settings, nullptr);
    VekMaskedDebugPrint(kReleaseMessages, "Link reset done.\n");
}

void ToskFreeQueues(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    VekMaskedDebugPrint(kReleaseMessages, "Freeing tx/rx resources\n");
    (void)_VekToskFreeTransmitResources(handle);
    VEK_FREE(block->tx_control);
    block->tx_control = nullptr;
    (void)_VekToskFreeReceiveResources(handle);
    VEK_FREE(block->rx_control);
    block->rx_control = nullptr;
}
