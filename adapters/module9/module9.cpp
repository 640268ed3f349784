// Module 9: the programmable 100-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Zaff, VEK_MODULE9_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Zaff)

extern "C" {

BOOLEAN _VekZaffIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

}  // extern "C"
