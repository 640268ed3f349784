// The gigabit manageability firmware's host interface: the command block in
// host RAM, HICR's handshake, the commands the firmware serves, and its reset.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"

#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t COOKIE = 0x8EF0;         // where the firmware keeps its DHCP cookie
constexpr uint8_t FW_DHCP_INFO = 0x40;
constexpr uint8_t FW_NULL_COMMAND = 0x00;
constexpr uint8_t FW_SELF_TEST = 0x42;
constexpr uint32_t HICR_C = 1u << 1;
constexpr uint32_t HICR_EN = 1u << 0;
constexpr uint32_t HICR_FW_RESET = 1u << 7;
constexpr uint32_t HICR_FW_RESET_ENABLE = 1u << 6;
constexpr uint32_t HICR_MEMORY_BASE_EN = 1u << 9;
constexpr uint32_t HICR_SV = 1u << 2;
constexpr uint32_t SELF_TEST_RESULT = 0x5B6C;
constexpr uint32_t kFirmwarePageBase = 0x40;
constexpr uint64_t kFirmwareReadyNs = 40'000'000;
constexpr uint64_t kFirmwareResetNs = 20'000'000;
constexpr uint64_t kFirmwareStartNs = 10'000'000;

}  // namespace

// The firmware keeps its cookie at the top of the command area.
uint32_t GigabitDevice::ReadHostRam(uint32_t offset) {
    if (firmware.present && offset >= COOKIE && offset < COOKIE + 16) {
        const size_t at = offset - COOKIE;
        const auto& cookie = firmware.dhcp_cookie;
        return static_cast<uint32_t>(cookie[at]) | (static_cast<uint32_t>(cookie[at + 1]) << 8) |
               (static_cast<uint32_t>(cookie[at + 2]) << 16) | (static_cast<uint32_t>(cookie[at + 3]) << 24);
    }
    return values_[offset];
}

// While the loader runs, the first 1 KB of the window is a page of the image.
void GigabitDevice::WriteHostRam(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    if (!firmware_loading_ || offset >= HOST_RAM + 1024) return;
    const uint32_t page = (values_[FW_PAGE] >> 10) - kFirmwarePageBase;
    const uint32_t index = page * 256 + (offset - HOST_RAM) / 4;
    if (index >= kFirmwareImageDwords) return;
    image_[index] = value;
    image_dwords_ = std::max(image_dwords_, index + 1);
}

uint32_t GigabitDevice::ReadHicr(uint32_t) {
    uint32_t value = values_[HICR] & (HICR_FW_RESET_ENABLE | HICR_FW_RESET);
    if (firmware.present && firmware.host_interface_enabled) value |= HICR_EN;
    if (firmware.present && firmware.memory_base_enabled) value |= HICR_MEMORY_BASE_EN;
    if (command_pending_) value |= HICR_C;
    if (status_valid_) value |= HICR_SV;
    return value;
}

void GigabitDevice::WriteHicr(uint32_t, uint32_t value) {
    engines_due_at_ = 0;  // a firmware reset or command may start
    values_[HICR] = value & HICR_FW_RESET_ENABLE;
    const bool reset = (value & HICR_FW_RESET_ENABLE) != 0 && (value & HICR_FW_RESET) != 0;
    if (config_.family == Family::kQ311 && reset && (values_[SWSM] & SWSM_PATCH) != 0 && patch_done_at_ == 0) {
        values_[HICR] = 0;
        StartSizeWordPatch();
        return;
    }
    if (!firmware.present) return;
    if ((value & HICR_FW_RESET_ENABLE) != 0 && (value & HICR_FW_RESET) != 0 && !firmware_resetting_) {
        // Reset: the two bits clear as it starts; the firmware reports done,
        // then comes back as the loader.
        values_[HICR] = 0;
        firmware_resetting_ = true;
        firmware_loading_ = false;
        mode_before_reset_ = firmware.mode;
        values_[FWRESET] &= ~FWRESET_DONE;
        firmware_reset_done_at_ = firmware.reset_never_completes ? 0 : Now() + kFirmwareResetNs;
        firmware_ready_at_ = firmware.reset_never_completes ? 0 : Now() + kFirmwareReadyNs;
    }
    if ((value & HICR_C) != 0 && !command_pending_) {
        command_pending_ = true;
        status_valid_ = false;
        if (firmware_loading_) {
            firmware_start_at_ = firmware.new_image_never_starts ? 0 : Now() + kFirmwareStartNs;
        } else {
            firmware_answer_at_ = firmware.never_answers ? 0 : Now() + firmware.answer_time_ns;
        }
    }
}

// The manageability firmware's commands: the block starts with an 8-byte
// header (command, bytes 2-5 free for the checksum, data length in bytes
// 6-7) whose bytes and data sum to zero. A command the firmware serves gets
// its own answer and status valid; a wrong sum or a command it does not
// serve is dropped without status valid, which is how the host interface
// reports a failure. A test's `on_command` replaces all of this.
void GigabitDevice::RunFirmwareCommand() {
    std::vector<uint8_t> block(HOST_RAM_BYTES);
    for (uint32_t i = 0; i < HOST_RAM_BYTES / 4; ++i) {
        const uint32_t dword = values_[HOST_RAM + 4 * i];
        for (uint32_t j = 0; j < 4; ++j) block[i * 4 + j] = static_cast<uint8_t>(dword >> (8 * j));
    }
    const size_t length = std::min<size_t>(8 + (block[6] | (block[7] << 8)), block.size());
    block.resize(length);
    firmware.commands.push_back(block);
    bool valid = false;
    if (firmware.on_command) {
        valid = firmware.on_command(block);
    } else {
        valid = AnswerFirmwareCommand(block);
    }
    if (valid) {
        for (size_t i = 0; i < block.size(); ++i) {
            uint32_t& dword = values_[HOST_RAM + 4 * static_cast<uint32_t>(i / 4)];
            const unsigned shift = 8 * (i % 4);
            dword = (dword & ~(0xFFu << shift)) | (static_cast<uint32_t>(block[i]) << shift);
        }
    }
    status_valid_ = valid;
    command_pending_ = false;
    firmware_answer_at_ = 0;
}

// The answer of a served command replaces the block: its header with no
// data (the null command and the DHCP information are only acknowledged),
// and for the self test the result appears in the low half of 0x5B6C.
bool GigabitDevice::AnswerFirmwareCommand(std::vector<uint8_t>& block) {
    uint8_t sum = 0;
    for (uint8_t byte : block) sum = static_cast<uint8_t>(sum + byte);
    const uint8_t command = block[0];
    if (sum != 0 || (command != FW_NULL_COMMAND && command != FW_DHCP_INFO && command != FW_SELF_TEST)) return false;
    if (command == FW_DHCP_INFO) firmware.dhcp_info.assign(block.begin() + 8, block.end());
    if (command == FW_SELF_TEST) {
        values_[SELF_TEST_RESULT] = (values_[SELF_TEST_RESULT] & 0xFFFF0000u) | firmware.self_test_result;
    }
    block.assign(8, 0);
    block[0] = command;
    block[1] = static_cast<uint8_t>(0x100 - command);
    return true;
}

uint32_t GigabitDevice::ReadFwResetStatus(uint32_t) { return values_[FWRESET]; }

}  // namespace sim::gigabit
