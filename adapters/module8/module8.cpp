// Module 8: the reduced 100-gigabit family's entry into the module registry.
//
// The family's adapter code is not built yet, so the module claims no device:
// both claim tests answer FALSE and every question about a location or an
// adapter answers "wrong module". The entry points keep their final names, so
// the family's code replaces this file's answers in place.
#include "vek_device.h"
#include "vek_modules.h"

extern "C" {

uint32_t _VekSolkGetApiVersion() { return 1; }

uint32_t _VekSolkGetModuleSignature() { return VEK_MODULE8_SIGNATURE; }

VEK_STATUS _VekSolkModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekSolkGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekSolkIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekSolkGetBrandingStringByIds(const VEK_DEVICE_IDS*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekSolkGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type != nullptr) *mac_type = 0;
    return VEK_SUCCESS;
}

BOOLEAN _VekSolkIsDeviceSupportedByIds(const VEK_DEVICE_IDS*) { return FALSE; }

BOOLEAN _VekSolkIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekSolkGetBrandingStringByLocation(const VEK_DEVICE_LOCATION*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekSolkInitializeAdapterByLocation(const VEK_DEVICE_LOCATION*, VEK_DEVICE*, VEK_ADAPTER_HANDLE*, uint32_t) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

}  // extern "C"
