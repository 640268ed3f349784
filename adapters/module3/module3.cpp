// Module 3: the 10-gigabit family's entry into the module registry.
//
// The family's adapter code is not built yet, so the module claims no device:
// both claim tests answer FALSE and every question about a location or an
// adapter answers "wrong module". The entry points keep their final names, so
// the family's code replaces this file's answers in place.
#include "vek_device.h"
#include "vek_modules.h"

extern "C" {

uint32_t _VekVarnGetApiVersion() { return 1; }

uint32_t _VekVarnGetModuleSignature() { return VEK_MODULE3_SIGNATURE; }

VEK_STATUS _VekVarnModuleGlobalHook() { return VEK_SUCCESS; }

// The virtual-function record comes from the stand-in in
// adapter-access/src/standins_i.cpp until this family lands.

// The devices the diagnostics list as their own kind.
BOOLEAN _VekVarnIsSpecialDevice(const VEK_DEVICE_LOCATION* location) {
    static constexpr uint16_t kSpecialDeviceIds[] = {0x1306u, 0x1307u};
    if (location == nullptr) return FALSE;
    VEK_DEVICE device = {};
    if (VekGetDeviceInformation(*location, &device) != VEK_SUCCESS) return FALSE;
    for (uint16_t id : kSpecialDeviceIds) {
        if (device.DeviceId == id) return TRUE;
    }
    return FALSE;
}

VEK_STATUS _VekVarnGetBrandingStringByIds(const VEK_DEVICE_IDS*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekVarnGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type != nullptr) *mac_type = 0;
    return VEK_SUCCESS;
}

BOOLEAN _VekVarnIsDeviceSupportedByIds(const VEK_DEVICE_IDS*) { return FALSE; }

BOOLEAN _VekVarnIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekVarnGetBrandingStringByLocation(const VEK_DEVICE_LOCATION*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekVarnInitializeAdapterByLocation(const VEK_DEVICE_LOCATION*, VEK_DEVICE*, VEK_ADAPTER_HANDLE*, uint32_t) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

}  // extern "C"
