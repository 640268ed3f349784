// The gigabit shared code's hooks into the platform: register access with the
// oldest MAC type's offset translation, flushes, delays, debug print, PCI
// configuration words and the mutex hooks (which only log: the shared code
// arbitrates with firmware through hardware semaphores).
#pragma once

#include <cstdint>

#include "pelk_hw.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

extern "C" {

// Offset of a register of the common map in the oldest MAC type's map.
uint32_t pelk_translate_register_q303(uint32_t offset);

// Register access relative to hw->register_base.
uint32_t pelk_read_reg(pelk_hw* hw, uint32_t offset);
void pelk_write_reg(pelk_hw* hw, uint32_t offset, uint32_t value);
// Element `index` of a table of 32-bit registers: the base is translated and
// the index added afterwards.
uint32_t pelk_read_reg_array(pelk_hw* hw, uint32_t base, uint32_t index);
void pelk_write_reg_array(pelk_hw* hw, uint32_t base, uint32_t index, uint32_t value);
// Byte-wide access straight to the mapped window, untranslated.
uint8_t pelk_read_reg_byte(pelk_hw* hw, uint32_t offset);
void pelk_write_reg_byte(pelk_hw* hw, uint32_t offset, uint8_t value);
// Posted writes reach the device before the next step: one STATUS read.
void pelk_write_flush(pelk_hw* hw);

void pelk_usec_delay(uint32_t microseconds);
void pelk_msec_delay(uint32_t milliseconds);

// PCI configuration words of the adapter's function; offsets above 256 leave
// the value untouched, as does an adapter without a handle.
void pelk_read_pci_cfg(pelk_hw* hw, uint32_t offset, uint16_t* value);
void pelk_write_pci_cfg(pelk_hw* hw, uint32_t offset, uint16_t* value);
// The PCI Express capability is not reachable through this glue: always 1.
int32_t pelk_read_pcie_cap_reg(pelk_hw* hw, uint32_t offset, uint16_t* value);

void pelk_mutex_init(pelk_hw* hw);
void pelk_mutex_acquire(pelk_hw* hw);
void pelk_mutex_release(pelk_hw* hw);

}  // extern "C"

// Traces and diagnostics. Diagnostic formats begin with "%s: " and take the
// function's name as their first argument.
#define PELK_DEBUG_FUNC() VekMaskedDebugPrint(PELK_DEBUG_TRACE, "Entering %s\n", __func__)
#define pelk_hw_dbg(...) VekMaskedDebugPrint(PELK_DEBUG_SHARED, __VA_ARGS__)
