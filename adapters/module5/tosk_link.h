// Link operations of a 40-gigabit adapter: FEC, the supported physical
// layers, the PHY's debug mode, media and link modes, link state and link
// reset, and the PHY's registers.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_adapter.h"

// The link information's media bit and the abilities byte's atomic-restart
// bit of the PHY configuration.
constexpr uint8_t TOSK_LINK_MEDIA_AVAILABLE = 0x40;
constexpr uint8_t TOSK_ABILITY_ATOMIC_RESTART = 0x20;

extern "C" {

// FEC modes: 1 none, 2 the PHY's combined mode (0x10), 4 and 8 its two
// single modes (0x04, 0x08).
VEK_STATUS _VekToskGetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_STATUS _VekToskGetFecCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekToskSetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The PHY types the PHY can run, in the adapter access library's encoding:
// its first word in the low half of `layers`, its second in the high half.
VEK_STATUS _VekToskGetSupportedPhyLayerType(VEK_ADAPTER_HANDLE handle, uint64_t* layers);
VEK_STATUS _VekToskSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports);

// Media and link modes. The media type is the library's: 0 copper, 1 fibre,
// 6 direct attach, 7 backplane, 0xFFFF unknown.
uint32_t _VekToskGetMediaType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count);
uint32_t _VekToskGetLinkMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The speeds the PHY offers, in the library's speed bits.
VEK_STATUS _VekToskGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);

// Link state (the library's 36-byte record): through the firmware when the
// admin queue is up, else from the MAC's link-status register.
VEK_STATUS _VekToskGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
VEK_STATUS _VekToskReadMacLinkStatus(VEK_ADAPTER_HANDLE handle, VEK_LINK_STATE* state);
// Speed, auto-negotiation, flow control, FEC and loopback as the settings
// (or the adapter's current ones) ask; `result` receives the link state.
VEK_STATUS _VekToskResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result);
// The pause abilities hw->fc.requested_mode asks for; failure flags 0x01
// (abilities), 0x02 (configuration), 0x04 (link refresh).
int32_t tosk_set_flow_control(tosk_hw* hw, uint8_t* failures, bool atomic_restart);

// PHY registers of the current PHY port (device address 1 for the forms
// without Ex), through the firmware or MDIO; 0xC86A2007 on a failure.
VEK_STATUS _VekToskReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value);
VEK_STATUS _VekToskWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value);
VEK_STATUS _VekToskReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekToskWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
// A read that takes a value only once two reads agree.
VEK_STATUS _VekToskReadPhyRegisterSafe16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value);
VEK_STATUS _VekToskGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id);
uint32_t _VekToskGetPhyAddress(VEK_ADAPTER_HANDLE handle);

// The loopback modes (the library's codes: 0 none, 1 MAC, 2 PHY, 4
// external, 6 switch, 7 PCS); the ways to each are in tosk_loopback.h.
VEK_STATUS _VekToskGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
// 1 on success, 0 on failure.
uint32_t _VekToskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);

}  // extern "C"
