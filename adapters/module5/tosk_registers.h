// Device registers of a 40-gigabit adapter in their four forms: the mapped
// window, none at all (the base driver or the firmware protects the window),
// through the firmware, and the check for the configuration-space window.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

#define VEK_TOSK_INVALID_REGISTER 0xC86A2006u

extern "C" {

VEK_STATUS _VekToskReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekToskWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekToskReadMacRegister32Null(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekToskWriteMacRegister32Null(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekToskReadRegisterViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekToskWriteRegisterViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
BOOLEAN _VekToskIsPciCsrSupported(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
