// External-PHY information recorded at adapter opening.
#include "tosk_ext_phy.h"

#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"

namespace {

constexpr uint32_t kI2cParams = 0x881ACu;  // + 4 x port
constexpr uint32_t kPostingFlush = 0xB612Cu;
constexpr uint32_t kMdioPortModeShared = 2;

struct PhyTypeRow {
    uint16_t device_id;
    uint32_t type;
};
constexpr PhyTypeRow kPhyTypes[] = {
    {0x1586, 19}, {0x1589, 19}, {0x15FF, 19}, {0x37D2, 19}, {0x158A, 31},
    {0x158B, 31}, {0x37D1, 18}, {0x37D3, 3},
};

}  // namespace

extern "C" {

VEK_STATUS _VekToskGetExternalPhyType(VEK_ADAPTER_HANDLE handle, uint32_t* type) {
    if (handle == nullptr || type == nullptr) return 1;
    for (const PhyTypeRow& row : kPhyTypes) {
        if (row.device_id == handle->DeviceId) {
            *type = row.type;
            return VEK_SUCCESS;
        }
    }
    return 1;
}

VEK_STATUS _VekToskFillExternalPhyInfo(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    block->ext_phy_valid = 0;
    if (hw->func_caps.mdio_port_mode == kMdioPortModeShared) {
        for (uint32_t port = 0; port < 4; ++port) {
            tosk_wr32(hw, kI2cParams + 4 * port, tosk_rd32(hw, kI2cParams + 4 * port) | 0xE0u);
            (void)tosk_rd32(hw, kPostingFlush);
        }
    }
    const VEK_STATUS status = _VekToskGetExternalPhyType(handle, &block->ext_phy_type);
    if (status != VEK_SUCCESS) return status;
    block->ext_phy_lan_port = hw->port;
    block->ext_phy_id = TOSK_PHY_ID_NOT_READ;
    block->ext_phy_valid = 1;
    return VEK_SUCCESS;
}

}  // extern "C"
