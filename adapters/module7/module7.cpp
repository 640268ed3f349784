// Module 7: the 100-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Merx, VEK_MODULE7_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Merx)

extern "C" {

// Every device of the family is of the diagnostics' special kind.
BOOLEAN _VekMerxIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return TRUE; }

}  // extern "C"
