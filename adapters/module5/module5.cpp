// Module 5: the 40-gigabit family's entry into the module registry.
//
// The family's adapter code is not built yet, so the module claims no device:
// both claim tests answer FALSE and every question about a location or an
// adapter answers "wrong module". The entry points keep their final names, so
// the family's code replaces this file's answers in place.
#include "vek_device.h"
#include "vek_modules.h"

extern "C" {

uint32_t _VekToskGetApiVersion() { return 1; }

uint32_t _VekToskGetModuleSignature() { return VEK_MODULE5_SIGNATURE; }

VEK_STATUS _VekToskModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekToskGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

// The devices the diagnostics list as their own kind.
BOOLEAN _VekToskIsSpecialDevice(const VEK_DEVICE_LOCATION* location) {
    static constexpr uint16_t kSpecialDeviceIds[] = {0x1583u, 0x1584u, 0x1585u, 0x374Cu, 0x37CCu,
                                                     0x37CEu, 0x37CFu, 0x37D0u, 0x37D1u, 0x37D2u};
    if (location == nullptr) return FALSE;
    VEK_DEVICE device = {};
    if (VekGetDeviceInformation(*location, &device) != VEK_SUCCESS) return FALSE;
    for (uint16_t id : kSpecialDeviceIds) {
        if (device.DeviceId == id) return TRUE;
    }
    return FALSE;
}

VEK_STATUS _VekToskGetBrandingStringByIds(const VEK_DEVICE_IDS*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekToskGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type != nullptr) *mac_type = 0;
    return VEK_SUCCESS;
}

BOOLEAN _VekToskIsDeviceSupportedByIds(const VEK_DEVICE_IDS*) { return FALSE; }

BOOLEAN _VekToskIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekToskGetBrandingStringByLocation(const VEK_DEVICE_LOCATION*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekToskInitializeAdapterByLocation(const VEK_DEVICE_LOCATION*, VEK_DEVICE*, VEK_ADAPTER_HANDLE*, uint32_t) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

}  // extern "C"
