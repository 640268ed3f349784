// The switch's NVM flash as a PEP with BAR4 access reaches it: the flash
// semaphore (BAR4 register 0x800, bit 0 set while an agent owns the flash)
// and the SPI master in front of the shared SPI flash chip model.
#include <algorithm>

#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"

namespace sim::switchhost {

namespace {

constexpr uint32_t kShSpiAccess = 0x400;
constexpr uint32_t kShSpiHeader = 0x800;
constexpr uint32_t kShSpiData = 0x2000;
constexpr uint32_t kShSpiEnd = 0x4000;
constexpr uint32_t kShSpiHeaderOne = 0x8000;
constexpr uint32_t kShSpiHeaderTwo = 0x10000;
constexpr uint32_t kShSpiTransactionBits = 0x1FF800;  // bits 11-20
constexpr uint32_t kShSpiBusy = 0x200000;
constexpr uint32_t kShSemaphoreOwned = 0x1;

void ShPut24(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    image[at] = static_cast<uint8_t>(value >> 16);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
    image[at + 2] = static_cast<uint8_t>(value);
}

uint16_t ShSum(const std::vector<uint8_t>& image, size_t from, size_t to, size_t skip) {
    uint16_t sum = 0;
    for (size_t i = from; i < to; ++i) {
        if (i != skip && i != skip + 1) sum = static_cast<uint16_t>(sum + image[i]);
    }
    return sum;
}

void ShPut16(std::vector<uint8_t>& image, size_t at, uint16_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

flash::SpiFlashConfig Config::DefaultFlashChip() {
    flash::SpiFlashConfig chip;
    chip.jedec[0] = 0xEF;  // a 1 MB part with 256-byte pages and 4 KB sectors
    chip.jedec[1] = 0x40;
    chip.jedec[2] = 0x14;
    chip.size = 0x100000;
    return chip;
}

std::vector<uint8_t> NvmImage(uint32_t bytes, const uint8_t mac[6]) {
    constexpr uint32_t kModule = 4096;
    std::vector<uint8_t> image(std::max<uint32_t>(bytes, 0x8000), 0xFF);
    for (uint32_t i = 0; i < 0x8000; ++i) image[i] = static_cast<uint8_t>(0x11 + i * 7 % 0xE3);
    image[0] = 0x5A;
    ShPut24(image, 1, 0x4000);  // the active bank: A
    image[4] = 0x00;            // version 1.2.3
    image[5] = 0x03;
    image[6] = 0x01;
    image[7] = 0x02;
    image[11] = 0x00;
    const uint32_t layout[4][3] = {{12, 2, 0x1000}, {16, 1, 0x3000}, {20, 2, 0x4000}, {24, 2, 0x6000}};
    for (const auto& row : layout) {
        image[row[0]] = static_cast<uint8_t>(row[1]);
        ShPut24(image, row[0] + 1, row[2]);
    }
    image[84] = 0x78;  // ETrack ID 0x80345678
    image[85] = 0x56;
    image[86] = 0x34;
    image[87] = 0x80;
    // Module 23 holds the MAC addresses: the port's address and its
    // successors in bytes 8-79 and 92-123.
    for (uint32_t i = 0; i < 72 + 32; ++i) {
        const uint32_t at = 0x1000 + (i < 72 ? 8 + i : 92 + i - 72);
        const uint32_t which = i / 6;
        image[at] = i % 6 == 5 ? static_cast<uint8_t>(mac[5] + which) : mac[i % 6];
    }
    ShPut16(image, 0x1000 + 4094, static_cast<uint16_t>(ShSum(image, 0x1000, 0x1000 + 2 * kModule, 0x1000 + 4094) - 0x4546));
    ShPut16(image, 0x3000 + 4, static_cast<uint16_t>(ShSum(image, 0x3000, 0x3000 + kModule, 0x3000 + 4) - 0x4546));
    const uint16_t base = static_cast<uint16_t>(ShSum(image, 0, 126, 126) + ShSum(image, 0x4000, 0x4000 + 2 * kModule, 0));
    ShPut16(image, 126, static_cast<uint16_t>(base - 0x4546));
    image.resize(bytes);
    return image;
}

// The chip is built with the adapter.
void SwitchHostDevice::AttachFlash(Machine& machine) {
    machine_ = &machine;
    if (!config_.flash_fitted) return;
    flash::SpiFlashConfig chip = config_.flash_chip;
    if (config_.flash_nvm_image && !chip.dataflash) {
        flash_ = std::make_unique<flash::SpiFlash>(chip, NvmImage(chip.size, config_.mac));
    } else {
        flash_ = std::make_unique<flash::SpiFlash>(chip);
    }
}

// The state directory is known once the whole description is read: a saved
// flash replaces the chip's contents at the first transaction, and every
// change is kept from then on.
void SwitchHostDevice::LoadFlashState() {
    if (flash_loaded_ || !flash_ || machine_ == nullptr || config_.flash_name.empty()) return;
    flash_loaded_ = true;
    std::vector<uint8_t> saved;
    if (machine_->LoadState(config_.flash_name + ".flash", flash_->Size(), &saved)) flash_->contents() = saved;
    flash_->on_change = [this] {
        const auto& change = flash_->last_change;
        if (!machine_->PatchState(config_.flash_name + ".flash", flash_->contents(), change.address,
                                  change.bytes == 0 ? flash_->Size() : change.bytes)) {
            flash_->busy_forever = true;
        }
    };
}

uint64_t SwitchHostDevice::FlashNow() const { return machine_ != nullptr ? machine_->clock.Now() : 0; }

// The register a BAR4 access of a whole dword names: index x 4, or the index
// itself in simulation mode.
bool SwitchHostDevice::FlashRegisterIndex(uint64_t offset, unsigned width, uint32_t* index) const {
    if (width != 4) return false;
    uint64_t at = offset;
    if (!config_.sim_mode) {
        if ((offset & 3) != 0) return false;
        at = offset / 4;
    }
    if (at != kFlashSemaphore && (at < kSpiDataOut || at > kSpiControl)) return false;
    *index = static_cast<uint32_t>(at);
    return true;
}

bool SwitchHostDevice::FlashRegisterRead(uint64_t offset, unsigned width, uint32_t* value) const {
    uint32_t index = 0;
    if (!FlashRegisterIndex(offset, width, &index)) return false;
    switch (index) {
        case kFlashSemaphore: *value = semaphore_owned_ || faults.semaphore_held ? kShSemaphoreOwned : 0; break;
        case kSpiDataOut: *value = spi_data_out_; break;
        case kSpiDataIn: *value = spi_data_in_; break;
        case kSpiHeader: *value = spi_header_; break;
        default: {
            const bool busy = faults.spi_never_idle || FlashNow() < spi_busy_until_ns_;
            *value = spi_control_ | (busy ? kShSpiBusy : 0);
            break;
        }
    }
    return true;
}

bool SwitchHostDevice::FlashRegisterWrite(uint64_t offset, unsigned width, uint32_t value) {
    uint32_t index = 0;
    if (!FlashRegisterIndex(offset, width, &index)) return false;
    switch (index) {
        case kFlashSemaphore:
            // Set takes a free semaphore; clear gives back one this PEP holds.
            if ((value & kShSemaphoreOwned) != 0) {
                if (!faults.semaphore_held) semaphore_owned_ = true;
            } else {
                semaphore_owned_ = false;
            }
            break;
        case kSpiDataOut: spi_data_out_ = value; break;
        case kSpiDataIn: break;
        case kSpiHeader: spi_header_ = value; break;
        default: RunSpiTransaction(value); break;
    }
    return true;
}

// A transaction runs only for the semaphore's owner with access enabled and
// the master idle; the chip sees it at once, the master stays busy for its
// time.
void SwitchHostDevice::RunSpiTransaction(uint32_t control) {
    const uint64_t now = FlashNow();
    const bool idle = !faults.spi_never_idle && now >= spi_busy_until_ns_;
    spi_control_ = control & ~(kShSpiTransactionBits | kShSpiBusy);
    if ((control & kShSpiTransactionBits) == 0) return;
    if (!idle || (control & kShSpiAccess) == 0 || !semaphore_owned_) return;
    LoadFlashState();
    spi_transactions.push_back({control, spi_header_, spi_data_out_});
    spi_busy_until_ns_ = now + config_.spi_busy_ns;
    if (!flash_) {
        spi_data_in_ = 0xFFFFFFFFu;  // nothing drives the data line
        return;
    }
    if ((control & kShSpiHeader) != 0) {
        if ((control & kShSpiHeaderOne) != 0) {
            SpiExchange(static_cast<uint8_t>(spi_header_), now);
        } else {
            const unsigned count = (control & kShSpiHeaderTwo) != 0 ? 2 : 4;
            for (unsigned i = 0; i < count; ++i) SpiExchange(static_cast<uint8_t>(spi_header_ >> (24 - 8 * i)), now);
        }
    }
    if ((control & kShSpiData) != 0) {
        unsigned count = (control >> 19) & 3;
        if (count == 0) count = (control >> 17) & 3;
        if (count == 0) count = 4;
        uint32_t in = 0;
        for (unsigned i = 0; i < count; ++i) {
            in = in << 8 | SpiExchange(static_cast<uint8_t>(spi_data_out_ >> (8 * (count - 1 - i))), now);
        }
        spi_data_in_ = in;
    }
    if ((control & kShSpiEnd) != 0 && chip_selected_) {
        flash_->Drive(true, false, true, now);
        chip_selected_ = false;
    }
}

// One byte each way, most significant bit first: the chip changes its output
// on the falling edge and samples on the rising one.
uint8_t SwitchHostDevice::SpiExchange(uint8_t out, uint64_t now_ns) {
    chip_selected_ = true;
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        const bool data = ((out >> bit) & 1) != 0;
        flash_->Drive(false, false, data, now_ns);
        in = static_cast<uint8_t>(in << 1 | (flash_->DataOut() ? 1 : 0));
        flash_->Drive(false, true, data, now_ns);
    }
    flash_->Drive(false, false, true, now_ns);
    return in;
}

}  // namespace sim::switchhost
