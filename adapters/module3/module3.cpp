// Module 3: the 10-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Varn, VEK_MODULE3_SIGNATURE)

// The virtual-function record comes from the stand-in in
// adapter-access/src/standins_i.cpp until this family lands.

extern "C" {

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

}  // extern "C"
