// External PHY access, LEDs and loopback switches of a 40-gigabit adapter.
#include "tosk_phy.h"

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_ext_phy.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_phynvm.h"

namespace {

// Each MDIO interface has its own command and data register, four bytes apart, so interface 2 uses
// 0x88194 and 0x881A4. The four command registers end exactly where the data registers begin,
// which is why the interface number must stay below 4.
constexpr uint32_t kMdioCommand = 0x8818C;  // + 4 x MDIO interface
constexpr uint32_t kMdioData = 0x8819C;
// Every command below carries this bit. Writing it starts the access, and MdioIdle waits for the
// hardware to clear it again.
constexpr uint32_t kMdioBusy = 1u << 30;
// The clause-45 commands differ only in bits 26 and 27: 0 for the address phase, 1 for a write, 3
// for a read. The clause-22 commands add bit 28 and use 1 for a write and 2 for a read in the same
// two bits.
constexpr uint32_t kClause45Address = 0xC0000000u;
constexpr uint32_t kClause45Write = 0xC4000000u;
constexpr uint32_t kClause45Read = 0xCC000000u;
constexpr uint32_t kClause22 = kMdioBusy | 1u << 28;
constexpr uint32_t kClause22Write = kClause22 | 1u << 26;
constexpr uint32_t kClause22Read = kClause22 | 2u << 26;
// With the 10 microsecond delay this bounds one wait at about 10 ms, so a clause-45 access with
// its two phases can take about 20 ms before it gives up.
constexpr unsigned kMdioPolls = 1000;
constexpr uint32_t kMdioPollUs = 10;
constexpr int32_t kTimeout = -37;  // TOSK_ERR_TIMEOUT

constexpr uint32_t kGpioPort = 0x3;
constexpr uint32_t kGpioSkip = 1u << 3;
constexpr uint32_t kGpioFlag = 1u << 11;
// Five mode bits, 12 to 16. tosk_led_set writes a chosen mode here, while _VekToskToggleAdapterLed
// sets all five or clears them.
constexpr uint32_t kGpioMode = 0x1F000;
constexpr uint32_t kPhyStatus = 0x1E4320;
constexpr uint32_t kLineLoopback = 0x1E24E0;
constexpr uint32_t kLineLoopbackSecond = 0x1E3550;
constexpr uint32_t kFpgaLoopback = 0x1E2000;

constexpr uint8_t kLedDevice = 30;
constexpr uint16_t kLedFirst = 0xC430;
constexpr uint16_t kLedNone = 0xC433;  // past the three LED registers
// An LED register counts as active when at least one of bits 4 to 7 is set. The searches below
// stop at the first such register.
constexpr uint16_t kLedActive = 0x00F0;
constexpr uint16_t kLedOn = 0x0100;

// The mask keeps the result between 0 and 3, so the offsets built from it stay inside the command
// and data register groups.
uint32_t MdioInterface(tosk_hw* hw) { return hw->func_caps.mdio_port_num & 3u; }

// Delays before each look at the register, so even an access that finishes at once costs 10
// microseconds. False means the busy bit was still set after the last poll, and callers turn that
// into kTimeout.
bool MdioIdle(tosk_hw* hw) {
    const uint32_t command = kMdioCommand + 4 * MdioInterface(hw);
    for (unsigned poll = 0; poll < kMdioPolls; ++poll) {
        tosk_usec_delay(kMdioPollUs);
        if ((tosk_rd32(hw, command) & kMdioBusy) == 0) return true;
    }
    return false;
}

// The address phase of a clause-45 access.
bool Clause45Address(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address) {
    // The register number fills the low 16 bits, the device starts at bit 16 and the PHY address
    // at bit 21, both cut to five bits. Device 30, register 0xC430 and PHY address 1 give
    // 0xC03EC430.
    tosk_wr32(hw, kMdioCommand + 4 * MdioInterface(hw),
              kClause45Address | reg | uint32_t(device & 0x1F) << 16 | uint32_t(phy_address & 0x1F) << 21);
    return MdioIdle(hw);
}

// Adapters whose PHY registers are reached with clause-45 frames. The two dispatchers below test
// this list first, then 0x37D1 for clause 22, and refuse other ids.
bool Clause45Device(uint16_t id) {
    return id == 0x1586 || id == 0x1589 || id == 0x158A || id == 0x158B || id == 0x15FF || id == 0x37D2;
}

// The port's external PHY address on the function's MDIO interface.
uint8_t PortPhyAddress(tosk_hw* hw, uint8_t port) { return tosk_get_phy_address(hw, port); }

}  // namespace

extern "C" {

// Works in two phases: the address command names the register, then a second command writes the
// value to it. If the address phase times out, the value is not sent.
int32_t tosk_write_phy_register_clause45(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address,
                                         uint16_t value) {
    if (!Clause45Address(hw, device, reg, phy_address)) {
        tosk_debug_print(hw, TOSK_DEBUG_LINK, "PHY: Can't write command to external PHY.\n");
        return kTimeout;
    }
    // The value must be in the data register before the command below sets the busy bit, because
    // that command starts the transfer.
    tosk_wr32(hw, kMdioData + 4 * MdioInterface(hw), value);
    // The low 16 bits stay zero here, since the address phase has already told the PHY which
    // register is meant.
    tosk_wr32(hw, kMdioCommand + 4 * MdioInterface(hw),
              kClause45Write | uint32_t(device & 0x1F) << 16 | uint32_t(phy_address & 0x1F) << 21);
    return MdioIdle(hw) ? TOSK_SUCCESS : kTimeout;
}

// Runs the address phase, then a read command, and takes the result from the upper half of the
// data register once the busy bit has cleared. Writes use the lower half of that register.
// `*value` is left alone on a timeout.
int32_t tosk_read_phy_register_clause45(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address,
                                        uint16_t* value) {
    if (!Clause45Address(hw, device, reg, phy_address)) {
        tosk_debug_print(hw, TOSK_DEBUG_LINK, "PHY: Can't write command to external PHY.\n");
        return kTimeout;
    }
    tosk_wr32(hw, kMdioCommand + 4 * MdioInterface(hw),
              kClause45Read | uint32_t(device & 0x1F) << 16 | uint32_t(phy_address & 0x1F) << 21);
    if (!MdioIdle(hw)) {
        tosk_debug_print(hw, TOSK_DEBUG_LINK, "PHY: Can't read register value from external PHY.\n");
        return kTimeout;
    }
    *value = static_cast<uint16_t>(tosk_rd32(hw, kMdioData + 4 * MdioInterface(hw)) >> 16);
    return TOSK_SUCCESS;
}

// Clause 22 needs no address phase: one command holds the register number, in the bits where
// clause 45 puts the device. Only five bits of it are used, so registers 0 to 31 can be reached.
int32_t tosk_write_phy_register_clause22(tosk_hw* hw, uint16_t reg, uint8_t phy_address, uint16_t value) {
    tosk_wr32(hw, kMdioData + 4 * MdioInterface(hw), value);
    tosk_wr32(hw, kMdioCommand + 4 * MdioInterface(hw),
              kClause22Write | uint32_t(reg & 0x1F) << 16 | uint32_t(phy_address & 0x1F) << 21);
    if (MdioIdle(hw)) return TOSK_SUCCESS;
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "PHY: Can't write command to external PHY.\n");
    return kTimeout;
}

// A single command, with the answer in the upper 16 bits of the data register as for clause 45. A
// timeout leaves `*value` unchanged.
int32_t tosk_read_phy_register_clause22(tosk_hw* hw, uint16_t reg, uint8_t phy_address, uint16_t* value) {
    tosk_wr32(hw, kMdioCommand + 4 * MdioInterface(hw),
              kClause22Read | uint32_t(reg & 0x1F) << 16 | uint32_t(phy_address & 0x1F) << 21);
    if (!MdioIdle(hw)) {
        tosk_debug_print(hw, TOSK_DEBUG_LINK, "PHY: Can't write command to external PHY.\n");
        return kTimeout;
    }
    *value = static_cast<uint16_t>(tosk_rd32(hw, kMdioData + 4 * MdioInterface(hw)) >> 16);
    return TOSK_SUCCESS;
}

// Picks the frame format by device id. The clause-22 branch ignores `device`, and an id in neither
// group is refused without touching the bus.
int32_t tosk_write_phy_register(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address, uint16_t value) {
    if (Clause45Device(hw->device_id)) return tosk_write_phy_register_clause45(hw, device, reg, phy_address, value);
    if (hw->device_id == 0x37D1) return tosk_write_phy_register_clause22(hw, reg, phy_address, value);
    return TOSK_ERR_UNKNOWN_PHY;
}

int32_t tosk_read_phy_register(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address, uint16_t* value) {
    if (Clause45Device(hw->device_id)) return tosk_read_phy_register_clause45(hw, device, reg, phy_address, value);
    if (hw->device_id == 0x37D1) return tosk_read_phy_register_clause22(hw, reg, phy_address, value);
    return TOSK_ERR_UNKNOWN_PHY;
}

// The firmware reaches the LEDs through their first register whatever the
// caller names.
int32_t tosk_write_phy_led(tosk_hw* hw, uint16_t reg, uint16_t value) {
    if ((hw->flags & TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) != 0) {
        return tosk_aq_write_phy_register(hw, 1, kLedDevice, false, false, 0, kLedFirst, value, nullptr);
    }
    // Without firmware access the register the caller names is really used, at the PHY address
    // that belongs to hw->port.
    return tosk_write_phy_register_clause45(hw, kLedDevice, reg, PortPhyAddress(hw, hw->port), value);
}

// The output is cleared first and filled only by a successful read, so a caller sees 0 after a
// failure on either path.
int32_t tosk_read_phy_led(tosk_hw* hw, uint16_t reg, uint16_t* value) {
    *value = 0;
    if ((hw->flags & TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) != 0) {
        uint32_t read = 0;
        const int32_t status = tosk_aq_read_phy_register(hw, 1, kLedDevice, false, false, 0, kLedFirst, &read, nullptr);
        if (status == TOSK_SUCCESS) *value = static_cast<uint16_t>(read);
        return status;
    }
    return tosk_read_phy_register_clause45(hw, kLedDevice, reg, PortPhyAddress(hw, hw->port), value);
}

// Switches the LED register on or off (the active register is cleared
// first) and sets its mode when bit 31 of `mode` asks for it; a failure
// after the register was read puts its value back.
int32_t tosk_set_phy_led(tosk_hw* hw, bool on, uint16_t reg, uint32_t mode) {
    // This first value serves two ends: it tells whether the register is active and must be
    // cleared, and it is what gets written back if a later step fails.
    uint16_t kept = 0;
    int32_t status = tosk_read_phy_led(hw, reg, &kept);
    if (status != TOSK_SUCCESS) return status;
    if ((kept & kLedActive) != 0) {
        status = tosk_write_phy_led(hw, reg, 0);
        if (status != TOSK_SUCCESS) return status;
    }
    uint16_t current = 0;
    // Only the status of this read matters. If it fails, the switching is skipped and control
    // falls through to the restoring write.
    status = tosk_read_phy_led(hw, reg, &current);
    if (status == TOSK_SUCCESS) {
        status = tosk_write_phy_led(hw, reg, on ? kLedOn : 0);
        if (status == TOSK_SUCCESS) {
            // Bit 31 is only a request flag and is lost in the cast: mode 0x80000123 writes
            // 0x0123. That write replaces the whole register, including the on or off value
            // written just before.
            if ((mode & 0x80000000u) == 0) return TOSK_SUCCESS;
            status = tosk_write_phy_led(hw, reg, static_cast<uint16_t>(mode));
            if (status == TOSK_SUCCESS) return status;
        }
    }
    // The status returned from here is that of the restoring write, not of the step that failed
    // before it.
    return tosk_write_phy_led(hw, reg, kept);
}

// Callers should preset both outputs. The firmware path fills only `*value`, and the direct path
// returns success with neither output written when none of the three registers is active.
int32_t tosk_get_phy_led(tosk_hw* hw, uint16_t* reg, uint16_t* value) {
    if ((hw->flags & TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) != 0) {
        uint32_t read = 0;
        const int32_t status = tosk_aq_read_phy_register(hw, 1, kLedDevice, false, false, 0, kLedFirst, &read, nullptr);
        if (status == TOSK_SUCCESS) *value = static_cast<uint16_t>(read);
        return status;
    }
    const uint8_t address = PortPhyAddress(hw, hw->port);
    for (uint16_t candidate = kLedFirst; candidate < kLedNone; ++candidate) {
        uint16_t read = 0;
        const int32_t status = tosk_read_phy_register_clause45(hw, kLedDevice, candidate, address, &read);
        if (status != TOSK_SUCCESS) return status;
        if ((read & kLedActive) != 0) {
            *reg = candidate;
            *value = read;
            return TOSK_SUCCESS;
        }
    }
    return TOSK_SUCCESS;
}

// Blinks the port's active LED register for `seconds`, toggling its on bit
// every `interval_ms`, and leaves it as it was found.
int32_t tosk_blink_phy_led(tosk_hw* hw, uint32_t seconds, uint32_t interval_ms) {
    // The port number is read from the hardware here, whereas the other LED functions take it from
    // hw->port.
    const uint8_t port = static_cast<uint8_t>(tosk_rd32(hw, TOSK_PORT_NUMBER) & 3u);
    const uint8_t address = PortPhyAddress(hw, port);
    uint16_t reg = kLedFirst;
    uint16_t kept = 0;
    // Stops at the first active register, leaving its number in `reg` and its contents in `kept`
    // for the final write.
    for (; reg < kLedNone; ++reg) {
        const int32_t status = tosk_read_phy_register_clause45(hw, kLedDevice, reg, address, &kept);
        if (status != TOSK_SUCCESS) return status;
        if ((kept & kLedActive) != 0) break;
    }
    if (reg < kLedNone) {
        // Starting from 0 makes the first toggle below switch the LED on.
        const int32_t status = tosk_write_phy_register_clause45(hw, kLedDevice, reg, address, 0);
        if (status != TOSK_SUCCESS) return status;
    }
    // A zero interval would never advance `waited`, so the loop is entered only when both values
    // are nonzero.
    if (seconds != 0 && interval_ms != 0) {
        // Widened to 64 bits because the product no longer fits 32 bits from 4294968 seconds on.
        // Two seconds at 500 ms give four toggles: on, off, on, off. Only the delays are counted,
        // so the bus accesses make the real time somewhat longer.
        for (uint64_t waited = 0; waited < uint64_t(seconds) * 1000; waited += interval_ms) {
            uint16_t value = 0;
            // A failed access ends the blinking but not the function, so the kept value is still
            // written back. The caller then gets the status of that last write.
            if (tosk_read_phy_register_clause45(hw, kLedDevice, reg, address, &value) != TOSK_SUCCESS) break;
            const uint16_t next = (value & kLedOn) != 0 ? 0 : kLedOn;
            if (tosk_write_phy_register_clause45(hw, kLedDevice, reg, address, next) != TOSK_SUCCESS) break;
            tosk_msec_delay(interval_ms);
        }
    }
    return tosk_write_phy_register_clause45(hw, kLedDevice, reg, address, kept);
}

// Changes the first GPIO pin among 22 to 29 that drives an LED of this port, then stops. Finding
// none is silent. A mode above 15 is reported but does not end the call.
void tosk_led_set(tosk_hw* hw, uint32_t mode, bool flag) {
    if (mode > 15) tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: invalid mode passed in %X\n", __func__, mode);
    for (unsigned pin = 22; pin < 30; ++pin) {
        if (hw->func_caps.led[pin] == 0) continue;
        const uint32_t gpio = tosk_rd32(hw, TOSK_GPIO_CONTROL + 4 * pin);
        // The zero test matters for port 0: a register reading 0 would otherwise pass the port
        // comparison.
        if ((gpio & kGpioSkip) != 0 || (gpio & kGpioPort) != hw->port || gpio == 0) continue;
        // Replaces bit 11 and the mode bits and keeps everything else. A register of 0x1F081 with
        // mode 4 and the flag set becomes 0x4881.
        const uint32_t value = (gpio & ~(kGpioFlag | kGpioMode)) | (flag ? kGpioFlag : 0u) | ((mode << 12) & kGpioMode);
        tosk_wr32(hw, TOSK_GPIO_CONTROL + 4 * pin, value);
        return;
    }
}

// Uses the same pin filter as tosk_led_set, so it reads the pin that function would write; keep
// the two in step. A result of 0 means either mode 0 or no matching pin.
uint32_t tosk_led_get(tosk_hw* hw) {
    for (unsigned pin = 22; pin < 30; ++pin) {
        if (hw->func_caps.led[pin] == 0) continue;
        const uint32_t gpio = tosk_rd32(hw, TOSK_GPIO_CONTROL + 4 * pin);
        if ((gpio & kGpioSkip) != 0 || (gpio & kGpioPort) != hw->port || gpio == 0) continue;
        return (gpio & kGpioMode) >> 12;
    }
    return 0;
}

// Device 0x15FF at link speed 0x80 or 0x01 takes the two flags from bits 9 and 8 of a PHY register
// read through the firmware. Other cases use bits 31 and 30 of a device register. If the firmware
// read fails, neither output is written.
int32_t tosk_get_phy_power_status(tosk_hw* hw, bool* first, bool* second) {
    const uint32_t speed = hw->link_info.link_speed;
    if (hw->device_id == 0x15FF && (speed == 0x80 || speed == 0x01)) {
        uint32_t value = 0;
        const int32_t status = tosk_aq_read_phy_register(hw, 1, 3, false, false, 0, 1, &value, nullptr);
        if (status != TOSK_SUCCESS) return status;
        *first = (value & 0x200u) != 0;
        *second = (value & 0x100u) != 0;
        return TOSK_SUCCESS;
    }
    const uint32_t value = tosk_rd32(hw, kPhyStatus);
    *first = (value & 0x80000000u) != 0;
    *second = (value & 0x40000000u) != 0;
    return TOSK_SUCCESS;
}

// Unlike tosk_led_set, this looks at pins 0 to 29 and writes every match, and it wants the
// capability to be exactly 1. Success is returned even when no pin matched.
VEK_STATUS _VekToskToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (unsigned pin = 0; pin < 30; ++pin) {
        if (hw->func_caps.led[pin] != 1) continue;
        const uint32_t gpio = tosk_rd32(hw, TOSK_GPIO_CONTROL + 4 * pin);
        // Besides the port and skip tests, the three bits from bit 7 must hold 1 for the pin to be
        // touched.
        if ((gpio & kGpioPort) != hw->port || ((gpio >> 7) & 7u) != 1 || (gpio & kGpioSkip) != 0) continue;
        tosk_wr32(hw, TOSK_GPIO_CONTROL + 4 * pin, on ? gpio | kGpioMode : gpio & ~kGpioMode);
    }
    return VEK_SUCCESS;
}

// Stores the position of the address in the handle's four-entry table, not the address itself.
// With duplicates the first entry wins. An address not in the table returns 1 and leaves the
// stored index as it was.
VEK_STATUS _VekToskSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t phy_address) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t index = 0; index < 4; ++index) {
        if (handle->ExternalPhyAddresses[index] != phy_address) continue;
        block->phy_port_index = index;
        return VEK_SUCCESS;
    }
    return 1;
}

namespace {
bool QsmDevice(VEK_ADAPTER_HANDLE handle) { return handle->DeviceId == 0x158A || handle->DeviceId == 0x158B; }
constexpr uint32_t kQsmDevice = 7;
constexpr uint32_t kQsmControl = 0x0000;
constexpr uint32_t kQsmAdvertised = 0x0011;
constexpr uint32_t kQsmExtended = 0x8014;
}  // namespace

// Derives the mode from two PHY registers instead of remembering what was set. `*mode` is 0 until
// both reads succeed, and it stays 0 with a success status on devices without these registers.
VEK_STATUS tosk_get_qsm_link_mode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    if (handle == nullptr || mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = 0;
    if (!QsmDevice(handle)) return VEK_SUCCESS;
    uint16_t a = 0;
    uint16_t b = 0;
    VEK_STATUS status = VekReadPhyRegister16Ex(handle, kQsmDevice, kQsmAdvertised, &a);
    if (status != VEK_SUCCESS) return status;
    status = VekReadPhyRegister16Ex(handle, kQsmDevice, kQsmExtended, &b);
    if (status != VEK_SUCCESS) return status;
    // Only the bits that tosk_set_qsm_link_mode changes are compared. The low five bits of the
    // first register are dropped here and preserved there.
    a &= 0xFFE0;
    b &= 0x0330;
    // Modes 0, 1, 2 and 5 read back as they were set. Mode 3 stands for combinations the setter
    // does not write, such as 0x00A0 with 0x0010. Mode 4 means both fields are empty, which is
    // what the setter's default case leaves behind, so setting 3 reads back as 4.
    if (a == 0xFFE0) {
        *mode = b == 0x0330 ? 5 : b != 0 ? 3 : 1;
    } else if (a == 0x00A0) {
        *mode = b != 0 ? 3 : 0;
    } else if (a == 0) {
        *mode = b != 0 ? 2 : 4;
    } else {
        *mode = b != 0 ? 3 : 1;
    }
    return VEK_SUCCESS;
}

VEK_STATUS tosk_set_qsm_link_mode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (!QsmDevice(handle)) return VEK_SUCCESS;
    uint16_t control = 0;
    uint16_t advertised = 0;
    uint16_t extended = 0;
    // All three registers are read before the first write, so a failed read leaves the PHY
    // settings untouched.
    VEK_STATUS status = VekReadPhyRegister16Ex(handle, kQsmDevice, kQsmControl, &control);
    if (status == VEK_SUCCESS) status = VekReadPhyRegister16Ex(handle, kQsmDevice, kQsmAdvertised, &advertised);
    if (status == VEK_SUCCESS) status = VekReadPhyRegister16Ex(handle, kQsmDevice, kQsmExtended, &extended);
    if (status != VEK_SUCCESS) return status;
    // Bit 12 goes out cleared together with the new settings and is set again at the end. A
    // control value of 0x3000 is written first as 0x2000 and finally as 0x3200.
    control = static_cast<uint16_t>(control & ~0x1000u);
    // Clears the whole advertised field, so mode 2 and the default case need not do it themselves.
    advertised &= 0x001F;
    switch (mode) {
    case 0:
        advertised |= 0x00A0;
        extended = static_cast<uint16_t>(extended & ~0x0330u);
        break;
    case 1:
        advertised |= 0xFFE0;
        extended = static_cast<uint16_t>(extended & ~0x0330u);
        break;
    case 2:
        extended |= 0x0330;
        break;
    case 5:
        advertised |= 0xFFE0;
        extended |= 0x0330;
        break;
    default:
        extended = static_cast<uint16_t>(extended & ~0x0330u);
        break;
    }
    // A failure in this chain skips the writes after it, and registers already written keep their
    // new values.
    status = VekWritePhyRegister16Ex(handle, kQsmDevice, kQsmAdvertised, advertised);
    if (status == VEK_SUCCESS) status = VekWritePhyRegister16Ex(handle, kQsmDevice, kQsmExtended, extended);
    if (status == VEK_SUCCESS) status = VekWritePhyRegister16Ex(handle, kQsmDevice, kQsmControl, control);
    if (status != VEK_SUCCESS) return status;
    // Restart auto-negotiation with the new advertisement.
    control |= 0x1200;
    // Leaves 100 ms between the control write with bit 12 clear and the one that sets bits 12 and
    // 9.
    VekDelayMilliseconds(100);
    return VekWritePhyRegister16Ex(handle, kQsmDevice, kQsmControl, control);
}

namespace {

// The minor number counts only when the major numbers are equal: against 1.9, version 2.0 passes
// and 1.8 does not.
bool ApiAtLeast(tosk_hw* hw, uint16_t major, uint16_t minor) {
    return hw->aq.api_maj_ver > major || (hw->aq.api_maj_ver == major && hw->aq.api_min_ver >= minor);
}

// The kind-1 PHY's register through the firmware (PHY select 3).
VEK_STATUS CortinaAccess(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, bool write, uint32_t device, uint32_t reg,
                         uint16_t* value) {
    // The tools queue is held around the firmware command. If it cannot be acquired, there is
    // nothing to release and the acquire status goes back to the caller.
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Failed to acquire Tool AQ.\n");
        return acquired;
    }
    // From here on errors are kept in `result` instead of returned, so that every path reaches the
    // release below.
    VEK_STATUS result = VEK_SUCCESS;
    if (write) {
        if (tosk_aq_write_phy_register(hw, 3, static_cast<uint8_t>(device), false, false, 0, reg, *value, nullptr) !=
            TOSK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: can't write PHY register via AQ command.\n");
            result = VEK_TOSK_PHY_FAILED;
        }
    } else {
        // The firmware call delivers 32 bits; the low 16 are passed on, and only after success.
        uint32_t read = 0;
        if (tosk_aq_read_phy_register(hw, 3, static_cast<uint8_t>(device), false, false, 0, reg, &read, nullptr) !=
            TOSK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: can't read PHY register via AQ command.\n");
            result = VEK_TOSK_PHY_FAILED;
        } else {
            *value = static_cast<uint16_t>(read);
        }
    }
    _VekToskReleaseToolsAq(handle);
    return result;
}

}  // namespace

VEK_STATUS _VekToskCortinaWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg,
                                               uint16_t value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(TOSK_DEBUG_WRITE, "PHY register write: %02X.%04X = %04X\n", device, reg, value);
    // Firmware API 1.9 or later takes the admin queue route. Older firmware is bypassed over I2C,
    // where the device number is not passed on.
    const VEK_STATUS status = ApiAtLeast(hw, 1, 9) ? CortinaAccess(handle, hw, true, device, reg, &value)
                                                   : _VekCortinaWriteI2CPhyRegister16(handle, reg, value);
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Exiting %s - status 0x%08X\n", __func__, status);
    return status;
}

VEK_STATUS _VekToskCortinaReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg,
                                              uint16_t* value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = ApiAtLeast(hw, 1, 9) ? CortinaAccess(handle, hw, false, device, reg, value)
                                                   : _VekCortinaReadI2CPhyRegister16(handle, reg, value);
    // The value is logged only after success, because a failed firmware read leaves `*value`
    // unset.
    if (status == VEK_SUCCESS)
        VekMaskedDebugPrint(TOSK_DEBUG_READ, "PHY register read: %02X.%04X = %04X\n", device, reg, *value);
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Exiting %s - status 0x%08X\n", __func__, status);
    return status;
}

// Shorthand for device 1, as is the read function below.
VEK_STATUS _VekToskCortinaWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return _VekToskCortinaWritePhyRegister16Ex(handle, 1, reg, value);
}

VEK_STATUS _VekToskCortinaReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return _VekToskCortinaReadPhyRegister16Ex(handle, 1, reg, value);
}

// Line loopback takes two registers, bit 1 in the first and bit 0 in the second. Both are read,
// changed and written back so that their other bits survive.
VEK_STATUS _VekToskSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t first = tosk_rd32(hw, kLineLoopback);
    tosk_wr32(hw, kLineLoopback, enable ? first | 0x2u : first & ~0x2u);
    const uint32_t second = tosk_rd32(hw, kLineLoopbackSecond);
    tosk_wr32(hw, kLineLoopbackSecond, enable ? second | 0x1u : second & ~0x1u);
    return VEK_SUCCESS;
}

// Answers 1 for success and 0 for failure, the reverse of _VekToskSetPhyAddress, where 1 means not
// found. Modes above 1 are refused before the register is touched.
uint32_t tosk_set_fpga_loopback(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return 0;
    if (mode > 1) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR,
                            "ERROR: Failed to set Loopback mode, only MAC loopback is supported on FPGA\n");
        return 0;
    }
    const uint32_t value = tosk_rd32(hw, kFpgaLoopback);
    // Mode 1 sets bit 15 and mode 0 clears it; the remaining bits are written back as read.
    tosk_wr32(hw, kFpgaLoopback, mode == 1 ? value | 0x8000u : value & ~0x8000u);
    return 1;
}

}  // extern "C"
