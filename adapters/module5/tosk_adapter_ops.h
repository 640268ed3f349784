// The remaining operations of a 40-gigabit adapter: the resets with the
// admin-queue and adapter restart after them, LED blinking over the GPIO
// pins, wake-up, UDP tunnels, the alternate-RAM slots, the running
// firmware's version text, RSS, the offload-mode switch with time stamping,
// FCoE receive filtering and the time-sync timer.
#pragma once

#include <cstdint>

#include "tosk_private.h"
#include "vek_adapter.h"

// Reset types of ResetAdapterEx.
#define TOSK_RESET_EMP 4u
#define TOSK_RESET_GLOBAL 5u
#define TOSK_RESET_CORE 6u
#define TOSK_RESET_PF 7u
#define TOSK_RESET_VF 8u

#define VEK_TOSK_CONFIGURATION_FAILED 0xC86A0006u
#define VEK_TOSK_NO_OFFLOAD_CHANGE 0xC86A2026u
#define VEK_TOSK_ALT_RAM_READ_FAILED 0xC86A2040u
#define VEK_TOSK_ALT_RAM_WRITE_FAILED 0xC86A2041u

extern "C" {

VEK_STATUS _VekToskResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t reset_type);
VEK_STATUS _VekToskBlinkAdapterLeds(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms);
// The LED of a board whose port LEDs hang on its external PHY (0x1586,
// 0x1589): blinked through the PHY's LED registers.
VEK_STATUS _VekToskBlinkAdapterExternalPhyLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms);
VEK_STATUS _VekToskClearWakeUpStatus(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters);
VEK_STATUS _VekToskAddUdpTunnel(VEK_ADAPTER_HANDLE handle, uint16_t port, uint8_t type, uint8_t* index);
VEK_STATUS _VekToskDelUdpTunnel(VEK_ADAPTER_HANDLE handle, uint8_t index);
VEK_STATUS _VekToskReadAltRam(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint8_t* data);
VEK_STATUS _VekToskWriteAltRam(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint8_t* data);
VEK_STATUS _VekToskReadAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value);
VEK_STATUS _VekToskWriteAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value);
// `text` takes 64 bytes.
VEK_STATUS _VekToskGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
VEK_STATUS _VekToskSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekToskSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekToskEnableRxFcoeFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// The period as a scaled value: mantissa in two halves, then the exponent.
VEK_STATUS _VekToskTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent);
// The time-sync settings a stamping adapter starts with: mode 0 and the
// system timer's 1600 x 1000^1 period.
VEK_STATUS _VekToskSetTimesyncDefaults(VEK_ADAPTER_HANDLE handle);
// A signed 64-bit adjustment in two halves.
VEK_STATUS _VekToskTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);

}  // extern "C"
