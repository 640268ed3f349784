// What the family's diagnostics read of an open adapter that the core does
// not report (see vek_families.h).
#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "shared/pelk_mbx.h"
#include "shared/pelk_type.h"
#include "vek_families.h"

extern "C" VEK_STATUS _VekHaptVirtReleaseAdapter(VEK_ADAPTER_HANDLE handle);

namespace {

// An adapter module 0 opened: its release is the module's (the physical or
// the virtual function's) and its private block is there.
bool OpenedByModule(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr) return false;
    const auto release = handle->Functions.ReleaseAdapter;
    return release == _VekHaptReleaseAdapter || release == _VekHaptVirtReleaseAdapter;
}

}  // namespace

extern "C" BOOLEAN _VekHaptGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, BOOLEAN init_phy,
                                              VEK_HAPT_DIAGNOSTIC_FACTS* facts) {
    if (facts == nullptr || !OpenedByModule(handle)) return FALSE;
    if (init_phy) _VekHaptInitPhyParamsIfNeeded(handle);
    const pelk_hw* hw = VekHaptHw(handle);
    facts->SharedMacType = hw->mac.type;
    facts->PhyType = hw->phy.type;
    facts->FpgaDevice = hw->mac.fpga_device ? TRUE : FALSE;
    facts->SfpModulePresent = _VekHaptIsSfpModulePresent(handle);
    facts->FlashBasedEeprom = _VekHaptIsFlashBasedEeprom(handle);
    facts->Statistics = VekHaptInterface(handle)->Statistics;
    facts->TransmitControlPresent = VekHaptInterface(handle)->TxQueueControl != nullptr ? TRUE : FALSE;
    return TRUE;
}

extern "C" VEK_STATUS _VekHaptMailboxMessage(VEK_ADAPTER_HANDLE handle, BOOLEAN write, uint32_t* message,
                                             uint16_t words, uint16_t mailbox) {
    if (message == nullptr || !OpenedByModule(handle)) return VEK_INVALID_PARAMETER;
    pelk_hw* hw = VekHaptHw(handle);
    const int32_t answer = write ? pelk_write_mbx(hw, message, words, mailbox) : pelk_read_mbx(hw, message, words, mailbox);
    return answer == 0 ? VEK_SUCCESS : VEK_IO_FAILURE;
}
