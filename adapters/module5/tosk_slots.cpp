// Slot rows of the 40-gigabit shadow RAM and flash, applied in order so a
// later row overrides an earlier one.
#include "tosk_slots.h"

#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "tosk_sdm_flash.h"
#include "vek_flash.h"
#include "vek_settings.h"

namespace {

constexpr uint32_t kInitFlagsNvm = 0x20000000u;
constexpr uint32_t kInitFlagsFlash = 0x40000000u;
constexpr uint32_t kMac40gSecond = 0x50003u;

struct Mode {
    bool nvm;
    bool flash;
    bool mapped;
    bool blank;
    bool direct;
    bool second;
    bool base_driver;
};

void ShadowRamRows(const Mode& mode, VEK_ADAPTER_FUNCTIONS& slots) {
    slots.GetEepromSize = _VekToskGetShadowRamSize;
    slots.ReadEeprom16 = _VekToskReadShadowRam16;
    slots.ReadEepromBuffer16 = _VekToskReadShadowRamBuffer16;
    slots.WriteEeprom16 = _VekToskWriteShadowRam16;
    slots.WriteEepromBuffer16 = mode.blank ? _VekToskSrRegWriteShadowRamBuffer16 : _VekToskWriteShadowRamBuffer16;
    // A blank flash has no firmware to write the checksum back; its own
    // update belongs to blank-flash programming.
    slots.UpdateEepromChecksum = mode.blank ? nullptr : _VekToskUpdateShadowRamSwChecksum;
    slots.ValidateEepromChecksum = _VekToskVerifyShadowRamSwChecksum;
    slots.CalculateEepromChecksum = _VekToskCalculateShadowRamSwChecksum;
    slots.IsEepromWordPointer = _VekToskIsShadowRamWordAPointer;
    if (mode.base_driver) {
        slots.ReadEeprom16 = _VekToskBaseDriverReadEeprom16;
        slots.ReadEepromBuffer16 = _VekToskBaseDriverReadEepromBuffer16;
        slots.WriteEeprom16 = _VekToskBaseDriverWriteEeprom16;
        slots.WriteEepromBuffer16 = _VekToskBaseDriverWriteShadowRamBuffer16;
        slots.UpdateEepromChecksum = _VekToskBaseDriverUpdateEepromChecksum;
        slots.ValidateEepromChecksum = _VekToskBaseDriverVerifyShadowRamSwChecksum;
    }
}

void FlashRows(const Mode& mode, VEK_ADAPTER_FUNCTIONS& slots) {
    if (mode.mapped) {
        slots.ReadFlash32 = _VekToskMemReadFlash32;
        slots.ReadFlash16 = _VekToskMemReadFlash16;
        slots.ReadFlash8 = _VekToskMemReadFlash8;
    } else if (mode.blank) {
        slots.ReadFlash32 = _VekToskSerialReadFlash32;
        slots.ReadFlash16 = _VekToskSerialReadFlash16;
        slots.ReadFlash8 = _VekToskSerialReadFlash8;
    } else {
        slots.ReadFlash32 = _VekToskAqReadFlash32;
        slots.ReadFlash16 = _VekToskAqReadFlash16;
        slots.ReadFlash8 = _VekToskAqReadFlash8;
    }
    slots.ReadFlashImage = _VekToskReadFlashImage;
    slots.GetFlashSize = _VekToskGetFlashSize;
    slots.GetFlashChipId = _VekToskGetFlashChipId;
    slots.GetFlashInfoStructure = _VekToskGetFlashInfoStructure;
    slots.EnableFlashWrites = _VekFlswFlashWriteEnable;
    slots.DisableFlashWrites = _VekFlswFlashWriteDisable;
    slots.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
    slots.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
    slots.VerifyFlash = _VekVerifyFlash;
    if ((mode.blank || mode.direct) && mode.second) {
        slots.GetFlashSize = _VekSdmGetFlashSize;
        slots.EraseFlashImage = _VekSdmEraseFlashImage;
    }
    if ((mode.blank || mode.direct) && !mode.second) {
        slots.EraseFlashImage = _VekToskEraseFlashImage;
        const bool mem = mode.mapped && mode.blank;
        slots.WriteFlash32 = mem ? _VekToskMemWriteFlash32 : _VekToskEmpWriteFlash32;
        slots.WriteFlash16 = mem ? _VekToskMemWriteFlash16 : _VekToskEmpWriteFlash16;
        slots.WriteFlash8 = mem ? _VekToskMemWriteFlash8 : _VekToskEmpWriteFlash8;
        slots.EraseFlashRegion = _VekToskEraseFlashRegion;
        slots.WriteFlashRegion = _VekToskWriteFlashRegion;
        slots.WriteFlashRegionEx = _VekToskWriteFlashRegionEx;
    }
    if (mode.base_driver) {
        slots.ReadFlash32 = _VekToskBaseDriverReadFlash32;
        slots.ReadFlash16 = _VekToskBaseDriverReadFlash16;
        slots.ReadFlash8 = _VekToskBaseDriverReadFlash8;
        slots.ReadFlashImage = _VekToskBaseDriverReadFlashImage;
        slots.GetFlashSize = mode.second ? _VekSdmBaseDriverGetFlashSize : _VekToskBaseDriverGetFlashSize;
        slots.AcquireFlashOwnership = _VekToskBaseDriverAcquireFlashOwnership;
        slots.ReleaseFlashOwnership = _VekToskBaseDriverReleaseFlashOwnership;
    }
}

}  // namespace

extern "C" {

void _VekToskFillNvmFlashSlots(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return;
    Mode mode;
    mode.nvm = (handle->InitFlags & kInitFlagsNvm) != 0;
    mode.flash = (handle->InitFlags & kInitFlagsFlash) != 0;
    mode.mapped = handle->FlashInfo.MappedFlashAddress != nullptr;
    mode.blank = _VekToskGetFlashProgrammingMode(handle) == 1;
    mode.direct = block->direct_access != 0;
    mode.second = handle->MacType == kMac40gSecond;
    mode.base_driver = VekIsDriverlessMode() && handle->BaseDriverConnection >= 0;
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.GetFlashProgrammingMode = _VekToskGetFlashProgrammingMode;
    slots.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    if (mode.nvm) ShadowRamRows(mode, slots);
    if (mode.flash) FlashRows(mode, slots);
}

}  // extern "C"
