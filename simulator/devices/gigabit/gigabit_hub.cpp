// The hub parts' indirect window onto their own registers: the address goes
// into 0x5B64, write data into 0x5B6C, then a command into 0x5B60 (bit 0
// starts, bit 1 makes it a write); bit 2 reports it done, and a read leaves
// the register's value in 0x5B68.
#include <algorithm>
#include <cstdint>
#include <fstream>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t INDIRECT_COMMAND = 0x5B60;
constexpr uint32_t INDIRECT_ADDRESS = 0x5B64;
constexpr uint32_t INDIRECT_READ_DATA = 0x5B68;
constexpr uint32_t INDIRECT_WRITE_DATA = 0x5B6C;
constexpr uint32_t COMMAND_START = 1u << 0;
constexpr uint32_t COMMAND_WRITE = 1u << 1;
constexpr uint32_t COMMAND_DONE = 1u << 2;

}  // namespace

void GigabitDevice::AddHubIndirectWindow(Table& table) {
    table[INDIRECT_COMMAND] = {"INDIRECT_CMD", 0, nullptr, &GigabitDevice::WriteIndirectCommand};
    table[INDIRECT_ADDRESS] = {"INDIRECT_ADDR", 0, nullptr, nullptr};
    table[INDIRECT_READ_DATA] = {"INDIRECT_RDATA", 0, nullptr, &GigabitDevice::WriteReadOnly};
    table[INDIRECT_WRITE_DATA] = {"INDIRECT_WDATA", 0, nullptr, nullptr};
}

void GigabitDevice::WriteIndirectCommand(uint32_t, uint32_t value) {
    values_[INDIRECT_COMMAND] = value & (COMMAND_START | COMMAND_WRITE);
    if ((value & COMMAND_START) == 0 || faults.indirect_never_done) return;
    const uint32_t target = values_[INDIRECT_ADDRESS] & kRegisterOffsetMask & ~3u;
    if (InSovBreaker(target)) {
        // The SOV parts' circuit breaker answers in a space of its own.
        if ((value & COMMAND_WRITE) != 0) {
            PutSovBreakerWord(target, values_[INDIRECT_WRITE_DATA]);
        } else {
            values_[INDIRECT_READ_DATA] = SovBreakerWord(target);
        }
        values_[INDIRECT_COMMAND] |= COMMAND_DONE;
        return;
    }
    if ((value & COMMAND_WRITE) != 0) {
        Write(target, 4, values_[INDIRECT_WRITE_DATA]);
    } else {
        const uint32_t data = Read(target, 4);
        values_[INDIRECT_READ_DATA] = data;
    }
    values_[INDIRECT_COMMAND] |= COMMAND_DONE;
}

}  // namespace sim::gigabit

// The hub's flash controller and the platform flash behind it.
//
// The LAN's NVM is a region of the platform flash (first and last 4 KB sector
// in the region register) holding two banks; word 0x13 of a bank carries its
// signature in the high byte (bits 7-6 = 10b: valid). The controller runs one
// cycle at a time on the virtual clock: a read or write of 1-4 bytes at the
// linear address, or an erase of the block the erase-size code gives.
// Programming only clears bits and an erase sets 0xFF (the shared flash chip
// does both); the contents persist as `<name>.flash` in the state directory.
//
// Registers (bytes): 0x00 region, 0x04 status (bit 0 done and bits 1-2 error,
// write 1 to clear; bits 3-4 erase-size code; bit 5 cycle in progress; bit 14
// descriptor valid), 0x06 control (bit 0 go, bits 1-2 cycle type: 0 read,
// 2 write, 3 erase; bits 8-9 byte count less one), 0x08 address, 0x10 data.
// Behind the flash BAR every width works; at 0xE000 of the register window
// the block takes 32-bit writes only, with the control in the high half of
// the dword at 0x04.
namespace sim::gigabit {

namespace {

constexpr uint32_t FLASH_REGION = 0x00;
constexpr uint32_t FLASH_STATUS = 0x04;
constexpr uint32_t FLASH_ADDRESS = 0x08;
constexpr uint32_t FLASH_DATA = 0x10;
// Software sequencing: status byte 0x90 with the control in the bytes above
// it, prefix opcodes 0x94 with the opcode types above them, the opcode menu
// at 0x98 and 0x9C.
constexpr uint32_t SS_STATUS = 0x90;
constexpr uint32_t SS_PREFIX = 0x94;
constexpr uint32_t SS_MENU_LOW = 0x98;
constexpr uint32_t SS_MENU_HIGH = 0x9C;
constexpr uint8_t SS_IN_PROGRESS = 0x01;
constexpr uint8_t SS_DONE = 0x04;
constexpr uint8_t SS_ERROR = 0x08;
constexpr uint32_t SS_START = 1u << 1;
constexpr uint16_t STATUS_DONE = 0x0001;
constexpr uint16_t STATUS_ERROR = 0x0002;
constexpr uint16_t STATUS_WRITE_1_TO_CLEAR = 0x0007;
constexpr unsigned STATUS_ERASE_SHIFT = 3;
constexpr uint16_t STATUS_IN_PROGRESS = 0x0020;
constexpr uint16_t STATUS_DESCRIPTOR_VALID = 0x4000;
constexpr uint16_t CONTROL_GO = 0x0001;
constexpr uint32_t kLinearAddressMask = 0xFFFFFF;
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kSectorMask = 0x1FFF;
constexpr uint32_t kBankSignatureWord = 0x13;
constexpr uint32_t EEC_BANK_SIGNATURE_VALID = 0x00000300;
constexpr uint32_t EEC_BANK1_VALID = 0x00400000;

constexpr uint64_t kReadCycleNs = 2'000;
constexpr uint64_t kWriteCycleNs = 10'000;
struct EraseSize {
    uint32_t bytes;
    uint64_t ns;
};
constexpr EraseSize kEraseSizes[4] = {{256, 500'000}, {4096, 5'000'000}, {8192, 8'000'000}, {65536, 40'000'000}};

bool SignatureValid(uint16_t word) { return ((word >> 8) & 0xC0) == 0x80; }

}  // namespace

uint32_t GigabitDevice::BankBytes() const {
    const auto& hub = config_.hub_flash;
    return (hub.last_sector + 1 - hub.first_sector) * kSectorBytes / 2;
}

uint32_t GigabitDevice::BankStart(unsigned bank) const {
    return config_.hub_flash.first_sector * kSectorBytes + (bank == 1 ? BankBytes() : 0);
}

uint16_t GigabitDevice::FlashWord(uint32_t byte_address) const {
    const std::vector<uint8_t>& contents = spi_flash_->contents();
    return static_cast<uint16_t>(contents[byte_address % contents.size()] |
                                 contents[(byte_address + 1) % contents.size()] << 8);
}

// The platform flash: as large as the region, in whole erase blocks, with
// the bank images in place and every other byte erased.
void GigabitDevice::SetUpHubFlash() {
    const auto& hub = config_.hub_flash;
    const uint32_t block = kEraseSizes[hub.erase_code & 3].bytes;
    const uint32_t region_end = (hub.last_sector + 1) * kSectorBytes;
    flash::SpiFlashConfig chip = config_.spi_flash_config;
    chip.size = std::max(chip.size, (region_end + block - 1) / block * block);
    spi_flash_ = std::make_unique<flash::SpiFlash>(chip);
    // The menu is the platform's: its firmware programs it before any driver.
    hub_ss_menu_[0] = hub.platform_menu[0];
    hub_ss_menu_[1] = hub.platform_menu[1];
    std::vector<uint8_t>& contents = spi_flash_->contents();
    contents.assign(chip.size, 0xFF);
    for (unsigned bank = 0; bank < 2; ++bank) {
        const std::vector<uint16_t>& image = hub.banks[bank];
        for (size_t i = 0; i < image.size() && 2 * i + 1 < BankBytes(); ++i) {
            contents[(BankStart(bank) + 2 * i) % chip.size] = static_cast<uint8_t>(image[i]);
            contents[(BankStart(bank) + 2 * i + 1) % chip.size] = static_cast<uint8_t>(image[i] >> 8);
        }
    }
}

// A commit changes the flash a byte at a time: each change goes into the
// saved file in place, so the file always holds what the flash holds.
void GigabitDevice::SaveHubFlashChange() {
    if (machine_ == nullptr) return;
    const flash::SpiFlash::Operation change = spi_flash_->last_change;
    if (!machine_->PatchState(FlashFileName(), spi_flash_->contents(), change.address, change.bytes)) {
        spi_flash_->busy_forever = true;  // a change that cannot be kept is a write the part failed
    }
}

void GigabitDevice::AttachFlashWindow(Machine& machine, uintptr_t base) {
    flash_window_base_ = base;
    machine.memory_windows.push_back(
        {base, kHubFlashWindowLength,
         [this](uint64_t offset, unsigned width) -> uint64_t { return ReadHubFlash(static_cast<uint32_t>(offset), width); },
         [this](uint64_t offset, unsigned width, uint64_t value) {
             WriteHubFlash(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
         }});
}

void GigabitDevice::UpdateHubFlash() {
    if (!hub_cycle_running_ || Now() < hub_cycle_done_at_) return;
    hub_cycle_running_ = false;
    hub_status_ |= STATUS_DONE;
    if (hub_cycle_error_) hub_status_ |= STATUS_ERROR;
}

uint16_t GigabitDevice::HubFlashStatus() {
    UpdateHubFlash();
    uint16_t status = static_cast<uint16_t>(hub_status_ | (config_.hub_flash.erase_code & 3) << STATUS_ERASE_SHIFT);
    if (hub_cycle_running_ || faults.flash_stuck_busy) status |= STATUS_IN_PROGRESS;
    if (!faults.flash_descriptor_invalid) status |= STATUS_DESCRIPTOR_VALID;
    return status;
}

uint32_t GigabitDevice::ReadHubFlash(uint32_t offset, unsigned width) {
    EnsurePoweredUp();
    if (spi_flash_ == nullptr) return 0;
    // The rest of a run that lost power stops at once: the controller shows
    // a cycle that ended in error and no descriptor, so no wait drags on
    // and nothing more reaches the flash.
    if (power_lost_) return (offset & ~3u) == FLASH_STATUS && (offset & 3) < 2 ? STATUS_DONE | STATUS_ERROR : 0;
    const auto& hub = config_.hub_flash;
    uint32_t dword = 0;
    switch (offset & ~3u) {
        case FLASH_REGION:
            dword = (hub.first_sector & kSectorMask) | (hub.last_sector & kSectorMask) << 16;
            break;
        case FLASH_STATUS:
            dword = HubFlashStatus() | static_cast<uint32_t>(hub_control_) << 16;
            break;
        case FLASH_ADDRESS:
            dword = hub_address_;
            break;
        case FLASH_DATA:
            dword = hub_data_;
            break;
        case SS_STATUS:
            dword = SequencedStatus() | hub_ss_control_ << 8;
            break;
        case SS_PREFIX:
            dword = hub_ss_prefix_types_;
            break;
        case SS_MENU_LOW:
            dword = hub_ss_menu_[0];
            break;
        case SS_MENU_HIGH:
            dword = hub_ss_menu_[1];
            break;
        default:
            break;
    }
    if (width >= 4) return dword;
    return (dword >> (offset & 3) * 8) & (width == 1 ? 0xFFu : 0xFFFFu);
}

void GigabitDevice::WriteHubFlash(uint32_t offset, unsigned width, uint32_t value) {
    EnsurePoweredUp();
    if (power_lost_ || spi_flash_ == nullptr) return;
    const unsigned shift = (offset & 3) * 8;
    const uint32_t lanes = (width >= 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu)) << shift;
    const uint32_t bits = (value << shift) & lanes;
    switch (offset & ~3u) {
        case FLASH_STATUS:
            if ((lanes & 0xFFFF) != 0) {
                UpdateHubFlash();
                hub_status_ = static_cast<uint16_t>(hub_status_ & ~(bits & STATUS_WRITE_1_TO_CLEAR));
            }
            if ((lanes >> 16) != 0) {
                const uint16_t control =
                    static_cast<uint16_t>((hub_control_ & ~(lanes >> 16)) | (bits >> 16));
                hub_control_ = static_cast<uint16_t>(control & ~CONTROL_GO);
                if ((control & CONTROL_GO) != 0) StartHubFlashCycle();
            }
            break;
        case FLASH_ADDRESS:
            hub_address_ = (hub_address_ & ~lanes) | bits;
            break;
        case FLASH_DATA:
            hub_data_ = (hub_data_ & ~lanes) | bits;
            break;
        case SS_STATUS:
            if ((lanes & 0xFF) != 0) {
                (void)SequencedStatus();
                hub_ss_status_ = static_cast<uint8_t>(hub_ss_status_ & ~(bits & (SS_DONE | SS_ERROR)));
            }
            if ((lanes >> 8) != 0) {
                const uint32_t control = ((hub_ss_control_ & ~(lanes >> 8)) | (bits >> 8)) & 0xFFFFFF;
                hub_ss_control_ = control & ~SS_START;
                if ((control & SS_START) != 0) StartSequencedCycle();
            }
            break;
        case SS_PREFIX:
            hub_ss_prefix_types_ = (hub_ss_prefix_types_ & ~lanes) | bits;
            break;
        case SS_MENU_LOW:
            hub_ss_menu_[0] = (hub_ss_menu_[0] & ~lanes) | bits;
            break;
        case SS_MENU_HIGH:
            hub_ss_menu_[1] = (hub_ss_menu_[1] & ~lanes) | bits;
            break;
        default:
            break;  // the region is the platform's to set
    }
}

// The go bit: the cycle's effect on the flash happens now, its done bit
// after the cycle's time.
void GigabitDevice::StartHubFlashCycle() {
    UpdateHubFlash();
    if (hub_cycle_running_ || faults.flash_stuck_busy || faults.flash_descriptor_invalid) return;
    ++flash_cycles;
    const unsigned type = (hub_control_ >> 1) & 3;
    const unsigned count = ((hub_control_ >> 8) & 3) + 1;
    const uint32_t address = hub_address_ & kLinearAddressMask;
    uint64_t ns = kReadCycleNs;
    hub_cycle_error_ = false;
    bool torn = false;
    if (type == 0) {
        hub_data_ = 0;
        const std::vector<uint8_t>& contents = spi_flash_->contents();
        for (unsigned i = 0; i < count; ++i) hub_data_ |= uint32_t(contents[(address + i) % contents.size()]) << (8 * i);
    } else if (type == 2) {
        ns = kWriteCycleNs;
        const bool stuck = faults.flash_stuck_byte >= int64_t(address) && faults.flash_stuck_byte < int64_t(address + count);
        const WriteFault fault = stuck ? WriteFault::kRefused : TakeNvmWrite();
        if (fault == WriteFault::kRefused) {
            hub_cycle_error_ = true;
        } else {
            std::vector<uint8_t> bytes;
            for (unsigned i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(hub_data_ >> (8 * i)));
            torn = fault == WriteFault::kTorn;
            if (torn) bytes.resize(1);  // power went while the first byte was programmed
            if (fault == WriteFault::kSlow) ns = kSlowWriteNs;
            spi_flash_->Program(address, bytes);
        }
    } else if (type == 3) {
        const EraseSize size = kEraseSizes[config_.hub_flash.erase_code & 3];
        ns = size.ns;
        const WriteFault fault = faults.flash_erase_errors > 0 ? WriteFault::kRefused : TakeNvmWrite();
        if (faults.flash_erase_errors > 0 && faults.flash_erase_errors != UINT32_MAX) --faults.flash_erase_errors;
        if (fault == WriteFault::kRefused) {
            hub_cycle_error_ = true;
        } else {
            torn = fault == WriteFault::kTorn;
            if (fault == WriteFault::kSlow) ns = kSlowWriteNs;
            // Power lost half-way through an erase leaves the first half erased.
            const uint32_t start = address - address % size.bytes;
            spi_flash_->Erase(start, torn ? size.bytes / 2 : size.bytes);
        }
    } else {
        hub_cycle_error_ = true;  // no such cycle
    }
    hub_cycle_running_ = true;
    hub_cycle_done_at_ = Now() + ns;
    if (torn) power_lost_ = true;
}

uint8_t GigabitDevice::SequencedStatus() {
    if (hub_ss_running_ && Now() >= hub_ss_done_at_) {
        hub_ss_running_ = false;
        hub_ss_status_ |= hub_ss_error_ ? SS_ERROR : SS_DONE;
    }
    return static_cast<uint8_t>(hub_ss_status_ | (hub_ss_running_ ? SS_IN_PROGRESS : 0));
}

// A software-sequenced cycle sends the menu's opcode itself: the chip's ID
// commands, read, program, its erase opcodes, and the status and write-latch
// commands (which change nothing here). Any other opcode ends in error.
void GigabitDevice::StartSequencedCycle() {
    (void)SequencedStatus();
    if (hub_ss_running_ || faults.flash_descriptor_invalid) return;
    const unsigned index = (hub_ss_control_ >> 4) & 7;
    const uint8_t opcode = static_cast<uint8_t>(hub_ss_menu_[index / 4] >> (8 * (index % 4)));
    const unsigned count = ((hub_ss_control_ >> 8) & 0x3F) + 1;
    const uint32_t address = hub_address_ & kLinearAddressMask;
    const flash::SpiFlashConfig& chip = spi_flash_->config();
    sequenced_cycles.push_back({opcode, address});
    uint64_t ns = kReadCycleNs;
    hub_ss_error_ = false;
    const auto erase = chip.erases.find(opcode);
    if (opcode == 0x9F) {
        hub_data_ = chip.answers_jedec ? chip.jedec[0] | chip.jedec[1] << 8 | chip.jedec[2] << 16 : 0xFFFFFF;
    } else if (opcode == 0x90 || opcode == 0xAB || opcode == 0x15) {
        const auto id = chip.legacy_ids.find(opcode);
        hub_data_ = id == chip.legacy_ids.end() ? 0xFFFF : (id->second >> 8) | (id->second & 0xFF) << 8;
    } else if (opcode == 0x03) {
        hub_data_ = 0;
        const std::vector<uint8_t>& contents = spi_flash_->contents();
        for (unsigned i = 0; i < count && i < 4; ++i) {
            hub_data_ |= uint32_t(contents[(address + i) % contents.size()]) << (8 * i);
        }
    } else if (opcode == 0x02) {
        ns = kWriteCycleNs;
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < count && i < 4; ++i) bytes.push_back(static_cast<uint8_t>(hub_data_ >> (8 * i)));
        if (faults.flash_stuck_byte >= int64_t(address) && faults.flash_stuck_byte < int64_t(address + count)) {
            hub_ss_error_ = true;
        } else {
            spi_flash_->Program(address, bytes);
        }
    } else if (erase != chip.erases.end()) {
        ns = kEraseSizes[1].ns;
        if (faults.flash_erase_errors > 0) {
            hub_ss_error_ = true;
            if (faults.flash_erase_errors != UINT32_MAX) --faults.flash_erase_errors;
        } else {
            spi_flash_->Erase(address, erase->second);
        }
    } else if (opcode != 0x01 && opcode != 0x04 && opcode != 0x05 && opcode != 0x06 && opcode != 0x50) {
        hub_ss_error_ = true;
    }
    hub_ss_running_ = true;
    hub_ss_done_at_ = faults.flash_stuck_busy ? kNever : Now() + ns;
}

// EEC bits 8-9 say a bank signature is valid and bit 22 which bank holds it.
uint32_t GigabitDevice::HubEecBankBits() const {
    if (!config_.hub_flash.eec_bank || spi_flash_ == nullptr) return 0;
    if (SignatureValid(FlashWord(BankStart(0) + 2 * kBankSignatureWord))) return EEC_BANK_SIGNATURE_VALID;
    if (SignatureValid(FlashWord(BankStart(1) + 2 * kBankSignatureWord))) {
        return EEC_BANK_SIGNATURE_VALID | EEC_BANK1_VALID;
    }
    return 0;
}

uint32_t GigabitDevice::ReadHubBankSize(uint32_t) { return (config_.hub_flash.bank_size_code & 0x1F) << 1; }

}  // namespace sim::gigabit
