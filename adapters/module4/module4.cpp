// Module 4: the queue-pair 10-gigabit family's entry into the module registry.
//
// The family's adapter code is not built yet, so the module claims no device:
// both claim tests answer FALSE and every question about a location or an
// adapter answers "wrong module". The entry points keep their final names, so
// the family's code replaces this file's answers in place.
#include "vek_device.h"
#include "vek_modules.h"

extern "C" {

uint32_t _VekQuibGetApiVersion() { return 1; }

uint32_t _VekQuibGetModuleSignature() { return VEK_MODULE4_SIGNATURE; }

VEK_STATUS _VekQuibModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekQuibGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekQuibIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekQuibGetBrandingStringByIds(const VEK_DEVICE_IDS*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekQuibGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type != nullptr) *mac_type = 0;
    return VEK_SUCCESS;
}

BOOLEAN _VekQuibIsDeviceSupportedByIds(const VEK_DEVICE_IDS*) { return FALSE; }

BOOLEAN _VekQuibIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekQuibGetBrandingStringByLocation(const VEK_DEVICE_LOCATION*, char*, uint32_t*) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

VEK_STATUS _VekQuibInitializeAdapterByLocation(const VEK_DEVICE_LOCATION*, VEK_DEVICE*, VEK_ADAPTER_HANDLE*, uint32_t) {
    return VEK_WRONG_MODULE_FOR_DEVICE;
}

}  // extern "C"
