// Module 4: the queue-pair 10-gigabit family's entry into the module registry.
#include "vek_module_standin.h"

VEK_DEFINE_UNCLAIMING_MODULE(Quib, VEK_MODULE4_SIGNATURE)
VEK_DEFINE_NO_VIRTUAL_DEVICES(Quib)

extern "C" {

BOOLEAN _VekQuibIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

}  // extern "C"
