// The shared-code self-tests the 40-gigabit family tests run: the EEPROM
// test (the shadow RAM's signature and checksum), the register test over a
// fixed list of mapped registers, and the firmware loopback that the link
// loopback test sets up; and the family's two test-slot stubs.
//
// The EEPROM test wants word 0 bits 6-7 to read 01 before the checksum
// validation; the register test writes four patterns through each register's
// mask and then its own value back. No slot table installs the two stubs.
#pragma once

#include <cstdint>

#include "tosk_type.h"

// A self-test found the device faulty.
constexpr int32_t TOSK_ERR_DIAG_TEST_FAILED = -62;

// One row of the register-test list: `elements` registers `stride` bytes
// apart from `offset`, whose bits in `mask` are written and read back. The
// list ends with a zero row.
struct tosk_diag_reg_row {
    uint32_t offset;
    uint32_t mask;
    uint32_t elements;
    uint32_t stride;
};

extern "C" {

// The register-test list. The element counts of the per-queue and
// per-vector rows are the defaults; the test works out each adapter's own
// from its function capabilities on every call and never writes them here,
// so that one adapter's counts never reach another's test.
extern const tosk_diag_reg_row tosk_reg_list[];

int32_t tosk_diag_test_eeprom(tosk_hw* hw);
int32_t tosk_diag_test_registers(tosk_hw* hw);
// `kind` is the library's loopback code (1 MAC, 2 PHY, 4 external); any
// other asks for none.
int32_t tosk_diag_set_loopback(tosk_hw* hw, uint32_t kind);

// The family's two test-slot stubs: a test that passes without doing
// anything and one that does not apply. No slot table names them.
VEK_STATUS tosk_diag_test_stub_pass(void* node);
VEK_STATUS tosk_diag_test_stub_not_implemented(void* node);

}  // extern "C"
