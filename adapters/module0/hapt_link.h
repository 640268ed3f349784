// Module 0: link and PHY: link settings, power saving, the MAC address and
// thermal state, loopback modes, statistics, LEDs, the link state, the PHY
// and the mPHY.
#pragma once

#include <cstdint>

#include "hapt_i.h"
#include "shared/pelk_type.h"

extern "C" {

// Link settings, capabilities, media, bus and queues.
void _VekHaptGetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
void _VekHaptLinkSettingsToHw(const VEK_LINK_SETTINGS* settings, pelk_hw* hw);
VEK_STATUS _VekHaptGetBusInfo(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetQueueCounts(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
uint32_t _VekHaptGetMediaType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);

// Power saving and platform workarounds, and the slots of both groups.
VEK_STATUS _VekHaptGetEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number, uint32_t* value);
VEK_STATUS _VekHaptSetEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number, uint32_t value);
VEK_STATUS _VekHaptSetEeeParametersDefaults(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetEeeSupport(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptGetEeeStatus(VEK_ADAPTER_HANDLE handle, uint8_t* status);
VEK_STATUS _VekHaptConfigureK1(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHobConfigureEcc(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHob2ConfigureJumboFrames(VEK_ADAPTER_HANDLE handle, BOOLEAN mode);
BOOLEAN _VekHaptCheckIfPhyResetIsBlocked(VEK_ADAPTER_HANDLE handle);

// MAC address and thermal state.
VEK_STATUS _VekHaptReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address);
VEK_STATUS _VekQ410CheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated);

// Link reset and the loopback modes.
VEK_STATUS _VekHaptResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state);
// Works on the caller's record. A transceiver request on a few parts and a PHY request on an FPGA
// build are rewritten in `settings`, and an unknown mode is set to 0, so the record after the call
// can differ from the one passed in.
BOOLEAN _VekHaptSetLoopbackMode(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings);
// TRUE also means that mode 1 was stored in the interface block. Parts outside the hub LAN group
// must first show the loopback bits on a read back; if they don't, mode 0 is stored and FALSE
// returned.
BOOLEAN _VekHaptSetMacLoopback(VEK_ADAPTER_STRUCTURE* adapter);
// `speed` is in Mb/s, not a speed/duplex bit. This dispatcher stores mode 2 once a script
// succeeds; the M88, Q304 and Dastel scripts don't store it themselves, so calling one directly
// leaves the stored mode as it was.
BOOLEAN _VekHaptSetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed);
BOOLEAN _VekHaptSetM88PhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed);
BOOLEAN _VekHaptSetDastelPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed);
// A single attempt that checks itself by reading the PHY back; the dispatcher repeats it up to ten
// times.
BOOLEAN _VekHaptSetQ304PhyLoopback(VEK_ADAPTER_STRUCTURE* adapter);
// `ForcedSpeedDuplex` must be 0x2, 0x8, 0x20 or 0x8000 (the highest the PHY has a script for);
// other values give FALSE.
BOOLEAN _VekHaptSetExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings);
// Switching on is refused while another loopback mode is reported; switching off is not.
VEK_STATUS _VekHaptSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// Needs an identified PHY: a PHY ID of 0 is answered like an invalid handle.
VEK_STATUS _VekHaptResetPhy(VEK_ADAPTER_HANDLE handle);

// Statistics, LEDs, thermal data and the link state.
VEK_STATUS _VekHaptGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length);
// Clears the hardware counters and the running totals together, so the next read starts from zero
// on both sides.
VEK_STATUS _VekHaptClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
// Blocks the caller for the whole blinking time. Zero seconds or a zero interval blinks nothing
// and returns 1.
VEK_STATUS _VekHaptBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms);
VEK_STATUS _VekHaptToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
// No length is passed, so `buffer` must have room for the whole thermal sensor record of the MAC
// state.
VEK_STATUS _VekQ410ReadThermalData(VEK_ADAPTER_HANDLE handle, void* buffer);
VEK_STATUS _VekQ410GetOverheatingMitigation(VEK_ADAPTER_HANDLE handle, uint32_t* state);
// `state` is a VEK_LINK_STATE. Its MediaType is read as a hint before it is overwritten, so set it
// before the call.
VEK_STATUS _VekHaptGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
// The caller must have checked the adapter: the interface block is used at once. `hint` is a media
// type; nonzero skips the PHY read on codes up to 7.
VEK_STATUS _VekHaptGetLoopbackMode(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* mode, uint32_t hint);

// PHY address and identity, paged and wake-up registers, the mPHY and the
// PHY scripts the loopback modes run.
uint32_t _VekHaptGetPhyAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
VEK_STATUS _VekHaptSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t address);
BOOLEAN _VekHaptExtractPhyPage(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value);
VEK_STATUS _VekHaptReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t* value);
VEK_STATUS _VekHaptWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t value);
VEK_STATUS _VekHaptAccessPhyWakeupRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value, uint8_t read,
                                           uint8_t page_801);
VEK_STATUS _VekHaptSetMediaTypeFromPhy(VEK_ADAPTER_HANDLE handle, uint16_t mode);
VEK_STATUS _VekHaptReadMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* data);
VEK_STATUS _VekHaptWriteMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data,
                                       uint8_t line_override);
VEK_STATUS _VekHaptSetMphyGbeMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetMphySapisMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetMphyLoopbackInSapisMode(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekQ406SetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekQ401SetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetNuqPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetJorPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetCassportPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetVembmanPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetAthPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetHubPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetPemmitPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetSerdesLoopback(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetNuqExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetNuq2ExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetPhyLoopbackBits(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetPhyDebugRegisters(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptNuq3PhyInitScript(VEK_ADAPTER_STRUCTURE* adapter);

}  // extern "C"

// A PHY register through the adapter's PHY slots (a failed read gives 0),
// plain or on a page, and bits of one set and cleared.
inline uint16_t VekHaptReadPhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t reg) {
    uint16_t value = 0;
    VekReadPhyRegister16(adapter, reg, &value);
    return value;
}
inline void VekHaptWritePhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t reg, uint16_t value) {
    VekWritePhyRegister16(adapter, reg, value);
}
// Clears first and sets second, so a bit in both masks ends up set. With 0x1140 in the register,
// set 0x4000 and clear 0x1000 write 0x4140.
inline void VekHaptChangePhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t reg, uint16_t set, uint16_t clear) {
    VekHaptWritePhy(adapter, reg, static_cast<uint16_t>((VekHaptReadPhy(adapter, reg) & ~clear) | set));
}
// Same order of clearing and setting as the plain version. `value` starts at 0, so a read that
// stores nothing leads to a write of the `set` bits alone.
inline void VekHaptChangePagedPhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t page, uint32_t reg, uint16_t set,
                                  uint16_t clear) {
    uint16_t value = 0;
    VekReadPhyRegister16Ex(adapter, page, reg, &value);
    VekWritePhyRegister16Ex(adapter, page, reg, static_cast<uint16_t>((value & ~clear) | set));
}
