// The interrupt facts of the gigabit parts: the size of the MSI-X table the
// parts with one map, and the MSI-X vectors each part has.
#include "hapt_device.h"

namespace {

constexpr uint32_t kMsixTableBytes = 0x4000;

bool HasMsixTable(uint32_t code) { return code == VEK_MAC_HAPT_Q314 || code > VEK_MAC_HAPT_HOB_GEN6; }

}  // namespace

extern "C" {

uint32_t _VekHaptGetMsixMemorySize(VEK_ADAPTER_HANDLE handle) {
    return HasMsixTable(handle->MacType) ? kMsixTableBytes : 0;
}

uint32_t _VekHaptGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE handle) {
    const uint32_t code = handle->MacType;
    if (code == VEK_MAC_HAPT_Q315) return 0xC0000F0Fu;
    if (code == VEK_MAC_HAPT_Q314 || code > VEK_MAC_HAPT_Q411) return 0x1Fu;
    if (code >= VEK_MAC_HAPT_Q316) return 0x1FFFFFFu;
    return 0;
}

}  // extern "C"
