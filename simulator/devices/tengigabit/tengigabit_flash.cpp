// The 10-gigabit serial flash as the host meets it: the flash-access
// register's bit-banged lines (granted on request), its register erase with
// the busy bit, the write-enable field of EEC, the flash window in a memory
// BAR, the size registers the board straps, and the Q503 firmware's flash
// commands (read 0x30, write 0x32, erase 0x35, identity 0x37; the update
// commands 0x34, 0x38 and 0x39 are in q503_firmware.cpp).
#include <algorithm>

#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"

namespace sim::tengigabit {

namespace flash_bits {

constexpr uint32_t kClock = 0x1;
constexpr uint32_t kChipSelect = 0x2;  // set: the chip is deselected
constexpr uint32_t kDataOut = 0x4;     // host to chip
constexpr uint32_t kDataIn = 0x8;      // chip to host
constexpr uint32_t kRequest = 0x10;
constexpr uint32_t kGrant = 0x20;
constexpr uint32_t kDirect = 0x40;
constexpr uint32_t kSectorShift = 20;
constexpr uint32_t kSectorMask = 0x1FF;
constexpr uint32_t kSectorErase = 1u << 29;
constexpr uint32_t kBusy = 1u << 30;
constexpr uint32_t kDeviceErase = 1u << 31;
constexpr uint32_t kHostBits = kClock | kChipSelect | kDataOut | kRequest;
constexpr uint32_t kSectorBytes = 4096;

constexpr uint32_t kSizeQ35x = 0x110F4;  // bits 10:8 size code, 13 the whole part is the NVM's
constexpr uint32_t kSizeQ503 = 0x11048;  // bits 8:6 size code, 2 the whole part is the NVM's
constexpr uint32_t kFlop = 0x1013C;
constexpr uint32_t kWriteField = 0x30;   // EEC bits 5:4
constexpr uint32_t kWriteEnable = 0x20;
constexpr uint32_t kWriteDisable = 0x10;
constexpr uint32_t kFlashPresent = 1u << 8;

constexpr uint8_t kRead = 0x30;
constexpr uint8_t kWrite = 0x32;
constexpr uint8_t kErase = 0x35;
constexpr uint8_t kIdentity = 0x37;
constexpr uint8_t kAuthenticate = 0x34;   // the update commands: q503_firmware.cpp
constexpr uint8_t kApply = 0x38;
constexpr uint8_t kUpdateBehavior = 0x39;
constexpr uint32_t kChunkLimit = 1024;
constexpr uint8_t kStatusOk = 1;
constexpr uint8_t kStatusRefused = 2;
constexpr uint32_t kNvmResource = 0x1;  // SW_FW_SYNC: the software's NVM bit

unsigned Log2Bytes(uint32_t bytes) {
    unsigned bits = 0;
    while ((1u << (bits + 1)) <= bytes && bits < 31) ++bits;
    return bits;
}

unsigned SizeCode(uint32_t bytes) {
    unsigned code = 0;
    while ((0x10000u << code) < bytes && code < 7) ++code;
    return code;
}

}  // namespace flash_bits

bool TengigabitDevice::IsFlashCommand(uint8_t code) {
    using namespace flash_bits;
    return code == kRead || code == kWrite || code == kErase || code == kIdentity || code == kAuthenticate ||
           code == kApply || code == kUpdateBehavior;
}

// The chip holds the NVM image in its first bytes and is erased above it.
// The size register shows its size code; a 64 KB part, whose code is 0,
// shows the whole-part bit so that it reads as present.
void TengigabitDevice::CreateFlash() {
    using namespace flash_bits;
    if (config_.flash_bytes == 0) return;
    flash::SpiFlashConfig chip;
    chip.size = config_.flash_bytes;
    chip.jedec[0] = static_cast<uint8_t>(config_.flash_id >> 8);
    chip.jedec[1] = static_cast<uint8_t>(config_.flash_id);
    chip.jedec[2] = static_cast<uint8_t>(Log2Bytes(config_.flash_bytes));
    // Window writes wait 2 us between bytes: a byte programs within that.
    chip.page_program_ns = 256'000;
    chip.byte_program_ns = 1'000;
    std::vector<uint8_t> contents(config_.flash_bytes, 0xFF);
    const std::vector<uint8_t> image = nvm_.Bytes();
    std::copy_n(image.begin(), std::min(image.size(), contents.size()), contents.begin());
    flash_ = std::make_unique<flash::SpiFlash>(chip, std::move(contents));
    const unsigned code = SizeCode(config_.flash_bytes);
    if (config_.map == RegisterMap::kQ35x || config_.map == RegisterMap::kQ502) {
        values_[kSizeQ35x] = code << 8 | (code == 0 ? 1u << 13 : 0u);
    } else {
        values_[kSizeQ503] = code << 6 | (code == 0 ? 1u << 2 : 0u);
    }
}

// A saved flash comes in at power-up; every change is kept.
void TengigabitDevice::LoadFlash() {
    if (!flash_ || machine_ == nullptr) return;
    const std::string name = config_.name + ".flash";
    std::vector<uint8_t> bytes;
    if (machine_->LoadState(name, flash_->Size(), &bytes)) flash_->contents() = bytes;
    flash_->on_change = [this, name] {
        const auto& change = flash_->last_change;
        machine_->PatchState(name, flash_->contents(), change.address, change.bytes == 0 ? flash_->Size() : change.bytes);
    };
}

// A commit erases the NVM's bank at the flash's start and programs the
// shadow RAM into it; false, with the bank as it was, when the flash cannot
// be saved.
bool TengigabitDevice::MirrorCommitToFlash() {
    if (!flash_) return true;
    const std::vector<uint8_t> bytes = nvm_.Bytes();
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), flash_->Size());
    const std::vector<uint8_t> before(flash_->contents().begin(), flash_->contents().begin() + count);
    std::copy_n(bytes.begin(), count, flash_->contents().begin());
    flash_->last_change = {0, count};
    if (machine_ == nullptr || machine_->PatchState(config_.name + ".flash", flash_->contents(), 0, count)) return true;
    std::copy(before.begin(), before.end(), flash_->contents().begin());
    return false;
}

uint32_t TengigabitDevice::FlashWindowBase() const {
    if (config_.q351) return 0;
    return config_.map == RegisterMap::kQ35x || config_.map == RegisterMap::kQ502 ? 0x20000u : 0x40000u;
}

bool TengigabitDevice::FlashGranted() const {
    return flash_ && (fla_host_ & flash_bits::kRequest) != 0 && !faults.flash_grant_never;
}

// The lines reach the chip only while the request is granted; otherwise it
// rests deselected.
void TengigabitDevice::DriveFlash() {
    using namespace flash_bits;
    if (!flash_) return;
    if (FlashGranted()) {
        flash_->Drive((fla_host_ & kChipSelect) != 0, (fla_host_ & kClock) != 0, (fla_host_ & kDataOut) != 0, Now());
    } else {
        flash_->Drive(true, false, false, Now());
    }
}

uint32_t TengigabitDevice::ReadFla(uint32_t) {
    using namespace flash_bits;
    uint32_t value = fla_host_;
    if (FlashGranted()) {
        value |= kGrant;
        if (flash_->DataOut()) value |= kDataIn;
    } else {
        value |= kDataIn;  // the line's pull-up
    }
    if (config_.flash_direct) value |= kDirect;
    const bool stuck = faults.flash_busy_stuck && fla_erase_started_;
    if (stuck || Now() < fla_busy_until_) value |= kBusy;
    return value;
}

// An erase request acts when the flash is idle: bit 31 erases the device,
// bit 29 the 4 KB sector of bits 28:20; the busy bit stays set for the
// erase's time.
void TengigabitDevice::WriteFla(uint32_t, uint32_t value) {
    using namespace flash_bits;
    if ((value & kRequest) != 0 && (fla_host_ & kRequest) == 0 && flash_ && !faults.flash_grant_never) {
        ++counters.flash_grants;
    }
    fla_host_ = value & kHostBits;
    DriveFlash();
    const bool device = (value & kDeviceErase) != 0;
    const bool sector = (value & kSectorErase) != 0;
    if (!flash_ || (!device && !sector) || (ReadFla(0) & kBusy) != 0) return;
    const uint32_t address = ((value >> kSectorShift) & kSectorMask) * kSectorBytes;
    if (!device && address >= flash_->Size()) return;
    ++counters.register_erases;
    fla_erase_started_ = true;
    flash_->Erase(device ? 0 : address, device ? 0 : kSectorBytes);
    fla_busy_until_ = Now() + (device ? config_.flash_device_erase_ns : config_.flash_sector_erase_ns);
}

// The window reads the array; a write programs its bytes (clearing bits
// only) while EEC allows flash writes, and is dropped otherwise.
uint32_t TengigabitDevice::ReadFlashWindow(uint64_t offset, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width && i < 4; ++i) {
        const uint64_t at = offset + i;
        const uint8_t byte = flash_ && at < flash_->Size() ? flash_->ArrayByte(static_cast<uint32_t>(at)) : 0xFF;
        value |= uint32_t{byte} << (8 * i);
    }
    return value;
}

void TengigabitDevice::WriteFlashWindow(uint64_t offset, unsigned width, uint64_t value) {
    if (!flash_ || !flash_writes_enabled_ || width == 0 || offset + width > flash_->Size()) return;
    uint8_t bytes[8];
    for (unsigned i = 0; i < width && i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    flash_->ControllerProgram(static_cast<uint32_t>(offset), bytes, std::min(width, 8u), Now());
}

// The firmware's flash commands: addresses and lengths big-endian after the
// header, whose bytes 1-2 carry the payload length. Reads, writes and erases
// need the software to hold the NVM semaphore, stay inside the flash and
// take at most 1024 bytes; anything else is answered with status 2 and
// nothing done. A read answers its length in byte 1 and bits 7:5 of byte 2
// (above the status nibble) and its data from byte 12.
bool TengigabitDevice::ServeFlashCommand(uint8_t code) {
    using namespace flash_bits;
    if (code == kAuthenticate || code == kApply || code == kUpdateBehavior) return ServeUpdateCommand(code);
    auto byte = [this](uint32_t index) { return HostByte(index); };
    auto put = [this](uint32_t index, uint8_t value) { PutHostByte(index, value); };
    auto big_endian = [this](uint32_t first, uint32_t count) { return HostBigEndian(first, count); };
    auto answer = [&](uint8_t status, uint32_t length) {
        put(0, code);
        put(1, static_cast<uint8_t>(length));
        put(2, static_cast<uint8_t>(status | ((length >> 8) & 0x7) << 5));
        host_status_valid_ = !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
        return true;
    };
    const uint32_t payload = big_endian(1, 2);
    const uint32_t address = big_endian(4, 4);
    const uint32_t size = flash_ ? flash_->Size() : 0;
    const bool owned = (swfw_software_ & kNvmResource) != 0;
    if (code == kIdentity) {
        for (uint32_t i = 4; i < 12; ++i) put(i, 0);
        if (flash_) {
            for (uint32_t i = 0; i < 4; ++i) put(4 + i, static_cast<uint8_t>(size >> (24 - 8 * i)));
            put(8, 0x80);
            put(9, static_cast<uint8_t>(config_.flash_id >> 8));
            put(10, static_cast<uint8_t>(config_.flash_id));
        }
        return answer(kStatusOk, 8);
    }
    if (code == kErase) {
        const uint32_t sectors = byte(8);
        const bool fits = uint64_t{address} + uint64_t{sectors} * kSectorBytes <= size;
        if (!owned || payload != 5 || sectors == 0 || address % kSectorBytes != 0 || !fits) {
            return answer(kStatusRefused, 0);
        }
        for (uint32_t i = 0; i < sectors; ++i) flash_->Erase(address + i * kSectorBytes, kSectorBytes);
        return answer(kStatusOk, 0);
    }
    const uint32_t length = big_endian(8, 2);
    const bool in_range = length != 0 && length <= kChunkLimit && uint64_t{address} + length <= size;
    if (code == kRead) {
        if (!owned || payload != 6 || !in_range) return answer(kStatusRefused, 0);
        for (uint32_t i = 0; i < length; ++i) put(12 + i, flash_->ArrayByte(address + i));
        return answer(kStatusOk, length);
    }
    if (!owned || payload != length + 8 || !in_range) return answer(kStatusRefused, 0);
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i) data[i] = byte(12 + i);
    flash_->Program(address, data);
    return answer(kStatusOk, 0);
}

}  // namespace sim::tengigabit
