// The 40-gigabit NVM update: the entry point that brings a running adapter
// to a new flash image, its flat and structured flows, the transitions
// between the layouts with the transition firmware's rearrangement, the EMP
// image's pre-update, the OEM post-update and the check of an image against
// the flash; and the shadow-RAM image writes that keep the device's
// configuration (MAC addresses, pointer words, PF allocation, feature
// configuration, the PFA of the flat layout).
//
// The entry point takes images of at least 4 MB and holds the EMP reset delay
// while it runs; recovery mode adds its flags. Structured-flow failures answer
// 0xC86A2F00 | module. The transitions make three attempts sharing one 180 s
// budget; a transition compares the image with the device once both have the
// same layout, because before that no module map fits both. The shadow-RAM
// image writes go in 2048-word pieces, word by word where the firmware refuses
// one; the checksum is brought up to date even after an early stop, whose
// cause is then the answer. The base driver's form writes pointer pages word
// by word and leaves a read-only word as it is. Every protected-block image
// read is bounds-checked; each TLV of the flat layout's PFA must fit its PFA
// and the PFA must fit the image and the shadow RAM.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

#define VEK_TOSK_POWER_CYCLE_NEEDED 0x086A2057u
#define VEK_TOSK_REBOOT_NEEDED 0x086A2058u
#define VEK_TOSK_CANNOT_MERGE_IMAGES 0xC86A2037u
#define VEK_TOSK_PRESERVATION_FAILED 0xC86A2056u
#define VEK_TOSK_MODULE_UPDATE_FAILED 0xC86A2F00u  // | the module id

// Update flags.
#define TOSK_UPDATE_KEEP_IMAGE_MAC 0x2u
#define TOSK_UPDATE_SKIP_OPTION_ROM 0x4u
#define TOSK_UPDATE_SKIP_FEATURE_CONFIG 0x8u
#define TOSK_UPDATE_SKIP_VALIDATION 0x20u
#define TOSK_UPDATE_SKIP_PF_ALLOCATION 0x80000000u
#define TOSK_UPDATE_RECOVERY_FLAGS 0x8000004Au

// Rearrangement directions.
#define TOSK_REARRANGE_TO_FLAT 0x20u
#define TOSK_REARRANGE_TO_STRUCTURED 0x40u

extern "C" {

VEK_STATUS _VekToskWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                           uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskWriteFlatFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t flags,
                                       VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskWriteStructuredFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                             uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskTransitionToFlatNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t flags,
                                       VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskTransitionToStructuredNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                             uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskRearrangeNvm(VEK_ADAPTER_HANDLE handle, uint8_t direction);
VEK_STATUS _VekToskPreUpdateEmpImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size);
VEK_STATUS _VekToskRunOemPostUpdate(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* failing_module,
                             uint32_t* failing_offset, VEK_PROGRESS_CALLBACK progress);

// Shadow-RAM image writes.
VEK_STATUS _VekToskWriteShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                       BOOLEAN keep_image_mac, uint16_t* current);
VEK_STATUS _VekToskWriteSharedShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             BOOLEAN keep_image_mac, BOOLEAN keep_image_pointers,
                                             uint16_t* current);
VEK_STATUS _VekToskBaseDriverWriteSharedEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                    BOOLEAN keep_image_mac, BOOLEAN keep_image_pointers,
                                                    uint16_t* current);
VEK_STATUS _VekToskWriteShadowRamImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               BOOLEAN keep_image_mac, uint16_t* destination,
                                               uint32_t destination_words);
VEK_STATUS _VekToskWriteShadowRamImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                 BOOLEAN write, uint16_t* current, uint32_t mask,
                                                 void* prepared, uint32_t prepared_count);
VEK_STATUS _VekToskKeepConfigInTransitionToFlat(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                const uint16_t* current, uint32_t flags);
VEK_STATUS _VekToskWritePointersToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);

// Configuration carried into a new image.
VEK_STATUS _VekToskPreserveFeatureConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekToskPreservePfAllocation(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekToskPreserveFieldsInTransitionToFlat(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint16_t* image,
                                                    uint32_t image_words);
VEK_STATUS _VekToskPreserveFieldsInTransitionToStructured(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint16_t* image,
                                                          uint32_t image_words);

// The PFA of a flat image: its TLVs and the device values copied into them.
// `pfa` points at the PFA's length word; `words` is that length.
VEK_STATUS _VekToskFindPfaTlv(uint16_t type, uint16_t* pfa, uint32_t words, uint16_t** tlv, uint16_t* length);
VEK_STATUS _VekToskSetPfaImmediateField(uint16_t* pfa, uint32_t words, uint16_t id, uint16_t value);
VEK_STATUS _VekToskCopyMacAddressToPfa(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words, uint32_t type,
                                       uint32_t index);
VEK_STATUS _VekToskCopyMacTableToPfa(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words, uint32_t type);
VEK_STATUS _VekToskCopyMfpConfigFromDeviceToPfaBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words);
VEK_STATUS _VekToskCopyFeatureConfigFromDeviceToPfaBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words);

}  // extern "C"
