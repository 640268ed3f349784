// Module 2: the first 10-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Brel, VEK_MODULE2_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Brel)

extern "C" {

BOOLEAN _VekBrelIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

}  // extern "C"
