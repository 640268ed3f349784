// The PCI Express downstream port with its hot-plug slot, and its
// description keys: `pci ... model=bridge secondary=N [subordinate=N]
// [slot-caps=hotplug,power,indicator] [power-delay-ms=N] [power=stuck]`.
#include "devices/bridge/pcie_bridge.h"

#include <cstdlib>
#include <sstream>

#include "devices/setting_table.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

constexpr uint8_t kExpressCapability = 0x10;
constexpr uint8_t kExpressCapabilityLength = 0x3C;
constexpr unsigned kPrimaryBus = 0x18;
constexpr unsigned kSecondaryBus = 0x19;
constexpr unsigned kSubordinateBus = 0x1A;
constexpr unsigned kExpressCapabilities = 0x02;  // in the capability
constexpr unsigned kSlotCapabilities = 0x14;
constexpr unsigned kSlotControl = 0x18;
constexpr unsigned kSlotStatus = 0x1A;
// Works out to 0x0162: 0x0002 for the version, 0x0060 for the port type and 0x0100 for the slot
// bit.
constexpr uint16_t kDownstreamPortWithSlot = 2 | 6u << 4 | 1u << 8;  // version 2, downstream port, slot implemented
constexpr uint32_t kPowerControllerPresent = 1u << 1;
constexpr uint32_t kPowerIndicatorPresent = 1u << 4;
constexpr uint32_t kHotPlugCapable = 1u << 6;
constexpr uint16_t kPowerIndicatorShift = 8;
constexpr uint16_t kPowerControllerControl = 1u << 10;  // 1 = off
constexpr uint8_t kPresenceDetectState = 1u << 6;

// Both ranges are half-open. With a status byte at 0x5A, a dword access at 0x58 covers 0x58 to
// 0x5B and overlaps, while a word access there ends at 0x59 and does not.
bool Overlaps(unsigned offset, unsigned width, unsigned at, unsigned length) {
    return offset < at + length && at < offset + width;
}

struct BridgeSettings {
    PcieBridge::Config config;
    bool have_secondary = false;
};

// A number up to `limit` (decimal, 0x-hexadecimal or 0-octal) into `number`.
bool ReadBridgeNumber(const std::string& text, uint64_t limit, uint64_t* number) {
    char* end = nullptr;
    *number = text.empty() ? 0 : std::strtoull(text.c_str(), &end, 0);
    // The empty test comes first because `end` is still null for empty text. Trailing characters
    // fail the end test, and a number too large for 64 bits comes back as the maximum, which is
    // above either limit used here.
    return !text.empty() && *end == '\0' && *number <= limit;
}

// Keys: `secondary` the bus behind the bridge (required, above its own bus);
// `subordinate` the last bus behind it (default: the secondary bus);
// `slot-caps` comma-separated `hotplug` (bit 6), `power` (power controller,
// bit 1), `indicator` (power indicator, bit 4); `power-delay-ms` how long
// after a change of Power Controller Control (Slot Control bit 10, 1 = off)
// the slot's power follows (default 20); `power=stuck` a fault: bit 10 keeps
// its value whatever is written.
constexpr SettingKey<BridgeSettings> kBridgeKeys[] = {
    {"secondary",
     [](BridgeSettings& s, const std::string& v) {
         uint64_t number = 0;
         const bool ok = ReadBridgeNumber(v, 0xFF, &number);
         // The cast may truncate, 256 becoming 0, so the stored value counts only when `ok` is
         // true.
         s.config.secondary = static_cast<uint8_t>(number);
         s.have_secondary = true;
         return ok;
     }},
    {"subordinate",
     [](BridgeSettings& s, const std::string& v) {
         uint64_t number = 0;
         const bool ok = ReadBridgeNumber(v, 0xFF, &number);
         s.config.subordinate = static_cast<uint8_t>(number);
         return ok;
     }},
    {"slot-caps",
     [](BridgeSettings& s, const std::string& v) {
         std::istringstream items(v);
         std::string item;
         bool ok = true;
         // Stops at the first unknown word. An empty value has no items and is accepted with no
         // capability set, but an empty item between two commas is refused.
         while (ok && std::getline(items, item, ',')) {
             if (item == "hotplug") s.config.hot_plug = true;
             else if (item == "power") s.config.power_controller = true;
             else if (item == "indicator") s.config.power_indicator = true;
             else ok = false;
         }
         return ok;
     }},
    {"power-delay-ms",
     [](BridgeSettings& s, const std::string& v) {
         uint64_t number = 0;
         const bool ok = ReadBridgeNumber(v, 60000, &number);
         // The limit of 60000 ms gives 60,000,000,000 ns, which needs the 64-bit arithmetic.
         s.config.power_delay_ns = number * 1000ull * 1000;
         return ok;
     }},
    {"power",
     [](BridgeSettings& s, const std::string& v) {
         s.config.power_bit_stuck = true;
         return v == "stuck";
     }},
};

}  // namespace

PcieBridge::PcieBridge(Machine& machine, PciFunction& function, const Config& config)
    : machine_(machine), function_(function), config_(config) {
    // Covers the default of 0 and also a given value that is too low: secondary 5 with subordinate
    // 3 becomes 5, so the bus range is never empty.
    if (config_.subordinate < config_.secondary) config_.subordinate = config_.secondary;
    // Bit 7, the multi-function flag, is kept; the low bits select the type-1 header layout.
    function_.SetHeaderType(static_cast<uint8_t>((function_.config[0x0E] & 0x80) | 0x01));
    if (function_.config[0x0B] == 0xFF) function_.SetClass(0x060400);
    function_.config[kPrimaryBus] = function_.address.bus;
    function_.config[kSecondaryBus] = config_.secondary;
    function_.config[kSubordinateBus] = config_.subordinate;
    capability_ = function_.FindCapability(kExpressCapability);
    // A PCI Express capability the function already has is reused, and its version, port type and
    // slot capabilities are overwritten below.
    if (capability_ == 0) capability_ = function_.AddCapability(kExpressCapability, kExpressCapabilityLength);
    uint8_t* express = function_.config + capability_;
    express[kExpressCapabilities] = static_cast<uint8_t>(kDownstreamPortWithSlot);
    express[kExpressCapabilities + 1] = static_cast<uint8_t>(kDownstreamPortWithSlot >> 8);
    uint32_t slot = (config_.hot_plug ? kHotPlugCapable : 0) | (config_.power_controller ? kPowerControllerPresent : 0) |
                    (config_.power_indicator ? kPowerIndicatorPresent : 0);
    // Stored low byte first. All three slot capabilities together give 0x52, that is 0x40, 0x02
    // and 0x10.
    for (unsigned i = 0; i < 4; ++i) express[kSlotCapabilities + i] = static_cast<uint8_t>(slot >> (8 * i));
    function_.MarkReadOnly(capability_ + kExpressCapabilities, 2);
    function_.MarkReadOnly(capability_ + kSlotCapabilities, 4);
    function_.MarkReadOnly(capability_ + kSlotStatus, 2);
    function_.config_read = [this](unsigned offset, unsigned width, uint32_t* value) {
        return ReadHook(offset, width, value);
    };
    function_.config_write = [this](unsigned offset, unsigned width, uint32_t value) {
        return WriteHook(offset, width, value);
    };
}

uint16_t PcieBridge::SlotControl() const {
    const uint8_t* control = function_.config + capability_ + kSlotControl;
    return static_cast<uint16_t>(control[0] | control[1] << 8);
}

// A card sits in the slot while a function exists on the secondary bus,
// powered or not.
bool PcieBridge::CardPresent() const {
    // Looks at the secondary bus alone; functions on deeper buses up to the subordinate one do not
    // count as the card.
    for (const auto& other : machine_.pci->functions) {
        if (other->address.segment == function_.address.segment && other->address.bus == config_.secondary) return true;
    }
    return false;
}

// Handles only reads that touch the low byte of Slot Status, because presence is worked out at the
// time of the read and never stored in the configuration bytes. Other reads are declined with
// false.
bool PcieBridge::ReadHook(unsigned offset, unsigned width, uint32_t* value) {
    unsigned status = capability_ + kSlotStatus;
    if (!Overlaps(offset, width, status, 1)) return false;
    uint32_t result = 0;
    for (unsigned i = 0; i < width && offset + i < sizeof(function_.config); ++i) {
        uint8_t byte = function_.config[offset + i];
        if (offset + i == status) {
            // In a dword read that starts at Slot Control, the status byte is the third one, so
            // presence appears in bit 22 of the result.
            byte = static_cast<uint8_t>(CardPresent() ? byte | kPresenceDetectState : byte & ~kPresenceDetectState);
        }
        result |= uint32_t(byte) << (8 * i);
    }
    *value = result;
    return true;
}

// Carries out the write through WriteConfig, then compares Slot Control before and after to find
// what the slot must do. writing_ makes the hook decline the nested call, so the bytes are stored
// normally instead of recursing.
bool PcieBridge::WriteHook(unsigned offset, unsigned width, uint32_t value) {
    if (writing_ || !Overlaps(offset, width, capability_ + kSlotControl, 2)) return false;
    uint16_t before = SlotControl();
    writing_ = true;
    function_.WriteConfig(offset, width, value);
    writing_ = false;
    ++slot_control_writes;
    uint8_t* control = function_.config + capability_ + kSlotControl;
    if (config_.power_bit_stuck) {
        // Takes the new value of all bits except bit 10. With 0x0000 before and 0x0500 written,
        // 0x0100 is kept, so the power test below sees no change.
        uint16_t kept = static_cast<uint16_t>((SlotControl() & ~kPowerControllerControl) | (before & kPowerControllerControl));
        control[0] = static_cast<uint8_t>(kept);
        control[1] = static_cast<uint8_t>(kept >> 8);
    }
    // Read back from the configuration bytes rather than taken from `value`, which may cover only
    // part of the register or begin before it.
    uint16_t after = SlotControl();
    unsigned indicator_before = before >> kPowerIndicatorShift & 3u;
    unsigned indicator_after = after >> kPowerIndicatorShift & 3u;
    if (indicator_before != indicator_after) indicator_changes.emplace_back(machine_.clock.Now(), indicator_after);
    // Without a power controller the bit can still be written, but the slot's power does not
    // follow it.
    if (config_.power_controller && ((before ^ after) & kPowerControllerControl) != 0) {
        machine_.Schedule(config_.power_delay_ns, [this] { ApplyPower(); });
    }
    return true;
}

// Power takes the state the control bit asks for when the delay has passed.
void PcieBridge::ApplyPower() {
    // The bit is read when the delay ends, not when the write was made. With a 20 ms delay, off at
    // 0 ms and on again at 5 ms leaves the slot powered throughout, since both calls find the bit
    // at on.
    bool on = (SlotControl() & kPowerControllerControl) == 0;
    if (on == slot_powered_) return;
    slot_powered_ = on;
    for (const auto& other : machine_.pci->functions) {
        // Unlike the presence test, this takes in the whole range from secondary to subordinate
        // bus, so functions behind further bridges follow the slot too.
        if (other->address.segment != function_.address.segment || other->address.bus < config_.secondary ||
            other->address.bus > config_.subordinate) {
            continue;
        }
        // Only a function that was off gets the power-on reset, so the test must run before
        // `powered` is updated.
        if (on && !other->powered) other->PowerOnReset();
        other->powered = on;
    }
}

bool AttachBridgeModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    BridgeSettings given;
    if (!ReadSettings<BridgeSettings>(settings, kBridgeKeys, "bridge", given, error)) return false;
    const PcieBridge::Config& config = given.config;
    const bool have_secondary = given.have_secondary;
    // A secondary bus at or below the bridge's own would put the bridge itself within reach of its
    // slot's power. On bus 2 the lowest value accepted is 3.
    if (!have_secondary || config.secondary <= function.address.bus) {
        *error = "model=bridge needs secondary=N above its own bus";
        return false;
    }
    auto bridge = std::make_unique<PcieBridge>(machine, function, config);
    // The function owns the bridge from here on, while the bridge keeps a reference back to the
    // function and serves its configuration hooks.
    function.model = std::move(bridge);
    return true;
}

}  // namespace sim
