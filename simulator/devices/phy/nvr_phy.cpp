// The NVR interface: the command register and the flash exchange it runs.
#include "devices/phy/nvr_phy.h"

#include <algorithm>

namespace sim::phy {

namespace {

// Turns the MAC's register traffic into timed status bits and bit-level SPI exchanges with the
// flash. Words live in one map keyed by device and register; Read lays the busy, execute and reset
// bits over them from two deadlines instead of storing them. A write to the command register runs
// its whole flash exchange before it returns, and only the status bits lag behind. The
// configuration, address and data registers must therefore be written before the command that uses
// them.
constexpr uint32_t kStandardControl = 0x0000;
constexpr uint32_t kFirmwareVersionRegister = 0x0020;
constexpr uint32_t kCommand = 0x0100;
constexpr uint32_t kAddressHigh = 0x0102;
constexpr uint32_t kAddressLow = 0x0103;
constexpr uint32_t kDataHigh = 0x0104;
constexpr uint32_t kDataLow = 0x0105;
constexpr uint32_t kConfiguration = 0xC450;
constexpr uint32_t kBoardVersion2 = 0xC885;
constexpr uint32_t kBoardVersion3 = 0xC88F;
constexpr uint32_t kPmaControl = 0x0000;

constexpr uint16_t kBusy = 1u << 8;
constexpr uint16_t kContinue = 1u << 10;
constexpr uint16_t kWrite = 1u << 14;
constexpr uint16_t kExecute = 1u << 15;
constexpr uint16_t kReset = 1u << 15;

}  // namespace

NvrPhy::NvrPhy(NvrPhyConfig config) : config_(std::move(config)) {
    if (config_.flash_fitted) flash_ = std::make_unique<flash::SpiFlash>(config_.flash);
    registers_[Key(kNvrDevice, kFirmwareVersionRegister)] = config_.firmware_version;
    registers_[Key(kNvrDevice, kBoardVersion2)] = config_.board_version_2;
    registers_[Key(kNvrDevice, kBoardVersion3)] = config_.board_version_3;
}

// Shows the stored word without the timed bits; a register neither seeded nor written reads 0.
uint16_t NvrPhy::Peek(uint32_t mmd, uint32_t reg) const {
    const auto found = registers_.find(Key(mmd, reg));
    return found == registers_.end() ? 0 : found->second;
}

uint16_t NvrPhy::Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) {
    uint16_t value = Peek(mmd, reg);
    if (mmd == kNvrDevice && reg == kCommand) {
        // The deadline itself counts as done: with command_ns at 20000, a command written at 1000
        // shows both bits up to 20999 and drops them at 21000.
        const bool running = now_ns < command_done_at_ || faults.execute_never_clears;
        value = static_cast<uint16_t>(value & ~(kBusy | kExecute));
        if (running) value |= kExecute | kBusy;
        if (faults.nvr_busy_forever) value |= kBusy;
    } else if (mmd == kPmaDevice && reg == kPmaControl) {
        value = static_cast<uint16_t>(value & ~kReset);
        if (now_ns < reset_done_at_) value |= kReset;
    }
    return value;
}

void NvrPhy::Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) {
    const bool reset = (value & kReset) != 0;
    // Either register starts the one reset timer; the other registers and an open flash
    // transaction stay as they were.
    if ((mmd == kNvrDevice && reg == kStandardControl && reset) || (mmd == kPmaDevice && reg == kPmaControl && reset)) {
        ++resets;
        reset_done_at_ = now_ns + config_.reset_ns;
        registers_[Key(mmd, reg)] = static_cast<uint16_t>(value & ~kReset);  // the reset bit clears itself
        return;
    }
    if (mmd == kNvrDevice && reg == kCommand) {
        registers_[Key(mmd, reg)] = static_cast<uint16_t>(value & ~(kBusy | kExecute));
        if ((value & kExecute) != 0) Execute(value, now_ns);
        return;
    }
    registers_[Key(mmd, reg)] = value;
}

// One byte each way, most significant bit first: the flash changes its
// output on the falling edge and samples on the rising one.
uint8_t NvrPhy::Exchange(uint8_t out, uint64_t now_ns) {
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        const bool data = ((out >> bit) & 1) != 0;
        flash_->Drive(false, false, data, now_ns);
        in = static_cast<uint8_t>(in << 1 | (flash_->DataOut() ? 1 : 0));
        flash_->Drive(false, true, data, now_ns);
    }
    // Ends the eighth clock pulse with the flash still selected, so the next byte, even one of a
    // later continued command, starts from a low clock.
    flash_->Drive(false, false, true, now_ns);
    return in;
}

void NvrPhy::Deselect(uint64_t now_ns) {
    flash_->Drive(true, false, true, now_ns);
    transaction_open_ = false;
}

void NvrPhy::Execute(uint16_t command, uint64_t now_ns) {
    commands.push_back(command);
    command_done_at_ = now_ns + config_.command_ns;
    if (!flash_) return;  // nothing answers: the data lines stay high
    const uint16_t configuration = Peek(kNvrDevice, kConfiguration);
    // The field can say up to 7 but the two data registers hold four bytes, so 0x0713 gives 4 data
    // bytes, 1 dummy byte and 3 address bytes.
    const unsigned data_bytes = std::min((configuration >> 8) & 0x7u, 4u);
    const unsigned dummy_bytes = (configuration >> 4) & 0x7u;
    const unsigned address_bytes = configuration & 0x3u;
    uint32_t address = static_cast<uint32_t>(Peek(kNvrDevice, kAddressHigh)) << 16 | Peek(kNvrDevice, kAddressLow);
    const uint16_t data_low = Peek(kNvrDevice, kDataLow);
    const uint16_t data_high = Peek(kNvrDevice, kDataHigh);
    uint8_t data[4] = {static_cast<uint8_t>(data_low), static_cast<uint8_t>(data_low >> 8),
                       static_cast<uint8_t>(data_high), static_cast<uint8_t>(data_high >> 8)};
    // While the flash is still selected from a continued command, the new opcode is not sent and
    // the NVR address does not advance; only the data phase below runs.
    if (!transaction_open_) {
        Exchange(static_cast<uint8_t>(command), now_ns);
        for (unsigned i = address_bytes; i > 0; --i) Exchange(static_cast<uint8_t>(address >> (8 * (i - 1))), now_ns);
        for (unsigned i = 0; i < dummy_bytes; ++i) Exchange(0xFF, now_ns);
        if (address_bytes > 0) {
            // The sum spans both halves so that a carry moves up: 0x0000FFFE plus 4 leaves 0x0001
            // in the high register and 0x0002 in the low one.
            address += data_bytes;
            registers_[Key(kNvrDevice, kAddressHigh)] = static_cast<uint16_t>(address >> 16);
            registers_[Key(kNvrDevice, kAddressLow)] = static_cast<uint16_t>(address);
        }
    }
    const bool write = (command & kWrite) != 0;
    for (unsigned i = 0; i < data_bytes; ++i) {
        const uint8_t in = Exchange(write ? data[i] : 0xFF, now_ns);
        if (!write) data[i] = in;
    }
    if (!write && data_bytes > 0) {
        // Flash bytes 0x11, 0x22, 0x33, 0x44 give 0x2211 and 0x4433. On a shorter read the
        // remaining bytes still hold the old register contents and are written back unchanged.
        registers_[Key(kNvrDevice, kDataLow)] = static_cast<uint16_t>(data[1] << 8 | data[0]);
        registers_[Key(kNvrDevice, kDataHigh)] = static_cast<uint16_t>(data[3] << 8 | data[2]);
    }
    if ((command & kContinue) != 0) {
        transaction_open_ = true;
    } else {
        Deselect(now_ns);
    }
}

}  // namespace sim::phy
