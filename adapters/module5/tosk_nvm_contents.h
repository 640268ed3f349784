// The 40-gigabit NVM contents: ETrack, versions, PF port numbers, MAC
// addresses by type and index, immediate fields and the MAC copy into an
// image. An image is given as 16-bit words and their count.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

// A shadow-RAM word of the image (0xC86A200A past its end) or of the device.
VEK_STATUS _VekToskReadNvmWordFromImageOrDevice(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value,
                                                const uint16_t* image, uint32_t count);

}  // extern "C"
