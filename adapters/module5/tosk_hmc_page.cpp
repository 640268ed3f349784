// The host memory cache page dump: the segment and page the indexes name, as
// the cache's own tables describe them.
#include "tosk_hmc_page.h"

#include <cstring>

#include "shared/tosk_hmc.h"
#include "tosk_private.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {
constexpr VEK_DEBUG_PRINT_MASK kToskHmcDumpMask = 0x4000000;
}

extern "C" {

// A bad argument, an unallocated cache or an index out of range leaves the caller's structure
// untouched. Past those checks VEK_SUCCESS alone does not mean a page was found: an invalid
// segment or an unused page table entry also succeeds, with Valid 0 and Kind NONE, so callers must
// look at Valid.
VEK_STATUS _VekToskDumpHmcPage(VEK_ADAPTER_HANDLE handle, uint32_t sd_index, uint32_t pd_index,
                               VEK_TOSK_HMC_PAGE* page) {
    tosk_hw* hw = ToskHw(handle);
    if (page == nullptr || page->Buffer == nullptr || hw == nullptr) return 1;
    const tosk_hmc_sd_table& table = hw->hmc.sd_table;
    if (table.sd_entry == nullptr) {
        VekMaskedDebugPrint(kToskHmcDumpMask, "HMC is not allocated");
        return VEK_TOSK_HMC_NOT_INITIALIZED;
    }
    // An index equal to the count is already past the table.
    if (sd_index >= table.sd_cnt) {
        VekMaskedDebugPrint(kToskHmcDumpMask, "Asked SdIndex %d is greater than limit %d", sd_index, table.sd_cnt);
        return VEK_TOSK_HMC_PAGE_NOT_VALID;
    }
    if (pd_index >= TOSK_HMC_PD_CNT_IN_SD) {
        VekMaskedDebugPrint(kToskHmcDumpMask, "Asked PdIndex %d is greater than limit %d", pd_index,
                            TOSK_HMC_PD_CNT_IN_SD);
        return VEK_TOSK_HMC_PAGE_NOT_VALID;
    }
    // Cleared before the lookup, so that the early returns below hand back an empty record instead
    // of what an earlier call left there.
    std::memset(page->Buffer, 0, page->BufferLength);
    page->SdIndex = sd_index;
    page->PdIndex = pd_index;
    page->SdCount = table.sd_cnt;
    page->Kind = VEK_TOSK_HMC_PAGE_NONE;
    page->Size = 0;
    page->Page = nullptr;
    page->PhysicalAddress = 0;
    page->Valid = 0;

    const tosk_hmc_sd_entry& segment = table.sd_entry[sd_index];
    const tosk_dma_mem* found = nullptr;
    // A paged segment has a table of pages and pd_index picks one of them. A direct segment is a
    // single block of memory, so pd_index is only range-checked and echoed, and the size and
    // addresses reported are those of the whole block.
    switch (segment.entry_type) {
    case TOSK_SD_TYPE_PAGED:
        if (segment.u.pd_table.pd_entry == nullptr) return VEK_TOSK_HMC_PAGE_NOT_ALLOCATED;
        if (!segment.u.pd_table.pd_entry[pd_index].valid) return VEK_SUCCESS;
        page->Kind = VEK_TOSK_HMC_PAGE_PAGED;
        found = &segment.u.pd_table.pd_entry[pd_index].bp.addr;
        break;
    case TOSK_SD_TYPE_DIRECT:
        if (!segment.valid) return VEK_SUCCESS;
        page->Kind = VEK_TOSK_HMC_PAGE_DIRECT;
        found = &segment.u.bp.addr;
        break;
    case TOSK_SD_TYPE_INVALID: return VEK_SUCCESS;
    default: return VEK_NOT_IMPLEMENTED;
    }
    // The record is completed before the copy is tried, so a caller told VEK_NOT_ENOUGH_SPACE
    // still learns the size and addresses of the page.
    page->Valid = 1;
    page->Size = found->size;
    page->Page = found->va;
    page->PhysicalAddress = found->pa;
    if (found->va == nullptr || found->size >= page->BufferLength) return VEK_NOT_ENOUGH_SPACE;
    VekKtoUMemcpy(page->Buffer, found->va, static_cast<uint32_t>(found->size));
    return VEK_SUCCESS;
}

}  // extern "C"
