// Module 0: the NVM: the OTP, EEPROM access and checksum, images, versions,
// the MAC addresses in the NVM, the size word and the manageability CRCs.
#pragma once

#include <cstdint>

#include "hapt_i.h"
#include "shared/pelk_type.h"

extern "C" {

// The OTP (iNVM) of the Q401 class.
VEK_STATUS _VekQ401InitializeOtp(VEK_ADAPTER_HANDLE handle);
// The answer arrives through available, separate from the returned status, so check the status
// before trusting the flag.
VEK_STATUS _VekQ401IsOtpAvailable(VEK_ADAPTER_HANDLE handle, BOOLEAN* available);
VEK_STATUS _VekQ401GetOtpProtectionStatus(VEK_ADAPTER_HANDLE handle, uint8_t* enabled);
// OTP reads and writes move 32 bits at a time, while the EEPROM word calls further down move 16,
// so buffers for the two are not interchangeable.
VEK_STATUS _VekQ401ReadOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekQ401WriteOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekQ401GetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* bit);
VEK_STATUS _VekQ401SetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// The untyped image pointer lets a buffer of any element type compile, and length names no unit,
// unlike the image_words counts used with uint16_t images below.
VEK_STATUS _VekQ401WriteOtpToShadowRam(VEK_ADAPTER_HANDLE handle, void* image, uint32_t length);
VEK_STATUS _VekHaptGetOtpVersion(VEK_ADAPTER_HANDLE handle, void* text);
// The four trailing arguments share one type, so swapping mask with value, or the timeout with the
// step, compiles silently. Both times are named in microseconds.
VEK_STATUS _VekQ401WaitOtpReady(VEK_ADAPTER_HANDLE handle, uint32_t mask, uint32_t value, uint32_t timeout_us,
                                uint32_t step_us);
// The value is 16 bits wide, so a wider argument loses its upper half on the way in: 0x12345
// arrives as 0x2345.
VEK_STATUS _VekQ401WriteShadowRamWord(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t value);

// EEPROM access and checksum.
VEK_STATUS _VekHaptGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* words);
VEK_STATUS _VekHaptManuallyDetectEeprom(VEK_ADAPTER_HANDLE handle);
// The mPHY table replay reads through a call of this shape and advances the offset by one for each
// 16-bit word, three per record, so there offsets count words and not bytes.
VEK_STATUS _VekHaptReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekHaptReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint16_t* buffer);
VEK_STATUS _VekHaptWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekHaptCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
// No checksum is handed back here, unlike the calculating call above, so a mismatch can reach the
// caller only as a status.
VEK_STATUS _VekHaptValidateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle);
// The return value is the port itself and not a status, so it must not be compared with
// VEK_SUCCESS.
uint32_t _VekHaptGetLanPort(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptReadEepromWordEerd(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS _VekHaptInitNvmParams(VEK_ADAPTER_STRUCTURE* adapter);
// With no return value, whatever this finds can reach the caller only through state such as the
// adapter structure.
void _VekHaptDetectAndIdEeprom(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN manual);
BOOLEAN _VekHaptAreStoredSettingsWorkable(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptDetermineEepromType(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekHaptDoesEepromAccessWork(VEK_ADAPTER_STRUCTURE* adapter);
// The kind comes before the address bits, and both are uint32_t, so a swapped pair goes unnoticed
// by the compiler.
void _VekHaptSetEepromType(VEK_ADAPTER_STRUCTURE* adapter, uint32_t kind, uint32_t address_bits);
void _VekHaptUpdateEecdForEepromType(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSyncEepromInfo(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptDetectEepromSizeFromSizeWord(VEK_ADAPTER_STRUCTURE* adapter);
// Test this result for truth, not against VEK_SUCCESS. It takes the adapter structure, where the
// validating call above takes a handle and returns a status.
BOOLEAN _VekHaptIsEepromChecksumValid(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptReloadEeprom(VEK_ADAPTER_HANDLE handle);
// The image is not const, so the call may edit the caller's buffer; keep a separate copy if the
// original words are still needed.
VEK_STATUS _VekHaptPreserveMacAddresses(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekHaptWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    BOOLEAN write_mac_address, uint16_t* reference);
// The parameter list matches the Hapt version above, so one function pointer type can hold either,
// and a change to one signature must be made to both.
VEK_STATUS _VekGlonWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    BOOLEAN write_mac_address, uint16_t* reference);
// Each length follows its own array: image_words goes with image and buffer_words with buffer.
VEK_STATUS _VekHaptWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN write_mac_address, uint16_t* buffer, uint32_t buffer_words);
// The count is passed by pointer and may be read as well as written, so give it a value before the
// call.
VEK_STATUS _VekHaptCheckProtectedBlocks(VEK_ADAPTER_STRUCTURE* adapter, pelk_protected_block* records,
                                        uint16_t* count, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekHaptWriteEepromImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              BOOLEAN write_flag, uint16_t* current, uint32_t type_mask,
                                              void* records, uint32_t count);
VEK_STATUS _VekHaptReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
VEK_STATUS _VekHaptWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekHaptGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* version);
// An Ethernet MAC address is six bytes and the bare pointer carries no length, so the caller must
// supply room for at least six.
VEK_STATUS _VekHaptReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekHaptWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekQ320ReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekQ320WriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekHaptBlankAlternateMacAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptBlankAlternateMacAddressInImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);

// The size word, its lock on the Q311, and the Q311 erase.
VEK_STATUS _VekHaptComputeEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value, uint16_t* image,
                                         uint32_t image_words);
VEK_STATUS _VekHaptCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value);
// Whether the image was altered is reported through changed, apart from the status, so success
// alone does not tell the caller that the word was rewritten.
VEK_STATUS _VekHaptUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                        BOOLEAN* changed);
VEK_STATUS _VekHaptVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsEepromSizeWordReadOnly(VEK_ADAPTER_HANDLE handle);
// The three generic calls repeat the parameter lists of the calculate, update and verify calls
// above, so either set fits the same function pointers.
VEK_STATUS _VekHaptGenericCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value);
VEK_STATUS _VekHaptGenericUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               BOOLEAN* changed);
VEK_STATUS _VekHaptGenericVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ311UpdateLockedSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t value, uint32_t eeprom_words);
// There is no range argument, so a caller cannot limit the erase to part of the NVM.
VEK_STATUS _VekQ311EraseEepromImage(VEK_ADAPTER_HANDLE handle);

// The manageability CRCs of each NVM layout.
VEK_STATUS _VekHaptEvaluateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             BOOLEAN mode);
uint32_t _VekHaptGetAsfEepromSupport(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t second);
// The evaluators for the separate layouts share the parameter list of the general call above, so
// they can be selected through one function pointer type; keep the signatures identical.
VEK_STATUS _VekQ302EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ311EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ313EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ340lanEvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ315EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ320EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ410EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);

}  // extern "C"
