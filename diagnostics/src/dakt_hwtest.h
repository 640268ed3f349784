// The generic hardware checks that family tests call with their own tables:
// register tables written and read back, operator register scripts, and
// pattern tests of on-chip memories, packet FIFOs and the EEPROM checksum.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dakt.h"

// One row of a register table. For the PHY walker the offset holds the page
// in bits 31:16 and the register in bits 15:0, the values use their low 16
// bits, ValueRead keeps the register's initial value and WriteMask is unused.
struct DAKT_REGISTER_TEST_ENTRY {
    uint32_t Offset;
    uint32_t Mask;           // compare mask; the write mask too when WriteMask is 0
    uint32_t ExpectedValue;  // expected (register AND Mask)
    uint32_t ValueRead;
    uint32_t WriteValue;
    uint32_t WriteMask;
    uint16_t DelayMicroseconds;  // after the write
    uint8_t WriteFlag;           // 1: write before reading
    uint8_t PassFlag;            // 1 after a match; a row already at 1 is not read again
};

// Script operations and memory kinds.
#define DAKT_SCRIPT_READ 1u
#define DAKT_SCRIPT_COMPARE 2u
#define DAKT_SCRIPT_WRITE 3u
#define DAKT_SCRIPT_DELAY 4u
#define DAKT_MEMORY_CSR 1u
#define DAKT_MEMORY_PHY 2u
#define DAKT_MEMORY_FIFO 3u
#define DAKT_MEMORY_EEPROM 4u
#define DAKT_MEMORY_FLASH 5u
#define DAKT_MEMORY_PCI 6u
#define DAKT_MEMORY_MSIX 7u

// One parsed script line; the node's list keeps them in file order.
struct DAKT_SCRIPT_LINE {
    uint32_t Operation;
    uint32_t MemoryType;
    uint32_t Offset;
    uint32_t Value;
    uint32_t Mask;
    uint32_t LineNumber;
    DAKT_SCRIPT_LINE* Next;
};

#define DAKT_REGISTER_TEST_FAILED 0xC86B8001u
#define DAKT_SCRIPT_SYNTAX_ERROR 0xC86B8016u
#define DAKT_EEPROM_TEST_FAILED 0xC86B8006u
#define DAKT_FIFO_TEST_FAILED 0xC86B8009u
#define DAKT_EEPROM_UNCONFIGURED 0x486B7019u

// ---- Interrupt tests ----
#define DAKT_INTERRUPT_TEST_FAILED 0xC86B8002u
// The data of the MSI message the interrupt test asks for.
#define DAKT_MSI_TEST_MESSAGE 0xBEEFu

// A vector's MSI-X table entry as it was before a test pointed it at its slot.
struct DAKT_MSIX_TABLE_ENTRY {
    uint32_t MessageAddressLow;
    uint32_t MessageAddressHigh;
    uint32_t MessageData;
    uint32_t VectorControl;
};

extern "C" {

// The register table walkers (the MAC walker is _DaktCheckRegisterValues, the
// engine table's row; its rows are DAKT_REGISTER_TEST_ENTRY records).
VEK_STATUS _DaktWalkRegisterRows(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestPhyRegisters(DAKT_ADAPTER_NODE* node, DAKT_REGISTER_TEST_ENTRY* rows, uint32_t count,
                                        DAKT_STOP* stop);
// 1 when no bit below bit_count that the mask selects differs.
uint8_t _DaktCompareMaskedBits(uint32_t value, uint32_t expected, uint32_t mask, uint32_t bit_count);

// Register scripts (the parse and run are the engine table's rows behind
// _DaktParseRegisterScript and _DaktExecuteRegisterScript).
VEK_STATUS _DaktAddRegisterScriptLine(DAKT_ADAPTER_NODE* node, uint32_t operation, uint32_t memory_type,
                                      uint32_t offset, uint32_t value, uint32_t mask, uint32_t line_number);
VEK_STATUS _DaktParseRegisterScriptFile(DAKT_ADAPTER_NODE* node, FILE* file, int32_t* line);
VEK_STATUS _DaktRunRegisterScriptLines(DAKT_ADAPTER_NODE* node, int32_t* offset, int32_t* value, int32_t* line);

// Pattern tests. The block tests answer mismatch counts, not codes.
uint32_t _DaktBlockMemoryTest(DAKT_ADAPTER_NODE* node, uint32_t offset, uint32_t start_value, uint32_t pattern_mask,
                              uint32_t count, uint32_t stride, DAKT_STOP* stop);
uint32_t _DaktBlockMemoryPatternTest(DAKT_ADAPTER_NODE* node, uint32_t offset, uint32_t pattern_mask,
                                     uint32_t value_mask, uint32_t count, DAKT_STOP* stop);
VEK_STATUS _DaktFifoPatternTest(DAKT_ADAPTER_NODE* node, uint32_t words, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktTestEepromChecksum(DAKT_ADAPTER_NODE* node, uint32_t checksum_word);
// The pattern of pass k (k mod 5): 0x5A5A5A5A, 0xA5A5A5A5, a fresh random
// word, 0, 0xFFFFFFFF.
uint32_t _DaktPatternForPass(uint32_t pass);

// ---- Interrupt tests ----
// Switches the adapter to MSI (msi 1) or MSI-X (msi 0) when set is 1, handing
// the capabilities' first dwords as found to the saved words given; set 0
// writes the saved words given back. Answers 0.
VEK_STATUS _DaktSetMsiInterruptMode(DAKT_ADAPTER_NODE* node, uint8_t msi, uint8_t set, uint32_t* saved_msi,
                                    uint32_t* saved_msix);
// Program 1 saves every vector's table entry into the save area (one record a
// vector) and points the vector, unmasked, at its slot; program 0 writes the
// saved entries back.
void _DaktProgramMsiXTableForTest(DAKT_ADAPTER_NODE* node, DAKT_MSIX_TABLE_ENTRY* save_area, uint8_t program);
// Fires each cause whose byte in causes[32] is not 0 through the cause-set
// register and checks the cause register and the MSI message in the node's
// MSI slot.
VEK_STATUS _DaktGenericTestPcieMsiInterrupt(DAKT_ADAPTER_NODE* node, uint32_t cause, uint32_t cause_set,
                                            uint32_t mask_clear, uint32_t mask_set, const uint8_t* causes);

}  // extern "C"

// ---- Link, EEE, flash-security and cable checks, and the parameter dump.
#define DAKT_LINK_TEST_FAILED 0xC86B8007u
#define DAKT_LPI_NOT_ACHIEVED 0xC86B8022u
#define DAKT_TEST_NOT_SUPPORTED 0xC86B8014u
#define DAKT_FLASH_SECURITY_FAILED 0xC86B8029u

// What the EEE test hands its periodic callback.
struct DAKT_EEE_TEST_CONTEXT {
    DAKT_ADAPTER_NODE* Node;
    DAKT_STOP* StopFlag;  // the running transmit/receive test's
    VEK_STATUS* Status;   // the EEE test's result
    uint64_t ElapsedMs;
    uint8_t Finished;
};

extern "C" {

VEK_STATUS _DaktGenericTestForLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestEee(DAKT_ADAPTER_NODE* node, void* link_settings, DAKT_STOP* stop);
void _DaktEeeTestCallback(void* context);
VEK_STATUS _DaktGenericTestFlashSecurity(DAKT_ADAPTER_NODE* node);
// The external PHY's cable diagnostic: 1 when it completed (distances of
// pairs D, C, B, A in entries 0-3, cable_good 1 without a fault bit), 0
// when it did not complete in 20 s.
uint8_t _DaktGetCableQualityAq(DAKT_ADAPTER_NODE* node, uint32_t* distances, uint8_t* cable_good);
void _DaktPrintTxrxParameters(const DAKT_TXRX_PARAMETERS* parameters);
// The time-to-link measurement (the engine table's row behind
// _DaktGenericTestTimeToLink).
int32_t _DaktMeasureTimeToLink(DAKT_ADAPTER_NODE* node, void* link_settings, DAKT_STOP* stop);

}  // extern "C"
