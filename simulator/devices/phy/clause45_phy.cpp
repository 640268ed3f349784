// The clause-45 PHY model.
#include "devices/phy/clause45_phy.h"

namespace sim::phy {

namespace {
constexpr uint32_t PMA = 1;
constexpr uint32_t PCS = 3;
constexpr uint32_t PHY_XS = 4;
constexpr uint32_t VENDOR = 30;
constexpr uint32_t SYSTEM_INTERFACE = 0xC47A;  // in VENDOR
constexpr uint16_t RESET = 1u << 15;
constexpr uint16_t LOOPBACK = 1u << 14;
constexpr uint16_t SYSTEM_LOOPBACK = 1u << 11;
constexpr uint32_t MODULE_REQUEST = 0xC30A;  // in PMA
constexpr uint32_t MODULE_DATA = 0xC30B;
constexpr uint32_t MODULE_STATUS = 0xC30C;
constexpr uint16_t MODULE_READ = 1u << 8;
constexpr uint16_t MODULE_BUSY = 3;
constexpr uint16_t MODULE_PASS = 1;
constexpr uint16_t MODULE_FAIL = 2;
constexpr uint16_t RESET_DONE = 0x3;
constexpr uint16_t OVER_TEMPERATURE = 1u << 3;
constexpr uint32_t kC45Autoneg = 7;
constexpr uint32_t kC45PhyState = 0xC810;                  // in kC45Autoneg
constexpr uint32_t kC45ExternalLoopbackControl = 0xE400;  // in PMA
constexpr uint16_t kC45ExternalLoopback = 1u << 15;
constexpr uint16_t kC45StateMask = 0x1Fu << 9;
constexpr uint16_t kC45StateExternalLoopback = 4u << 9;
// 1.0xB bit 2: 10GBASE-T ability.
constexpr uint16_t kC45TenGigabitBaseT = 1u << 2;
// Each speed of the abilities in 1.4, and where the autonegotiation device
// advertises it.
struct C45Advertisement {
    uint16_t ability;
    uint32_t reg;
    uint16_t bit;
};
constexpr C45Advertisement kC45Advertisements[] = {
    {1u << 0, 0x0020, 1u << 12},  // 10 Gb/s
    {1u << 4, 0xC400, 1u << 15},  // 1 Gb/s
    {1u << 5, 0x0010, 1u << 8},   // 100 Mb/s
};
}  // namespace

Clause45Phy::Clause45Phy(Clause45PhyConfig config) : config_(config) {
    Set(PMA, 0x0002, static_cast<uint16_t>(config_.identifier >> 16));
    Set(PMA, 0x0003, static_cast<uint16_t>(config_.identifier));
    Set(PMA, 0x0004, config_.abilities);
    Set(PMA, 0x000B, config_.extended);
    Set(VENDOR, 0x0020, config_.firmware_version);
    Set(VENDOR, 0x000B, config_.tn_firmware_version);
    // A 10GBASE-T PHY (1.0xB bit 2) negotiates from power-up, before any
    // driver writes it, offering every speed its abilities name.
    if ((config_.extended & kC45TenGigabitBaseT) != 0) {
        for (const C45Advertisement& speed : kC45Advertisements) {
            if ((config_.abilities & speed.ability) != 0) Set(kC45Autoneg, speed.reg, speed.bit);
        }
    }
}

bool Clause45Phy::Resetting(uint64_t now) const {
    return reset_started_ && (config_.reset_never_completes || now < reset_done_at_);
}

uint16_t Clause45Phy::Peek(uint32_t mmd, uint32_t reg) const {
    auto it = registers_.find(Key(mmd, reg));
    return it == registers_.end() ? 0 : it->second;
}

bool Clause45Phy::LoopsBack() const {
    return (Peek(PCS, 0) & LOOPBACK) != 0 || (Peek(PHY_XS, 0) & LOOPBACK) != 0 ||
           (Peek(VENDOR, SYSTEM_INTERFACE) & SYSTEM_LOOPBACK) != 0;
}

uint16_t Clause45Phy::Read(uint32_t mmd, uint32_t reg, uint64_t now) {
    if (TdrRegister(mmd, reg)) return ReadTdr(reg, now);
    const uint16_t value = Peek(mmd, reg);
    if (mmd == PHY_XS && reg == 0) return Resetting(now) ? value | RESET : value & ~RESET;
    if (mmd == PMA && reg == 0xCC02) return reset_started_ && !Resetting(now) ? value | RESET_DONE : value;
    if (mmd == PMA && reg == 0x9005) return config_.over_temperature ? value | OVER_TEMPERATURE : value;
    // The PHY's state (bits 13:9) shows the external loopback it was put in.
    if (mmd == kC45Autoneg && reg == kC45PhyState && (Peek(PMA, kC45ExternalLoopbackControl) & kC45ExternalLoopback) != 0) {
        return static_cast<uint16_t>((value & ~kC45StateMask) | kC45StateExternalLoopback);
    }
    if (mmd == PMA && reg == MODULE_STATUS && module_reads != 0) {
        const bool busy = config_.module_read_never_done || now < module_done_at_;
        return static_cast<uint16_t>((value & ~3u) | (busy ? MODULE_BUSY : module_status_));
    }
    return value;
}

// A random read as a two-wire master makes it: the offset written, then one
// byte read; a device that refuses its address or the offset fails it.
void Clause45Phy::ReadModule(uint16_t request, uint64_t now) {
    ++module_reads;
    module_done_at_ = now + config_.module_read_ns;
    module_status_ = MODULE_FAIL;
    const uint8_t address = static_cast<uint8_t>(request >> 8) & 0xFE;
    // A device acknowledges its address as on any two-wire bus, refusals
    // a test asked for included.
    auto select = [](i2c::Device& device, bool read) {
        ++device.selections;
        if (device.refuse_always) return false;
        if (device.refuse_next > 0) {
            --device.refuse_next;
            return false;
        }
        return device.Select(read);
    };
    for (auto& device : modules_) {
        if (device->address() != address) continue;
        const bool answered = select(*device, false) && device->Receive(static_cast<uint8_t>(request));
        device->Stop();
        if (answered && select(*device, true)) {
            Set(PMA, MODULE_DATA, static_cast<uint16_t>(device->Send() << 8));
            module_status_ = MODULE_PASS;
        }
        device->Stop();
        return;
    }
}

void Clause45Phy::Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now) {
    ++writes;
    if (mmd == PHY_XS && reg == 0 && (value & RESET) != 0) {
        ++resets;
        reset_started_ = true;
        reset_done_at_ = now + config_.reset_ns;
        value &= ~RESET;
    }
    if (mmd == PMA && reg == MODULE_REQUEST && (value & MODULE_READ) != 0) ReadModule(value, now);
    if (TdrRegister(mmd, reg)) {
        WriteTdr(reg, value, now);
        return;
    }
    Set(mmd, reg, value);
}

}  // namespace sim::phy
