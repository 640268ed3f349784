// The switch host-interface adapter's MAC address and its statistics
// update, as the transmit and receive layer offers them.
#include <cstring>

#include "drell_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kMacTrace = 0x240;
constexpr uint8_t kPlaceholderAddress[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

bool IsUnicast(const uint8_t* address) {
    static constexpr uint8_t kZero[6] = {};
    return (address[0] & 0x01u) == 0 && std::memcmp(address, kZero, sizeof(kZero)) != 0;
}

}  // namespace

extern "C" {

// Without a usable address in the registers the diagnostics still get an
// address to build frames with, but the read reports the hardware failure,
// so no one shows the placeholder as the adapter's own.
VEK_STATUS _VekDrellReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    drell_hw* hw = &block->Hw;
    std::memset(hw->mac.addr, 0, sizeof(hw->mac.addr));
    (void)drell_read_mac_addr(hw);
    if (IsUnicast(hw->mac.addr)) {
        std::memcpy(mac_address, hw->mac.addr, sizeof(hw->mac.addr));
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMacTrace, "%s: Failed to read MAC address from Shared Code.\n", __func__);
    std::memcpy(mac_address, kPlaceholderAddress, sizeof(kPlaceholderAddress));
    VekMaskedDebugPrint(kMacTrace, "Setting arbitrary MAC address: %02x:%02x:%02x:%02x:%02x:%02x\n", mac_address[0],
                        mac_address[1], mac_address[2], mac_address[3], mac_address[4], mac_address[5]);
    return VEK_DRELL_HARDWARE_FAILURE;
}

VEK_STATUS _VekDrellUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN, BOOLEAN) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    drell_update_hw_stats(&block->Hw, &block->HwStats);
    return VEK_SUCCESS;
}

}  // extern "C"
