// What diagnostics meet on the gigabit MAC: the later statistics registers
// (0x4100-0x4138 on the server maps) and the 64-bit counters whose high
// word clears the pair, the thermal sensors read under the software
// semaphore, frames looped back at the MAC (RCTL bits 6-7 = 01), the PHY
// (its control register's loopback bit) or the SerDes (RCTL bits 6-7 = 11
// with SCTL at 0x410 and the PCS link forced), STATUS while CTRL forces the
// link, speed and duplex on copper, the link-change cause in ICR, and the
// Q411's mPHY on the server map.
//
// What diagnostics meet: on copper, while CTRL forces the link and the speed
// (bits 6 and 11), STATUS reports CTRL's speed (bits 8-9) and duplex (bit 0),
// and link when the PHY's link differs from ILOS (CTRL bit 7), so a MAC
// loopback without a cable shows 1000 Mb/s full duplex. The statistics
// registers clear on read; the server maps add 0x4100-0x4138; the 64-bit
// counters (low words 0x4088, 0x4090, 0x40C0, 0x40C8, 0x4128, 0x4130;
// `SetCounter64`) clear both halves when the high word is read, so the low
// word must be read first. `SetDistinctCounters` gives every counter
// 0x4000-0x40FC its own start value (`DistinctCounter(offset)`, the high words
// of the pairs included), so a test sees a reader that takes one counter for
// another. The thermal sensors 0x8104-0x810C are plain storage beside the
// thermal status 0x8110; reads of the four while SWSM's SMBI is not held are
// counted (`thermal_reads_unlocked`). Every write of the LED control register
// 0x0E00 is logged (`led_changes`); the LED pins of CTRL (bits 18 and 22) are
// plain storage. Limits: the PHY in loopback links at once at the speed of its
// control register, whatever the partner; the forced STATUS does not apply to
// fiber.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t THERMAL_FIRST = 0x8104;
constexpr uint32_t THERMAL_LAST = 0x810C;

constexpr uint32_t CTRL_FD = 1u << 0;
constexpr uint32_t CTRL_ILOS = 1u << 7;
constexpr uint32_t CTRL_FRCSPD = 1u << 11;
constexpr uint32_t ICR_LSC = 1u << 2;
constexpr uint32_t SWSM_SMBI = 1u << 0;
constexpr uint32_t PCS_LCTL_FORCED = (1u << 4) | (1u << 5);
constexpr uint32_t kSerdesLoopback = 0x410;
constexpr uint16_t kPhyLoopback = 0x4000;

constexpr uint32_t kLaterStatisticsFirst = 0x4100;
constexpr uint32_t kLaterStatisticsLast = 0x4138;
// The low words of the 64-bit counters.
constexpr uint32_t kWideCounters[] = {0x4088, 0x4090, 0x40C0, 0x40C8, 0x4128, 0x4130};

}  // namespace

void GigabitDevice::AddDiagnosticRegisters(Table& table) {
    for (uint32_t offset = kLaterStatisticsFirst; offset <= kLaterStatisticsLast; offset += 4) {
        table[offset] = {"STATISTICS", 0, &GigabitDevice::ReadCounter, &GigabitDevice::WriteReadOnly};
    }
    for (uint32_t offset = THERMAL_FIRST; offset <= THERMAL_LAST; offset += 4) {
        table[offset] = {"THERMAL_SENSOR", 0, &GigabitDevice::ReadThermalSensor, nullptr};
    }
}

bool GigabitDevice::IsWideCounterHigh(uint32_t offset) {
    for (uint32_t low : kWideCounters) {
        if (offset == low + 4) return true;
    }
    return false;
}

void GigabitDevice::SetCounter64(uint32_t low_offset, uint64_t value) {
    counters_[low_offset] = static_cast<uint32_t>(value);
    counters_[low_offset + 4] = static_cast<uint32_t>(value >> 32);
}

void GigabitDevice::SetDistinctCounters() {
    for (uint32_t offset = 0x4000; offset <= 0x40FC; offset += 4) counters_[offset] = DistinctCounter(offset);
}

uint32_t GigabitDevice::ReadThermalSensor(uint32_t offset) {
    if ((values_[SWSM] & SWSM_SMBI) == 0) ++thermal_reads_unlocked;
    return values_[offset];
}

// The Q411's mPHY replaces the SerDes control on the server map; every
// other register comes from the family's table.
const GigabitDevice::Register* GigabitDevice::RegisterAt(uint32_t aligned) const {
    static const Register kMphyControl = {"MPHY_ADDR_CTRL", 0, &GigabitDevice::ReadMphyControl,
                                          &GigabitDevice::WriteMphyControl};
    static const Register kMphyData = {"MPHY_DATA", 0, &GigabitDevice::ReadMphyData, &GigabitDevice::WriteMphyData};
    if (config_.mphy && aligned == SCTL) return &kMphyControl;
    if (config_.mphy && aligned == MPHY_DATA) return &kMphyData;
    return Indexed(aligned);
}

bool GigabitDevice::FramesLoopBack() const {
    if (MacLoopback()) return true;
    if (config_.media == Media::kCopper && !phy_.held_in_reset && (phy_.Peek(0) & kPhyLoopback) != 0) return true;
    if (((Peek(RCTL) >> 6) & 3) != 3 || config_.mphy || table_.count(SCTL) == 0) return false;
    const bool pcs_forced = table_.count(PCS_LCTL) == 0 || (Peek(PCS_LCTL) & PCS_LCTL_FORCED) != 0;
    return (Peek(SCTL) & 0xFFFF) == kSerdesLoopback && pcs_forced;
}

// With the link and speed forced (CTRL bits 6 and 11), STATUS reports what
// CTRL sets: the PHY's link with the loss of signal inverted by bit 7, the
// speed of bits 8-9 and the duplex of bit 0.
uint32_t GigabitDevice::ForcedCopperStatus(uint32_t status) const {
    const uint32_t ctrl = Peek(CTRL);
    if ((ctrl & CTRL_SLU) == 0 || (ctrl & CTRL_FRCSPD) == 0) return status;
    status &= ~(STATUS_LU | STATUS_FD | STATUS_SPEED_100 | STATUS_SPEED_1000 | STATUS_SPEED_2500);
    if (phy_.link() == ((ctrl & CTRL_ILOS) != 0)) return status;
    status |= STATUS_LU;
    if ((ctrl & CTRL_FD) != 0) status |= STATUS_FD;
    const uint32_t speed = (ctrl >> 8) & 3;
    if (speed == 1) status |= STATUS_SPEED_100;
    if (speed >= 2) status |= STATUS_SPEED_1000;
    return status;
}

// A change of the link since the device last looked raises ICR bit 2.
void GigabitDevice::WatchLink() {
    const bool up = config_.media == Media::kCopper ? phy_.link() : FiberLinkUp();
    if (link_watched_ && up != last_link_) RaiseInterrupt(ICR_LSC);
    link_watched_ = true;
    last_link_ = up;
}

}  // namespace sim::gigabit
