// Module 8: the reduced 100-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Solk, VEK_MODULE8_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Solk)

extern "C" {

BOOLEAN _VekSolkIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

}  // extern "C"
