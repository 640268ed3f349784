// Status codes, register offsets and register bits of the gigabit shared code.
//
// Offsets are those of the common register map; on the oldest MAC type the
// register glue translates them (pelk_translate_register_q303).
#pragma once

#include <cstdint>

// Status values of the shared code: 0 or a small negative number, which the
// family module translates into a VEK_STATUS.
constexpr int32_t PELK_SUCCESS = 0;
constexpr int32_t PELK_ERR_NVM_ACCESS = -1;    // NVM bounds, checksum, grant or semaphore
constexpr int32_t PELK_ERR_PHY = -2;           // an indirect control register never became ready
constexpr int32_t PELK_ERR_SETUP = -3;         // empty slot, unsupported hardware, bad setting
constexpr int32_t PELK_ERR_RANGE = -4;         // argument out of range
constexpr int32_t PELK_ERR_DEVICE = -5;        // unknown device ID, VF request refused
constexpr int32_t PELK_ERR_PHY_NOT_FOUND = -6;  // no known PHY at any MDIO address
constexpr int32_t PELK_ERR_FIFO_NOT_IDLE = -8;  // a transmit-FIFO wrap is due while frames are queued
constexpr int32_t PELK_ERR_AUTO_READ = -9;     // NVM auto-read not completed
constexpr int32_t PELK_ERR_MASTER_BUSY = -10;  // PCI Express master requests did not stop
constexpr int32_t PELK_ERR_HOST_IF = -11;      // host interface, ARC or firmware load
constexpr int32_t PELK_ERR_SWFW_SYNC = -13;     // SW/FW resource not obtained
constexpr int32_t PELK_ERR_UNSUPPORTED = -14;  // PBA number not kept in the numeric form
constexpr int32_t PELK_ERR_MAILBOX = -15;
constexpr int32_t PELK_ERR_ARGUMENT = -16;     // null pointer, bad length
constexpr int32_t PELK_ERR_BUFFER_SIZE = -17;  // caller's buffer or list too small
constexpr int32_t PELK_ERR_PBA_SECTION = -18;  // PBA section absent or of invalid length
constexpr int32_t PELK_ERR_INVM_VALUE_NOT_FOUND = -20;
constexpr int32_t PELK_ERR_NVM_SIZE = -21;      // NVM too small for the layout an update rewrites; nothing written
// Positive statuses: the resource of an I2C transfer not obtained, not
// implemented for this part, an I2C protocol error.
constexpr int32_t PELK_SWFW_SYNC_NOT_OBTAINED = 13;
constexpr int32_t PELK_NOT_IMPLEMENTED = 14;
constexpr int32_t PELK_I2C_ERR = 19;

// VF mailbox messages: word 0 holds the type (bits 15:0), information
// (bits 23:16) and the PF's answer.
constexpr uint32_t PELK_VF_MSG_ACK = 0x80000000u;   // the PF accepted the request
constexpr uint32_t PELK_VF_MSG_NACK = 0x40000000u;  // the PF refused it
constexpr uint32_t PELK_VF_MSG_CTS = 0x20000000u;   // clear to send: the PF talks to this VF
constexpr uint32_t PELK_VF_REQ_RESET = 1;
constexpr uint32_t PELK_VF_REQ_MAC_ADDRESS = 2;
constexpr uint32_t PELK_VF_REQ_MULTICAST = 3;
constexpr uint32_t PELK_VF_REQ_VLAN = 4;
constexpr uint32_t PELK_VF_REQ_MAX_FRAME = 5;
constexpr uint32_t PELK_VF_REQ_PROMISC = 6;

// Debug categories the shared code prints under.
constexpr uint32_t PELK_DEBUG_SHARED = 0x40;    // diagnostics, "<function>: ..."
constexpr uint32_t PELK_DEBUG_TRACE = 0x10000;  // "Entering <function>"

// Device registers.
constexpr uint32_t PELK_CTRL = 0x00000;
constexpr uint32_t PELK_STATUS = 0x00008;
constexpr uint32_t PELK_EECD = 0x00010;
constexpr uint32_t PELK_EERD = 0x00014;
constexpr uint32_t PELK_CTRL_EXT = 0x00018;
constexpr uint32_t PELK_MDIC = 0x00020;
constexpr uint32_t PELK_FCAL = 0x00028;
constexpr uint32_t PELK_FCAH = 0x0002C;
constexpr uint32_t PELK_FCT = 0x00030;
constexpr uint32_t PELK_IMC = 0x000D8;
constexpr uint32_t PELK_FCTTV = 0x00170;
constexpr uint32_t PELK_TXCW = 0x00178;
constexpr uint32_t PELK_RXCW = 0x00180;
constexpr uint32_t PELK_TCTL = 0x00400;
constexpr uint32_t PELK_AIT = 0x00458;
constexpr uint32_t PELK_LEDCTL = 0x00E00;
constexpr uint32_t PELK_EEWR = 0x0102C;
constexpr uint32_t PELK_FWRESET_STATUS = 0x01500;
constexpr uint32_t PELK_FCRTL = 0x02160;
constexpr uint32_t PELK_FCRTH = 0x02168;
constexpr uint32_t PELK_PCS_LCTL = 0x04208;
constexpr uint32_t PELK_PCS_LSTAT = 0x0420C;
constexpr uint32_t PELK_PCS_ANADV = 0x04218;
constexpr uint32_t PELK_PCS_LPAB = 0x0421C;
constexpr uint32_t PELK_MTA = 0x05200;
constexpr uint32_t PELK_RA = 0x05400;
constexpr uint32_t PELK_RA2 = 0x054E0;  // receive-address pairs 16 and up
constexpr uint32_t PELK_VFTA = 0x05600;
constexpr uint32_t PELK_MANC = 0x05820;
constexpr uint32_t PELK_GCR = 0x05B00;
constexpr uint32_t PELK_FACTPS = 0x05B30;
constexpr uint32_t PELK_SWSM = 0x05B50;
constexpr uint32_t PELK_FWSM = 0x05B54;
constexpr uint32_t PELK_HOST_IF = 0x08800;  // host-interface RAM
constexpr uint32_t PELK_HICR = 0x08F00;
constexpr uint32_t PELK_FW_PAGE = 0x08F40;   // firmware-load page window

// Device control.
constexpr uint32_t PELK_CTRL_FD = 0x00000001;
constexpr uint32_t PELK_CTRL_LRST = 0x00000008;
constexpr uint32_t PELK_CTRL_GIO_MASTER_DISABLE = 0x00000004;
constexpr uint32_t PELK_CTRL_SLU = 0x00000040;
constexpr uint32_t PELK_CTRL_SWDPIN0 = 0x00040000;
constexpr uint32_t PELK_CTRL_SWDPIN1 = 0x00080000;  // fiber signal detect
constexpr uint32_t PELK_CTRL_SWDPIO0 = 0x00400000;
constexpr uint32_t PELK_CTRL_RFCE = 0x08000000;
constexpr uint32_t PELK_CTRL_TFCE = 0x10000000;
constexpr uint32_t PELK_CTRL_PHY_RST = 0x80000000;

// Device status.
constexpr uint32_t PELK_STATUS_FD = 0x00000001;
constexpr uint32_t PELK_STATUS_LU = 0x00000002;
constexpr uint32_t PELK_STATUS_FUNC_MASK = 0x0000000C;
constexpr uint32_t PELK_STATUS_FUNC_SHIFT = 2;
constexpr uint32_t PELK_STATUS_SPEED_100 = 0x00000040;
constexpr uint32_t PELK_STATUS_SPEED_1000 = 0x00000080;
constexpr uint32_t PELK_STATUS_PCI66 = 0x00000800;
constexpr uint32_t PELK_STATUS_BUS64 = 0x00001000;
constexpr uint32_t PELK_STATUS_PCIX_MODE = 0x00002000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED = 0x0000C000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED_66 = 0x00000000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED_100 = 0x00004000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED_133 = 0x00008000;
constexpr uint32_t PELK_STATUS_GIO_MASTER_ENABLE = 0x00080000;
constexpr uint32_t PELK_STATUS_SPEED_2500 = 0x00400000;

// EEPROM control.
constexpr uint32_t PELK_EECD_SK = 0x00000001;
constexpr uint32_t PELK_EECD_CS = 0x00000002;
constexpr uint32_t PELK_EECD_DI = 0x00000004;
constexpr uint32_t PELK_EECD_DO = 0x00000008;
constexpr uint32_t PELK_EECD_REQ = 0x00000040;
constexpr uint32_t PELK_EECD_GNT = 0x00000080;
constexpr uint32_t PELK_EECD_AUTO_RD = 0x00000200;
constexpr uint32_t PELK_EECD_FLASH_DETECTED = 0x00080000;

// Register-driven NVM read and write.
constexpr uint32_t PELK_NVM_RW_REG_START = 0x00000001;
constexpr uint32_t PELK_NVM_RW_REG_DONE = 0x00000002;
constexpr uint32_t PELK_NVM_RW_ADDR_SHIFT = 2;
constexpr uint32_t PELK_NVM_RW_REG_DATA = 16;
constexpr uint32_t PELK_NVM_POLL_READ = 0;
constexpr uint32_t PELK_NVM_POLL_WRITE = 1;

constexpr uint32_t PELK_CTRL_EXT_EE_RST = 0x00002000;

// NVM words.
constexpr uint16_t NVM_COMPAT = 0x0003;
constexpr uint16_t NVM_ID_LED_SETTINGS = 0x0004;
constexpr uint16_t NVM_VERSION = 0x0005;
constexpr uint16_t NVM_PBA_OFFSET_0 = 0x0008;
constexpr uint16_t NVM_PBA_OFFSET_1 = 0x0009;
constexpr uint16_t NVM_INIT_CONTROL2_REG = 0x000F;
constexpr uint16_t NVM_ALT_MAC_ADDR_PTR = 0x0037;
constexpr uint16_t NVM_COMB_VER_PTR = 0x003D;
constexpr uint16_t NVM_CHECKSUM_REG = 0x003F;
constexpr uint16_t NVM_ETRACK_WORD = 0x0042;
constexpr uint16_t NVM_ETRACK_HIWORD = 0x0043;
constexpr uint16_t NVM_SUM = 0xBABA;
constexpr uint16_t NVM_PBA_PTR_GUARD = 0xFAFA;
constexpr uint16_t NVM_WORD0F_PAUSE_MASK = 0x3000;
constexpr uint16_t NVM_WORD0F_ASM_DIR = 0x2000;
constexpr uint16_t NVM_ID_LED_DEFAULT = 0x8911;
constexpr uint16_t NVM_PROTECTED_BLOCK_SIGNATURE = 0x4C56;

// EEPROM commands.
constexpr uint16_t NVM_READ_OPCODE_MICROWIRE = 0x6;
constexpr uint16_t NVM_WRITE_OPCODE_MICROWIRE = 0x5;
constexpr uint16_t NVM_EWEN_OPCODE_MICROWIRE = 0x13;
constexpr uint16_t NVM_EWDS_OPCODE_MICROWIRE = 0x10;
constexpr uint16_t NVM_READ_OPCODE_SPI = 0x03;
constexpr uint16_t NVM_WRITE_OPCODE_SPI = 0x02;
constexpr uint16_t NVM_A8_OPCODE_SPI = 0x08;
constexpr uint16_t NVM_WREN_OPCODE_SPI = 0x06;
constexpr uint16_t NVM_RDSR_OPCODE_SPI = 0x05;
constexpr uint16_t NVM_STATUS_RDY_SPI = 0x01;
constexpr uint32_t NVM_MAX_RETRY_SPI = 5000;

// Flow control.
constexpr uint32_t PELK_FLOW_CONTROL_TYPE = 0x8808;
constexpr uint32_t PELK_FLOW_CONTROL_ADDRESS_HIGH = 0x00000100;
constexpr uint32_t PELK_FLOW_CONTROL_ADDRESS_LOW = 0x00C28001;
constexpr uint32_t PELK_FCRTL_XONE = 0x80000000;

// Transmit and receive configuration words.
constexpr uint32_t PELK_TXCW_FD = 0x00000020;
constexpr uint32_t PELK_TXCW_PAUSE = 0x00000080;
constexpr uint32_t PELK_TXCW_ASM_DIR = 0x00000100;
constexpr uint32_t PELK_TXCW_ANE = 0x80000000;
constexpr uint32_t PELK_RXCW_IV = 0x08000000;
constexpr uint32_t PELK_RXCW_C = 0x20000000;
constexpr uint32_t PELK_RXCW_SYNCH = 0x40000000;

// PCS (internal SerDes).
constexpr uint32_t PELK_PCS_LCTL_FORCE_FCTRL = 0x00000080;
constexpr uint32_t PELK_PCS_LSTS_AN_COMPLETE = 0x00010000;
constexpr uint32_t PELK_TXCW_PCS_PAUSE = 0x00000080;
constexpr uint32_t PELK_TXCW_PCS_ASM_DIR = 0x00000100;

// Copper PHY registers used by the MAC operations.
constexpr uint32_t PHY_CONTROL = 0x00;
constexpr uint32_t PHY_STATUS = 0x01;
constexpr uint32_t PHY_ID1 = 0x02;
constexpr uint32_t PHY_ID2 = 0x03;
constexpr uint32_t PHY_AUTONEG_ADV = 0x04;
constexpr uint32_t PHY_LP_ABILITY = 0x05;
constexpr uint16_t MII_SR_LINK_STATUS = 0x0004;
constexpr uint16_t MII_SR_AUTONEG_COMPLETE = 0x0020;
constexpr uint16_t NWAY_AR_PAUSE = 0x0400;
constexpr uint16_t NWAY_AR_ASM_DIR = 0x0800;
constexpr uint16_t NWAY_LPAR_PAUSE = 0x0400;
constexpr uint16_t NWAY_LPAR_ASM_DIR = 0x0800;

// MDI control.
constexpr uint32_t PELK_MDIC_REG_SHIFT = 16;
constexpr uint32_t PELK_MDIC_REG_MASK = 0x001F0000;
constexpr uint32_t PELK_MDIC_PHY_SHIFT = 21;
constexpr uint32_t PELK_MDICNFG = 0x00E04;
constexpr uint32_t PELK_MNG_NVM_CONTROL = 0x01010;  // manageability NVM control
constexpr uint32_t PELK_NVM_CFG_DONE_PORT_0 = 0x00040000;  // configuration done, port 0 (port n: << n)
constexpr uint32_t PELK_MDIC_OP_WRITE = 0x04000000;
constexpr uint32_t PELK_MDIC_OP_READ = 0x08000000;
constexpr uint32_t PELK_MDIC_READY = 0x10000000;
constexpr uint32_t PELK_MDIC_ERROR = 0x40000000;

// Speed and duplex.
constexpr uint16_t SPEED_10 = 10;
constexpr uint16_t SPEED_100 = 100;
constexpr uint16_t SPEED_1000 = 1000;
constexpr uint16_t SPEED_2500 = 2500;
constexpr uint16_t HALF_DUPLEX = 1;
constexpr uint16_t FULL_DUPLEX = 2;

// LED control.
constexpr uint32_t PELK_LEDCTL_LED0_MODE_MASK = 0x0000000F;
constexpr uint32_t PELK_LEDCTL_LED0_IVRT = 0x00000040;
constexpr uint32_t PELK_LEDCTL_LED0_BLINK = 0x00000080;
constexpr uint32_t PELK_LEDCTL_MODE_LED_ON = 0xE;
constexpr uint32_t PELK_LEDCTL_MODE_LED_OFF = 0xF;

// Receive address high.
constexpr uint32_t PELK_RAH_AV = 0x80000000;

// Host interface and manageability.
constexpr uint32_t PELK_HICR_EN = 0x01;
constexpr uint32_t PELK_HICR_C = 0x02;
constexpr uint32_t PELK_HICR_SV = 0x04;
constexpr uint32_t PELK_HICR_FW_RESET_ENABLE = 0x40;
constexpr uint32_t PELK_HICR_FW_RESET = 0x80;
constexpr uint32_t PELK_HICR_MEMORY_BASE_EN = 0x200;
constexpr uint32_t PELK_FWSM_MODE_MASK = 0x0000000E;
constexpr uint32_t PELK_FWSM_MODE_SHIFT = 1;
constexpr uint32_t PELK_FWSM_FW_VALID = 0x00008000;
constexpr uint32_t PELK_MNG_IAMT_MODE = 0x3;
constexpr uint32_t PELK_MNG_PT_MODE = 0x2;
constexpr uint32_t PELK_MNG_FW_LOAD_MODE = 0x4;
constexpr uint32_t PELK_MANC_SMBUS_EN = 0x00000001;
constexpr uint32_t PELK_MANC_ASF_EN = 0x00000002;
constexpr uint32_t PELK_MANC_RCV_TCO_EN = 0x00020000;
constexpr uint32_t PELK_MANC_FLEX_BUSY = 0x40000000;
constexpr uint32_t PELK_FACTPS_MNGCG = 0x20000000;
constexpr uint32_t PELK_FWRESET_DONE = 0x00040000;
constexpr uint32_t PELK_HI_MAX_DATA_LENGTH = 252;
constexpr uint32_t PELK_HI_MAX_BLOCK_BYTE_LENGTH = 1792;
constexpr uint32_t PELK_HI_MAX_MNG_DATA_LENGTH = 0x6F8;  // 1784 bytes after the header
constexpr uint32_t PELK_HI_COMMAND_TIMEOUT = 500;
constexpr uint32_t PELK_MNG_DHCP_TX_PAYLOAD_CMD = 0x40;
constexpr uint32_t PELK_MNG_DHCP_COOKIE_OFFSET = 0x6F0;
constexpr uint32_t PELK_MNG_DHCP_COOKIE_LENGTH = 0x10;
constexpr uint32_t PELK_MNG_DHCP_COOKIE_STATUS_PARSING = 0x1;
constexpr uint32_t PELK_IAMT_SIGNATURE = 0x584D524D;  // "MRMX" in byte order
constexpr uint32_t PELK_FLEX_WINDOW_SIZE = 2048;
constexpr uint32_t PELK_FW_MAX_IMAGE_LENGTH = 65536;
constexpr uint32_t PELK_FW_PAGE_BASE = 0x40;

// Hardware semaphore.
constexpr uint32_t PELK_SWSM_SMBI = 0x00000001;
constexpr uint32_t PELK_SWSM_SWESMBI = 0x00000002;

// Protected block types with a size rule.
constexpr uint32_t PELK_PROTECTED_BLOCK_TYPE_A = 0x80;
constexpr uint32_t PELK_PROTECTED_BLOCK_TYPE_B = 0x1000;

// Bounds of the generic operations.
constexpr uint32_t PELK_MTA_SHADOW_WORDS = 128;
constexpr uint32_t PELK_VFTA_ENTRIES = 128;
constexpr uint32_t PELK_RAR_ENTRIES_LOW = 16;  // pairs at PELK_RA; the rest at PELK_RA2
constexpr uint32_t PELK_MASTER_DISABLE_TIMEOUT = 800;
constexpr uint32_t PELK_FIBER_LINK_POLLS = 50;
constexpr uint32_t PELK_AUTO_READ_DONE_TIMEOUT = 10;
constexpr uint32_t PELK_8BIT_REGISTER_POLLS = 640;
constexpr uint32_t PELK_8BIT_REGISTER_READY = 0x80000000;
constexpr uint16_t PELK_COLLISION_DISTANCE = 63;
constexpr uint32_t PELK_COLD_SHIFT = 12;
constexpr uint32_t PELK_TCTL_COLD = 0x003FF000;
constexpr uint32_t PELK_PCIE_NO_SNOOP_ALL = 0x3F;

// PCI configuration.
constexpr uint32_t PCI_HEADER_TYPE_REGISTER = 0x0E;
constexpr uint16_t PCI_HEADER_TYPE_MULTIFUNC = 0x80;
constexpr uint32_t PCIX_COMMAND_REGISTER = 0xE6;
constexpr uint32_t PCIX_STATUS_REGISTER_HI = 0xEA;
constexpr uint16_t PCIX_COMMAND_MMRBC_MASK = 0x000C;
constexpr uint16_t PCIX_COMMAND_MMRBC_SHIFT = 2;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_MASK = 0x0060;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_SHIFT = 5;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_4K = 3;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_2K = 2;
constexpr uint32_t PCIE_LINK_STATUS = 0x12;
constexpr uint16_t PCIE_LINK_SPEED_MASK = 0x0F;
constexpr uint16_t PCIE_LINK_SPEED_2500 = 1;
constexpr uint16_t PCIE_LINK_SPEED_5000 = 2;
constexpr uint16_t PCIE_LINK_WIDTH_MASK = 0x03F0;
constexpr uint16_t PCIE_LINK_WIDTH_SHIFT = 4;
