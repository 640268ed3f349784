// The Qsm external PHY set of devices 0x158A and 0x158B. Its link side:
// resets (by its reset register or its GPIO reset line), FEC per lane and
// side, the line, PMA and PCS loopbacks, the statistics counters and the
// temperature sensor with its threshold. Its memories: the EEPROM behind its
// own I2C master, the processor (NIMB) RAM, the microcode of the SBus master
// and the SerDes loaded over the SBus with their CRC checks, the firmware
// versions and the KR training logs. PHY registers are device.register of
// clause 45; lane n of device 1 sits at n << 13, its host side 0x1000 above.
//
// The slot filler applies the set's rows last: they replace ResetPhy and
// SetLineLoopback and take the PHY-flash ownership slots for the set's EEPROM.
// Only a reset selection of the GPIO line alone pulses the reset line, after
// checking that the pin is an output. The PMA loopback waits up to 40 s for
// the MAC's link; switching a loopback off always ends with a link reset with
// auto-negotiation on and no loopback. The 48-bit PHY counters are summed into
// the adapter structure's ExternalPhyStatistics.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// The PHY set's global MDIO device and its reset-control register.
constexpr uint32_t TOSK_QSM_GLOBAL_DEVICE = 31;
constexpr uint32_t TOSK_QSM_RESET_CONTROL = 0xF404;

extern "C" {

// ---- Reset, FEC, loopback, statistics and temperature
// Selection bits: 0 0x4000, 1 0x8000, 2 0x2000 into 31.0xF404; bit 3 alone
// the GPIO reset; nothing else 1.
VEK_STATUS _VekToskQsmResetPhyEx(VEK_ADAPTER_HANDLE handle, uint32_t selection);
// 31.0xF404 = 0xE000: the register reset covers what the GPIO reset would.
VEK_STATUS _VekToskQsmResetPhy(VEK_ADAPTER_HANDLE handle);
// 0xC86A2005 when the reset pin is not set up as an output.
VEK_STATUS _VekToskQsmGpioResetPhy(VEK_ADAPTER_HANDLE handle);
// FEC mode word: bits 0-2 RS-FEC mode, bit 3 BASE-R FEC, bit 4 its error
// indication. Side 1 the host side, else the line side; lane above 4: 1.
VEK_STATUS _VekToskQsmGetFecMode(VEK_ADAPTER_HANDLE handle, uint8_t lane, uint8_t side, uint32_t* mode);
VEK_STATUS _VekToskQsmSetFecMode(VEK_ADAPTER_HANDLE handle, uint8_t lane, uint8_t side, uint32_t mode);
VEK_STATUS _VekToskQsmSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekToskQsmPrepareLoopback(VEK_ADAPTER_HANDLE handle);
// 1 on success, 0 on failure; switching off always ends with a link reset
// with auto-negotiation on and no loopback.
uint32_t _VekToskQsmSetPmaLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
uint32_t _VekToskQsmSetPcsLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekToskQsmResetStatiscs(VEK_ADAPTER_HANDLE handle, uint32_t reg);
VEK_STATUS _VekToskQsmClearStatiscs(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmGetTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN device4, BOOLEAN device3);
VEK_STATUS _VekToskQsmGetFaultStatus(VEK_ADAPTER_HANDLE handle, uint64_t* mask);
// Degrees, the sensor's offset of 75 removed.
VEK_STATUS _VekToskQsmGetPhyTemperature(VEK_ADAPTER_HANDLE handle, int8_t* temperature);
VEK_STATUS _VekToskQsmGetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t* threshold);
VEK_STATUS _VekToskQsmSetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t threshold);
// Byte 1 the temperature, byte 2 the threshold; byte 0 untouched.
VEK_STATUS _VekToskQsmReadThermalData(VEK_ADAPTER_HANDLE handle, void* thermal);

// ---- EEPROM (64 KB; addresses above 0xFFFF and images above 0x10000 bytes: 1)
VEK_STATUS _VekToskQsmPrepareEepromAccess(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmReleaseEepromAccess(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmWaitForEepromOperationCompletion(VEK_ADAPTER_HANDLE handle, uint8_t* byte);
VEK_STATUS _VekToskQsmReadPhyEepromByte(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value);
VEK_STATUS _VekToskQsmWritePhyEepromByte(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t value);
VEK_STATUS _VekToskQsmReadPhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value);
VEK_STATUS _VekToskQsmWritePhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t value);
VEK_STATUS _VekToskQsmReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t count,
                                         VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskQsmWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                          uint32_t unused, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskQsmErasePhyEeprom(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmDetectPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description);
VEK_STATUS _VekToskQsmSetEepromAccessParameters(VEK_ADAPTER_HANDLE handle, uint32_t p1, uint32_t p2, uint32_t p3);

// ---- SBus and the processors' interrupts
VEK_STATUS _VekToskQsmExecuteSbusCommand(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmSbusWrite(VEK_ADAPTER_HANDLE handle, uint8_t receiver, uint8_t reg, uint32_t data);
VEK_STATUS _VekToskQsmSbusRead(VEK_ADAPTER_HANDLE handle, uint8_t receiver, uint8_t reg, uint32_t* data);
// Kind 1 the SBus master, 2 a SerDes; `check` holds the mask (bits 0-15) and
// the expected answer (bits 16-31). 0xC86A8002 for an answer that fails it.
VEK_STATUS _VekToskQsmSpicoInterrupt(VEK_ADAPTER_HANDLE handle, uint8_t receiver, uint32_t kind, uint32_t code,
                                     uint32_t check, uint16_t data, uint16_t* answer);

// ---- Firmware: microcode (kind 1 SBus master, 2 SerDes) and NIMB RAM (3).
// Buffers hold 16-bit words, low byte first; `count` counts words, and the
// microcode goes out two words to a 32-bit value, low word first.
// The SBus master's and the SerDes's set-up before a burst upload and their
// restart after it with the CRC check.
VEK_STATUS _VekToskQsmPrepareSbusUpload(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmPrepareSerdesUpload(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmFinishSbusUpload(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmFinishSerdesUpload(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskQsmUploadFirmwareIndirect(VEK_ADAPTER_HANDLE handle, uint32_t kind, const uint8_t* words,
                                             uint32_t count, VEK_PROGRESS_CALLBACK progress);
// More than 0x8000 words: 0xC86A2010 before the PHY is touched.
// A NIMB RAM command (1 read, 2 write); 0xC86A0004 when it stays busy.
VEK_STATUS _VekToskQsmExecuteNimbCommand(VEK_ADAPTER_HANDLE handle, uint16_t command);
VEK_STATUS _VekToskQsmUploadNimbFirmware(VEK_ADAPTER_HANDLE handle, const uint8_t* words, uint32_t count,
                                         BOOLEAN reset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskQsmDownloadNimbFirmware(VEK_ADAPTER_HANDLE handle, uint16_t* words, uint32_t* count);
// Where the microcode of `kind` sits in a PHY firmware module of
// `word_count` words: its first word and length in words. 1 for another
// kind; 0xC86A2010 when an index or length of the module leads outside it.
VEK_STATUS _VekToskQsmGetUcodeModuleFromBuffer(const uint8_t* words, uint32_t word_count, uint32_t kind,
                                               uint32_t* first, uint32_t* length);
VEK_STATUS _VekToskQsmUploadFirmwareModule(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* words, uint32_t size,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskQsmGetSbusFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* firmware, uint16_t* build);
VEK_STATUS _VekToskQsmGetSerdesFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* firmware, uint16_t* build);
VEK_STATUS _VekToskQsmGetFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record);
VEK_STATUS _VekToskQsmGetFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                 uint32_t text_size);
// 39 words; the words the log does not name stay as they were.
VEK_STATUS _VekToskQsmGetKrTrainingLogs(VEK_ADAPTER_HANDLE handle, uint8_t lane, uint16_t* record);

}  // extern "C"

namespace tosk_qsm {
// The status as given; a failure also puts `message` on the PHY trace.
VEK_STATUS Logged(VEK_STATUS status, const char* message);
}  // namespace tosk_qsm
