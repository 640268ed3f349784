// The ways to the flash besides its pins on FLA: the flash software
// interface of the Q401 map (the controller reads, writes and erases the chip
// itself), the flash window in a memory BAR (reads of the chip, stores of 1, 2
// or 4 bytes that program it while EECD enables flash writes; the older parts' parallel
// flash takes its commands there), and the base driver, which answers NVM
// requests on module 0 from the registers and the flash. The chips are the
// shared ones of devices/flash.
#include <linux/ethtool.h>

#include <cerrno>

#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t FLSWCTL = 0x12048;
constexpr uint32_t FLSWDATA = 0x1204C;
constexpr uint32_t FLSWCNT = 0x12050;

constexpr uint32_t kFlswAddressMask = 0x00FFFFFFu;
constexpr uint32_t kFlswCountMask = 0x00000FFFu;
constexpr uint32_t kFlswAccepted = 1u << 28;
constexpr uint32_t kFlswBusy = 1u << 29;
constexpr uint32_t kFlswDone = 1u << 30;
constexpr uint32_t kFlswError = 1u << 31;
constexpr uint32_t kFlswRead = 0;
constexpr uint32_t kFlswWrite = 1;
constexpr uint32_t kFlswErase = 2;
constexpr uint32_t kFlswEraseDevice = 3;
constexpr uint32_t FLSW_CONTROL = 0x12044;
constexpr uint32_t kFlswControlEraseGuard = 1u << 19;
constexpr uint32_t FW_AUTH = 0x12108;
constexpr uint32_t kAuthStart = 1u << 31;
constexpr uint32_t kAuthRejected = 1u << 30;
constexpr uint32_t kAuthDone = 1u << 29;
constexpr uint64_t kAuthenticationNs = 1'000'000'000;
constexpr uint32_t kFlswSector = 4096;
constexpr uint32_t kFlswPage = 256;
constexpr uint64_t kFlswDwordNs = 1'000;  // one dword shifted in from the chip
constexpr uint64_t kFlswStuckWriteNs = 12'000'000'000;

constexpr uint32_t kFlashWritesEnabled = 2u << 4;  // EECD bits 5:4 = 10b
constexpr uint32_t kFlashWriteBits = 3u << 4;

// The base driver's direct requests: transaction bits 0x100 on module 0;
// registers below the flash offset, the flash from it.
constexpr uint32_t kDirectTransaction = 0x100;
constexpr uint32_t kTransactionMask = 0xF00;
constexpr uint32_t kBaseDriverFlashOffset = 0x20000;

}  // namespace

std::vector<uint8_t>* GigabitDevice::FlashArray() {
    if (parallel_flash_) return &parallel_flash_->contents();
    if (spi_flash_) return &spi_flash_->contents();
    return nullptr;
}

// ---- FLSW -------------------------------------------------------------------------------

void GigabitDevice::AddFlswRegisters(Table& table) {
    table[FLSWCTL] = {"FLSWCTL", 0, &GigabitDevice::ReadFlswCommand, &GigabitDevice::WriteFlswCommand};
    table[FLSWDATA] = {"FLSWDATA", 0, &GigabitDevice::ReadFlswData, &GigabitDevice::WriteFlswData};
    table[FLSWCNT] = {"FLSWCNT", 0, nullptr, nullptr};
    table[FLSW_CONTROL] = {"FLSW_CONTROL", kFlswControlEraseGuard, nullptr, nullptr};
    table[FW_AUTH] = {"FW_AUTH", 0, &GigabitDevice::ReadAuthentication, &GigabitDevice::WriteAuthentication};
}

// Done (bit 30) once the transfer step and the chip are ready; bit 29 while
// busy; bit 31 with done when the command failed.
uint32_t GigabitDevice::ReadFlswCommand(uint32_t offset) {
    uint32_t value = flsw_command_ & (kFlswAddressMask | 0x0F000000u);
    if (!flsw_accepted_) return value | kFlswDone;
    value |= kFlswAccepted;
    const bool chip_busy = spi_flash_ && spi_flash_->Busy(Now());
    if (faults.flsw_never_done || flsw_erase_stalled_ || Now() < flsw_ready_at_ || chip_busy) {
        return value | kFlswBusy;
    }
    value |= kFlswDone;
    if (flsw_failed_ || faults.flsw_error) value |= kFlswError;
    (void)offset;
    return value;
}

void GigabitDevice::WriteFlswCommand(uint32_t, uint32_t value) {
    flsw_command_ = value & (kFlswAddressMask | 0x0F000000u);
    const uint32_t opcode = (value >> 24) & 0xF;
    flsw_accepted_ = !faults.flsw_rejected && opcode <= kFlswEraseDevice;
    flsw_failed_ = false;
    flsw_erase_stalled_ = false;
    flsw_page_.clear();
    flsw_remaining_ = 0;
    if (!flsw_accepted_) return;
    flsw_address_ = value & kFlswAddressMask;
    if (!spi_flash_) {
        flsw_failed_ = true;
        return;
    }
    switch (opcode) {
        case kFlswRead:
            flsw_remaining_ = Peek(FLSWCNT) & kFlswCountMask;
            LoadFlswData();
            break;
        case kFlswWrite:
            flsw_remaining_ = Peek(FLSWCNT) & kFlswCountMask;
            flsw_page_address_ = flsw_address_;
            break;
        case kFlswErase:
            flsw_failed_ = !spi_flash_->ControllerErase(flsw_address_, kFlswSector, Now());
            break;
        default:
            if (faults.flsw_erase_stalls && (Peek(FLSW_CONTROL) & kFlswControlEraseGuard) != 0) {
                flsw_erase_stalled_ = true;
                break;
            }
            flsw_failed_ = !spi_flash_->ControllerErase(0, spi_flash_->Size(), Now());
            if (!flsw_failed_) ++device_erases;
            break;
    }
}

// The next dword of a read, a little after the last one was taken.
void GigabitDevice::LoadFlswData() {
    flsw_data_ = 0;
    const uint32_t count = std::min<uint32_t>(4, flsw_remaining_);
    for (uint32_t i = 0; i < count; ++i) flsw_data_ |= uint32_t(spi_flash_->ArrayByte(flsw_address_ + i)) << (8 * i);
    flsw_ready_at_ = Now() + kFlswDwordNs;
}

uint32_t GigabitDevice::ReadFlswData(uint32_t) {
    const uint32_t value = flsw_data_;
    if (flsw_accepted_ && spi_flash_ && (flsw_command_ >> 24) == kFlswRead && flsw_remaining_ != 0) {
        const uint32_t taken = std::min<uint32_t>(4, flsw_remaining_);
        flsw_remaining_ -= taken;
        flsw_address_ += taken;
        if (flsw_remaining_ != 0) LoadFlswData();
    }
    return value;
}

// Written dwords collect in a page buffer that goes to the chip at a page's
// end or the transfer's.
void GigabitDevice::WriteFlswData(uint32_t, uint32_t value) {
    flsw_data_ = value;
    if (!flsw_accepted_ || !spi_flash_ || (flsw_command_ >> 24) != kFlswWrite || flsw_remaining_ == 0) return;
    const uint32_t taken = std::min<uint32_t>(4, flsw_remaining_);
    for (uint32_t i = 0; i < taken; ++i) flsw_page_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    flsw_remaining_ -= taken;
    flsw_address_ += taken;
    if (flsw_remaining_ == 0 || flsw_address_ % kFlswPage == 0) ProgramFlswPage();
}

void GigabitDevice::ProgramFlswPage() {
    const int64_t stuck = faults.flsw_stuck_byte;
    if (stuck >= int64_t(flsw_page_address_) && stuck < int64_t(flsw_page_address_ + flsw_page_.size())) {
        flsw_failed_ = true;
        flsw_ready_at_ = Now() + kFlswStuckWriteNs;
    } else if (!spi_flash_->ControllerProgram(flsw_page_address_, flsw_page_.data(), flsw_page_.size(), Now())) {
        flsw_failed_ = true;
    }
    flsw_page_.clear();
    flsw_page_address_ = flsw_address_;
}

// Bit 29: the last authentication finished (bit 30 with it: the image was
// rejected). Bit 31 written with bit 29 clear starts the next one.
uint32_t GigabitDevice::ReadAuthentication(uint32_t offset) {
    uint32_t value = Peek(offset) & ~(kAuthStart | kAuthRejected | kAuthDone);
    const bool finished = authentication_running_ && faults.authentication != Faults::Authentication::kNever &&
                          Now() >= authentication_done_at_;
    if (finished) {
        value |= kAuthDone;
        if (faults.authentication == Faults::Authentication::kReject) value |= kAuthRejected;
    } else if (!authentication_running_ && !faults.authentication_pending) {
        value |= kAuthDone;
    }
    return value;
}

void GigabitDevice::WriteAuthentication(uint32_t offset, uint32_t value) {
    Poke(offset, value & ~(kAuthStart | kAuthRejected | kAuthDone));
    if ((value & kAuthStart) == 0 || (value & kAuthDone) != 0) return;
    authentication_running_ = true;
    authentication_done_at_ = Now() + kAuthenticationNs;
    ++authentications;
}

// ---- Flash window and base driver --------------------------------------------------------

void GigabitDevice::AttachFlashAccess(PciFunction& function) {
    PciFunction* self = &function;
    function.nvm_service = [this, self](NvmRequest& request) { return ServeBaseDriver(*self, request); };
    if (config_.flash_bar < 0 || config_.flash_bar > 5) return;
    PciBar& window = function.bars[config_.flash_bar];
    window.read = [this](uint64_t offset, unsigned width) { return ReadFlashWindow(offset, width); };
    window.write = [this](uint64_t offset, unsigned width, uint64_t value) { WriteFlashWindow(offset, width, value); };
}

uint64_t GigabitDevice::ReadFlashWindow(uint64_t offset, unsigned width) {
    EnsurePoweredUp();
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const uint32_t at = static_cast<uint32_t>(offset + i);
        uint8_t byte = 0xFF;
        if (parallel_flash_) byte = parallel_flash_->Read(at, Now());
        else if (spi_flash_) byte = spi_flash_->ArrayByte(at);
        value |= uint64_t(byte) << (8 * i);
    }
    return value;
}

// A store reaches the flash only while EECD enables flash writes; a SPI chip
// takes each byte as a program of its own.
void GigabitDevice::WriteFlashWindow(uint64_t offset, unsigned width, uint64_t value) {
    EnsurePoweredUp();
    if ((eecd_flash_writes_ & kFlashWriteBits) != kFlashWritesEnabled) return;
    uint8_t bytes[sizeof(value)] = {};
    const unsigned count = width < sizeof(bytes) ? width : static_cast<unsigned>(sizeof(bytes));
    for (unsigned i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    // A wider store is one program of its bytes for the controller, as the
    // bus delivers it at once; the parallel chip takes its bytes one by one.
    if (parallel_flash_) {
        for (unsigned i = 0; i < count; ++i) parallel_flash_->Write(static_cast<uint32_t>(offset + i), bytes[i], Now());
    } else if (spi_flash_) {
        spi_flash_->ControllerProgram(static_cast<uint32_t>(offset), bytes, count, Now());
    }
}

// Requests on module 0 with the direct transaction reach a register (whole
// dwords below the flash offset) or the flash (from it); every other request
// goes to the driver's NVM images.
int GigabitDevice::ServeBaseDriver(PciFunction& function, NvmRequest& request) {
    const uint8_t module = static_cast<uint8_t>(request.magic);
    if ((request.magic >> 16) != function.DeviceId() || module != 0 ||
        (request.magic & kTransactionMask) != kDirectTransaction) {
        return function.ServeNvmImages(request);
    }
    EnsurePoweredUp();
    const bool read = request.command == ETHTOOL_GEEPROM;
    if (!read && request.command != ETHTOOL_SEEPROM) return -EOPNOTSUPP;
    if (request.offset < kBaseDriverFlashOffset) {
        if (request.length != 4 || request.offset % 4 != 0) return -EINVAL;
        if (read) {
            const uint32_t value = Read(request.offset, 4);
            for (unsigned i = 0; i < 4; ++i) request.data[i] = static_cast<uint8_t>(value >> (8 * i));
        } else {
            uint32_t value = 0;
            for (unsigned i = 0; i < 4; ++i) value |= uint32_t(request.data[i]) << (8 * i);
            Write(request.offset, 4, value);
        }
        return 0;
    }
    const uint32_t address = request.offset - kBaseDriverFlashOffset;
    std::vector<uint8_t>* array = FlashArray();
    if (array == nullptr) return -ENODEV;
    if (request.length == 0 || address > array->size() || request.length > array->size() - address) return -EINVAL;
    if (read) {
        for (uint32_t i = 0; i < request.length; ++i) request.data[i] = (*array)[address + i];
        return 0;
    }
    if (spi_flash_ && !spi_flash_->ControllerProgram(address, request.data, request.length, Now())) return -EBUSY;
    if (!spi_flash_) return -EOPNOTSUPP;
    return 0;
}

}  // namespace sim::gigabit
