// Module 6: the switch host-interface family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Drell, VEK_MODULE6_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Drell)

extern "C" {

BOOLEAN _VekDrellIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

}  // extern "C"
