// The 10-gigabit family's self-tests: the register scripts, the MSI and
// MSI-X interrupt tests, the packet-memory tests (FIFO, memory shorts, ECC)
// and the NVM tests (EEPROM, shadow-RAM commits, NVM autoload).
#pragma once

#include <cstdint>

#include "dakt.h"
#include "dakt_hwtest.h"

// Which register script a MAC code runs.
#define DAKT_VARN_SCRIPT_Q351 1u
#define DAKT_VARN_SCRIPT_Q352 2u
#define DAKT_VARN_SCRIPT_Q502 3u

extern "C" {

// ---- Register scripts
// Appends the script of `script` for MAC code `mac_code` to the node's
// register script (write and compare lines of memory type 1, line number
// 0); the count of lines appended goes to *lines. Stops at the first line
// that cannot be added and answers its status.
VEK_STATUS _DaktVarnAppendRegisterScript(DAKT_ADAPTER_NODE* node, uint32_t script, uint32_t mac_code,
                                         uint32_t* lines);
VEK_STATUS _DaktVarnTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP* stop);
VEK_STATUS _DaktVarnQ352TestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP* stop);
VEK_STATUS _DaktVarnQ502TestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP* stop);

// ---- Interrupts
void _DaktVarnMaskAllInterrupts(VEK_ADAPTER_HANDLE handle);
// Byte n is 1 when the MSI test fires cause n.
void _DaktVarnBuildInterruptCauseTable(DAKT_ADAPTER_NODE* node, uint8_t* table);
VEK_STATUS _DaktVarnTestAdapterInterrupt(DAKT_ADAPTER_NODE* node);
// Program 1 saves each enabled vector's table entry (at most 128) into the
// save area and points the vector, unmasked, at its slot; program 0 writes
// the saved entries back.
void _DaktVarnProgramMsiXTableForTest(DAKT_ADAPTER_NODE* node, DAKT_MSIX_TABLE_ENTRY* save_area, uint8_t program);
VEK_STATUS _DaktVarnTestMsiXInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ351TestMsiXInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ352TestMsiXInterrupts(DAKT_ADAPTER_NODE* node);

// ---- Packet memory
VEK_STATUS _DaktVarnTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktVarnTestMemoryShorts(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktVarnTestEcc(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);

// ---- NVM
VEK_STATUS _DaktVarnTestEeprom(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktVarnTestEepromWrite(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ502TestShadowRam(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ503emVerifyNvmAutoload(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);

}  // extern "C"
