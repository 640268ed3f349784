// The shared code's side of the manageability firmware: host-interface
// commands, the DHCP cookie, transmit packet filtering and pass-through, the
// flex window and loading firmware into parts without flash.
#include <cstring>

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_type.h"

namespace {

// The poll counts set time limits together with the delay inside each loop: 10 polls at 1 ms here,
// 10 at 5 ms for the flex window (about 50 ms), and 1000, 500 and 500 at 1 ms for the three stages
// of a firmware load.
constexpr uint32_t kEnableHostIfPolls = 10;
constexpr uint32_t kFlexBusyPolls = 10;
constexpr uint32_t kFirmwareResetPolls = 1000;
constexpr uint32_t kFirmwareReadyPolls = 500;
constexpr uint32_t kFirmwareStartPolls = 500;
// 256 dwords are 1024 bytes, one page. The page arithmetic in pelk_load_firmware shifts by 8 and
// by 10 to match, so this value cannot change alone.
constexpr uint32_t kDwordsPerFirmwarePage = 256;
constexpr uint16_t NVM_WORD0F_MNG_MODE_MASK = 0x6000;
constexpr uint16_t NVM_WORD0F_MNG_PASS_THROUGH = 0x4000;

// Brings the mode field down to bit 0 so that it compares directly with the PELK_MNG_*_MODE
// values. A register value of 0x6 gives (0x6 & 0xE) >> 1 = 3, the IAMT mode.
uint32_t FirmwareMode(uint32_t fwsm) { return (fwsm & PELK_FWSM_MODE_MASK) >> PELK_FWSM_MODE_SHIFT; }

// The firmware owns the flex window while it reports itself busy.
bool WaitFlexNotBusy(pelk_hw* hw) {
    for (uint32_t i = 0; i < kFlexBusyPolls; ++i) {
        if ((pelk_read_reg(hw, PELK_MANC) & PELK_MANC_FLEX_BUSY) == 0) return true;
        pelk_msec_delay(5);
    }
    return false;
}

}  // namespace

// True only for the IAMT mode; pass-through and firmware-load modes give false.
extern "C" bool pelk_check_mng_mode_generic(pelk_hw* hw) {
    const uint32_t fwsm = pelk_read_reg(hw, PELK_FWSM);
    PELK_DEBUG_FUNC();
    return FirmwareMode(fwsm) == PELK_MNG_IAMT_MODE;
}

// Succeeds only when the interface is enabled and idle, so a caller may then fill the
// host-interface RAM. It reserves nothing: the command bit stays clear until the caller sets it.
extern "C" int32_t pelk_mng_enable_host_if_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!hw->mac.arc_subsystem_valid) {
        pelk_hw_dbg("%s: ARC subsystem not valid.\n", __func__);
        return PELK_ERR_HOST_IF;
    }
    uint32_t hicr = pelk_read_reg(hw, PELK_HICR);
    if ((hicr & PELK_HICR_EN) == 0) {
        pelk_hw_dbg("%s: PELK_HOST_EN bit disabled.\n", __func__);
        return PELK_ERR_HOST_IF;
    }
    // The firmware may still be working on the previous command.
    for (uint32_t i = 0; i < kEnableHostIfPolls; ++i) {
        hicr = pelk_read_reg(hw, PELK_HICR);
        if ((hicr & PELK_HICR_C) == 0) return PELK_SUCCESS;
        pelk_msec_delay(1);
    }
    pelk_hw_dbg("%s: Previous command timeout failed .\n", __func__);
    return PELK_ERR_HOST_IF;
}

// Runs one command synchronously. The buffer is both request and reply: on success the same number
// of dwords is read back over it, so it must be large enough for the answer. Length is in bytes, a
// nonzero multiple of 4.
extern "C" int32_t pelk_host_interface_command(pelk_hw* hw, uint32_t* buffer, uint32_t length) {
    PELK_DEBUG_FUNC();
    // Without the ARC subsystem or its firmware the command is skipped and reported as success,
    // with the buffer untouched. A caller that needs a reply cannot infer one from PELK_SUCCESS
    // alone.
    if (!hw->mac.arc_subsystem_valid) {
        pelk_hw_dbg("%s: Hardware doesn't support host interface command.\n", __func__);
        return PELK_SUCCESS;
    }
    if (!hw->mac.asf_firmware_present) {
        pelk_hw_dbg("%s: Firmware is not present.\n", __func__);
        return PELK_SUCCESS;
    }
    if (length == 0 || (length & 0x3) != 0 || length > PELK_HI_MAX_BLOCK_BYTE_LENGTH) {
        pelk_hw_dbg("%s: Buffer length failure.\n", __func__);
        return PELK_ERR_HOST_IF;
    }
    uint32_t hicr = pelk_read_reg(hw, PELK_HICR);
    if ((hicr & PELK_HICR_EN) == 0) {
        pelk_hw_dbg("%s: PELK_HOST_EN bit disabled.\n", __func__);
        return PELK_ERR_HOST_IF;
    }

    const uint32_t dwords = length >> 2;
    for (uint32_t i = 0; i < dwords; ++i) pelk_write_reg_array(hw, PELK_HOST_IF, i, buffer[i]);
    // Setting the command bit hands the block to the firmware, so it must follow the last data
    // dword.
    pelk_write_reg(hw, PELK_HICR, hicr | PELK_HICR_C);

    uint32_t i = 0;
    for (; i < PELK_HI_COMMAND_TIMEOUT; ++i) {
        hicr = pelk_read_reg(hw, PELK_HICR);
        if ((hicr & PELK_HICR_C) == 0) break;
        pelk_msec_delay(1);
    }
    // A cleared command bit only says the firmware is finished; the status-valid bit must also be
    // set before the RAM is taken as a reply. On this failure the caller's buffer keeps the
    // request.
    if (i == PELK_HI_COMMAND_TIMEOUT || (hicr & PELK_HICR_SV) == 0) {
        pelk_hw_dbg("%s: Command has failed with no status valid.\n", __func__);
        return PELK_ERR_HOST_IF;
    }
    for (i = 0; i < dwords; ++i) buffer[i] = pelk_read_reg_array(hw, PELK_HOST_IF, i);
    return PELK_SUCCESS;
}

// Host-interface blocks carry a checksum byte that makes all their bytes sum
// to zero.
extern "C" uint8_t pelk_calculate_checksum(const uint8_t* buffer, uint32_t length) {
    PELK_DEBUG_FUNC();
    if (buffer == nullptr) return 0;
    // The 8-bit sum wraps, so only the total modulo 256 matters. Bytes 0x10 and 0x20 add up to
    // 0x30 and return 0xD0, and 0x30 + 0xD0 wraps to 0.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
    return static_cast<uint8_t>(0 - sum);
}

// Host-interface RAM takes whole dwords; an unaligned start merges into the
// dword already there, and a short tail is padded with zero bytes.
extern "C" int32_t pelk_mng_host_if_write_generic(pelk_hw* hw, const uint8_t* buffer, uint16_t length, uint16_t offset,
                                                  uint8_t* sum) {
    PELK_DEBUG_FUNC();
    // The limit applies to offset plus length, so bytes in front of the payload use up part of the
    // 1784. The widening cast keeps the comparison in 32 bits.
    if (length == 0 || static_cast<uint32_t>(offset) + length > PELK_HI_MAX_MNG_DATA_LENGTH) return PELK_ERR_RANGE;

    // Bytes go into each dword lowest first. With offset 6 and length 5, the first two bytes fill
    // bytes 2 and 3 of dword 1, and the other three go into dword 2 with its top byte zero. Each
    // source byte is also added to *sum, which is never reset here, so several writes can build up
    // one checksum.
    uint32_t remaining = length;
    uint32_t dword_index = offset >> 2;
    const uint8_t* source = buffer;
    const uint32_t prev_bytes = offset & 0x3;
    if (prev_bytes != 0) {
        uint32_t data = pelk_read_reg_array(hw, PELK_HOST_IF, dword_index);
        // A call too short to reach the end of the dword leaves the bytes after it as they were.
        for (uint32_t j = prev_bytes; j < 4 && remaining != 0; ++j, --remaining) {
            data &= ~(0xFFu << (j * 8));
            data |= static_cast<uint32_t>(*source) << (j * 8);
            *sum = static_cast<uint8_t>(*sum + *source);
            ++source;
        }
        pelk_write_reg_array(hw, PELK_HOST_IF, dword_index, data);
        ++dword_index;
    }
    // From here the target is dword-aligned, so no read is needed. The zero padding of a short
    // tail overwrites what was there but does not alter the checksum.
    while (remaining != 0) {
        uint32_t data = 0;
        for (uint32_t j = 0; j < 4 && remaining != 0; ++j, --remaining) {
            data |= static_cast<uint32_t>(*source) << (j * 8);
            *sum = static_cast<uint8_t>(*sum + *source);
            ++source;
        }
        pelk_write_reg_array(hw, PELK_HOST_IF, dword_index, data);
        ++dword_index;
    }
    return PELK_SUCCESS;
}

// On entry the checksum field must hold the payload's byte sum, and on return it holds the final
// checksum, so the same header cannot be passed again without restoring the sum. Payload 1, 2, 3
// leaves 6 there; with command 0x40 and length 3 the header adds up to 0x49 and the field becomes
// 0xB7. Then 0x40 + 3 + 0xB7 + 6 = 0x100, which wraps to zero.
extern "C" int32_t pelk_mng_write_cmd_header_generic(pelk_hw* hw, pelk_host_command_header* hdr_cmd) {
    PELK_DEBUG_FUNC();
    // The checksum byte holds the data's running sum; the header closes it.
    hdr_cmd->checksum = pelk_calculate_checksum(reinterpret_cast<const uint8_t*>(hdr_cmd), sizeof(*hdr_cmd));
    uint32_t dwords[2];
    std::memcpy(dwords, hdr_cmd, sizeof(dwords));
    // The header occupies dwords 0 and 1, with each write flushed before the next.
    for (uint32_t i = 0; i < 2; ++i) {
        pelk_write_reg_array(hw, PELK_HOST_IF, i, dwords[i]);
        pelk_write_flush(hw);
    }
    return PELK_SUCCESS;
}

// Sends one DHCP payload without waiting for the firmware to process it; the next
// pelk_mng_enable_host_if_generic call does that waiting.
extern "C" int32_t pelk_mng_write_dhcp_info_generic(pelk_hw* hw, const uint8_t* buffer, uint16_t length) {
    PELK_DEBUG_FUNC();
    pelk_host_command_header hdr = {};
    hdr.command_id = PELK_MNG_DHCP_TX_PAYLOAD_CMD;
    hdr.command_length = length;

    int32_t ret_val = pelk_mng_enable_host_if_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The payload goes in before the header, behind the space the header needs, because the
    // header's checksum depends on the sum gathered here.
    ret_val = pelk_mng_host_if_write_generic(hw, buffer, length, sizeof(hdr), &hdr.checksum);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_mng_write_cmd_header_generic(hw, &hdr);

    // Only now are both header and payload in place, so the firmware may be told to start.
    const uint32_t hicr = pelk_read_reg(hw, PELK_HICR);
    pelk_write_reg(hw, PELK_HICR, hicr | PELK_HICR_C);
    return PELK_SUCCESS;
}

// Filtering stays on unless the firmware's valid cookie says it does not
// parse the traffic.
extern "C" bool pelk_enable_tx_pkt_filtering_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.tx_pkt_filtering = true;
    // Without the right management mode, or without a usable host interface, there is no cookie to
    // consult and filtering is turned off.
    if (!pelk_check_mng_mode(hw)) {
        hw->mac.tx_pkt_filtering = false;
        return false;
    }
    if (pelk_mng_enable_host_if_generic(hw) != PELK_SUCCESS) {
        hw->mac.tx_pkt_filtering = false;
        return false;
    }

    uint32_t cookie[PELK_MNG_DHCP_COOKIE_LENGTH / 4];
    // The RAM is indexed in dwords: byte offset 0x6F0 is dword 444, and the 16-byte cookie covers
    // dwords 444 to 447.
    const uint32_t first = PELK_MNG_DHCP_COOKIE_OFFSET >> 2;
    for (uint32_t i = 0; i < PELK_MNG_DHCP_COOKIE_LENGTH / 4; ++i) {
        cookie[i] = pelk_read_reg_array(hw, PELK_HOST_IF, first + i);
    }
    std::memcpy(&hw->dhcp_cookie, cookie, sizeof(hw->dhcp_cookie));

    // The checksum was computed with its own byte as zero, so that byte is saved and cleared
    // before the sum is repeated. The copy in hw->dhcp_cookie keeps the zero afterwards.
    const uint8_t hdr_csum = hw->dhcp_cookie.checksum;
    hw->dhcp_cookie.checksum = 0;
    const uint8_t csum =
        pelk_calculate_checksum(reinterpret_cast<const uint8_t*>(&hw->dhcp_cookie), PELK_MNG_DHCP_COOKIE_LENGTH);
    // A cookie that fails either test says nothing reliable about parsing, so filtering stays on.
    if (hdr_csum != csum || hw->dhcp_cookie.signature != PELK_IAMT_SIGNATURE) return true;
    if ((hw->dhcp_cookie.status & PELK_MNG_DHCP_COOKIE_STATUS_PARSING) == 0) hw->mac.tx_pkt_filtering = false;
    return hw->mac.tx_pkt_filtering;
}

// Decides whether management traffic must be passed through. Firmware presence and the receive-TCO
// bit are required on every part; the source of the mode then depends on the part.
extern "C" bool pelk_enable_mng_pass_thru(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!hw->mac.asf_firmware_present) return false;
    const uint32_t manc = pelk_read_reg(hw, PELK_MANC);
    if ((manc & PELK_MANC_RCV_TCO_EN) == 0) return false;

    if (hw->mac.has_fw_mode_reg) {
        const uint32_t fwsm = pelk_read_reg(hw, PELK_FWSM);
        const uint32_t factps = pelk_read_reg(hw, PELK_FACTPS);
        return (factps & PELK_FACTPS_MNGCG) == 0 && FirmwareMode(fwsm) == PELK_MNG_PT_MODE;
    }
    // These parts take the mode from an NVM word instead of FWSM. Both mode bits are compared, so
    // 0x4000 matches but 0x6000 does not, and a failed NVM read counts as no pass-through.
    if (hw->mac.type == pelk_q314 || hw->mac.type == pelk_q323) {
        const uint32_t factps = pelk_read_reg(hw, PELK_FACTPS);
        uint16_t data = 0;
        const int32_t ret_val = pelk_read_nvm(hw, NVM_INIT_CONTROL2_REG, 1, &data);
        return ret_val == PELK_SUCCESS && (factps & PELK_FACTPS_MNGCG) == 0 &&
               (data & NVM_WORD0F_MNG_MODE_MASK) == NVM_WORD0F_MNG_PASS_THROUGH;
    }
    // The remaining parts need SMBus enabled and ASF disabled: low bits 01 pass, 11 fail.
    return (manc & (PELK_MANC_SMBUS_EN | PELK_MANC_ASF_EN)) == PELK_MANC_SMBUS_EN;
}

// Writes byte by byte, waiting for the window before each one. If the firmware stays busy midway,
// the bytes already written remain in the window.
extern "C" int32_t pelk_flex_write(pelk_hw* hw, uint32_t offset, const uint8_t* buffer, uint32_t length) {
    if (!hw->mac.asf_firmware_present) return PELK_ERR_DEVICE;
    if (length == 0 || offset + length > PELK_FLEX_WINDOW_SIZE) return PELK_ERR_RANGE;
    if ((pelk_read_reg(hw, PELK_MANC) & PELK_MANC_SMBUS_EN) == 0) return PELK_ERR_HOST_IF;
    for (uint32_t i = 0; i < length; ++i) {
        if (!WaitFlexNotBusy(hw)) return PELK_ERR_HOST_IF;
        pelk_write_reg_byte(hw, PELK_HOST_IF + offset + i, buffer[i]);
    }
    return PELK_SUCCESS;
}

// Each byte is read twice and the second value kept: the first read may catch
// the window while the firmware updates it.
extern "C" int32_t pelk_flex_read(pelk_hw* hw, uint32_t offset, uint8_t* buffer, uint32_t length) {
    if (!hw->mac.asf_firmware_present) return PELK_ERR_HOST_IF;
    if (!hw->mac.arc_subsystem_valid) {
        pelk_hw_dbg("%s: Flex Manageability registers and ARC subsystem not enabled.\n", __func__);
        return PELK_ERR_HOST_IF;
    }
    if (length == 0 || offset + length > PELK_FLEX_WINDOW_SIZE) return PELK_ERR_RANGE;
    if ((pelk_read_reg(hw, PELK_MANC) & PELK_MANC_SMBUS_EN) == 0) return PELK_ERR_HOST_IF;
    for (uint32_t i = 0; i < length; ++i) {
        if (!WaitFlexNotBusy(hw)) return PELK_ERR_HOST_IF;
        (void)pelk_read_reg_byte(hw, PELK_HOST_IF + offset + i);
        // The wait is repeated because the firmware may have taken the window again since the
        // first read. On failure the buffer holds only the bytes before this one.
        if (!WaitFlexNotBusy(hw)) return PELK_ERR_HOST_IF;
        buffer[i] = pelk_read_reg_byte(hw, PELK_HOST_IF + offset + i);
    }
    return PELK_SUCCESS;
}

// Parts without flash take their firmware from the driver: reset the
// firmware, wait for its loader, copy the image through the paged window and
// start it.
extern "C" int32_t pelk_load_firmware(pelk_hw* hw, const uint32_t* buffer, uint32_t length) {
    PELK_DEBUG_FUNC();
    // This compares positions in pelk_mac_type, so where a new type is inserted in that enum
    // decides whether it may load firmware.
    if (hw->mac.type <= pelk_q411) {
        pelk_hw_dbg("%s: Hardware doesn't support loading FW by the driver\n", __func__);
        return PELK_ERR_SETUP;
    }
    const uint32_t hicr = pelk_read_reg(hw, PELK_HICR);
    if ((hicr & PELK_HICR_EN) == 0) {
        pelk_hw_dbg("%s: PELK_HOST_EN bit disabled.\n", __func__);
        return PELK_ERR_SETUP;
    }
    if ((hicr & PELK_HICR_MEMORY_BASE_EN) == 0) {
        pelk_hw_dbg("%s: PELK_HICR_MEMORY_BASE_EN bit disabled.\n", __func__);
        return PELK_ERR_SETUP;
    }
    // Length is in bytes although the buffer is made of dwords.
    if (length == 0 || (length & 0x3) != 0 || length > PELK_FW_MAX_IMAGE_LENGTH) {
        pelk_hw_dbg("%s: Buffer length failure.\n", __func__);
        return PELK_ERR_ARGUMENT;
    }

    (void)pelk_read_reg(hw, PELK_FWRESET_STATUS);
    // The reset is enabled in one write and requested in the next, and the flush pushes both out
    // before polling starts.
    pelk_write_reg(hw, PELK_HICR, hicr | PELK_HICR_FW_RESET_ENABLE);
    pelk_write_reg(hw, PELK_HICR, hicr | PELK_HICR_FW_RESET_ENABLE | PELK_HICR_FW_RESET);
    pelk_write_flush(hw);

    uint32_t i = 0;
    for (; i < kFirmwareResetPolls; ++i) {
        if ((pelk_read_reg(hw, PELK_FWRESET_STATUS) & PELK_FWRESET_DONE) != 0) break;
        pelk_msec_delay(1);
    }
    if (i == kFirmwareResetPolls) {
        pelk_hw_dbg("%s: FW reset failed.\n", __func__);
        return PELK_ERR_HOST_IF;
    }
    // A finished reset is not enough: the loader must also report itself valid and in load mode
    // before it can take an image.
    for (i = 0; i < kFirmwareReadyPolls; ++i) {
        const uint32_t fwsm = pelk_read_reg(hw, PELK_FWSM);
        if ((fwsm & PELK_FWSM_FW_VALID) != 0 && FirmwareMode(fwsm) == PELK_MNG_FW_LOAD_MODE) break;
        pelk_msec_delay(1);
    }
    if (i == kFirmwareReadyPolls) {
        pelk_hw_dbg("%s: FW reset failed.\n", __func__);
        return PELK_ERR_HOST_IF;
    }

    const uint32_t dwords = length >> 2;
    for (uint32_t j = 0; j < dwords; ++j) {
        // The window shows one page at a time, so it is moved at every 256th dword. Dword 256
        // selects (1 + 0x40) << 10 = 0x10400 and is written at window index 0.
        if (j % kDwordsPerFirmwarePage == 0) {
            pelk_write_reg(hw, PELK_FW_PAGE, ((j >> 8) + PELK_FW_PAGE_BASE) << 10);
        }
        pelk_write_reg_array(hw, PELK_HOST_IF, j % kDwordsPerFirmwarePage, buffer[j]);
    }

    // HICR is read afresh because the value from before the reset may be out of date. The command
    // bit starts the new image, and its clearing is taken as the sign that it runs.
    pelk_write_reg(hw, PELK_HICR, pelk_read_reg(hw, PELK_HICR) | PELK_HICR_C);
    for (i = 0; i < kFirmwareStartPolls; ++i) {
        if ((pelk_read_reg(hw, PELK_HICR) & PELK_HICR_C) == 0) return PELK_SUCCESS;
        pelk_msec_delay(1);
    }
    pelk_hw_dbg("%s: New FW did not start within timeout period.\n", __func__);
    return PELK_ERR_HOST_IF;
}
