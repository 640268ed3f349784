// What the gigabit self tests meet on the part: the manageability feature
// bit (0x34 bit 27) and the firmware's status word and clock, the thermal
// sensor's override (0x811C) with three alarm levels latching in 0x8110,
// the PHY powered down by CTRL bit 24 until the next reset, the zk PHY's
// energy-detect bit, and the Q315's and SOV parts' circuit-breaker filters.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kSelftestFeatureRegister = 0x0034;
constexpr uint32_t kSelftestFlashControl = 0x12010;
constexpr uint32_t kSelftestManageability = 1u << 27;
constexpr uint32_t kSelftestSelfTestResult = 0x5B6C;
constexpr uint32_t kSelftestFirmwareClock = 0x8F14;
constexpr uint32_t kSelftestHostControl = 0x8F00;
constexpr uint32_t kSelftestSensor = 0x8100;
constexpr uint32_t kSelftestAlarmState = 0x8110;
constexpr uint32_t kSelftestOverride = 0x811C;
constexpr uint32_t kSelftestOverrideOn = 1u << 31;
constexpr uint32_t kSelftestThresholds[3] = {0x8104, 0x8108, 0x810C};
constexpr uint32_t kSelftestAlarmBits[3] = {1u << 30, 1u << 1, 1u << 0};
constexpr uint32_t kSelftestBreakerCaps = 0x5B84;
constexpr uint32_t kSelftestBreakerPresent = 1u << 3;
constexpr uint32_t kSelftestBreakerControl = 0xA000;
constexpr uint32_t kSelftestBreakerLast = 0xAFFC;
constexpr uint32_t kSelftestDestinationAction = 0xA800;
constexpr uint32_t kSelftestDestinationAddress = 0xA8C0;
constexpr uint32_t kSelftestDestinationPrefix = 0xA940;
constexpr uint32_t kSelftestBreakerCount = 0x2810;
constexpr uint32_t kSelftestBreakerEntries = 32;
// The SOV parts' breaker sits behind the hub's indirect window (0x5B60-
// 0x5B6C) in a space of its own: tables 0x100 apart, entries 8 bytes apart.
constexpr uint32_t kSelftestSovFirst = 0x1000;
constexpr uint32_t kSelftestSovEnd = 0x3700;
constexpr uint32_t kSelftestSovControl = 0x1000;
constexpr uint32_t kSelftestSovAction = 0x2000;
constexpr uint32_t kSelftestSovAddress = 0x2200;
constexpr uint32_t kSelftestSovPrefix = 0x2300;
constexpr uint32_t kSelftestSovStride = 8;
constexpr uint32_t kSelftestActionValid = 1u << 0;
constexpr uint32_t kSelftestActionDrop = 1u << 2;
constexpr uint32_t kSelftestActionTransmit = 1u << 17;
constexpr uint32_t kSelftestDmaCoalescing = 0x2508;
constexpr uint32_t kSelftestCoalescingStatus = 0x3F1C;
constexpr uint64_t kSelftestEnergyEntryNs = 1'000'000'000;  // quiet time before the PHY sleeps

constexpr uint32_t kSelftestMatrixRegisters[] = {0x0038, 0x0170, 0x0178, 0x0408, 0x040C, 0x0410, 0x2160, 0x2168,
                                                 0x2800, 0x2804, 0x2808, 0x2810, 0x2818, 0x2820, 0x3800, 0x3804,
                                                 0x3808, 0x3810, 0x3818, 0x3820};
constexpr PlainRegister kSelftestResetValues[] = {
    {0x0000, "CTRL", 0x00000200}, {0x0028, "FCAL", 0x00C28001}, {0x002C, "FCAH", 0x00000100},
    {0x0030, "FCT", 0x00008808},  {0x0038, "VET", 0x81008100},
};

int SelftestTemperature(uint32_t raw) {
    const int magnitude = static_cast<int>(raw & 0xFF);
    return (raw & 0x100) != 0 ? -magnitude : magnitude;
}

}  // namespace

void GigabitDevice::AddSelfTestRegisters(Table& table, Family family) {
    auto plain = [&](uint32_t offset, const char* name) {
        if (table.count(offset) == 0) table[offset] = {name, 0, nullptr, nullptr};
    };
    // The registers the pattern matrices of the register test walk, kept as
    // written where the family has no behaviour for them.
    if (family != Family::kQ303) {
        for (uint32_t offset : kSelftestMatrixRegisters) plain(offset, "MATRIX");
    }
    AddCauseSetRegister(table);  // every family: the cause test fires causes through it
    if (family == Family::kQ303 || family == Family::kClassic) return;
    // The hub parts keep their interconnect and firmware words of their own;
    // their MAC leaves a reset at 1000 Mb/s, so CTRL never reads 0 on a
    // part that answers.
    if (family == Family::kHub) {
        if (auto it = table.find(0x0000); it != table.end()) it->second.reset = 0x00000200;
        if (auto it = table.find(kSelftestBreakerCount); it != table.end()) {
            it->second.read = &GigabitDevice::ReadBreakerCount;
        }
        return;
    }
    if (auto it = table.find(kSelftestFeatureRegister); it != table.end()) {
        it->second.read = &GigabitDevice::ReadFeatureControl;
    }
    if (auto it = table.find(FWSM); it != table.end()) it->second.read = &GigabitDevice::ReadFirmwareStatusWord;
    if (table.count(kSelftestHostControl) != 0) {
        plain(kSelftestSelfTestResult, "SELF_TEST_RESULT");
        table[kSelftestFirmwareClock] = {"FW_CLOCK", 0, &GigabitDevice::ReadFirmwareClock,
                                         &GigabitDevice::WriteReadOnly};
    }
    if (family != Family::kServer && family != Family::kQ401) return;
    // What the later parts leave after a reset: flow-control address, type
    // and VLAN ether type, 1000 Mb/s in CTRL, and (server map) flash writes
    // disabled in EECD (bits 5:4 = 01).
    for (const PlainRegister& reg : kSelftestResetValues) {
        if (table.count(reg.offset) == 0) table[reg.offset] = {reg.name, reg.reset, nullptr, nullptr};
        table[reg.offset].reset = reg.reset;
    }
    if (family == Family::kServer) table[EECD].read = &GigabitDevice::ReadEecdWithWriteEnable;
    table[kSelftestSensor].read = &GigabitDevice::ReadSensorReading;
    plain(kSelftestOverride, "THERMAL_OVERRIDE");
    table[kSelftestAlarmState].read = &GigabitDevice::ReadAlarmState;
    if (family == Family::kQ401) {
        if (table.count(kSelftestFlashControl) == 0) {
            table[kSelftestFlashControl] = {"FLASH_CONTROL", 0, &GigabitDevice::ReadFlashControl,
                                             &GigabitDevice::WriteReadOnly};
        }
        plain(kSelftestDmaCoalescing, "DMACR");
        plain(kSelftestCoalescingStatus, "DMAC_STATUS");
        return;
    }
    table[kSelftestBreakerCaps] = {"CB_CAPS", 0, &GigabitDevice::ReadBreakerCapability, &GigabitDevice::WriteReadOnly};
    for (uint32_t offset = kSelftestBreakerControl; offset <= kSelftestBreakerLast; offset += 4) {
        table[offset] = {"CB", 0, &GigabitDevice::ReadBreakerRegister, &GigabitDevice::WriteBreakerRegister};
    }
    if (auto it = table.find(kSelftestBreakerCount); it != table.end()) {
        it->second.read = &GigabitDevice::ReadBreakerCount;
    }
}

void GigabitDevice::ResetSelfTestState() {
    phy_powered_down_ = false;
    thermal_alarms_ = 0;
    breaker_matches_ = 0;
    pending_vectors_ = 0;
    sov_breaker_.clear();
}

// The q401 map's flash state as EECD has it: bit 6 a flash detected, bit 22
// an update running, bit 25 the sector the part loads from.
uint32_t GigabitDevice::ReadFlashControl(uint32_t) {
    return (board.flash_present ? 1u << 6 : 0) | (flash_update_pending_ ? 1u << 22 : 0) | (valid_bank_ ? 1u << 25 : 0);
}

// A cause set by software latches in the cause register whatever the mask.
uint32_t GigabitDevice::ReadEecdWithWriteEnable(uint32_t offset) {
    const uint32_t value = ReadEecd(offset);
    return (value & 0x30) == 0 ? value | 0x10 : value;
}

uint32_t GigabitDevice::ReadFeatureControl(uint32_t offset) {
    return values_[offset] | (firmware.present ? kSelftestManageability : 0);
}

uint32_t GigabitDevice::ReadFirmwareStatusWord(uint32_t offset) {
    uint32_t value = ReadFwsm(offset);
    if (!firmware.present) return value;
    value |= (firmware.status_code & 0x3F) << 19;
    // A firmware in a reset loop counts its restarts in bits 18:16.
    if (firmware.reset_loop) ++firmware_restarts_;
    return value | (firmware_restarts_ & 7) << 16;
}

uint32_t GigabitDevice::ReadFirmwareClock(uint32_t) {
    if (!firmware.present || firmware.clock_stopped) return 0x00C0FFEEu;
    return static_cast<uint32_t>(Now() / 1'000'000);
}

// The reported temperature: the override's low nine bits while its bit 31
// is set, else the sensor.
uint32_t GigabitDevice::ReadSensorReading(uint32_t) {
    const uint32_t override = values_[kSelftestOverride];
    if ((override & kSelftestOverrideOn) != 0) return override & 0x1FF;
    return board.internal_temperature & 0x1FF;
}

// Each level (threshold register bits 7:0, 0: off) sets its alarm above it
// and clears it below the level less the hysteresis of bits 23:16.
uint32_t GigabitDevice::ReadAlarmState(uint32_t offset) {
    const uint32_t status = ReadThermal(offset);
    const int temperature = SelftestTemperature(ReadSensorReading(kSelftestSensor));
    for (int i = 0; i < 3; ++i) {
        const uint32_t level_register = values_[kSelftestThresholds[i]];
        const int level = static_cast<int>(level_register & 0xFF);
        const int hysteresis = static_cast<int>((level_register >> 16) & 0xFF);
        if (level == 0) {
            thermal_alarms_ &= ~kSelftestAlarmBits[i];
        } else if (temperature + faults.alarms_early > level) {
            thermal_alarms_ |= kSelftestAlarmBits[i];
        } else if (temperature - faults.alarms_early < level - hysteresis) {
            thermal_alarms_ &= ~kSelftestAlarmBits[i];
        }
    }
    return status | thermal_alarms_;
}

uint32_t GigabitDevice::ReadBreakerCapability(uint32_t) {
    return board.circuit_breaker ? kSelftestBreakerPresent : 0;
}

// The filter tables' registers keep only their field bits; a few bits read
// 1 whatever is written (the blocks' layout by 0x55555555 and 0xAAAAAAAA).
namespace {
struct SelftestBreakerBlock {
    uint32_t first;
    uint32_t last;
    uint32_t writable;
    uint32_t fixed;
};
constexpr SelftestBreakerBlock kSelftestBreakerBlocks[] = {
    {0xA87C, 0xA87C, 0x0000000E, 1}, {0xAC7C, 0xAC7C, 0x0000000E, 1}, {0xA040, 0xA0BC, 0x00001003, 0},
    {0xA800, 0xA878, 0x0303037F, 0}, {0xAC00, 0xAC78, 0x0303037F, 0}, {0xA940, 0xA9B8, 0x8000003F, 0},
    {0xAD40, 0xADB8, 0x8000003F, 0}, {0xAA40, 0xAAB8, 0x000000FF, 0}, {0xAE40, 0xAEB8, 0x000000FF, 0},
    {0xAAC0, 0xAB38, 0x0000003F, 0}, {0xAEC0, 0xAF38, 0x0000003F, 0}, {0xAB40, 0xABB8, 0x00000FFF, 0},
    {0xAF40, 0xAFB8, 0x00000FFF, 0},
};
const SelftestBreakerBlock* SelftestBlockOf(uint32_t offset) {
    for (const SelftestBreakerBlock& block : kSelftestBreakerBlocks) {
        if (offset >= block.first && offset <= block.last) return &block;
    }
    return nullptr;
}
}  // namespace

uint32_t GigabitDevice::ReadBreakerRegister(uint32_t offset) {
    const SelftestBreakerBlock* block = SelftestBlockOf(offset);
    return block == nullptr ? values_[offset] : (values_[offset] & block->writable) | block->fixed;
}

void GigabitDevice::WriteBreakerRegister(uint32_t offset, uint32_t value) {
    const SelftestBreakerBlock* block = SelftestBlockOf(offset);
    values_[offset] = block == nullptr ? value : value & block->writable;
}

bool GigabitDevice::BreakerOn() const {
    if (config_.family == Family::kHub) return board.circuit_breaker && (SovBreakerWord(kSelftestSovControl) & 3) == 3;
    return board.circuit_breaker && (values_.Get(kSelftestBreakerControl) & 3) == 3;
}

bool GigabitDevice::InSovBreaker(uint32_t address) const {
    return config_.family == Family::kHub && board.circuit_breaker && address >= kSelftestSovFirst &&
           address < kSelftestSovEnd;
}

uint32_t GigabitDevice::SovBreakerWord(uint32_t address) const {
    const auto it = sov_breaker_.find(address);
    return it == sov_breaker_.end() ? 0 : it->second;
}

void GigabitDevice::PutSovBreakerWord(uint32_t address, uint32_t value) { sov_breaker_[address] = value; }

// While the breaker is on 0x2810 is its match counter; otherwise the
// register it shares the address with.
uint32_t GigabitDevice::ReadBreakerCount(uint32_t offset) {
    if (!BreakerOn()) return values_[offset];
    const uint32_t count = breaker_matches_;
    breaker_matches_ = 0;
    return count;
}

bool GigabitDevice::BreakerPasses(const ring::Frame& frame) {
    if (!BreakerOn() || frame.size() < 34 || frame[12] != 0x08 || frame[13] != 0x00) return true;
    const uint32_t destination = static_cast<uint32_t>(frame[30]) << 24 | static_cast<uint32_t>(frame[31]) << 16 |
                                 static_cast<uint32_t>(frame[32]) << 8 | frame[33];
    const bool sov = config_.family == Family::kHub;
    const auto entry = [&](uint32_t q315_base, uint32_t sov_base, uint32_t n) {
        return sov ? SovBreakerWord(sov_base + kSelftestSovStride * n) : values_.Get(q315_base + 4 * n);
    };
    for (uint32_t n = 0; n < kSelftestBreakerEntries; ++n) {
        const uint32_t action = entry(kSelftestDestinationAction, kSelftestSovAction, n);
        if ((action & kSelftestActionValid) == 0 || (action & kSelftestActionTransmit) == 0) continue;
        const uint32_t prefix = entry(kSelftestDestinationPrefix, kSelftestSovPrefix, n);
        if (prefix == 0 || prefix > 32) continue;
        const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
        if ((destination & mask) != (entry(kSelftestDestinationAddress, kSelftestSovAddress, n) & mask)) continue;
        if ((action & kSelftestActionDrop) != 0 && !faults.breaker_never_drops) return false;
        ++breaker_matches_;
        return true;
    }
    return true;
}

// The bits of the legacy map's ring, flow-control and VLAN registers that
// hold what is written (the register test's compare masks); the others read
// 0. The server and q401 maps keep their own layouts.
namespace legacy_writable_bits {

// The legacy map's registers whose writable bits the register test compares,
// with those bits: VLAN ether type, flow-control timer, transmit config word,
// inter-packet gap, flow-control thresholds, and the first receive and
// transmit rings' base, length, head, tail and delay timer.
struct WritableBits {
    uint32_t offset;
    uint32_t bits;
};
constexpr uint32_t VET = 0x0038;
constexpr uint32_t FCTTV = 0x0170;
constexpr uint32_t TXCW = 0x0178;
constexpr uint32_t TIPG = 0x0410;
constexpr uint32_t FCRTL = 0x2160;
constexpr uint32_t FCRTH = 0x2168;
constexpr uint32_t RDBAL = 0x2800;
constexpr uint32_t RDLEN = 0x2808;
constexpr uint32_t RDH = 0x2810;
constexpr uint32_t RDT = 0x2818;
constexpr uint32_t RDTR = 0x2820;
constexpr uint32_t TDBAL = 0x3800;
constexpr uint32_t TDLEN = 0x3808;
constexpr uint32_t TDH = 0x3810;
constexpr uint32_t TDT = 0x3818;
constexpr uint32_t TIDV = 0x3820;
constexpr WritableBits kLegacyWritableBits[] = {
    {VET, 0xFFFF},         {FCTTV, 0xFFFF},        {TXCW, 0xC000FFFFu},    {TIPG, 0x3FFFFFFF},
    {FCRTL, 0x8000FFF8u},  {FCRTH, 0xFFF8},        {RDBAL, 0xFFFFFFF0u},   {RDLEN, 0xFFF80},
    {RDH, 0xFFFF},         {RDT, 0xFFFF},          {RDTR, 0xFFFF},         {TDBAL, 0xFFFFFFF0u},
    {TDLEN, 0xFFF80},      {TDH, 0xFFFF},          {TDT, 0xFFFF},          {TIDV, 0xFFFF},
};

}  // namespace legacy_writable_bits

void GigabitDevice::KeepWritableBits(uint32_t aligned) {
    const Family family = config_.family;
    if (family == Family::kQ303 || family == Family::kServer || family == Family::kQ401) return;
    for (const legacy_writable_bits::WritableBits& row : legacy_writable_bits::kLegacyWritableBits) {
        if (row.offset == aligned) values_[aligned] &= row.bits;
    }
}

// ---- the zk PHY's energy detect

void CopperPhy::WatchEnergy() { energy_watch_since_ = clock ? clock() : 0; }

uint16_t CopperPhy::EnergyDetectBits(unsigned reg) const {
    if (kind_->pages != PageScheme::kZk || reg != 17) return 0;
    const bool power_down_on = (registers_[16] & 0x0300) != 0;
    const uint64_t now = clock ? clock() : 0;
    if (!power_down_on || link_ || now < energy_watch_since_ + kSelftestEnergyEntryNs) return 0;
    return 0x0010;
}

}  // namespace sim::gigabit
