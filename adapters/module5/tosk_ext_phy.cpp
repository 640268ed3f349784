// External-PHY information recorded at adapter opening.
#include "tosk_ext_phy.h"

#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"

namespace {

// The port mode in which _VekToskFillExternalPhyInfo also sets bits in the I2C parameter
// registers.
constexpr uint32_t kMdioPortModeShared = 2;
// The PHY addresses of an MDIO interface's four ports: port n in bits
// 5n+5 to 5n+9 (bits 1-4 say which ports are in use).
constexpr uint32_t kPhyAddresses = 0x881C0u;  // + 4 x MDIO interface
constexpr uint32_t kPhyPorts = 4;

struct PhyTypeRow {
    uint16_t device_id;
    uint32_t type;
};
// Several device IDs share a type code, for example 0x1586 and 0x37D2 both give 19. A new board
// needs a row here, or recording its external PHY fails.
constexpr PhyTypeRow kPhyTypes[] = {
    {0x1586, 19}, {0x1589, 19}, {0x15FF, 19}, {0x37D2, 19}, {0x158A, 31},
    {0x158B, 31}, {0x37D1, 18}, {0x37D3, 3},
};

}  // namespace

extern "C" {

// Looks the device ID up in the table. An ID without a row returns 1 and leaves *type as it was.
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
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    // Cleared first and set again only at the end, so an early return for an unknown device leaves
    // the record marked invalid.
    handle->ExternalPhyInfoValid = 0;
    if (hw->func_caps.mdio_port_mode == kMdioPortModeShared) {
        for (uint32_t port = 0; port < 4; ++port) {
            // Adds three bits to each port's register and keeps the others. The read that follows
            // pushes the posted write out to the device before the next port is handled.
            tosk_wr32(hw, TOSK_I2C_PARAMS + 4 * port, tosk_rd32(hw, TOSK_I2C_PARAMS + 4 * port) | 0xE0u);
            (void)tosk_rd32(hw, TOSK_POSTING_FLUSH);
        }
    }
    const VEK_STATUS status = _VekToskGetExternalPhyType(handle, &block->ext_phy_type);
    if (status != VEK_SUCCESS) return status;
    block->ext_phy_lan_port = hw->port;
    block->ext_phy_id = TOSK_PHY_ID_NOT_READ;
    // An MDIO interface beyond the four leaves the addresses unrecorded (0);
    // the type is known all the same.
    (void)_VekToskFillExternalPhyAddresses(handle);
    handle->ExternalPhyInfoValid = 1;
    return VEK_SUCCESS;
}

// Port 2 on interface 1 reads 0x881C4 and shifts by 5 x 2 + 5 = 15, so a register value of 0x60000
// gives address 0x0C. Neither the port nor the interface is checked here;
// _VekToskGetExternalPhyAddress does that.
uint8_t tosk_get_phy_address(tosk_hw* hw, uint8_t port) {
    const uint32_t value = tosk_rd32(hw, kPhyAddresses + 4 * hw->func_caps.mdio_port_num);
    return static_cast<uint8_t>((value >> (5 * port + 5)) & 0x1Fu);
}

// The index is only range-checked; the register read follows the function's own mdio_port_num,
// which is also what the fill function passes as index.
VEK_STATUS _VekToskGetExternalPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t port, uint32_t* address) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || address == nullptr || index >= kPhyPorts || port >= kPhyPorts) return 1;
    *address = tosk_get_phy_address(hw, static_cast<uint8_t>(port));
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskFillExternalPhyAddresses(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t port = 0; port < kPhyPorts; ++port) {
        // One nonzero address is enough to count as recorded, and then no register is read.
        if (handle->ExternalPhyAddresses[port] != 0) return VEK_SUCCESS;
    }
    // Collected locally first, so a failure part way leaves the adapter structure unchanged.
    uint32_t addresses[kPhyPorts] = {};
    for (uint32_t port = 0; port < kPhyPorts; ++port) {
        const VEK_STATUS status = _VekToskGetExternalPhyAddress(handle, hw->func_caps.mdio_port_num, port,
                                                                &addresses[port]);
        if (status != VEK_SUCCESS) return status;
    }
    for (uint32_t port = 0; port < kPhyPorts; ++port) handle->ExternalPhyAddresses[port] = addresses[port];
    return VEK_SUCCESS;
}

}  // extern "C"
