// The Q401 class of the gigabit device model. The NVM lives in a flash behind
// a shadow RAM: at power-up and reset the part loads the shadow RAM from the
// flash's valid bank, the host reads it through EERD and writes it through
// the shadow-RAM write register, and a flash update (EECD bit 23) copies it
// into the other bank, which becomes the valid one (bit 25). A part without a
// flash loads its shadow RAM from the word records of its iNVM, a 64-dword
// one-time-programmable memory whose bits only ever go from 0 to 1, in lock
// groups of two dwords.

#include <algorithm>
#include <functional>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t FLA_Q401 = 0x1201C;
constexpr uint32_t ULT_A = 0x5B7C;
constexpr uint32_t ULT_B = 0x5B80;
constexpr uint32_t SHADOW_WRITE = 0x12018;
constexpr uint32_t OTP_PROTECTION = 0x12114;
constexpr uint32_t INVM_LOCK = 0x12220;
constexpr uint32_t OTP_CONTROL = 0x12324;

constexpr uint32_t EECD_SIZE_MASK = 0xFu << EECD_SIZE_SHIFT;
constexpr uint32_t EECD_FLASH_UPDATE = 1u << 23;
constexpr uint32_t EECD_VALID_BANK = 1u << 25;
constexpr uint32_t EECD_UPDATE_DONE = 1u << 26;
constexpr uint32_t kEecdHardwareBits = EECD_PRES | EECD_AUTO_RD | EECD_SIZE_MASK | EECD_FLASH | EECD_FLASH_UPDATE |
                                       EECD_VALID_BANK | EECD_UPDATE_DONE;
constexpr uint32_t RW_START = 1u << 0;
constexpr uint32_t RW_DONE = 1u << 1;
constexpr uint32_t kWordAddressMask = 0x3FFF;
constexpr uint32_t OTP_READY = 1u << 0;
constexpr uint32_t OTP_BUSY = 1u << 2;
constexpr uint32_t LOCK_BIT = 1u << 0;

// iNVM records: type in bits 0-2; a word record carries its address in bits
// 9-15 and the word in bits 16-31; a CSR record takes two dwords, a key
// record nine.
constexpr uint32_t kRecordTypeMask = 0x7;
constexpr uint32_t kRecordEnd = 0;
constexpr uint32_t kRecordWord = 1;
constexpr uint32_t kRecordCsr = 2;
constexpr uint32_t kRecordKey = 4;

// The shadow RAM is 4 KB whatever the flash holds.
constexpr size_t kShadowWords = 2048;

constexpr uint64_t kShadowWriteNs = 3'000;
constexpr uint64_t kFlashUpdateNs = 12'000'000;
constexpr uint64_t kOtpProgramNs = 40'000;

uint32_t SizeExponent(size_t words) {
    uint32_t exponent = 0;
    while (exponent < 15 && (size_t{64} << (exponent + 1)) <= words) ++exponent;
    return exponent;
}

}  // namespace

void GigabitDevice::AddQ401Registers(Table& table) {
    // The flash pins answer at 0x1201C as well as at FLA.
    table[FLA_Q401] = {"FLA", 0, &GigabitDevice::ReadFla, &GigabitDevice::WriteFla};
    table[EECD] = {"EECD", 0, &GigabitDevice::ReadEecdQ401, &GigabitDevice::WriteEecdQ401};
    table[EERD] = {"EERD", 0, &GigabitDevice::ReadEerdQ401, &GigabitDevice::WriteEerdQ401};
    table[ULT_A] = {"ULT_A", 0, nullptr, &GigabitDevice::WriteReadOnly};
    table[ULT_B] = {"ULT_B", 0, nullptr, &GigabitDevice::WriteReadOnly};
    table[SHADOW_WRITE] = {"SRWR", 0, &GigabitDevice::ReadShadowWrite, &GigabitDevice::WriteShadowWrite};
    table[OTP_PROTECTION] = {"OTP_PROTECTION", 0, &GigabitDevice::ReadOtpProtection, &GigabitDevice::WriteReadOnly};
    for (uint32_t i = 0; i < kInvmDwords; ++i) {
        table[INVM + 4 * i] = {"INVM_DATA", 0, &GigabitDevice::ReadInvm, &GigabitDevice::WriteInvm};
    }
    for (uint32_t g = 0; g < kInvmGroups; ++g) {
        table[INVM_LOCK + 4 * g] = {"INVM_LOCK", 0, &GigabitDevice::ReadInvmLock, &GigabitDevice::WriteInvmLock};
    }
    table[OTP_CONTROL] = {"OTP_CONTROL", 0, &GigabitDevice::ReadOtpControl, &GigabitDevice::WriteOtpControl};
}

// Power-up and reset: the shadow RAM from the flash's valid bank, or from
// the iNVM's word records (a later record for the same word wins, as they
// load in order). The valid bank is the one whose word 0x12 carries the
// bank mark, bank 0 looked at first (see BankMarked); it is what EECD bit 25
// reports. A flash whose banks carry no mark gives the NVM file's words.
void GigabitDevice::LoadShadowRam() {
    shadow_ram_.assign(std::max(kShadowWords, nvm_.Words()), 0xFFFF);
    if (board.flash_present) {
        for (size_t i = 0; i < nvm_.Words(); ++i) shadow_ram_[i] = nvm_.Word(i);
        LoadMarkedBank(&shadow_ram_);
        return;
    }
    for (uint32_t i = 0; i < kInvmDwords;) {
        const uint32_t record = invm_[i];
        const uint32_t type = record & kRecordTypeMask;
        if (type == kRecordEnd) break;
        if (type == kRecordWord) shadow_ram_[(record >> 9) & 0x7F] = static_cast<uint16_t>(record >> 16);
        i += type == kRecordCsr ? 2 : type == kRecordKey ? 9 : 1;
    }
}

// A flash update held up by the fault goes on once the fault is gone.
void GigabitDevice::UpdateQ401() {
    if (!flash_update_pending_) return;
    if (flash_update_done_at_ == 0 && !faults.flash_update_never_done && !store_failed_ && !commit_hung_) {
        flash_update_done_at_ = Now() + kFlashUpdateNs;
    }
    if (flash_update_done_at_ == 0 || Now() < flash_update_done_at_) return;
    if (!flash_update_refused_) {
        std::vector<uint16_t> image(shadow_ram_.begin(), shadow_ram_.begin() + static_cast<std::ptrdiff_t>(nvm_.Words()));
        // One that stopped reports done all the same (the part has no
        // error bit for it): the valid bank (bit 25) stays as it was.
        const CommitEnd end = CommitImage(image, kWholeBankErase);
        if (end == CommitEnd::kHung) {
            commit_hung_ = true;
            flash_update_done_at_ = 0;  // the update never finishes
            return;
        }
        if (end == CommitEnd::kTaken) ++flash_updates;
    }
    flash_update_refused_ = false;
    flash_update_pending_ = false;
    flash_update_done_at_ = 0;
}

uint32_t GigabitDevice::ReadEecdQ401(uint32_t) {
    uint32_t value = eecd_q401_ | (SizeExponent(nvm_.Words()) << EECD_SIZE_SHIFT);
    bool records = false;
    for (uint32_t dword : invm_) records = records || (dword & kRecordTypeMask) != kRecordEnd;
    if (board.flash_present || records) value |= EECD_PRES;
    if (!faults.auto_read_never_done && Now() >= auto_read_done_at_) value |= EECD_AUTO_RD;
    if (board.flash_present) value |= EECD_FLASH;
    if (valid_bank_) value |= EECD_VALID_BANK;
    if (!flash_update_pending_) value |= EECD_UPDATE_DONE;
    return value;
}

// Bit 23 starts a flash update when there is a flash and none is running.
void GigabitDevice::WriteEecdQ401(uint32_t, uint32_t value) {
    eecd_q401_ = value & ~kEecdHardwareBits;
    if ((value & EECD_FLASH_UPDATE) == 0 || !board.flash_present || flash_update_pending_) return;
    const WriteFault fault = TakeNvmWrite();
    if (fault == WriteFault::kTorn) {
        LoadShadowRam();  // power lost: the flash keeps its valid bank, the shadow RAM reloads from it
        return;
    }
    flash_update_pending_ = true;
    flash_update_refused_ = fault == WriteFault::kRefused;
    const uint64_t duration = fault == WriteFault::kNone ? kFlashUpdateNs : kSlowWriteNs;
    flash_update_done_at_ = faults.flash_update_never_done ? 0 : Now() + duration;
}

// With a flash fitted the part loads its shadow RAM through the read engine
// after a reset: EERD then reads start and done until software starts a read.
uint32_t GigabitDevice::ReadEerdQ401(uint32_t offset) {
    if (eerd_loaded_by_part_ && !faults.auto_read_never_done && Now() >= auto_read_done_at_) return 0x3;
    return ReadEerd(offset);
}

void GigabitDevice::WriteEerdQ401(uint32_t, uint32_t value) {
    uint32_t address = 0;
    if (!eerd_.Started(value, &address)) return;
    eerd_loaded_by_part_ = false;
    eerd_.Latch(address, ShadowWord(address), Now() + 2'000);
}

uint32_t GigabitDevice::ReadShadowWrite(uint32_t) {
    uint32_t value = shadow_write_;
    if (shadow_write_done_at_ != 0 && Now() >= shadow_write_done_at_) value |= RW_DONE;
    return value;
}

// A write that never reports done is lost.
void GigabitDevice::WriteShadowWrite(uint32_t, uint32_t value) {
    shadow_write_ = value & ~(RW_START | RW_DONE);
    if ((value & RW_START) == 0) return;
    if (faults.shadow_write_never_done) {
        shadow_write_done_at_ = 0;
        return;
    }
    const uint32_t address = (value >> 2) & kWordAddressMask;
    const WriteFault fault = TakeNvmWrite();
    if (fault == WriteFault::kTorn) {
        LoadShadowRam();  // power lost: the shadow RAM reloads from the flash
    } else if (fault != WriteFault::kRefused && address < shadow_ram_.size()) {
        shadow_ram_[address] = static_cast<uint16_t>(value >> 16);
    }
    shadow_write_done_at_ = Now() + (fault == WriteFault::kSlow ? kSlowWriteNs : kShadowWriteNs);
}

bool GigabitDevice::OtpProgrammable() const {
    return otp_enabled_ && !board.otp_protected && Now() >= otp_busy_until_;
}

uint32_t GigabitDevice::ReadInvm(uint32_t offset) { return invm_[(offset - INVM) / 4]; }

// Programming sets bits; nothing clears one.
void GigabitDevice::WriteInvm(uint32_t offset, uint32_t value) {
    const uint32_t index = (offset - INVM) / 4;
    if (!OtpProgrammable()) return;
    otp_busy_until_ = Now() + kOtpProgramNs;
    if (faults.otp_write_ignored || invm_locks_[index / 2]) return;
    const uint32_t before = invm_[index];
    invm_[index] |= value;
    if (!SaveInvm()) invm_[index] = before;
}

uint32_t GigabitDevice::ReadInvmLock(uint32_t offset) { return invm_locks_[(offset - INVM_LOCK) / 4] ? LOCK_BIT : 0; }

void GigabitDevice::WriteInvmLock(uint32_t offset, uint32_t value) {
    if (!OtpProgrammable()) return;
    otp_busy_until_ = Now() + kOtpProgramNs;
    if (faults.otp_write_ignored || (value & LOCK_BIT) == 0) return;
    const bool before = invm_locks_[(offset - INVM_LOCK) / 4];
    invm_locks_[(offset - INVM_LOCK) / 4] = true;
    if (!SaveInvm()) invm_locks_[(offset - INVM_LOCK) / 4] = before;
}

uint32_t GigabitDevice::ReadOtpControl(uint32_t) {
    uint32_t value = 0;
    const bool busy = Now() < otp_busy_until_ || store_failed_;
    if (busy) value |= OTP_BUSY;
    if (otp_enabled_ && !busy && !faults.otp_never_ready) value |= OTP_READY;
    return value;
}

void GigabitDevice::WriteOtpControl(uint32_t, uint32_t value) { otp_enabled_ = value == kOtpWriteEnable; }

uint32_t GigabitDevice::ReadOtpProtection(uint32_t) { return board.otp_protected ? 1u : 0u; }

void GigabitDevice::SetInvmDword(uint32_t index, uint32_t value) {
    EnsurePoweredUp();
    invm_[index % kInvmDwords] = value;
}

// The iNVM keeps its dwords and lock bits between runs, next to the flash.
void GigabitDevice::LoadSavedInvm() {
    std::vector<uint8_t> bytes;
    if (machine_ == nullptr || !machine_->LoadState(config_.name + ".invm", kInvmDwords * 4 + kInvmGroups, &bytes)) {
        return;
    }
    for (uint32_t i = 0; i < kInvmDwords; ++i) {
        invm_[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
                   (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    }
    for (uint32_t g = 0; g < kInvmGroups; ++g) invm_locks_[g] = bytes[kInvmDwords * 4 + g] != 0;
}

bool GigabitDevice::SaveInvm() {
    if (machine_ == nullptr) return true;
    std::vector<uint8_t> bytes;
    for (uint32_t dword : invm_) {
        for (unsigned shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(dword >> shift));
    }
    for (bool locked : invm_locks_) bytes.push_back(locked ? 1 : 0);
    if (machine_->SaveState(config_.name + ".invm", bytes)) return true;
    store_failed_ = true;
    return false;
}

}  // namespace sim::gigabit
