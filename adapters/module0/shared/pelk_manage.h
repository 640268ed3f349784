// Manageability of the gigabit shared code: the host interface, the firmware
// semaphores, DHCP cookie writes, firmware load and the flexible memory.
#pragma once

#include <cstdint>

#include "pelk_type.h"

// Firmware, manageability and semaphore registers.
constexpr uint32_t PELK_FWRESET_STATUS = 0x01500;
constexpr uint32_t PELK_MANC = 0x05820;
constexpr uint32_t PELK_FACTPS = 0x05B30;
constexpr uint32_t PELK_SWSM = 0x05B50;
constexpr uint32_t PELK_FWSM = 0x05B54;
constexpr uint32_t PELK_HOST_IF = 0x08800;  // host-interface RAM
// The 1792-byte command block starting at PELK_HOST_IF ends exactly here: 0x8800 + 0x700 = 0x8F00.
constexpr uint32_t PELK_HICR = 0x08F00;
// Takes the page number shifted left by 10, that is, a byte address in 1 KB steps.
constexpr uint32_t PELK_FW_PAGE = 0x08F40;   // firmware-load page window

// Host interface and manageability.
constexpr uint32_t PELK_HICR_EN = 0x01;
// The driver sets this bit to hand over a command and the firmware clears it when done, so a set
// bit means the RAM is in use.
constexpr uint32_t PELK_HICR_C = 0x02;
// Meaningful once PELK_HICR_C has cleared: it tells a completed command from one that gave no
// valid status.
constexpr uint32_t PELK_HICR_SV = 0x04;
constexpr uint32_t PELK_HICR_FW_RESET_ENABLE = 0x40;
constexpr uint32_t PELK_HICR_FW_RESET = 0x80;
constexpr uint32_t PELK_HICR_MEMORY_BASE_EN = 0x200;
// Covers bits 3:1, so a field must be shifted by PELK_FWSM_MODE_SHIFT before it is compared with
// the mode values below.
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
// Pass-through is reported only while this bit is clear, on the parts where FACTPS is consulted.
constexpr uint32_t PELK_FACTPS_MNGCG = 0x20000000;
constexpr uint32_t PELK_FWRESET_DONE = 0x00040000;
constexpr uint32_t PELK_HI_MAX_DATA_LENGTH = 252;
// Limit in bytes for a whole pelk_host_interface_command block, 448 dwords.
constexpr uint32_t PELK_HI_MAX_BLOCK_BYTE_LENGTH = 1792;
constexpr uint32_t PELK_HI_MAX_MNG_DATA_LENGTH = 0x6F8;  // 1784 bytes after the header
// Counted in polls 1 ms apart, so about half a second.
constexpr uint32_t PELK_HI_COMMAND_TIMEOUT = 500;
constexpr uint32_t PELK_MNG_DHCP_TX_PAYLOAD_CMD = 0x40;
// The cookie takes the last 16 bytes of the command block: 0x6F0 + 0x10 = 0x700, or 1792.
constexpr uint32_t PELK_MNG_DHCP_COOKIE_OFFSET = 0x6F0;
constexpr uint32_t PELK_MNG_DHCP_COOKIE_LENGTH = 0x10;
constexpr uint32_t PELK_MNG_DHCP_COOKIE_STATUS_PARSING = 0x1;
constexpr uint32_t PELK_IAMT_SIGNATURE = 0x584D524D;  // "MRMX" in byte order
constexpr uint32_t PELK_FLEX_WINDOW_SIZE = 2048;
// In bytes: 64 pages of 1 KB.
constexpr uint32_t PELK_FW_MAX_IMAGE_LENGTH = 65536;
// Page number of the image's first page, added before the shift, so loading starts at 0x40 << 10 =
// 0x10000.
constexpr uint32_t PELK_FW_PAGE_BASE = 0x40;

// Hardware semaphore.
constexpr uint32_t PELK_SWSM_SMBI = 0x00000001;
constexpr uint32_t PELK_SWSM_SWESMBI = 0x00000002;

extern "C" {

int32_t pelk_mng_enable_host_if(pelk_hw* hw);
int32_t pelk_mng_write_cmd_header(pelk_hw* hw, pelk_host_command_header* hdr_cmd);
int32_t pelk_mng_host_if_write(pelk_hw* hw, const uint8_t* buffer, uint16_t length, uint16_t offset, uint8_t* sum);
int32_t pelk_mng_write_dhcp_info(pelk_hw* hw, const uint8_t* buffer, uint16_t length);
bool pelk_enable_tx_pkt_filtering(pelk_hw* hw);

// Manageability.
bool pelk_check_mng_mode_generic(pelk_hw* hw);
int32_t pelk_mng_enable_host_if_generic(pelk_hw* hw);
// The reply overwrites buffer; length is in bytes.
int32_t pelk_host_interface_command(pelk_hw* hw, uint32_t* buffer, uint32_t length);
int32_t pelk_load_firmware(pelk_hw* hw, const uint32_t* buffer, uint32_t length);
// sum is read as well as written, so the caller must initialise it before the first call.
int32_t pelk_mng_host_if_write_generic(pelk_hw* hw, const uint8_t* buffer, uint16_t length, uint16_t offset,
                                       uint8_t* sum);
int32_t pelk_mng_write_cmd_header_generic(pelk_hw* hw, pelk_host_command_header* hdr_cmd);
int32_t pelk_mng_write_dhcp_info_generic(pelk_hw* hw, const uint8_t* buffer, uint16_t length);
// A null buffer gives 0, the same result as bytes that already sum to zero.
uint8_t pelk_calculate_checksum(const uint8_t* buffer, uint32_t length);
bool pelk_enable_tx_pkt_filtering_generic(pelk_hw* hw);
bool pelk_enable_mng_pass_thru(pelk_hw* hw);
int32_t pelk_flex_write(pelk_hw* hw, uint32_t offset, const uint8_t* buffer, uint32_t length);
int32_t pelk_flex_read(pelk_hw* hw, uint32_t offset, uint8_t* buffer, uint32_t length);

}  // extern "C"

// Names that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

constexpr uint32_t PELK_SW_FW_SYNC = 0x05B5C;
// The three masks are separate bits and can be combined with OR.
constexpr uint16_t SWFW_EEP_SM = 0x0001;
constexpr uint16_t SWFW_PHY0_SM = 0x0002;
constexpr uint16_t SWFW_PHY1_SM = 0x0004;
constexpr uint32_t kSwFwSyncAttempts = 200;

}  // namespace pelk_shared
