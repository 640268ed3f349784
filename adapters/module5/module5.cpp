// Module 5: the 40-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Tosk, VEK_MODULE5_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Tosk)

extern "C" {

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

}  // extern "C"
