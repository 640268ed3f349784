// What the SOV parts' flash configuration check reads through module 0:
// the hub flash controller's status register and the flash chip's ID.
#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_type.h"
#include "vek_device.h"
#include "vek_families.h"

extern "C" VEK_STATUS _VekHaptReadFlashRegister16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VEK_HAPT_DIAGNOSTIC_FACTS facts;
    if (_VekHaptGetDiagnosticFacts(handle, FALSE, &facts) == FALSE) return VEK_INVALID_PARAMETER;
    pelk_hw* hw = VekHaptHw(handle);
    // Only the hub parts map their flash controller.
    if (hw == nullptr || hw->flash_base == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
    *value = pelk_read_flash_reg16(handle, hw->flash_base, offset);
    return VEK_SUCCESS;
}

extern "C" VEK_STATUS _VekHaptReadSovFlashId(VEK_ADAPTER_HANDLE handle, uint16_t* id) {
    if (id == nullptr) return VEK_INVALID_PARAMETER;
    VEK_HAPT_DIAGNOSTIC_FACTS facts;
    if (_VekHaptGetDiagnosticFacts(handle, FALSE, &facts) == FALSE) return VEK_INVALID_PARAMETER;
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr || hw->flash_base == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
    return _VekSovFlashControlSSReadId(handle, id);
}
