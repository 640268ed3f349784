// What the 40-gigabit self-tests look at beyond the rest of the model: the
// interrupt cause and dynamic-control registers with their messages, the
// back-pressure a transmit burst asserts, the autoload records a reset
// applies, the flash bank a shadow-RAM commit writes, and the firmware's
// loopback command.
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/msix_table.h"
#include "sim_pci.h"

namespace sim::fortygigabit {

namespace selftest_model {

constexpr uint32_t kCause0 = 0x38780;
constexpr uint32_t kDynamicControl0 = 0x38480;
constexpr uint32_t kDynamicControlN = 0x34800;
constexpr uint32_t kVectors = 512;
constexpr uint32_t kEnable = 0x1;
constexpr uint32_t kTrigger = 0x4;
constexpr uint32_t kSoftwareCauses = 0x80000001u;
constexpr uint32_t kBackPressureControl = 0x88180;
constexpr uint32_t kBackPressureSignals = 0x1004;
constexpr uint32_t kPinLevels = 0x8817C;
// 40 Gb/s: 5 bytes a nanosecond.
constexpr uint64_t kWireBytesPerNs = 5;
// A type-2 record's stride selector (D bits 3-4).
constexpr uint32_t kStrides[4] = {4, 0x20, 0x80, 0};

// The vector a dynamic-control register serves; -1 for any other offset.
int VectorOf(uint32_t offset) {
    // Vector 0 has its own register and the array starts at vector 1, so offset 0x34800 gives 1
    // and 0x34804 gives 2. An offset that is not a multiple of 4 gives -1.
    if (offset == kDynamicControl0) return 0;
    if (offset >= kDynamicControlN && offset < kDynamicControlN + 4 * kVectors && offset % 4 == 0) {
        return static_cast<int>((offset - kDynamicControlN) / 4 + 1);
    }
    return -1;
}

}  // namespace selftest_model

// Returns false for an offset that is not handled here and leaves value untouched in that case.
bool FortygigabitDevice::SelftestRead(uint32_t offset, uint32_t* value) {
    using namespace selftest_model;
    // The pins are worked out at read time from the deadline BackPressureBurst sets, so no timer
    // has to lower them.
    if (offset == kPinLevels) {
        *value = values_.Get(offset) | (Now() < back_pressure_until_ns ? back_pressure_pins : 0);
        return true;
    }
    if (offset != kCause0) return false;
    *value = values_.Get(offset);
    // Reading consumes the causes: a second read gives 0 until another trigger on vector 0 sets
    // them again.
    values_[offset] = 0;
    return true;
}

bool FortygigabitDevice::SelftestWrite(uint32_t offset, uint32_t value) {
    using namespace selftest_model;
    if (offset == kCause0) return true;  // read-only: reading clears it
    if (offset == kBackPressureControl) {
        if (!back_pressure_ignored) back_pressure_asked = value & kBackPressureSignals;
        // The host can clear latched bits here but not set them, since only BackPressureBurst does
        // that. With 0x1004 latched, writing 0x4 leaves 0x4; with nothing latched, writing 0x1004
        // only records the request and the register stays 0.
        values_[offset] = values_.Get(offset) & back_pressure_asked;
        return true;
    }
    const int vector = VectorOf(offset);
    if (vector < 0) return false;
    values_[offset] = value;
    // Without the trigger bit the written value simply stays in the register and no message goes
    // out.
    if ((value & kTrigger) == 0) return true;
    if (vector == 0) values_[kCause0] = values_.Get(kCause0) | kSoftwareCauses;
    // The causes above are recorded even when the vector is disabled; only the message depends on
    // the enable bit. The counter moves only when the send reports success.
    if (((value & kEnable) != 0 || messages_ignore_enable) && interrupt_function != nullptr &&
        SendInterruptMessage(machine_, *interrupt_function, static_cast<unsigned>(vector))) {
        ++interrupt_messages;
        const PciFunction& function = *interrupt_function;
        const uint8_t msix = function.FindCapability(0x11);
        const uint8_t msi = function.FindCapability(0x05);
        // The MSI address and data are kept only when MSI-X is absent or its enable bit (bit 15 of
        // message control) is clear.
        if (msi != 0 && (msix == 0 || (function.ReadConfig(msix + 2u, 2) & 0x8000) == 0)) {
            // Bit 7 of the MSI message control marks a 64-bit address, whose upper half sits at
            // offset 8 and pushes the data word to offset 12.
            const bool wide = (function.ReadConfig(msi + 2u, 2) & 0x80) != 0;
            last_msi_address = (wide ? uint64_t(function.ReadConfig(msi + 8u, 4)) << 32 : 0) |
                               (function.ReadConfig(msi + 4u, 4) & ~3u);
            last_msi_data = function.ReadConfig(wide ? msi + 12u : msi + 8u, 4) & 0xFFFF;
        }
    }
    // A trigger clears the whole register, enable bit included, so the host has to enable the
    // vector again afterwards.
    if (!control_keeps_bits) values_[offset] = 0;
    return true;
}

void FortygigabitDevice::BackPressureBurst(uint64_t wire_bytes) {
    using namespace selftest_model;
    if (back_pressure_asked == 0 || wire_bytes == 0 || back_pressure_never_asserts) return;
    // A copy is taken so that a host write during the burst does not change the pins already
    // asserted.
    back_pressure_pins = back_pressure_asked;
    // Rounded up, so that even one byte asserts for 1 ns; 64 bytes give 13 ns. A later burst
    // replaces the deadline instead of adding to it.
    back_pressure_until_ns = Now() + (wire_bytes + kWireBytesPerNs - 1) / kWireBytesPerNs;
    values_[kBackPressureControl] = values_.Get(kBackPressureControl) | back_pressure_asked;
    ++back_pressure_asserts;
}

// The structure at the pointer: its length, then records of a 32-bit
// header (type in bits 0-3, register in bits 4-31) and their words.
void FortygigabitDevice::ApplyAutoload(uint32_t pointer_word) {
    using namespace selftest_model;
    const std::vector<uint16_t>& words = config_.shadow_ram;
    auto word = [&words](uint32_t at) -> uint32_t { return at < words.size() ? words[at] : 0; };
    const uint32_t start = word(pointer_word);
    // A pointer beyond the shadow RAM also reads as 0, so it too applies nothing and is not
    // counted as an autoload.
    if (start == 0) return;
    ++autoloads;
    const uint32_t end = start + word(start);
    uint32_t skipped = 0;
    auto apply = [this, &skipped](uint32_t reg, uint32_t value) {
        // A register the load misses keeps a value other than its record's.
        values_[reg] = skipped++ < autoload_mismatch ? ~value : value;
    };
    // Positions count 16-bit words, and each record type moves on by at least 3 of them, so
    // malformed contents cannot stall the loop.
    for (uint32_t at = start + 1; at < end && at < words.size();) {
        const uint32_t header = word(at + 1) << 16 | word(at);
        const uint32_t type = header & 0xF;
        const uint32_t reg = header >> 4;
        const uint32_t d = word(at + 2);
        const uint32_t count = (d >> 5) & 0x7FF;
        const uint32_t stride = (d & 7) < 4 ? kStrides[d & 7] : 0;
        if (type == 1) {
            apply(reg, word(at + 3) << 16 | d);
            at += 4;
        } else if (type == 2) {
            // With d = 0x48 the count is 2 and the stride selector 1, so the values go to reg and
            // reg + 0x20 and the record takes 7 words.
            for (uint32_t k = 0; k < count; ++k) {
                apply(reg + kStrides[(d >> 3) & 3] * k, word(at + 4 + 2 * k) << 16 | word(at + 3 + 2 * k));
            }
            at += 3 + 2 * count;
        } else if (type == 3) {
            // Records of types 3 and 4 are stepped over without writing a register.
            at += 3 + stride * 2 * count;
        } else if (type == 4) {
            at += 3 + (stride + 2) * 2 * count;
        } else {
            at += 3;
        }
    }
}

void FortygigabitDevice::FlipBankValidity() {
    if (commit_keeps_validity || chip_ == nullptr || chip_->Size() == 0) return;
    // Toggles bit 6 of the first flash byte, so a second call restores it.
    chip_->contents()[0] = static_cast<uint8_t>(chip_->contents()[0] ^ 0x40);
}

void FortygigabitDevice::EchoLoopback(adminq::Command& command, adminq::Reply&) {
    if (lose_loopback_events > 0) {
        --lose_loopback_events;
        return;
    }
    adminq::Descriptor event;
    // The opcode and both cookies are copied so that the sender can match the event to its
    // command.
    event.opcode = command.desc.opcode;
    event.cookie_high = command.desc.cookie_high;
    event.cookie_low = command.desc.cookie_low;
    queue(serving_).PostEvent(event, {});
}

}  // namespace sim::fortygigabit
