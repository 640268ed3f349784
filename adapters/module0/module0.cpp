// Module 0: the gigabit family's entry into the module registry.
//
// The family's adapter code is not built yet, so the module claims no device:
// both claim tests answer FALSE and every question about a location or an
// adapter answers "wrong module". The entry points keep their final names, so
// the family's code replaces this file's answers in place.
#include "vek_device.h"
#include "vek_modules.h"

extern "C" {

uint32_t _VekHaptGetApiVersion() { return 1; }

uint32_t _VekHaptGetModuleSignature() { return VEK_MODULE0_SIGNATURE; }

VEK_STATUS _VekHaptModuleGlobalHook() { return VEK_SUCCESS; }

// The virtual-function record comes from the stand-in in
// adapter-access/src/standins_i.cpp until this family lands.

BOOLEAN _VekHaptIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekHaptGetBrandingStringByIds(const VEK_DEVICE_IDS*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekHaptGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type != nullptr) *mac_type = 0;
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptIsDeviceSupportedByIds(const VEK_DEVICE_IDS*) { return FALSE; }

BOOLEAN _VekHaptIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekHaptGetBrandingStringByLocation(const VEK_DEVICE_LOCATION*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekHaptInitializeAdapterByLocation(const VEK_DEVICE_LOCATION*, VEK_DEVICE*, VEK_ADAPTER_HANDLE*, uint32_t) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

}  // extern "C"
