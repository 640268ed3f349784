// The 40-gigabit self-tests: the shadow RAM's signature and checksum, a
// write and read-back pattern test over the mapped registers of the
// register-test list, and the firmware loopback of the link test.
#include "tosk_diag.h"

#include "tosk_nvm.h"
#include "tosk_osdep.h"
#include "tosk_prototype.h"

extern "C" const tosk_diag_reg_row tosk_reg_list[] = {
    {0x104000, 0x0000FFBF, 1, 4},  // transmit queue control: one a queue pair
    {0x38000, 0x00000FFF, 3, 0x80},
    {0x30000, 0x00000FFF, 1, 4},  // with 0x30800, 0x31000, 0x3C000, 0x3A000: one a vector but the first
    {0x30800, 0x00000FFF, 1, 4},
    {0x31000, 0x00000FFF, 1, 4},
    {0x38400, 0x0000000C, 1, 0},
    {0x38500, 0x00001FFF, 1, 0},
    {0x35000, 0x000007FF, 1, 4},
    {0x3C000, 0x000000FF, 1, 4},
    {0x3A000, 0x000000FF, 1, 4},
    {0x38800, 0xF7F20000, 1, 0},
    {0, 0, 0, 0},
};

namespace {

constexpr uint32_t kTransmitQueueControl = 0x104000;
// Rows with one register for each vector but the first.
constexpr uint32_t kPerVectorRows[] = {0x30000, 0x30800, 0x31000, 0x3A000, 0x3C000};
constexpr uint32_t kPatterns[] = {0x5A5A5A5A, 0xA5A5A5A5, 0x00000000, 0xFFFFFFFF};

// Word 0 bits 6-7 read 01 on a shadow RAM the device may use.
constexpr uint32_t kSignatureWord = 0;
constexpr uint16_t kSignatureMask = 0xC0;
constexpr uint16_t kSignature = 0x40;

// The row's element count for this adapter: its queue pairs or its
// vectors but the first where the capabilities report them, else the list's.
uint32_t ElementsOf(const tosk_hw* hw, const tosk_diag_reg_row& row) {
    if (row.offset == kTransmitQueueControl && hw->func_caps.num_tx_qp != 0) return hw->func_caps.num_tx_qp;
    for (uint32_t offset : kPerVectorRows) {
        if (row.offset == offset && hw->func_caps.num_msix_vectors != 0) return hw->func_caps.num_msix_vectors - 1;
    }
    return row.elements;
}

// The four patterns through the register's mask, then its own value back.
// A failing register gets its value back before the failure is answered,
// so that the test leaves no pattern in a live register.
bool RegisterHolds(tosk_hw* hw, uint32_t reg, uint32_t mask) {
    const uint32_t kept = tosk_rd32(hw, reg);
    for (uint32_t pattern : kPatterns) {
        tosk_wr32(hw, reg, pattern & mask);
        if (((tosk_rd32(hw, reg) ^ pattern) & mask) != 0) {
            tosk_wr32(hw, reg, kept);
            return false;
        }
    }
    tosk_wr32(hw, reg, kept);
    return tosk_rd32(hw, reg) == kept;
}

}  // namespace

extern "C" {

int32_t tosk_diag_test_eeprom(tosk_hw* hw) {
    uint16_t word = 0;
    if (tosk_read_nvm_word(hw, kSignatureWord, &word) != TOSK_SUCCESS) return TOSK_ERR_DIAG_TEST_FAILED;
    if ((word & kSignatureMask) != kSignature) return TOSK_ERR_DIAG_TEST_FAILED;
    return tosk_validate_nvm_checksum(hw, nullptr);
}

int32_t tosk_diag_test_registers(tosk_hw* hw) {
    for (const tosk_diag_reg_row* row = tosk_reg_list; row->offset != 0; ++row) {
        const uint32_t elements = ElementsOf(hw, *row);
        for (uint32_t k = 0; k < elements; ++k) {
            if (!RegisterHolds(hw, row->offset + row->stride * k, row->mask)) return TOSK_ERR_DIAG_TEST_FAILED;
        }
    }
    return TOSK_SUCCESS;
}

int32_t tosk_diag_set_loopback(tosk_hw* hw, uint32_t kind) {
    uint8_t type = 0;
    if (kind == 1 || kind == 2) {
        type = 3;
    } else if (kind == 4) {
        type = 1;
    }
    const uint8_t second = kind == 2 ? 1 : 0;
    // The third value 2 goes with its flag (byte 19) set.
    const int32_t status = tosk_aq_set_lb_modes(hw, type, second, 2, nullptr);
    return status == TOSK_SUCCESS ? TOSK_SUCCESS : TOSK_ERR_DIAG_TEST_FAILED;
}

VEK_STATUS tosk_diag_test_stub_pass(void*) { return VEK_SUCCESS; }

VEK_STATUS tosk_diag_test_stub_not_implemented(void*) { return VEK_NOT_IMPLEMENTED; }

}  // extern "C"
