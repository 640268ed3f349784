// Stand-ins for the services of the family's NVM layer that the admin queue
// calls, until that layer is there: NVM ownership is refused (so start-up
// skips its NVM-version reads) and the base driver counts as idle.
#include "shared/tosk_nvm.h"
#include "tosk_aq.h"

extern "C" {

int32_t tosk_acquire_nvm(tosk_hw*, uint32_t) { return TOSK_ERR_DEVICE_NOT_SUPPORTED; }

int32_t __tosk_read_nvm_word(tosk_hw*, uint32_t, uint16_t*) { return TOSK_ERR_DEVICE_NOT_SUPPORTED; }

void tosk_release_nvm(tosk_hw*) {}

VEK_STATUS _VekToskBaseDriverWaitForStatus(VEK_ADAPTER_HANDLE, uint32_t, uint32_t) { return VEK_SUCCESS; }

}  // extern "C"
