// Module 1: the fast-ethernet family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Fesk, VEK_MODULE1_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Fesk)

extern "C" {

BOOLEAN _VekFeskIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

}  // extern "C"
