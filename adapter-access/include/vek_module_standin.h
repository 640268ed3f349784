// The registry entries of a family module whose adapter code is not built
// yet: it claims no device, so every question about a location or an adapter
// answers "wrong module". The entry points keep their final names, so the
// family's own code replaces these answers in place. Each module still answers
// its own special-device question, which the diagnostics list asks.
#pragma once

#include "vek_device.h"
#include "vek_modules.h"

#define VEK_DEFINE_UNCLAIMING_MODULE(Family, signature)                                                          \
    extern "C" {                                                                                              \
    uint32_t _Vek##Family##GetApiVersion() { return 1; }                                                      \
    uint32_t _Vek##Family##GetModuleSignature() { return signature; }                                         \
    VEK_STATUS _Vek##Family##ModuleGlobalHook() { return VEK_SUCCESS; }                                       \
    VEK_STATUS _Vek##Family##GetBrandingStringByIds(const VEK_DEVICE_IDS*, char*, uint32_t*) {                \
        return VEK_WRONG_MODULE_FOR_DEVICE;                                                                   \
    }                                                                                                         \
    VEK_STATUS _Vek##Family##GetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {       \
        if (mac_type != nullptr) *mac_type = 0;                                                               \
        return VEK_SUCCESS;                                                                                   \
    }                                                                                                         \
    BOOLEAN _Vek##Family##IsDeviceSupportedByIds(const VEK_DEVICE_IDS*) { return FALSE; }                     \
    BOOLEAN _Vek##Family##IsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION*) { return FALSE; }           \
    VEK_STATUS _Vek##Family##GetBrandingStringByLocation(const VEK_DEVICE_LOCATION*, char*, uint32_t*) {      \
        return VEK_WRONG_MODULE_FOR_DEVICE;                                                                   \
    }                                                                                                         \
    VEK_STATUS _Vek##Family##InitializeAdapterByLocation(const VEK_DEVICE_LOCATION*, VEK_DEVICE*,             \
                                                         VEK_ADAPTER_HANDLE*, uint32_t) {                     \
        return VEK_WRONG_MODULE_FOR_DEVICE;                                                                   \
    }                                                                                                         \
    }

// Families without virtual functions answer the record question with 0.
#define VEK_DEFINE_NO_VIRTUAL_DEVICES(Family)                                                                 \
    extern "C" VEK_STATUS _Vek##Family##GetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) {       \
        return VEK_SUCCESS;                                                                                   \
    }
