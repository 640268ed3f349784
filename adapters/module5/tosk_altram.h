// The 40-gigabit firmware's alternate RAM: words the firmware applies to the
// device at the next core reset. The command wrappers, the per-PF pair, the
// multi-function (Flex10) structure PF 0 writes with the core reset that
// applies it, closing a configuration and the RAM's size.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_adapter.h"

// The size callers are told, in 32-bit words.
#define TOSK_ALT_RAM_WORDS 2048u
// The core reset of the multi-function set-up did not finish in time.
#define TOSK_ERR_CORE_RESET_TIMEOUT (-37)

extern "C" {

int32_t tosk_aq_write_alt_ram32(tosk_hw* hw, uint32_t address1, uint32_t value1, uint32_t address2,
                                uint32_t value2);
int32_t tosk_aq_write_alt_ram(tosk_hw* hw, uint32_t start, uint32_t count, uint32_t* data);
int32_t tosk_aq_read_alt_ram32(tosk_hw* hw, uint32_t address1, uint32_t* value1, uint32_t address2,
                               uint32_t* value2);
int32_t tosk_aq_read_alt_ram(tosk_hw* hw, uint32_t start, uint32_t count, uint32_t* data);
int32_t tosk_aq_alt_ram_write_done(tosk_hw* hw, uint16_t mode, bool* reset_needed);
int32_t tosk_aq_alt_ram_clear(tosk_hw* hw, uint16_t value);
int32_t tosk_aq_alt_ram_config(tosk_hw* hw);

// Words 64 x PF + 15 and + 14 in one read, each with its valid bit (31).
int32_t tosk_read_pf_alt_ram_pair(tosk_hw* hw, uint32_t* value15, uint32_t* value14, bool* valid14, bool* valid15);
// The outer-VLAN user-priority words of `pfs` PFs, then write-done; the
// write-done's status.
int32_t tosk_configure_alternate_structure(tosk_hw* hw, uint32_t pfs);
// PF 0 in Flex10 mode: the structure, then a core reset that applies it
// and the admin queues restarted; 0, -4 for an enable other than 1, the
// structure's failure, or TOSK_ERR_CORE_RESET_TIMEOUT.
int32_t tosk_init_mfp_altram(tosk_hw* hw, uint32_t enable);

VEK_STATUS _VekToskCloseAltRamConfiguration(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetAltRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);

}  // extern "C"
