// A look at one page of a 40-gigabit port's LAN host memory cache: where it
// lies, how it is backed, and a copy of its bytes.
//
// The page dump rejects a segment or page index equal to its count (the tables
// end there).
#pragma once

#include <cstdint>

#include "vek_adapter.h"

#define VEK_TOSK_HMC_NOT_INITIALIZED 0xC86A2032u
#define VEK_TOSK_HMC_PAGE_NOT_ALLOCATED 0xC86A2033u
#define VEK_TOSK_HMC_PAGE_NOT_VALID 0xC86A2034u

// Kinds of the page found.
#define VEK_TOSK_HMC_PAGE_NONE 0u
#define VEK_TOSK_HMC_PAGE_DIRECT 1u
#define VEK_TOSK_HMC_PAGE_PAGED 2u

struct VEK_TOSK_HMC_PAGE {
    void* Buffer;           // receives a copy of the page
    uint32_t BufferLength;  // bytes
    uint32_t SdIndex;
    uint32_t PdIndex;
    uint32_t SdCount;
    uint32_t Kind;
    uint64_t Size;
    void* Page;             // the page's memory
    uint64_t PhysicalAddress;
    uint8_t Valid;
};

extern "C" {

VEK_STATUS _VekToskDumpHmcPage(VEK_ADAPTER_HANDLE handle, uint32_t sd_index, uint32_t pd_index,
                               VEK_TOSK_HMC_PAGE* page);

}  // extern "C"
