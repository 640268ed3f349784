// The 40-gigabit NVM's configuration fields: immediate fields and feature
// configuration that the firmware reads and writes (0x0704/0x0705) over the
// Tools queue or, in base-driver mode, under NVM ownership; the shadow
// RAM's feature-configuration list in the device and in an image; whether
// the device supports ANVM.
//
// Ownership is given back whatever the firmware answers (its failures answer
// 0xC86A0A02). The image's feature-configuration list reads every word inside
// the image's bounds.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// Word 0x49 points at the feature-configuration list: 0x7FFF in the low 15
// bits for none, bit 15 set for a count of 4 KB sectors, else a word offset.
// The list is a length word and two words an item.
#define TOSK_FEATURE_CONFIG_POINTER 0x49u

// One item as the adapter interface exchanges it: the first word's high and
// low byte, then the second word's.
struct VEK_TOSK_FEATURE_CONFIG_ITEM {
    uint8_t Bytes[4];
};

extern "C" {

VEK_STATUS _VekToskReadNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                          uint16_t buffer_size, uint16_t* element_count);
VEK_STATUS _VekToskReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                        uint16_t buffer_size, uint16_t* element_count);
VEK_STATUS _VekToskWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                           uint16_t element_count);
VEK_STATUS _VekToskWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                         uint16_t element_count);

VEK_STATUS _VekToskBaseDriverReadNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                                    uint16_t buffer_size, uint16_t* element_count);
VEK_STATUS _VekToskBaseDriverReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                                  uint16_t buffer_size, uint16_t* element_count);
VEK_STATUS _VekToskBaseDriverWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer,
                                                     uint16_t buffer_size, uint16_t element_count);
VEK_STATUS _VekToskBaseDriverWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                                   uint16_t element_count);

// The list's items (none: only the count); `count` holds the room on entry
// and the items there are, or were converted, on return.
VEK_STATUS _VekToskReadFeatureConfigFromDevice(VEK_ADAPTER_HANDLE handle, VEK_TOSK_FEATURE_CONFIG_ITEM* items,
                                               uint32_t* count);
VEK_STATUS _VekToskReadFeatureConfigFromImage(VEK_ADAPTER_HANDLE handle, const uint16_t* image, uint32_t image_words,
                                              VEK_TOSK_FEATURE_CONFIG_ITEM* items, uint32_t* count);
// 0, 1 when the image's list is shorter than the items (nothing changes), or a status.
VEK_STATUS _VekToskWriteFeatureConfigToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             const VEK_TOSK_FEATURE_CONFIG_ITEM* items, uint32_t count);

BOOLEAN _VekToskIsAnvmSupported(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
