// What an open adapter needs at initialisation and for its listing: the
// default link settings and their copy into the shared code, bus and queue
// counts, media and link capabilities, the station address as the receive
// address registers hold it, and the overheat state of the Q410 class.
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_nvm.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"

namespace {

using hapt::kStatusRegister;
constexpr uint32_t kReceiveAddressLow = 0x05400;
constexpr uint32_t kReceiveAddressHigh = 0x05404;
constexpr uint32_t kThermalStatus = 0x8110;
constexpr uint32_t kOverheatStopBits = 0x20202000;

using hapt::kLinkSettingsSize;
using hapt::kLeaveLoopbackAlone;
constexpr uint32_t kAdvertiseAllCopper = 0x2F;
constexpr uint32_t kAdvertiseAllWith2500 = 0x42F;
constexpr uint32_t k1000Full = 0x20;
constexpr uint32_t k100Full = 0x8;
constexpr uint32_t k2500Full = 0x400;

// The shared code marks 2500 full duplex with 0x80; the two masks that carry
// it are translated.
struct MaskTranslation {
    uint32_t record;
    uint16_t hw;
};
constexpr MaskTranslation kMaskTranslations[] = {{0x42F, 0x0AF}, {0x40F, 0x08F}};
static_assert(sizeof(kMaskTranslations) / sizeof(kMaskTranslations[0]) == 2, "two translated masks");

// Tx and Rx queue counts by MAC code.
struct QueueCounts {
    uint32_t first;
    uint32_t last;
    uint32_t tx;
    uint32_t rx;
};
constexpr QueueCounts kQueueCounts[] = {
    {VEK_MAC_HAPT_Q315, VEK_MAC_HAPT_Q315, 4, 4}, {VEK_MAC_HAPT_Q316, VEK_MAC_HAPT_Q316, 16, 16},
    {VEK_MAC_HAPT_Q320, VEK_MAC_HAPT_Q411, 8, 8},  {VEK_MAC_HAPT_Q401, VEK_MAC_HAPT_Q401, 4, 4},
    {VEK_MAC_HAPT_Q402, VEK_MAC_HAPT_Q402, 2, 2},  {VEK_MAC_HAPT_Q406, VEK_MAC_HAPT_Q406, 4, 4},
};
static_assert(sizeof(kQueueCounts) / sizeof(kQueueCounts[0]) == 6, "six rows above the integrated parts");

constexpr uint16_t kSingleQueueDeviceIds[] = {0x10EB, 0x10DF, 0x10EA, 0x1525};

uint32_t ReadLinkRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

// The receive-address pair moves as one: on the oldest part the low word sits
// at its translated offset and the high word right after it, where the shared
// code and the part keep it. The register slot translates the low word itself.
uint32_t ReceiveAddressHigh(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->MacType != VEK_MAC_HAPT_Q303) return kReceiveAddressHigh;
    return _VekHaptTranslateRegisterQ303(kReceiveAddressLow) + 4;
}

}  // namespace

extern "C" {

void _VekHaptGetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    if (settings == nullptr) return;
    *settings = {};
    settings->Size = kLinkSettingsSize;
    settings->AutoNegEnabled = TRUE;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = kLeaveLoopbackAlone;
    settings->AutoNegWaitToComplete = 0;
    if (VekGetMediaType(handle) == 0) {
        settings->AutoNegAdvertisedSpeedDuplex =
            handle->MacType == VEK_MAC_HAPT_Q406 ? kAdvertiseAllWith2500 : kAdvertiseAllCopper;
        settings->ForcedSpeedDuplex = 0xFFFF;
        return;
    }
    uint32_t capabilities = 0;
    VekGetLinkCapabilities(handle, &capabilities);
    const uint32_t speed = (capabilities & k1000Full) != 0 ? k1000Full : k100Full;
    settings->AutoNegAdvertisedSpeedDuplex = speed;
    settings->ForcedSpeedDuplex = speed;
}

void _VekHaptLinkSettingsToHw(const VEK_LINK_SETTINGS* settings, pelk_hw* hw) {
    if (settings == nullptr || hw == nullptr) return;
    hw->mac.autoneg = settings->AutoNegEnabled != 0;
    uint32_t mask = settings->AutoNegAdvertisedSpeedDuplex;
    for (const MaskTranslation& translation : kMaskTranslations) {
        if (mask == translation.record) mask = translation.hw;
    }
    hw->phy.autoneg_advertised = static_cast<uint16_t>(mask);
    hw->fc.requested_mode = static_cast<pelk_fc_mode>(settings->AutoNegAdvertisedFlowControl);
    hw->mac.forced_speed_duplex = static_cast<uint8_t>(settings->ForcedSpeedDuplex);
    hw->phy.autoneg_wait_to_complete = settings->AutoNegWaitToComplete != 0;
}

VEK_STATUS _VekHaptGetBusInfo(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)pelk_get_bus_info(hw);
    if (handle->MacType <= VEK_MAC_HAPT_HOB_GEN6) {
        hw->bus.func = static_cast<uint16_t>(handle->Location.DeviceFunction >> 5);
    }
    return VEK_SUCCESS;
}

void _VekHaptSetQueueCounts(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(handle);
    pelk_hw* hw = &block->hw;
    const uint32_t code = handle->MacType;
    uint32_t tx = 1;
    uint32_t rx = 1;
    if (code == VEK_MAC_HAPT_SOV8 || code == VEK_MAC_HAPT_SOV9) {
        if ((init_flags & VEK_HAPT_FLAG_TXRX) != 0 && hw->phy.type != pelk_phy_jor) {
            uint16_t value = 0;
            // Page 776 register 19 tells the dual-queue parts.
            if (pelk_read_phy_reg(hw, (776u << 5) | 19u, &value) == PELK_SUCCESS && (value == 0x01FF || value == 0x03C7)) {
                tx = 2;
                rx = 2;
            }
        }
    } else if (code >= VEK_MAC_HAPT_Q311 && code <= VEK_MAC_HAPT_HOB_GEN6) {
        tx = 2;
        rx = 1;
        if (code == VEK_MAC_HAPT_Q314 || (code >= VEK_MAC_HAPT_SOV10 && code <= VEK_MAC_HAPT_HOB_GEN5)) rx = 2;
        for (uint16_t id : kSingleQueueDeviceIds) {
            if (hw->device_id == id) {
                tx = 1;
                rx = 1;
            }
        }
    } else {
        for (const QueueCounts& row : kQueueCounts) {
            if (code >= row.first && code <= row.last) {
                tx = row.tx;
                rx = row.rx;
            }
        }
    }
    block->TxQueueCount = tx;
    block->RxQueueCount = rx;
}

uint32_t _VekHaptGetMediaType(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return 0xFFFF;
    switch (VekHaptHw(handle)->phy.media_type) {
        case pelk_media_type_copper:
            return 0;
        case pelk_media_type_fiber:
            return 1;
        case pelk_media_type_internal_serdes:
            return 3;
        default:
            return 0xFFFF;
    }
}

VEK_STATUS _VekHaptGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr || capabilities == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t code = handle->MacType;
    const uint32_t media = _VekHaptGetMediaType(handle);
    const uint32_t copper_mask = code == VEK_MAC_HAPT_Q406 ? kAdvertiseAllWith2500 : kAdvertiseAllCopper;
    const bool sgmii = code > VEK_MAC_HAPT_Q316_VF && hw->family.q315.sgmii_active;
    uint32_t mask = 0;
    if (sgmii || media == 0) {
        // A copper port is answered as an SGMII one, module flags included;
        // codes up to 63 keep no module flags (their area is another
        // family's), so theirs is never a 100BASE-FX module.
        const bool fx = code > VEK_MAC_HAPT_Q316_VF && (hw->family.q315.sfp_flags & 0x20) != 0;
        mask = fx ? k100Full : copper_mask;
    } else {
        mask = k1000Full;
    }
    if (hw->phy.type == pelk_phy_jor) mask &= ~k1000Full;
    if (code == VEK_MAC_HAPT_Q411 && handle->VendorId == VEK_HAPT_VENDOR_ID) {
        if (handle->DeviceId == 0x1F40) mask = k1000Full;
        if (handle->DeviceId == 0x1F45) {
            mask = ((ReadLinkRegister(handle, kStatusRegister) >> 12) & 3) == 1 ? k2500Full : k1000Full;
        }
    }
    *capabilities = mask;
    return VEK_SUCCESS;
}

// An empty address means the NVM was never loaded into the registers: a
// reload fills them. The handle is the core's to check (the slot's wrapper).
VEK_STATUS _VekHaptReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address) {
    uint32_t low = ReadLinkRegister(handle, kReceiveAddressLow);
    uint32_t high = 0;
    if (low == 0) {
        high = ReadLinkRegister(handle, ReceiveAddressHigh(handle));
        if ((high & 0xFFFF) == 0) {
            _VekHaptReloadEeprom(handle);
            low = ReadLinkRegister(handle, kReceiveAddressLow);
        }
    }
    high = ReadLinkRegister(handle, ReceiveAddressHigh(handle));
    uint8_t bytes[6];
    for (uint32_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(low >> (8 * i));
    bytes[4] = static_cast<uint8_t>(high);
    bytes[5] = static_cast<uint8_t>(high >> 8);
    pelk_hw* hw = VekHaptHw(handle);
    for (uint32_t i = 0; i < 6; ++i) {
        if (address != nullptr) address[i] = bytes[i];
        if (hw != nullptr) {
            hw->mac.addr[i] = bytes[i];
            hw->mac.perm_addr[i] = bytes[i];
        }
    }
    return VEK_SUCCESS;
}

// The thermal status is read under the hardware semaphore, which the
// firmware's thermal management also takes.
VEK_STATUS _VekQ410CheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated) {
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr || pelk_get_hw_semaphore_generic(hw) != PELK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t status = pelk_read_reg(hw, kThermalStatus);
    pelk_put_hw_semaphore_generic(hw);
    if (overheated != nullptr) *overheated = (status & kOverheatStopBits) != 0 ? TRUE : FALSE;
    return VEK_SUCCESS;
}

}  // extern "C"
