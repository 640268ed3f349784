// Where an adapter's flash window lies, and the identification step for
// adapters opened without flash access (the utility's road): such an adapter
// has no flash as far as the module is concerned. The identification of a
// fitted flash chip belongs with the flash operations.
#include "hapt_i.h"
#include "vek_device.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x80200;
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10200;
constexpr uint32_t kFlashIdRegister = 0x12068;
constexpr uint32_t kFlashConfigQ320 = 0x5BBC;
constexpr uint32_t kFlashConfigQ410 = 0x5BFC;
constexpr uint32_t kFlashPresentMask = 0x2700;
constexpr uint64_t kFlashAfterRegisters = 0x20000;

uint32_t ReadRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(adapter, offset, &value);
    return value;
}

// The IDs that mean "no chip answered".
bool IsNoFlashId(uint16_t id) { return id == 0 || id == 0x9090 || id == 0x9292 || id == 0xE700 || id == 0xFFFF; }

void ForgetFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->FlashInfo.FlashId = 0xFFFF;
    adapter->FlashInfo.FlashSize = 0;
    adapter->FlashInfo.FlashChipSize = 0;
}

}  // namespace

extern "C" {

VEK_STATUS _VekHaptLocateFlash(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    const uint32_t code = adapter->MacType;
    const uint64_t bar0 = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    const uint64_t bar1 = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    const uint64_t bar2 = VekGetDeviceResourceAddress(device, 2, VEK_RESOURCE_TYPE_MEMORY);
    uint64_t address = 0;
    bool by_configuration = false;
    if (code > VEK_MAC_HAPT_Q411) {
        const uint32_t id = ReadRegister(adapter, kFlashIdRegister);
        if ((id & 0xFF) == 0xFF || (id >> 8) == 0xFFFFFF) {
            adapter->FlashInfo.FlashId = 0xFFFF;
        } else {
            adapter->FlashInfo.FlashId = ((id >> 8) & 0xFF) == 0xBF
                                             ? static_cast<uint16_t>(0xBF00 | (id >> 24))
                                             : static_cast<uint16_t>((((id >> 8) & 0xFF) << 8) | ((id >> 16) & 0xFF));
            by_configuration = true;
        }
    } else if ((code >= VEK_MAC_HAPT_Q315 && code <= VEK_MAC_HAPT_Q316_VF) || code == VEK_MAC_HAPT_Q314) {
        address = bar2 != 0 ? bar1 : 0;
    } else if (code == VEK_MAC_HAPT_HOB_HBY || code == VEK_MAC_HAPT_HOB_GEN5) {
        address = bar0;
    } else if (code <= VEK_MAC_HAPT_Q316_VF) {
        address = bar1;
    } else {
        by_configuration = true;
    }
    if (by_configuration) {
        const uint32_t reg = code == VEK_MAC_HAPT_Q320 ? kFlashConfigQ320 : kFlashConfigQ410;
        address = (ReadRegister(adapter, reg) & kFlashPresentMask) != 0 ? bar0 + kFlashAfterRegisters : 0;
    }
    adapter->FlashInfo.FlashPhysicalAddress = address;
    return address == 0 ? VEK_FLASH_DOES_NOT_EXIST : VEK_SUCCESS;
}

// Without flash access asked for (and on the Q411, which has none) the
// adapter has no flash: nothing is mapped.
VEK_STATUS _VekHaptMapAndIdFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kEntryTrace, "Entering VekHaptMapAndIdFlash, MacType: %x\n", adapter->MacType);
    if (adapter->MacType == VEK_MAC_HAPT_Q411 || (adapter->InitFlags & VEK_HAPT_FLAG_FLASH) == 0) {
        ForgetFlash(adapter);
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    if (adapter->FlashInfo.MappedFlashAddress != nullptr) return VEK_SUCCESS;
    // Identifying a fitted chip is not built yet; the adapter is treated as
    // having none.
    VekMaskedDebugPrint(kFlashTrace, "Flash Address: %08X'%08X\n",
                        static_cast<uint32_t>(adapter->FlashInfo.FlashPhysicalAddress >> 32),
                        static_cast<uint32_t>(adapter->FlashInfo.FlashPhysicalAddress));
    ForgetFlash(adapter);
    adapter->FlashInfo.FlashId = 0;
    adapter->FlashInfo.FlashPhysicalAddress = 0;
    VekMaskedDebugPrint(0x4000, "_VekHaptMapAndIdFlash: Cannot detect flash size (it is 0!)\n");
    return VEK_FLASH_DOES_NOT_EXIST;
}

VEK_STATUS _VekHaptGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (info == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    *info = handle->FlashInfo;
    return IsNoFlashId(handle->FlashInfo.FlashId) ? VEK_FLASH_DOES_NOT_EXIST : VEK_SUCCESS;
}

}  // extern "C"
