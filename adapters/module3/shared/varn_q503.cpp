// The Q503: its NVM as firmware host-interface commands (shadow-RAM read,
// word write and commit), the Q503 checksum rule over the device or an
// image, the protected blocks, the driver version and receive disable, and
// the MAC table that starts from the Q502's.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_parts_q503.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Reads, writes and commits NVM words by sending small command blocks to the firmware and fetching
// read data from a range of registers. ReadWords, ChecksumSection and Checksum take the lock mask
// as a parameter: the public functions pass both the NVM and the host interface, while the
// checksum update, which already holds the NVM, passes the host interface alone. Writes hold the
// NVM and let each command take the host interface itself. Changed words reach the flash through
// the commit that ends the checksum update. varn_init_ops_Q503 installs all this over the Q502's
// table.
constexpr uint8_t kReadShadowRam = 0x31;
constexpr uint8_t kWriteShadowRam = 0x33;
constexpr uint8_t kCommitShadowRam = 0x36;
constexpr uint8_t kDriverVersion = 0xDD;
constexpr uint8_t kDisableRx = 0xDE;
constexpr uint32_t kShadowData = 0x1580C;
// 512 words are 1024 bytes in one command.
constexpr uint32_t kMaxReadWords = 512;
constexpr uint32_t kSectionWindow = 256;
constexpr uint32_t kNvmAndFlash = VARN_GSSR_EEP_SM | VARN_GSSR_SW_MNG_SM;
constexpr uint16_t kHeaderWords = 0x42;  // words 0x00-0x41 take part in the sum
// The string may have at most 39 characters: with the 9 bytes in front of it that fills the
// 48-byte block exactly, 9 + 39 = 48.
constexpr uint32_t kDriverStringLimit = 40;
constexpr uint32_t kDriverVersionBlock = 48;
constexpr uint32_t kEecRegister = 0x10010;
constexpr uint32_t kLoopbackBit = 1u << 0;

// The protected blocks an image update carries over.
constexpr varn_protected_block kQ503ProtectedBlocks[] = {
    {0x09, 0x1, 1, 1, 3, 0xFFFF, nullptr},        {0x0A, 0x1, 1, 1, 3, 0xFFFF, nullptr},
    {0x17, 0x80, 1, 0, 0, 0xFFFF, nullptr},       {0x28, 0x400, 1, 0, 6, 0xFFFF, nullptr},
    {0x27, 0x800, 1, 0, 9, 0xFFFF, nullptr},      {0x30, 0x40, 0, 0, 7, 0xFFFF, nullptr},
    {0x37, 0x2, 1, 0, 6, 0xFFFF, nullptr},        {0x38, 0x20, 0, 0, 1, 0x1EF, nullptr},
    {0x20, 0x1000, 1, 0, 0, 0xFFFF, nullptr},     {0x01, 0x20, 0, 0, 1, 0x8F0A, nullptr},
    {0x06, 0x4000, 1, 4, 4, 0xFFFF, nullptr},     {0x06, 0x20, 1, 0x10, 2, 0xFFFF, nullptr},
    {0x06, 0x20, 1, 0x1C, 1, 0xFFFF, nullptr},    {0x07, 0x8000, 1, 2, 1, 0x8, nullptr},
    {0x08, 0x8000, 1, 2, 1, 0x8, nullptr},        {0x09, 0x10000, 1, 4, 2, 0xFFFF, nullptr},
    {0x0A, 0x10000, 1, 4, 2, 0xFFFF, nullptr},    {0x09, 0x20000, 1, 6, 1, 0xFFFF, nullptr},
    {0x0A, 0x20000, 1, 6, 1, 0xFFFF, nullptr},    {0x10, 0x40000, 0, 0, 1, 0xFFFF, nullptr},
    {0x2C, 0x80000, 0, 0, 1, 0xFFFF, nullptr},    {0x2F, 0x100000, 1, 0, 0x200, 0xFFFF, nullptr},
    {0x06, 0x200000, 1, 8, 1, 0x1, nullptr},      {0x06, 0x2000, 1, 0x0A, 1, 0x20, nullptr},
    {0x06, 0x20, 1, 2, 1, 0xFFFF, nullptr},       {0x06, 0x20, 1, 0x20, 1, 0xFFFF, nullptr},
    {0x07, 0x8000, 1, 0, 2, 0xFFFF, nullptr},     {0x08, 0x8000, 1, 0, 2, 0xFFFF, nullptr},
    {0x09, 0x20, 1, 0, 1, 0xFFFF, nullptr},       {0x0A, 0x20, 1, 0, 1, 0xFFFF, nullptr},
    {0x25, 0x20, 0, 0, 2, 0xFFFF, nullptr},
};
static_assert(std::size(kQ503ProtectedBlocks) == 31, "31 protected-block rows");

// A shadow-RAM command block: command, 16-bit length (high, low), checksum,
// then the big-endian byte address and byte length.
struct ShadowBlock {
    uint8_t bytes[16] = {};
    uint32_t words[4] = {};

    ShadowBlock(uint8_t command, uint16_t length, uint32_t word_offset, uint16_t byte_length) {
        bytes[0] = command;
        bytes[1] = static_cast<uint8_t>(length >> 8);
        bytes[2] = static_cast<uint8_t>(length);
        bytes[3] = VARN_HI_NO_CHECKSUM;
        // The firmware counts in bytes, the callers in words. Word 0x42 becomes address 0x84 and
        // is stored as 00 00 00 84, high byte first.
        const uint32_t address = word_offset * 2;
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
        bytes[8] = static_cast<uint8_t>(byte_length >> 8);
        bytes[9] = static_cast<uint8_t>(byte_length);
    }
    uint32_t* Seal() {
        // Copies the finished bytes into aligned 32-bit words for the host interface. It has to be
        // the last step, as later changes to bytes do not reach words, and the block must outlive
        // the use of the returned pointer.
        std::memcpy(words, bytes, sizeof(words));
        return words;
    }
};

int32_t SendRead(varn_hw* hw, uint32_t offset, uint32_t words) {
    // The length of 6 is the payload behind the four header bytes: 4 bytes of address and 2 of
    // byte count. The caller holds the host interface and keeps it until the data registers have
    // been read.
    ShadowBlock block(kReadShadowRam, 6, offset, static_cast<uint16_t>(words * 2));
    return varn_hic_unlocked(hw, block.Seal(), sizeof(block.words), VARN_HI_COMMAND_TIMEOUT_MS);
}

// Chunks of at most 512 words under `mask`: the NVM and the host interface,
// or the host interface alone when the caller holds the NVM already.
int32_t ReadWords(varn_hw* hw, uint32_t offset, uint32_t count, uint16_t* data, uint32_t mask) {
    int32_t status = varn_acquire_swfw_semaphore(hw, mask);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: EEPROM read buffer - semaphore failed\n", "varn_read_ee_hostif_buffer_Q503");
        return status;
    }
    while (count > 0) {
        // A request for 1000 words goes out as 512 and then 488. The locks stay held across the
        // chunks, and a count of 0 sends nothing and succeeds.
        const uint32_t chunk = std::min(count, kMaxReadWords);
        status = SendRead(hw, offset, chunk);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: Host interface command failed\n", "varn_read_ee_hostif_buffer_Q503");
            // Chunks read before the failure are already in the caller's buffer and the rest of it
            // is untouched, so the buffer must not be used unless the status is success.
            break;
        }
        for (uint32_t i = 0; i < chunk; i += 2) {
            // Each 32-bit register carries two words, the lower-numbered one in the low half. Word
            // i lies 2 * i bytes into the range, which is a register boundary because i is even.
            const uint32_t value = varn_read_reg(hw, kShadowData + 2 * i);
            data[i] = static_cast<uint16_t>(value);
            // With an odd chunk the last high half is dropped; storing it would write one word
            // past the caller's buffer.
            if (i + 1 < chunk) data[i + 1] = static_cast<uint16_t>(value >> 16);
        }
        offset += chunk;
        data += chunk;
        count -= chunk;
    }
    varn_release_swfw_semaphore(hw, mask);
    return status;
}

int32_t ChecksumSection(varn_hw* hw, uint16_t pointer, uint16_t fixed, uint16_t* sum, const uint16_t* image,
                        uint32_t image_size, uint32_t mask) {
    // The words come either straight from an image in memory or from the device through this
    // window of 256 words. A fixed size of 0 means that the section starts with its own length
    // word, which is not summed; any other value sums that many words from the pointer itself. The
    // result is added to *sum, so the caller chains sections through it.
    uint16_t window[kSectionWindow];
    if (image != nullptr) {
        if (pointer >= image_size) return VARN_ERR_PARAM;
    } else {
        const int32_t status = ReadWords(hw, pointer, kSectionWindow, window, mask);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: Failed to read EEPROM image\n", "varn_checksum_ptr_q503");
            return status;
        }
    }
    uint32_t first = pointer;
    uint32_t length = fixed;
    if (fixed == 0) {
        length = image != nullptr ? image[pointer] : window[0];
        first = pointer + 1u;
        // A section with an empty, erased or overlong length adds nothing and is not an error.
        if (length == 0 || length == 0xFFFF || pointer + length >= hw->eeprom.word_size) return VARN_SUCCESS;
    }
    // An image that ends inside a section is refused, not summed in part. With 0x1000 words, a
    // pointer of 0xFF0 and a length word of 0x10, the section would end at 0x1001 and fail.
    if (image != nullptr && first + length > image_size) return VARN_ERR_PARAM;
    uint32_t window_base = pointer;
    for (uint32_t word = first; word < first + length; ++word) {
        if (image != nullptr) {
            *sum = static_cast<uint16_t>(*sum + image[word]);
            continue;
        }
        // Moves the window on when the next word lies beyond it. A pointer of 0x100 with a length
        // word of 300 sums words 257 to 556: at word 512 the base becomes 512 and the remaining
        // 557 - 512 = 45 words are read.
        if (word - window_base >= kSectionWindow) {
            window_base += kSectionWindow;
            const uint32_t next = std::min(first + length - window_base, kSectionWindow);
            const int32_t status = ReadWords(hw, window_base, next, window, mask);
            if (status != VARN_SUCCESS) {
                varn_hw_dbg("%s: Failed to read EEPROM image\n", "varn_checksum_ptr_q503");
                return status;
            }
        }
        *sum = static_cast<uint16_t>(*sum + window[word - window_base]);
    }
    return VARN_SUCCESS;
}

int32_t Checksum(varn_hw* hw, const uint16_t* image, uint32_t image_size, uint32_t mask) {
    (void)varn_init_eeprom_params(hw);
    uint16_t local[kHeaderWords];
    const uint16_t* header = image;
    if (image != nullptr) {
        // The header loop and the pointer words below index the image without further checks, so
        // it must hold all 0x42 words.
        if (image_size < kHeaderWords) return VARN_ERR_PARAM;
    } else {
        const int32_t status = ReadWords(hw, 0, kHeaderWords, local, mask);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: Failed to read EEPROM image\n", "varn_calc_checksum_Q503");
            return status;
        }
        header = local;
    }
    uint16_t sum = 0;
    for (uint16_t word = 0; word < kHeaderWords; ++word) {
        // The stored checksum lies inside the header range and has to be left out of its own sum.
        if (word != VARN_EEPROM_CHECKSUM) sum = static_cast<uint16_t>(sum + header[word]);
    }
    for (uint16_t pointer_word = 0x02; pointer_word <= 0x0E; ++pointer_word) {
        if (pointer_word == 0x04 || pointer_word == 0x05) continue;
        const uint16_t pointer = header[pointer_word];
        // Pointers that are unset, erased or beyond the device are skipped. word_size must be
        // known for this, which is why the parameters are initialised at the top.
        if (pointer == 0 || pointer == 0xFFFF || pointer >= hw->eeprom.word_size) continue;
        // Three sections have no length word and a fixed size: 0x24 words behind pointer 0x06, and
        // 8 words each behind 0x07 and 0x08. For the others 0 tells ChecksumSection to read the
        // length from the section.
        const uint16_t fixed = pointer_word == 0x06 ? 0x24 : pointer_word == 0x07 || pointer_word == 0x08 ? 8 : 0;
        const int32_t status = ChecksumSection(hw, pointer, fixed, &sum, image, image_size, mask);
        if (status != VARN_SUCCESS) return status;
    }
    // The 16-bit result lies between 0 and 0xFFFF, so callers can tell it from a negative error.
    return static_cast<uint16_t>(VARN_EEPROM_SUM - sum);
}

}  // namespace

extern "C" {

int32_t varn_init_eeprom_params_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_eeprom_info& eeprom = hw->eeprom;
    // Parameters that are already known are kept, so the repeated calls from Checksum cost no
    // register read.
    if (eeprom.type != varn_eeprom_uninitialized) return VARN_SUCCESS;
    eeprom.type = varn_flash;
    eeprom.semaphore_delay = 10;
    const uint32_t eec = varn_read_reg(hw, kEecRegister);
    eeprom.word_size = static_cast<uint16_t>(1u << (((eec & VARN_EEC_SIZE_MASK) >> VARN_EEC_SIZE_SHIFT) +
                                                    VARN_EEPROM_WORD_SIZE_SHIFT));
    varn_hw_dbg("%s: Eeprom params: type = %d, size = %d\n", __func__, eeprom.type, eeprom.word_size);
    return VARN_SUCCESS;
}

int32_t varn_read_ee_hostif_Q503(varn_hw* hw, uint16_t offset, uint16_t* data) {
    VARN_DEBUG_FUNC();
    int32_t status = varn_acquire_swfw_semaphore(hw, kNvmAndFlash);
    if (status != VARN_SUCCESS) return status;
    status = SendRead(hw, offset, 1);
    // Read before the locks are given back, since the next command would overwrite the register. A
    // single word arrives in the low half.
    if (status == VARN_SUCCESS) *data = static_cast<uint16_t>(varn_read_reg(hw, kShadowData));
    varn_release_swfw_semaphore(hw, kNvmAndFlash);
    return status;
}

int32_t varn_read_ee_hostif_buffer_Q503(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    return ReadWords(hw, offset, words, data, kNvmAndFlash);
}

// The caller holds the NVM; the command takes the host interface itself.
int32_t varn_write_ee_hostif_data_Q503(varn_hw* hw, uint16_t offset, uint16_t data) {
    VARN_DEBUG_FUNC();
    // The length of 0x0A covers bytes 4 to 13: address, byte count, two unused bytes and the data
    // word at 12. The word is copied in the host's byte order, unlike the address, and must be in
    // place before Seal.
    ShadowBlock block(kWriteShadowRam, 0x0A, offset, 2);
    std::memcpy(&block.bytes[12], &data, sizeof(data));
    return varn_host_interface_command(hw, block.Seal(), sizeof(block.words), VARN_HI_COMMAND_TIMEOUT_MS, false);
}

int32_t varn_write_ee_hostif_Q503(varn_hw* hw, uint16_t offset, uint16_t data) {
    VARN_DEBUG_FUNC();
    // Takes the NVM alone: the command takes the host interface itself and would find it busy if
    // it were held here as well.
    if (varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM) != VARN_SUCCESS) {
        varn_hw_dbg("%s: write ee hostif failed to get semaphore", __func__);
        return VARN_ERR_SWFW_SYNC;
    }
    const int32_t status = varn_write_ee_hostif_data_Q503(hw, offset, data);
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    return status;
}

int32_t varn_write_ee_hostif_buffer_Q503(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    int32_t status = varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: EEPROM write buffer - semaphore failed\n", __func__);
        return status;
    }
    for (uint32_t i = 0; i < words; ++i) {
        // Each word is a command of its own. If one fails, the words before it stay changed in the
        // shadow RAM and the rest are not sent.
        status = varn_write_ee_hostif_data_Q503(hw, static_cast<uint16_t>(offset + i), data[i]);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: Eeprom buffered write failed\n", __func__);
            break;
        }
    }
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    return status;
}

int32_t varn_checksum_ptr_q503(varn_hw* hw, uint16_t pointer, uint16_t size, uint16_t* csum, uint16_t* buffer,
                               uint32_t buffer_size) {
    VARN_DEBUG_FUNC();
    return ChecksumSection(hw, pointer, size, csum, buffer, buffer_size, kNvmAndFlash);
}

int32_t varn_calc_checksum_Q503(varn_hw* hw, uint16_t* buffer, uint32_t buffer_size) {
    VARN_DEBUG_FUNC();
    // A null buffer makes the sum run over the device; buffer_size is then not used.
    return Checksum(hw, buffer, buffer_size, kNvmAndFlash);
}

int32_t varn_calc_eeprom_checksum_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    return varn_calc_checksum_Q503(hw, nullptr, 0);
}

int32_t varn_validate_eeprom_checksum_Q503(varn_hw* hw, uint16_t* checksum_val) {
    VARN_DEBUG_FUNC();
    uint16_t word = 0;
    // The caller must hold neither lock: this read, the sum and the read of the stored word each
    // take them for themselves.
    int32_t status = varn_read_eeprom(hw, 0, &word);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: EEPROM read failed\n", __func__);
        return status;
    }
    status = hw->eeprom.ops.calc_checksum != nullptr ? hw->eeprom.ops.calc_checksum(hw) : VARN_NOT_IMPLEMENTED;
    if (status < 0) return status;
    const uint16_t checksum = static_cast<uint16_t>(status);
    uint16_t stored = 0;
    status = varn_read_ee_hostif_Q503(hw, VARN_EEPROM_CHECKSUM, &stored);
    if (status != VARN_SUCCESS) return status;
    if (stored != checksum) {
        varn_hw_dbg("%s: Invalid EEPROM checksum\n", __func__);
        status = VARN_ERR_EEPROM_CHECKSUM;
    }
    // Reported on a mismatch too, so the caller can see what the stored word was expected to be.
    if (checksum_val != nullptr) *checksum_val = checksum;
    return status;
}

int32_t varn_update_flash_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The commit has no payload, so the block is just the four header bytes with a length of 0.
    // The command takes the host interface itself; the caller holds the NVM, as the checksum
    // update does.
    uint8_t bytes[4] = {kCommitShadowRam, 0, 0, VARN_HI_NO_CHECKSUM};
    uint32_t block = 0;
    std::memcpy(&block, bytes, sizeof(block));
    return varn_host_interface_command(hw, &block, sizeof(block), VARN_HI_COMMAND_TIMEOUT_MS, false);
}

// The NVM stays held from the first read through the commit, so that nobody
// changes a word between the sum and the write of the checksum.
int32_t varn_update_eeprom_checksum_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    if (status != VARN_SUCCESS) return status;
    uint16_t word = 0;
    // The mask leaves out the NVM, which is held already; asking for it again would find its own
    // software bit busy and fail. The same holds for the sum below.
    status = ReadWords(hw, 0, 1, &word, VARN_GSSR_SW_MNG_SM);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: EEPROM read failed\n", __func__);
    } else {
        // Calls Checksum directly and not through the calc_checksum slot, because the slot's
        // function would take the NVM again. A type with its own checksum rule therefore needs its
        // own update function as well.
        status = Checksum(hw, nullptr, 0, VARN_GSSR_SW_MNG_SM);
        if (status >= 0) {
            status = varn_write_ee_hostif_data_Q503(hw, VARN_EEPROM_CHECKSUM, static_cast<uint16_t>(status));
            // The commit follows only a checksum write that worked, so the flash does not get
            // changed words with an old sum.
            if (status == VARN_SUCCESS) status = varn_update_flash_Q503(hw);
        }
    }
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    return status;
}

int32_t varn_get_protected_blocks_Q503(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size) {
    VARN_DEBUG_FUNC();
    if (count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    varn_protected_block table[std::size(kQ503ProtectedBlocks)];
    std::copy(std::begin(kQ503ProtectedBlocks), std::end(kQ503ProtectedBlocks), table);
    return varn_get_protected_blocks_from_table(hw, table, std::size(table), blocks, count, mask, image, image_size);
}

int32_t varn_set_fw_drv_ver_q503(varn_hw* hw, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub, uint16_t len,
                                 const char* driver_ver) {
    VARN_DEBUG_FUNC();
    // The block has no room for 40 characters or more, and the length byte counts len. The string
    // needs no terminating zero, but len characters must be readable.
    if (driver_ver == nullptr || len == 0 || len >= kDriverStringLimit) return VARN_ERR_INVALID_ARGUMENT;
    uint8_t bytes[kDriverVersionBlock] = {kDriverVersion, static_cast<uint8_t>(len + 5), 0, 0,
                                          static_cast<uint8_t>(hw->bus.func), sub, build, min, maj};
    std::memcpy(&bytes[9], driver_ver, len);
    // The sum covers the four header bytes and the payload, which is five fields plus the string:
    // with len 10 the length byte is 15 and 19 bytes are summed. The checksum byte is still 0
    // while this is computed.
    bytes[3] = varn_calculate_checksum(bytes, 4u + len + 5u);
    uint32_t block[kDriverVersionBlock / 4];
    int32_t status = VARN_ERR_HOST_INTERFACE_COMMAND;
    for (uint32_t attempt = 0; attempt < VARN_DRIVER_VERSION_ATTEMPTS; ++attempt) {
        // The answer comes back in the same block, so the command is copied in afresh for each
        // attempt.
        std::memcpy(block, bytes, sizeof(block));
        status = varn_host_interface_command(hw, block, sizeof(block), VARN_HI_COMMAND_TIMEOUT_MS, true);
        if (status == VARN_SUCCESS) break;
    }
    if (status != VARN_SUCCESS) return status;
    // A delivered command may still have been refused. The firmware's verdict is in bits 16 to 23
    // of the first answer word, and a refusal is not retried as a failed delivery is.
    return ((block[0] >> 16) & 0xFF) == VARN_COMMAND_STATUS_OK ? VARN_SUCCESS : VARN_ERR_HOST_INTERFACE_COMMAND;
}

void varn_disable_rx_q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t rxctrl = varn_read_reg(hw, VARN_RXCTRL);
    // With receive already off nothing is changed, so local_loopback_was_enabled keeps what the
    // earlier disable recorded.
    if ((rxctrl & VARN_RXCTRL_RXEN) == 0) return;
    const uint32_t switch_control = varn_read_reg(hw, VARN_PFDTXGSWC);
    if ((switch_control & kLoopbackBit) != 0) {
        // Local loopback is switched off before receive is, and the flag records that it was on;
        // the other branch clears the flag so that an old value does not linger.
        varn_write_reg(hw, VARN_PFDTXGSWC, switch_control & ~kLoopbackBit);
        hw->mac.local_loopback_was_enabled = true;
    } else {
        hw->mac.local_loopback_was_enabled = false;
    }
    uint8_t bytes[8] = {kDisableRx, 1, 0, VARN_HI_NO_CHECKSUM, hw->bus.lan_id, 0, 0, 0};
    uint32_t block[2];
    std::memcpy(block, bytes, sizeof(block));
    // The firmware is asked to stop receive for this port. If the command fails, the enable bit is
    // cleared directly, with the register read again because time has passed since the first read.
    if (varn_host_interface_command(hw, block, sizeof(block), VARN_HI_COMMAND_TIMEOUT_MS, true) != VARN_SUCCESS) {
        varn_write_reg(hw, VARN_RXCTRL, varn_read_reg(hw, VARN_RXCTRL) & ~VARN_RXCTRL_RXEN);
    }
}

}  // extern "C"

extern "C" {

int32_t varn_init_ops_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Fills the whole table first, so slots not replaced below, such as reset, the semaphores and
    // the thermal functions, stay the Q502's. Its status is returned at the end, after the
    // replacements have been made.
    const int32_t status = varn_init_ops_Q502(hw);
    // Has to follow the Q502 setup, which assigns the flag from its own device ID and would
    // overwrite a value set earlier.
    if (hw->device_id == 0xF0C6) hw->mac.fpga_platform = true;

    varn_mac_operations& mac = hw->mac.ops;
    mac.dmac_config = varn_dmac_config_Q503;
    mac.dmac_config_tcs = varn_dmac_config_tcs_Q503;
    mac.dmac_update_tcs = varn_dmac_update_tcs_Q503;
    mac.setup_eee = varn_setup_eee_Q503;
    mac.set_source_address_pruning = varn_set_source_address_pruning_Q503;
    mac.set_ethertype_anti_spoofing = varn_set_ethertype_anti_spoofing_Q503;
    mac.get_rtrup2tc = varn_dcb_get_rtrup2tc_generic;
    mac.disable_mdd = varn_disable_mdd_Q503;
    mac.enable_mdd = varn_enable_mdd_Q503;
    mac.mdd_event = varn_mdd_event_Q503;
    mac.restore_mdd_vf = varn_restore_mdd_vf_Q503;
    mac.disable_rx = varn_disable_rx_q503;
    mac.set_fw_drv_ver = varn_set_fw_drv_ver_q503;

    varn_eeprom_operations& eeprom = hw->eeprom.ops;
    // These slots belong together: they go through firmware commands, and the sum follows the Q503
    // rule. Leaving one at the Q502's version would mix two ways of reaching the NVM or two
    // checksum rules.
    eeprom.init_params = varn_init_eeprom_params_Q503;
    eeprom.calc_checksum = varn_calc_eeprom_checksum_Q503;
    eeprom.read = varn_read_ee_hostif_Q503;
    eeprom.read_buffer = varn_read_ee_hostif_buffer_Q503;
    eeprom.write = varn_write_ee_hostif_Q503;
    eeprom.write_buffer = varn_write_ee_hostif_buffer_Q503;
    eeprom.update_checksum = varn_update_eeprom_checksum_Q503;
    eeprom.validate_checksum = varn_validate_eeprom_checksum_Q503;
    eeprom.get_protected_blocks = varn_get_protected_blocks_Q503;

    if (hw->device_id == 0x15AD || hw->device_id == 0x15C8) {
        mac.led_on = varn_led_on_t_Q503em;
        mac.led_off = varn_led_off_t_Q503em;
    } else if (hw->device_id == 0x15AE) {
        // This device gets no LED functions, so the two slots are emptied. Device IDs not named
        // here keep what the setup above installed.
        mac.led_on = nullptr;
        mac.led_off = nullptr;
    }
    return status;
}

}  // extern "C"
