// Status values, registers and bits of the 10-gigabit shared code.
#pragma once

#include <cstdint>

// Statuses of the shared code: 0, small negative numbers, and "not
// implemented" for an empty slot or an operation the MAC type declines.
constexpr int32_t VARN_SUCCESS = 0;
// The NVM code returns this for several failures: an offset past the end, no grant of the SPI
// lines, a chip that stays busy, a done bit that never comes and a semaphore that can't be taken.
// The status alone doesn't tell them apart; the debug messages help with the timeouts.
constexpr int32_t VARN_ERR_EEPROM = -1;
constexpr int32_t VARN_ERR_EEPROM_CHECKSUM = -2;
constexpr int32_t VARN_ERR_PHY = -3;
constexpr int32_t VARN_ERR_CONFIG = -4;
constexpr int32_t VARN_ERR_PARAM = -5;
constexpr int32_t VARN_ERR_LINK_SETUP = -8;
constexpr int32_t VARN_ERR_INVALID_MAC_ADDR = -10;
constexpr int32_t VARN_ERR_DEVICE_NOT_SUPPORTED = -11;
constexpr int32_t VARN_ERR_MASTER_REQUESTS_PENDING = -12;
constexpr int32_t VARN_ERR_INVALID_LINK_SETTINGS = -13;
constexpr int32_t VARN_ERR_AUTONEG_NOT_COMPLETE = -14;
constexpr int32_t VARN_ERR_RESET_FAILED = -15;
// varn_acquire_swfw_sync answers with this both when the semaphore guarding the register can't be
// taken and when the resource stays busy to the last attempt. varn_acquire_eeprom also turns any
// other semaphore status into this one.
constexpr int32_t VARN_ERR_SWFW_SYNC = -16;
constexpr int32_t VARN_ERR_PHY_ADDR_INVALID = -17;
constexpr int32_t VARN_ERR_I2C = -18;
constexpr int32_t VARN_ERR_SFP_NOT_SUPPORTED = -19;
constexpr int32_t VARN_ERR_SFP_NOT_PRESENT = -20;
constexpr int32_t VARN_ERR_NO_SAN_ADDR_PTR = -22;
// The list is not sorted by value (-22 stands above -21, -100 above -39), so look through all of
// it before choosing a number for a new status.
constexpr int32_t VARN_ERR_SFP_NO_INIT_SEQ_PRESENT = -21;
constexpr int32_t VARN_ERR_EEPROM_VERSION = -24;
constexpr int32_t VARN_ERR_NO_SPACE = -25;
constexpr int32_t VARN_ERR_OVERTEMP = -26;
constexpr int32_t VARN_ERR_FC_NOT_NEGOTIATED = -27;
constexpr int32_t VARN_ERR_SFP_SETUP_NOT_COMPLETE = -30;
constexpr int32_t VARN_ERR_PBA_SECTION = -31;
// The NVM buffer functions use this for a request of zero words; a request that runs past the end
// gets VARN_ERR_EEPROM instead.
constexpr int32_t VARN_ERR_INVALID_ARGUMENT = -32;
constexpr int32_t VARN_ERR_HOST_INTERFACE_COMMAND = -33;
constexpr int32_t VARN_ERR_OUT_OF_MEM = -34;
constexpr int32_t VARN_BYPASS_FW_WRITE_FAILURE = -35;
constexpr int32_t VARN_ERR_MBX = -100;
constexpr int32_t VARN_ERR_FW_RESP_INVALID = -39;
constexpr int32_t VARN_ERR_TOKEN_RETRY = -40;
// This is the largest positive int32_t, so a test for negative values misses it. Compare a status
// with VARN_SUCCESS instead.
constexpr int32_t VARN_NOT_IMPLEMENTED = 0x7FFFFFFF;

// Debug categories: traces of named operations and the shared code's messages.
constexpr uint32_t VARN_DEBUG_SHARED = 0x40;
constexpr uint32_t VARN_DEBUG_TRACE = 0x10000;

// Registers at the same place on every MAC type.
constexpr uint32_t VARN_STATUS = 0x00008;
constexpr uint32_t VARN_EERD = 0x10014;
// Same layout as EERD: start in bit 0, done in bit 1, word address from bit 2, data from bit 16.
// Writing 0xBABA to word 0x3F therefore sends 0xBABA00FD.
constexpr uint32_t VARN_EEWR = 0x10018;
// Changed by read, modify and write, so the update is made under the SMBI/SWESMBI semaphore;
// without it two drivers could both see a bit clear and both claim the resource.
constexpr uint32_t VARN_GSSR = 0x10160;  // software/firmware synchronisation of the generic code

// Entries of the register-offset table.
enum varn_mvals_entry : uint32_t {
    // These values are table indexes, not register offsets. Translate them with varn_mval(hw,
    // entry) before any register access; passing VARN_SWSM straight to varn_read_reg would address
    // offset 5.
    VARN_EEC = 0,
    VARN_FLA = 1,
    VARN_GRC = 2,
    VARN_FACTPS_ENTRY_3 = 3,  // bit 6 reloads the PHY image (Q502)
    VARN_FACTPS = 4,
    VARN_SWSM = 5,
    VARN_SW_FW_SYNC = 6,
    VARN_FWSM = 7,
    VARN_I2C_CLK_IN = 16,
    VARN_I2C_CLK_OUT = 17,
    VARN_I2C_DATA_IN = 18,
    VARN_I2C_DATA_OUT = 19,
    VARN_I2C_DATA_OE_N_EN = 20,
    VARN_I2C_BB_EN = 21,
    VARN_I2C_CLK_OE_N_EN = 22,
    VARN_I2CCTL = 23,
    // One past the highest index, 23. Indexes 8 to 15 have no name here, so this is larger than
    // the number of named entries.
    VARN_MVALS_ENTRIES = 24,
};

// EEPROM/flash control (EEC).
constexpr uint32_t VARN_EEC_SK = 1u << 0;
// Active low: varn_acquire_eeprom clears it to select the chip. varn_standby_eeprom raises and
// lowers it again, which ends one command and lets the chip accept the next opcode.
constexpr uint32_t VARN_EEC_CS = 1u << 1;
// Data towards the chip, most significant bit first. It is set and flushed before SK rises,
// because the chip samples it on that edge.
constexpr uint32_t VARN_EEC_DI = 1u << 2;
constexpr uint32_t VARN_EEC_DO = 1u << 3;
// Held for the whole transfer. varn_release_eeprom deselects the chip first and drops the request
// only afterwards, while the lines are still its own.
constexpr uint32_t VARN_EEC_REQ = 1u << 6;
// Polled up to 1000 times, 5 microseconds apart. If it never appears, the request is withdrawn and
// the software/firmware semaphore released before the error is returned.
constexpr uint32_t VARN_EEC_GNT = 1u << 7;
constexpr uint32_t VARN_EEC_PRES = 1u << 8;
constexpr uint32_t VARN_EEC_ADDR_SIZE = 1u << 10;
constexpr uint32_t VARN_EEC_SIZE_SHIFT = 11;
constexpr uint32_t VARN_EEC_SIZE_MASK = 0xFu << VARN_EEC_SIZE_SHIFT;
// The size field n stands for 2^(n + 6) words: 2 gives 256 and 9 gives 32768, the largest result
// that fits the 16-bit word_size.
constexpr uint32_t VARN_EEPROM_WORD_SIZE_SHIFT = 6;

// EERD and EEWR.
constexpr uint32_t VARN_EEPROM_RW_START = 1u << 0;
// A write polls this before using EEWR, so that an earlier write has finished, and again
// afterwards. A read polls it only after starting, then takes the data from the same register.
constexpr uint32_t VARN_EEPROM_RW_DONE = 1u << 1;
constexpr uint32_t VARN_EEPROM_RW_ADDR_SHIFT = 2;
constexpr uint32_t VARN_EEPROM_RW_DATA_SHIFT = 16;
// With 5 microseconds between polls, a word that never completes costs at least half a second
// before the timeout.
constexpr uint32_t VARN_EERD_EEWR_POLLS = 100000;

// Software semaphore (SWSM).
constexpr uint32_t VARN_SWSM_SMBI = 1u << 0;
// Taken after SMBI: software sets it and owns it only if it reads back as set. Up to 2000 tries 50
// microseconds apart make about 100 ms, after which both bits are released.
constexpr uint32_t VARN_SWSM_SWESMBI = 1u << 1;

// Software/firmware synchronisation: the software owners in bits 4:0, the
// same resources held by firmware five bits higher.
constexpr uint32_t VARN_GSSR_EEP_SM = 0x0001;
// A resource is free only if both copies of its bit are clear. For VARN_GSSR_PHY0_SM the test
// covers 0x0002 | 0x0040 = 0x0042, while acquiring sets just 0x0002.
constexpr uint32_t VARN_GSSR_FW_SHIFT = 5;
constexpr uint32_t VARN_GSSR_PHY0_SM = 0x0002;
constexpr uint32_t VARN_GSSR_PHY1_SM = 0x0004;
// Lies above the owners in bits 4:0 and their firmware copies in bits 9:5. The same shift by five
// pairs it with bit 15 in the busy test.
constexpr uint32_t VARN_GSSR_SW_MNG_SM = 0x0400;  // the host interface

// SPI EEPROM commands and status.
constexpr uint8_t VARN_EEPROM_READ_OPCODE_SPI = 0x03;
constexpr uint8_t VARN_EEPROM_WRITE_OPCODE_SPI = 0x02;
// Word 130 is byte 260, which doesn't fit eight address bits: the address goes out as 0x04 and the
// read opcode 0x03 becomes 0x0B.
constexpr uint8_t VARN_EEPROM_A8_OPCODE_SPI = 0x08;  // ninth address bit of 8-bit parts
// The chip drops its write enable after each programming cycle, so this is sent before every page
// burst, as a command of its own with chip select toggled before the write opcode.
constexpr uint8_t VARN_EEPROM_WREN_OPCODE_SPI = 0x06;
constexpr uint8_t VARN_EEPROM_RDSR_OPCODE_SPI = 0x05;
constexpr uint8_t VARN_EEPROM_STATUS_RDY_SPI = 0x01;  // write in progress
constexpr uint32_t VARN_EEPROM_OPCODE_BITS = 8;
// varn_ready_eeprom counts in steps of 5, so this allows 1000 status reads, not 5000.
constexpr uint32_t VARN_EEPROM_MAX_RETRY_SPI = 5000;
constexpr uint32_t VARN_EEPROM_GRANT_ATTEMPTS = 1000;
// InChunks applies this limit to reads and writes alike: 600 words go as 256, 256 and 88. The
// lines are released between chunks, so a long transfer is not atomic.
constexpr uint16_t VARN_EEPROM_RD_BUFFER_MAX_COUNT = 256;
constexpr uint16_t VARN_EEPROM_WR_BUFFER_MAX_COUNT = 256;
// Must stay a power of two, since block starts and page ends are found by masking: offset 300
// belongs to the block at 256. In page detection, a chip with 32-word pages leaves 96 in the first
// word, and 128 - 96 = 32.
constexpr uint16_t VARN_EEPROM_PAGE_SIZE_MAX = 128;

// NVM words.
constexpr uint16_t VARN_EEPROM_CHECKSUM = 0x3F;
constexpr uint16_t VARN_EEPROM_SUM = 0xBABA;
constexpr uint16_t VARN_PCIE_ANALOG_PTR = 0x03;
constexpr uint16_t VARN_FW_PTR = 0x0F;
constexpr uint16_t VARN_PBANUM0_PTR = 0x15;
constexpr uint16_t VARN_PBANUM1_PTR = 0x16;
constexpr uint16_t VARN_OPTION_ROM_PTR = 0x17;
constexpr uint16_t VARN_NVM_IMAGE_VER = 0x18;
constexpr uint16_t VARN_NVM_IMAGE_VER_2 = 0x19;
constexpr uint16_t VARN_NVM_OEM_PROD_VER_PTR = 0x1B;
constexpr uint16_t VARN_NVM_VER_WORD_29 = 0x29;
constexpr uint16_t VARN_NVM_VER_WORD_2A = 0x2A;
constexpr uint16_t VARN_ETRACK_ID_LOW = 0x2D;
constexpr uint16_t VARN_ETRACK_ID_HIGH = 0x2E;
constexpr uint16_t VARN_PBANUM_PTR_GUARD = 0xFAFA;
constexpr uint16_t VARN_PBANUM_LENGTH = 11;
constexpr uint16_t VARN_OPTION_ROM_VERSION_A = 0x83;
constexpr uint16_t VARN_OPTION_ROM_VERSION_B = 0x84;
// A pointer word with this bit set counts 4 KB sectors, otherwise words.
constexpr uint16_t VARN_NVM_POINTER_IN_SECTORS = 0x8000;

// Protected-block types and the signature of a 0x1000 block.
constexpr uint32_t VARN_PROTECTED_BLOCK_0x80 = 0x80;
constexpr uint32_t VARN_PROTECTED_BLOCK_0x200 = 0x200;
constexpr uint32_t VARN_PROTECTED_BLOCK_0x1000 = 0x1000;
constexpr uint16_t VARN_PROTECTED_BLOCK_SIGNATURE = 0x4C56;

// MAC registers of the common operations, filters, link and flow control.
constexpr uint32_t VARN_CTRL = 0x00000;
constexpr uint32_t VARN_CTRL_LNK_RST = 1u << 3;
constexpr uint32_t VARN_CTRL_RST = 1u << 26;
constexpr uint32_t VARN_CTRL_GIO_DIS = 1u << 2;
constexpr uint32_t VARN_STATUS_LAN_ID_SHIFT = 2;
constexpr uint32_t VARN_STATUS_LAN_ID_MASK = 0x3u << VARN_STATUS_LAN_ID_SHIFT;
// Already in field position, so compare it with STATUS & VARN_STATUS_LAN_ID_MASK without shifting.
constexpr uint32_t VARN_STATUS_LAN_ID_1 = 1u << VARN_STATUS_LAN_ID_SHIFT;
constexpr uint32_t VARN_STATUS_GIO = 1u << 19;
constexpr uint32_t VARN_CTRL_EXT = 0x00018;
constexpr uint32_t VARN_CTRL_EXT_NS_DIS = 1u << 16;
constexpr uint32_t VARN_ESDP = 0x00020;
constexpr uint32_t VARN_LEDCTL = 0x00200;
constexpr uint32_t VARN_LED_MODE_MASK = 0xF;
constexpr uint32_t VARN_LED_BLINK = 0x80;
constexpr uint32_t VARN_EICR = 0x00800;
constexpr uint32_t VARN_EIMC = 0x00888;
constexpr uint32_t VARN_RXCTRL = 0x03000;
constexpr uint32_t VARN_RXCTRL_RXEN = 1u << 0;
constexpr uint32_t VARN_RTRUP2TC = 0x03020;
constexpr uint32_t VARN_FCCFG = 0x03D00;
constexpr uint32_t VARN_FCTTV_BASE = 0x03200;
constexpr uint32_t VARN_FCRTL_BASE = 0x03220;
constexpr uint32_t VARN_FCRTH_BASE = 0x03260;
constexpr uint32_t VARN_FCRTV = 0x032A0;
constexpr uint32_t VARN_RXPBSIZE_BASE = 0x03C00;
constexpr uint32_t VARN_PCS1GLCTL = 0x04208;
constexpr uint32_t VARN_PCS1GLSTA = 0x0420C;
constexpr uint32_t VARN_PCS1GANA = 0x04218;
constexpr uint32_t VARN_PCS1GANLP = 0x0421C;
constexpr uint32_t VARN_MSCA = 0x0425C;
constexpr uint32_t VARN_MSCA_BUSY = 1u << 30;
constexpr uint32_t VARN_MSRWD = 0x04260;
constexpr uint32_t VARN_HLREG0 = 0x04240;
constexpr uint32_t VARN_MFLCN = 0x04294;
constexpr uint32_t VARN_AUTOC = 0x042A0;
constexpr uint32_t VARN_AUTOC_AN_RESTART = 1u << 12;
constexpr uint32_t VARN_AUTOC_LMS_SHIFT = 13;
constexpr uint32_t VARN_AUTOC_LMS_MASK = 7u << VARN_AUTOC_LMS_SHIFT;
// The link mode values are already in place in bits 15:13; 0xC000 is field value 6. Compare them
// with the masked register for equality, because this one is zero and the others share bits.
constexpr uint32_t VARN_AUTOC_LMS_1G_LINK_NO_AN = 0x0000;
constexpr uint32_t VARN_AUTOC_LMS_10G_LINK_NO_AN = 0x2000;
constexpr uint32_t VARN_AUTOC_LMS_1G_AN = 0x4000;
constexpr uint32_t VARN_AUTOC_LMS_KX4_KX = 0x8000;
constexpr uint32_t VARN_AUTOC_LMS_KX4_KX_AN_1G = 0xC000;
constexpr uint32_t VARN_AUTOC_10G_PMA = 0x180;
constexpr uint32_t VARN_AUTOC_1G_KX = 1u << 9;
constexpr uint32_t VARN_AUTOC_KX = 1u << 30;
constexpr uint32_t VARN_AUTOC_KX4 = 1u << 31;
constexpr uint32_t VARN_LINKS = 0x042A4;
constexpr uint32_t VARN_LINKS_UP = 1u << 30;
constexpr uint32_t VARN_LINKS_AN_COMPLETE = 1u << 31;
constexpr uint32_t VARN_AUTOC2 = 0x042A8;
constexpr uint32_t VARN_ANLP1 = 0x042B0;
constexpr uint32_t VARN_LINKS2 = 0x04324;
constexpr uint32_t VARN_RTTDQSEL = 0x04904;
constexpr uint32_t VARN_RTTBCNRC = 0x04984;
constexpr uint32_t VARN_TXPBTHRESH_BASE = 0x04950;
constexpr uint32_t VARN_FCTRL = 0x05080;
constexpr uint32_t VARN_FCTRL_UPE = 1u << 9;
constexpr uint32_t VARN_MCSTCTRL = 0x05090;
constexpr uint32_t VARN_MCSTCTRL_MFE = 1u << 2;
constexpr uint32_t VARN_PFVTCTL = 0x051B0;
constexpr uint32_t VARN_MTA_BASE = 0x05200;
constexpr uint32_t VARN_MRQC = 0x05818;
constexpr uint32_t VARN_VT_CTL = 0x0581C;
constexpr uint32_t VARN_MANC = 0x05820;
constexpr uint32_t VARN_MANC_RCV_TCO_EN = 1u << 17;
constexpr uint32_t VARN_PFVFSPOOF_BASE = 0x08200;
constexpr uint32_t VARN_PFDTXGSWC = 0x08220;
constexpr uint32_t VARN_SECRXCTRL = 0x08D00;
constexpr uint32_t VARN_SECRXSTAT = 0x08D04;
constexpr uint32_t VARN_VFTA_BASE = 0x0A000;
constexpr uint32_t VARN_MPSAR_BASE = 0x0A600;
constexpr uint32_t VARN_TXPBSIZE_BASE = 0x0CC00;
constexpr uint32_t VARN_VLVF_BASE = 0x0F100;
constexpr uint32_t VARN_VLVFB_BASE = 0x0F200;
constexpr uint32_t VARN_UTA_BASE = 0x0F400;
constexpr uint32_t VARN_GCR_EXT = 0x11050;

// Receive address n: the first 16 entries in one bank, the rest in another.
constexpr uint32_t VARN_RAL(uint32_t n) { return n <= 15 ? 0x05400 + 8 * n : 0x0A200 + 8 * n; }
// Built on VARN_RAL so that the bank switch is decided in one place. Entry 15 has its pair at
// 0x5478 and 0x547C, entry 16 at 0xA280 and 0xA284: the second bank is still indexed by n itself,
// not by n - 16.
constexpr uint32_t VARN_RAH(uint32_t n) { return VARN_RAL(n) + 4; }
constexpr uint32_t VARN_RAH_AV = 1u << 31;
// Together with VARN_RAH_AV this covers the upper half of the register; clearing both leaves bits
// 15:0 as they were.
constexpr uint32_t VARN_RAH_POOL_BITS = 0x7FFF0000u;

// Descriptor and DCA control of queue q.
constexpr uint32_t VARN_TXDCTL(uint32_t q) { return 0x06028 + 0x40 * q; }
// Queue 63 is at 0x1FE8 and queue 64 at 0xD028. The upper bank's base is set for the full queue
// number, so don't subtract 64.
constexpr uint32_t VARN_RXDCTL(uint32_t q) { return q < 64 ? 0x01028 + 0x40 * q : 0x0C028 + 0x40 * q; }
constexpr uint32_t VARN_DCA_TXCTRL(uint32_t q) { return 0x0600C + 0x40 * q; }
// Three ranges with two strides: queue 15 is at 0x223C, queue 16 at 0x140C and queue 64 at 0xD00C.
// As q is not rebased in any range, a loop can't step by a fixed distance across the borders.
constexpr uint32_t VARN_DCA_RXCTRL(uint32_t q) {
    return q < 16 ? 0x02200 + 4 * q : q < 64 ? 0x0100C + 0x40 * q : 0x0C00C + 0x40 * q;
}
constexpr uint32_t VARN_XDCTL_ENABLE = 1u << 25;
constexpr uint32_t VARN_XDCTL_SWFLSH = 1u << 26;

// PCI configuration words.
constexpr uint32_t VARN_PCI_MSIX_CONTROL_Q351 = 0x62;
constexpr uint32_t VARN_PCI_MSIX_CONTROL = 0x72;
constexpr uint32_t VARN_PCI_DEVICE_STATUS = 0xAA;
constexpr uint16_t VARN_PCI_DEVICE_STATUS_TRANSACTION_PENDING = 1u << 5;
constexpr uint32_t VARN_PCI_LINK_STATUS = 0xB2;
constexpr uint32_t VARN_PCI_DEVICE_CONTROL2 = 0xC8;

// MAC flags.
constexpr uint8_t VARN_FLAGS_DOUBLE_RESET_REQUIRED = 0x01;

// Flow-control modes and media types.
constexpr uint32_t varn_fc_none = 0;
constexpr uint32_t varn_fc_rx_pause = 1;
constexpr uint32_t varn_fc_tx_pause = 2;
// Equals varn_fc_rx_pause | varn_fc_tx_pause, so values 0 to 3 can be read as two direction bits.
// varn_fc_default lies outside that scheme.
constexpr uint32_t varn_fc_full = 3;
constexpr uint32_t varn_fc_default = 4;
constexpr uint32_t varn_media_type_unknown = 0;
constexpr uint32_t varn_media_type_fiber = 1;
constexpr uint32_t varn_media_type_fiber_fixed = 2;
constexpr uint32_t varn_media_type_fiber_qsfp = 3;
constexpr uint32_t varn_media_type_copper = 4;
constexpr uint32_t varn_media_type_backplane = 5;
constexpr uint16_t VARN_DEVICE_CAPS_NO_CROSSTALK_WR = 1u << 7;
constexpr uint32_t VARN_DCA_TXCTRL_DESC_WRO = 1u << 11;
constexpr uint32_t VARN_DCA_RXCTRL_DATA_WRO = 1u << 13;
constexpr uint32_t VARN_DCA_RXCTRL_HEAD_WRO = 1u << 15;
constexpr uint32_t VARN_HLREG0_LPBK = 1u << 15;
constexpr uint32_t VARN_GCR_EXT_BUFFERS_CLEAR = 1u << 30;
constexpr uint32_t VARN_PFDTXGSWC_VT_LBEN = 1u << 0;
constexpr uint32_t VARN_SECRXCTRL_RX_DIS = 1u << 1;
constexpr uint32_t VARN_SECRXSTAT_SECRX_RDY = 1u << 0;
constexpr uint32_t VARN_MDIO_PCS_DEV_TYPE = 3;
constexpr uint32_t VARN_MDIO_AUTO_NEG_DEV_TYPE = 7;
constexpr uint32_t VARN_MDIO_PMA_PMD_DEV_TYPE = 1;
constexpr uint32_t VARN_MDIO_VENDOR_DEV_TYPE = 0x1E;
constexpr uint32_t VARN_MDIO_PHY_EXT_ABILITY = 0x000B;

// MDIO commands: the busy bit polled this often.
constexpr uint32_t VARN_MDIO_POLLS = 100;
// Together with VARN_MDIO_POLLS this bounds the waiting for one command at about 1 ms.
constexpr uint32_t VARN_MDIO_POLL_US = 10;

// Semaphore and software/firmware synchronisation polling.
constexpr uint32_t VARN_SEMAPHORE_POLL_US = 50;
// varn_acquire_swfw_sync makes 200 attempts at this spacing, about one second. It gives the
// semaphore back before each wait, so that the resource's owner can get in to clear its bit.
constexpr uint32_t VARN_SWFW_SYNC_POLL_MS = 5;

// Host-interface commands: the checksum byte of a command sent without one,
// the firmware's status of a command carried out, the reply time limit and
// the tries of a driver-version command.
constexpr uint8_t VARN_HI_NO_CHECKSUM = 0xFF;
constexpr uint8_t VARN_COMMAND_STATUS_OK = 1;
constexpr uint32_t VARN_HI_COMMAND_TIMEOUT_MS = 500;
constexpr uint32_t VARN_DRIVER_VERSION_ATTEMPTS = 4;

// Pools and traffic classes of the MACs with virtualisation and DCB.
constexpr uint32_t VARN_POOLS = 64;
constexpr uint32_t VARN_TRAFFIC_CLASSES = 8;
constexpr uint32_t VARN_BUS_TYPE_PCI_EXPRESS = 3;
