// The gigabit shared code's hooks into the platform: MAC register access with
// the oldest MAC type's offset translation, flushes, the flash-controller
// registers, PCI configuration words and memory-write-and-invalidate, I/O
// ports and the register window behind them, delays, debug print, the mutex
// hooks (which only log: the shared code arbitrates with firmware through
// hardware semaphores) and the software flag of the integrated-LAN parts.
#pragma once

#include <cstdint>

#include "pelk_common.h"
#include "pelk_type.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

// Registers of the glue.
constexpr uint32_t PELK_EXTCNF_CTRL = 0x00F00;
constexpr uint32_t PELK_EXTCNF_CTRL_SWFLAG = 0x00000020;
// The PCI command register and its memory-write-and-invalidate bit.
constexpr uint32_t PELK_PCI_COMMAND_REGISTER = 0x04;
constexpr uint16_t PELK_PCI_COMMAND_MWI = 0x0010;

extern "C" {

// Offset of a register of the common map in the oldest MAC type's map.
uint32_t pelk_translate_register_q303(uint32_t offset);

// MAC register access, through the adapter handle.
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

// Flash-controller registers at a mapped flash base; the handle is not used.
uint8_t pelk_read_flash_reg8(VEK_ADAPTER_HANDLE handle, volatile uint8_t* base, uint32_t offset);
VEK_STATUS pelk_write_flash_reg8(VEK_ADAPTER_HANDLE handle, volatile uint8_t* base, uint32_t offset, uint8_t value);
uint16_t pelk_read_flash_reg16(VEK_ADAPTER_HANDLE handle, volatile uint8_t* base, uint32_t offset);
VEK_STATUS pelk_write_flash_reg16(VEK_ADAPTER_HANDLE handle, volatile uint8_t* base, uint32_t offset,
                                  uint16_t value);
uint32_t pelk_read_flash_reg32(VEK_ADAPTER_HANDLE handle, volatile uint8_t* base, uint32_t offset);
VEK_STATUS pelk_write_flash_reg32(VEK_ADAPTER_HANDLE handle, volatile uint8_t* base, uint32_t offset,
                                  uint32_t value);

void pelk_usec_delay(uint32_t microseconds);
void pelk_msec_delay(uint32_t milliseconds);

// PCI configuration words of the adapter's function. Offsets above 256 leave
// the value untouched, as does an adapter without a handle or a failed read.
void pelk_read_pci_cfg16(pelk_hw* hw, uint32_t offset, uint16_t* value);
void pelk_write_pci_cfg16(pelk_hw* hw, uint32_t offset, uint16_t* value);
// Memory write and invalidate on or off in the command register, starting
// from bus.pci_cmd_word; only on adapters opened to enable the PCI device.
void pelk_set_pci_mwi(pelk_hw* hw);
void pelk_clear_pci_mwi(pelk_hw* hw);
// The PCI Express capability is not reachable through this glue: always 1.
int32_t pelk_read_pcie_cap_word(pelk_hw* hw, uint32_t offset, uint16_t* value);

// Whether the caller consented to NVM changes: the structure's adapter was
// opened with VEK_INIT_NVM_CHANGE. The validations that mend old images in
// place (a fix written and committed) run only then, so an opening that
// only reads, a listing, writes nothing.
bool pelk_nvm_change_consented(const pelk_hw* hw);

// I/O ports, and the register window behind the adapter's I/O BAR.
uint32_t pelk_read_io_port32(pelk_hw* hw, uint32_t port);
void pelk_write_io_port32(pelk_hw* hw, uint32_t port, uint32_t value);
VEK_STATUS pelk_write_register_io32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
uint32_t pelk_read_register_io32(VEK_ADAPTER_HANDLE handle, uint32_t offset);

void pelk_mutex_init(pelk_hw* hw);
void pelk_mutex_acquire(pelk_hw* hw);
void pelk_mutex_release(pelk_hw* hw);

// The software flag of the integrated-LAN parts (bit 5 of EXTCNF_CTRL), their
// PHY acquire and release operations. The acquire never fails: a flag held
// too long, or one that does not stick, is logged and ignored.
int32_t pelk_acquire_swflag_sov8lan_kw(pelk_hw* hw);
void pelk_release_swflag_sov8lan_kw(pelk_hw* hw);

}  // extern "C"

// Traces and diagnostics. Diagnostic formats begin with "%s: " and take the
// function's name as their first argument.
#define PELK_DEBUG_FUNC() VekMaskedDebugPrint(PELK_DEBUG_TRACE, "Entering %s\n", __func__)
// The null operations' trace is the same without a line end.
#define PELK_DEBUG_NULL_FUNC() VekMaskedDebugPrint(PELK_DEBUG_TRACE, "Entering %s", __func__)
#define pelk_hw_dbg(...) VekMaskedDebugPrint(PELK_DEBUG_SHARED, __VA_ARGS__)
