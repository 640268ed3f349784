// The paths from a 40-gigabit controller to the devices around it:
// bit-banged I2C with the checksummed combined protocol, I2C bytes by command
// register or admin command, the module type, PHY-interface ownership, the
// sideband fabric and the kind-2 PHY's reset and flash.
#include <cstring>
#include <initializer_list>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_ext_phy_ops.h"
#include "tosk_link.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_phynvm.h"

namespace tosk_ext_phy_paths {

// One such register per port. Bits 1 to 4 of it tell the kind-2 reset which of the external PHYs 0
// to 3 to touch.
constexpr uint32_t kPhySelect = 0x881C0u;  // + 4 x port
constexpr uint32_t kSidebandData = 0xBE70Cu;
constexpr VEK_STATUS kSidebandFailed = 0xC86A4012u;
constexpr VEK_STATUS kPhyRegisterFailed = 0xC86A2007u;

// Set by the I2C start and cleared by the stop, so the register drives the lines by hand only
// between the two. The byte write by command register clears it as well.
constexpr uint32_t kEnable = 1u << 8;
constexpr uint32_t kClockOut = 1u << 9;
// Works as a pair with the release bit below. Both clear pulls the line low, this bit alone drives
// it high, and the release bit lets go of it so that the device can drive it.
constexpr uint32_t kDataOut = 1u << 10;
constexpr uint32_t kDataRelease = 1u << 11;
// Input bit: the level on the data line. The clock has its own in kClockIn, which is how a device
// that holds the clock low is noticed.
constexpr uint32_t kDataIn = 1u << 12;
constexpr uint32_t kClockRelease = 1u << 13;
constexpr uint32_t kClockIn = 1u << 14;

// The I2C parameter register of the recorded MDIO port; every step works on
// the value its caller keeps and flushes each write.
uint32_t LinesOffset(VEK_ADAPTER_HANDLE handle) {
    // The registers lie 4 bytes apart, so port 2 is at TOSK_I2C_PARAMS + 8. The private block is
    // used unchecked here, which is why the combined transfers test it for null before their first
    // step.
    return TOSK_I2C_PARAMS + 4u * ToskPrivate(handle)->cortina_mdio_port;
}

// The read after the write pushes the posted write out to the device. Without it the delay that
// follows could run out before the line has changed, and the bus timing would no longer hold.
void Put(VEK_ADAPTER_HANDLE handle, uint32_t value) {
    tosk_hw* hw = ToskHw(handle);
    tosk_wr32(hw, LinesOffset(handle), value);
    (void)tosk_rd32(hw, TOSK_POSTING_FLUSH);
}

uint32_t Get(VEK_ADAPTER_HANDLE handle) { return tosk_rd32(ToskHw(handle), LinesOffset(handle)); }

void Wait(uint32_t microseconds) { tosk_usec_delay(microseconds); }

// Must come before every phase in which the device drives the data line, that is, its acknowledge
// and the bits it sends. A line still driven from this side would hide the device's answer.
void Release(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    *value |= kDataOut | kDataRelease;
    Put(handle, *value);
}

}  // namespace tosk_ext_phy_paths

extern "C" {

bool _VekToskI2cSampleData(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    // The level is taken from this read, before the write below. The caller's value is replaced by
    // what the register holds, so later steps build on the live contents and not on an old copy.
    const uint32_t read = Get(handle);
    *value = read | kDataRelease;
    Put(handle, *value);
    Wait(1);
    return (read & kDataIn) != 0;
}

VEK_STATUS _VekToskI2cSetData(VEK_ADAPTER_HANDLE handle, uint32_t* value, bool bit) {
    using namespace tosk_ext_phy_paths;
    // A 0 is simply pulled low and not verified. Only a 1 can be contradicted by another driver on
    // the bus, so only that case is read back.
    if (!bit) {
        *value &= ~(kDataOut | kDataRelease);
        Put(handle, *value);
        Wait(3);
        return VEK_SUCCESS;
    }
    *value = (*value | kDataOut) & ~kDataRelease;
    // The line is first driven high for 3 microseconds and only then released, so it rises quickly
    // and does not depend on the pull-up alone.
    Put(handle, *value);
    Wait(3);
    *value |= kDataRelease;
    Put(handle, *value);
    // With the line released, a low level means that something else is holding it down, so the bit
    // never appeared on the bus. The start, stop and bus clear ignore this result and carry on.
    if (!_VekToskI2cSampleData(handle, value)) {
        VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: I2C data was not set to %X\n", 1u);
        return VEK_IO_FAILURE;
    }
    return VEK_SUCCESS;
}

// Has no status to return. The poll ends after 500 rounds of at least 1 microsecond each, so a
// clock that stays low cannot hang the caller, and the sequence then goes on as if the clock had
// risen.
void _VekToskI2cRaiseClock(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    *value |= kClockRelease;
    Put(handle, *value);
    // The device may hold the clock low (clock stretching).
    for (uint32_t i = 0; i < 500; ++i) {
        *value |= kClockOut;
        Put(handle, *value);
        Wait(1);
        if ((Get(handle) & kClockIn) != 0) break;
    }
}

// Leaves the clock driven low. That is the state between bits, and the only one in which the data
// line may change without being taken for a start or a stop.
void _VekToskI2cLowerClock(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    *value &= ~(kClockOut | kClockRelease);
    Put(handle, *value);
    Wait(1);
}

VEK_STATUS _VekToskI2cClockOutBit(VEK_ADAPTER_HANDLE handle, uint32_t* value, bool bit) {
    using namespace tosk_ext_phy_paths;
    // The data is set while the clock is still low and must stay put until the clock has fallen
    // again. If setting it fails, no clock pulse is sent and the device does not see the bit.
    if (_VekToskI2cSetData(handle, value, bit) != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: I2C data was not set to %X\n", bit ? 1u : 0u);
        return VEK_IO_FAILURE;
    }
    _VekToskI2cRaiseClock(handle, value);
    Wait(4);
    _VekToskI2cLowerClock(handle, value);
    Wait(5);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskI2cClockOutByte(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t byte) {
    using namespace tosk_ext_phy_paths;
    VEK_STATUS status = VEK_SUCCESS;
    // Most significant bit first: 0xA0 goes out as 1, 0, 1, 0, 0, 0, 0, 0. The first bit that
    // fails ends the loop, and its status is what the caller gets.
    for (int bit = 7; bit >= 0 && status == VEK_SUCCESS; --bit) {
        status = _VekToskI2cClockOutBit(handle, value, ((byte >> bit) & 1) != 0);
    }
    // Done after a failure too. After a full byte the line has to be free, because the device
    // answers on it during the ninth clock.
    Release(handle, value);
    return status;
}

VEK_STATUS _VekToskI2cClockInBit(VEK_ADAPTER_HANDLE handle, uint32_t* value, bool* bit) {
    using namespace tosk_ext_phy_paths;
    // The line is let go before the clock rises, so that the level sampled during the high phase
    // is the device's own.
    Release(handle, value);
    _VekToskI2cRaiseClock(handle, value);
    Wait(4);
    *bit = _VekToskI2cSampleData(handle, value);
    _VekToskI2cLowerClock(handle, value);
    Wait(5);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskI2cClockInByte(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t* byte) {
    *byte = 0;
    // The first bit received ends up as bit 7, since each round shifts the earlier ones left. Bits
    // 1, 0, 1 followed by five zeros give 0xA0.
    for (int i = 0; i < 8; ++i) {
        bool bit = false;
        const VEK_STATUS status = _VekToskI2cClockInBit(handle, value, &bit);
        if (status != VEK_SUCCESS) return status;
        *byte = static_cast<uint8_t>(*byte << 1 | (bit ? 1 : 0));
    }
    return VEK_SUCCESS;
}

// Runs the ninth clock of a byte. The device acknowledges by pulling the released data line low,
// so a line that reads high means no answer yet.
VEK_STATUS _VekToskI2cGetAck(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    Release(handle, value);
    _VekToskI2cRaiseClock(handle, value);
    Wait(4);
    bool acked = false;
    // Up to 10 samples are taken within the one high phase of the clock, which gives a slow device
    // time to pull the line down. The clock is lowered afterwards in either case, so the bus is
    // left between bits.
    for (uint32_t i = 0; i < 10 && !acked; ++i) {
        acked = !_VekToskI2cSampleData(handle, value);
        if (!acked) Wait(1);
    }
    _VekToskI2cLowerClock(handle, value);
    Wait(5);
    if (!acked) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "ERROR: I2C ACK was not received.\n");
        return VEK_IO_FAILURE;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskI2cWriteByteAck(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t byte) {
    const VEK_STATUS status = _VekToskI2cClockOutByte(handle, value, byte);
    return status != VEK_SUCCESS ? status : _VekToskI2cGetAck(handle, value);
}

// The 0 bit sent after the byte is the acknowledge that tells the device to go on with the next
// one.
VEK_STATUS _VekToskI2cReadByteAck(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t* byte) {
    const VEK_STATUS status = _VekToskI2cClockInByte(handle, value, byte);
    return status != VEK_SUCCESS ? status : _VekToskI2cClockOutBit(handle, value, false);
}

// Also serves as the repeated start within a transfer. It reads the register afresh, so the
// caller's value may be 0 beforehand, and it lets data and clock go high first, so it works from
// the clock-low state that the previous byte left.
void _VekToskI2cStart(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    *value = Get(handle) | kEnable;
    (void)_VekToskI2cSetData(handle, value, true);
    _VekToskI2cRaiseClock(handle, value);
    // Data falling while the clock is high is the start condition. The clock is lowered only after
    // that, ready for the first bit. In the other order the device would see an ordinary 0 bit.
    Wait(5);
    (void)_VekToskI2cSetData(handle, value, false);
    Wait(4);
    _VekToskI2cLowerClock(handle, value);
    Wait(5);
}

// The mirror image of the start: data is pulled low, the clock raised, and data then rises while
// the clock is high. Only after that is the manual control switched off, with both lines released.
void _VekToskI2cStop(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    (void)_VekToskI2cSetData(handle, value, false);
    _VekToskI2cRaiseClock(handle, value);
    Wait(4);
    (void)_VekToskI2cSetData(handle, value, true);
    Wait(5);
    *value = (*value & ~kEnable) | kDataRelease | kClockRelease;
    Put(handle, *value);
}

void _VekToskI2cBusClear(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    _VekToskI2cStart(handle, value);
    (void)_VekToskI2cSetData(handle, value, true);
    // A device interrupted in the middle of a byte still holds up to eight bits and an acknowledge
    // to clock through. Nine pulses with data high bring it to the end of that byte, and the start
    // and stop that follow return the bus to idle.
    for (int pulse = 0; pulse < 9; ++pulse) {
        _VekToskI2cRaiseClock(handle, value);
        Wait(4);
        _VekToskI2cLowerClock(handle, value);
        Wait(5);
    }
    _VekToskI2cStart(handle, value);
    _VekToskI2cStop(handle, value);
}

}  // extern "C"

namespace tosk_ext_phy_paths {

// Adds the bytes with the carry fed back in, then inverts the sum. For 0xF0 and 0x20 the sum is
// 0x110, which becomes 0x11, and the result is 0xEE.
uint8_t Checksum(std::initializer_list<uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t byte : bytes) sum = _VekToskAddWithCarry8(sum, byte);
    return static_cast<uint8_t>(~sum);
}

// Clocks a byte in, or logs the step's message.
bool InByte(VEK_ADAPTER_HANDLE handle, uint32_t* lines, uint8_t* byte, uint32_t category, const char* message) {
    if (_VekToskI2cClockInByte(handle, lines, byte) == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(category, "%s", message);
    return false;
}

// One step of a transfer: the byte goes out with its acknowledge, or the
// step's message is logged and the attempt ends.
bool Step(VEK_ADAPTER_HANDLE handle, uint32_t* lines, uint8_t byte, uint32_t category, const char* message) {
    if (_VekToskI2cWriteByteAck(handle, lines, byte) == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(category, "%s", message);
    return false;
}

// Clocks a 0 bit out after the last received byte of a transfer, or logs the step's message so
// that the attempt ends.
bool InBit0(VEK_ADAPTER_HANDLE handle, uint32_t* lines, uint32_t category, const char* message) {
    if (_VekToskI2cClockOutBit(handle, lines, false) == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(category, "%s", message);
    return false;
}

// Runs one transfer under PHY-interface ownership. When the caller already holds it, the transfer
// runs directly and nothing is released, so a longer sequence keeps its hold. When it is taken
// here, it is given back whether or not the transfer worked.
VEK_STATUS Owned(VEK_ADAPTER_HANDLE handle, VEK_STATUS (*run)(VEK_ADAPTER_HANDLE, uint16_t, uint16_t*, uint8_t),
                 uint16_t reg, uint16_t* value, uint8_t device) {
    if (handle->PhyInterfaceOwned) return run(handle, reg, value, device);
    VEK_STATUS status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: Failed to acquire PHY NVM ownership\n");
        return status;
    }
    status = run(handle, reg, value, device);
    VekReleasePhyInterfaceOwnership(handle);
    return status;
}

// Gives the write the signature that Owned() expects, in which the value travels by pointer
// because the read needs to return one.
VEK_STATUS WriteThrough(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device) {
    return _VekToskWriteI2CCombinedUnlocked(handle, reg, *value, device);
}

// Chooses between the two ways to reach I2C bytes. The PF with firmware major version 6 or later
// uses the admin command, everything else the I2C command register.
bool UsesAdminCommand(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType == VEK_MAC_TOSK_PF && ToskHw(handle)->aq.fw_maj_ver >= 6;
}

// The index of the I2C command and parameter registers for this controller. On the two listed
// device IDs it is one above the hardware port, so port 1 uses the registers of index 2.
uint8_t CommandPort(VEK_ADAPTER_HANDLE handle) {
    const tosk_hw* hw = ToskHw(handle);
    const bool qsm = handle->DeviceId == 0x158A || handle->DeviceId == 0x158B;
    return static_cast<uint8_t>(hw->port + (qsm ? 1 : 0));
}

}  // namespace tosk_ext_phy_paths

extern "C" {

VEK_STATUS _VekToskWriteI2CCombinedUnlocked(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device) {
    using namespace tosk_ext_phy_paths;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    VekMaskedDebugPrint(TOSK_DEBUG_WRITE, "I2C write: device 0x%X, offset: 0x%X, value 0x%X.\n", device, reg, value);
    uint32_t lines = 0;
    // Register bits 8 to 14 move to bits 1 to 7, and bit 0 stays 0 to mark a write. Register
    // 0x0123 gives 0x02 and then 0x23. Bit 15 of the register number does not fit and is dropped.
    const uint8_t reg_high = static_cast<uint8_t>((reg >> 7) & 0xFE);
    const uint8_t reg_low = static_cast<uint8_t>(reg);
    const uint8_t value_high = static_cast<uint8_t>(value >> 8);
    const uint8_t value_low = static_cast<uint8_t>(value);
    // Covers the register and value bytes but not the device address. Register 0x0123 with value
    // 0x4567 sums 0x02, 0x23, 0x45 and 0x67 to 0xD1, so 0x2E is sent.
    const uint8_t sum = Checksum({reg_high, reg_low, value_high, value_low});
    VEK_STATUS status = VEK_IO_FAILURE;
    // A step that fails abandons the attempt in mid-transfer without a stop, so each later attempt
    // first clears the bus. The shared line value carries over between attempts and is refreshed
    // by every start.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt != 0) _VekToskI2cBusClear(handle, &lines);
        _VekToskI2cStart(handle, &lines);
        const uint32_t c = TOSK_DEBUG_WRITE;
        // The order is fixed by the protocol: device, register high, register low, value high,
        // value low, checksum. The || chain stops at the first byte the device does not
        // acknowledge.
        if (!Step(handle, &lines, device, c, "ERROR I2C write: clock out device address failed\n") ||
            !Step(handle, &lines, reg_high, c, "ERROR I2C write: clock out offset high failed\n") ||
            !Step(handle, &lines, reg_low, c, "ERROR I2C write: clock out offset low failed\n") ||
            !Step(handle, &lines, value_high, c, "ERROR I2C write: clock out data high failed\n") ||
            !Step(handle, &lines, value_low, c, "ERROR I2C write: clock out data low failed\n") ||
            !Step(handle, &lines, sum, c, "ERROR I2C write: clock out XSUM failed\n")) {
            status = VEK_IO_FAILURE;
            continue;
        }
        // The repeated start turns the transfer around without letting the bus go. The device
        // address goes out again with bit 0 set, which asks the device for its one-byte verdict on
        // the write.
        _VekToskI2cStart(handle, &lines);
        if (!Step(handle, &lines, static_cast<uint8_t>(device | 1), c,
                  "ERROR I2C write: clock out device address on re-start failed\n")) {
            status = VEK_IO_FAILURE;
            continue;
        }
        uint8_t verdict = 0;
        if (!InByte(handle, &lines, &verdict, c, "ERROR I2C write: clock in XSUM failed\n") ||
            !InBit0(handle, &lines, c, "ERROR I2C write: clock out NACK failed\n")) {
            status = VEK_IO_FAILURE;
            continue;
        }
        _VekToskI2cStop(handle, &lines);
        // Only 0xFF counts as accepted. Any other verdict makes the whole write run again, so the
        // same value can reach the device more than once.
        if (verdict == 0xFF) {
            VekMaskedDebugPrint(c, "I2C write: success (atempt %d)\n", attempt);
            return VEK_SUCCESS;
        }
        VekMaskedDebugPrint(c, "ERROR I2C write: invalid XSUM\n");
        status = VEK_IO_FAILURE;
    }
    return status;
}

VEK_STATUS _VekToskReadI2CCombinedUnlocked(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device) {
    using namespace tosk_ext_phy_paths;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    VekMaskedDebugPrint(TOSK_DEBUG_READ, "I2C read: device 0x%X, offset: 0x%X.\n", device, reg);
    uint32_t lines = 0;
    // The same layout as for a write, but bit 0 is forced to 1 to mark a read. This also covers
    // register bit 7, which the shift leaves there and which is sent in the low byte. Register
    // 0x0123 gives 0x03 and 0x23.
    const uint8_t reg_high = static_cast<uint8_t>((reg >> 7) | 1);
    const uint8_t reg_low = static_cast<uint8_t>(reg);
    // Only the two register bytes are covered, since no data goes out. For 0x03 and 0x23 the sum
    // is 0x26 and 0xD9 is sent.
    const uint8_t sum = Checksum({reg_high, reg_low});
    VEK_STATUS status = VEK_IO_FAILURE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt != 0) _VekToskI2cBusClear(handle, &lines);
        _VekToskI2cStart(handle, &lines);
        const uint32_t c = TOSK_DEBUG_READ;
        if (!Step(handle, &lines, device, c, "ERROR I2C read: clock out device address failed\n") ||
            !Step(handle, &lines, reg_high, c, "ERROR I2C read: clock out offset high failed\n") ||
            !Step(handle, &lines, reg_low, c, "ERROR I2C read: clock out offset low failed\n") ||
            !Step(handle, &lines, sum, c, "ERROR I2C read: clock out XSUM failed\n")) {
            status = VEK_IO_FAILURE;
            continue;
        }
        // A repeated start with bit 0 of the device address set switches to reading. The device
        // then sends the high data byte, the low one and its verdict.
        _VekToskI2cStart(handle, &lines);
        if (!Step(handle, &lines, static_cast<uint8_t>(device | 1), c,
                  "ERROR I2C read: clock out device address on re-start failed\n")) {
            status = VEK_IO_FAILURE;
            continue;
        }
        uint8_t high = 0;
        uint8_t low = 0;
        uint8_t verdict = 0;
        if (_VekToskI2cReadByteAck(handle, &lines, &high) != VEK_SUCCESS) {
            VekMaskedDebugPrint(c, "ERROR I2C read: clock in data high failed\n");
            continue;
        }
        if (_VekToskI2cReadByteAck(handle, &lines, &low) != VEK_SUCCESS) {
            VekMaskedDebugPrint(c, "ERROR I2C read: clock in data low failed\n");
            continue;
        }
        if (!InByte(handle, &lines, &verdict, c, "ERROR I2C read: clock in XSUM failed\n") ||
            !InBit0(handle, &lines, c, "ERROR I2C read: clock out NAC failed\n")) {
            continue;
        }
        _VekToskI2cStop(handle, &lines);
        const uint16_t data = static_cast<uint16_t>(high << 8 | low);
        *value = data;
        // Data 0xBADA together with verdict 0xBD is the reply treated as a refused request, and
        // neither value alone is enough. The caller's value has already been stored by then, so it
        // means something only when the call succeeds.
        if (data == 0xBADA && verdict == 0xBD) {
            VekMaskedDebugPrint(c, "ERROR I2C read: invalid XSUM\n");
            status = VEK_IO_FAILURE;
            continue;
        }
        VekMaskedDebugPrint(c, "I2C read: success - 0x%X (atempt %d)\n", data, attempt);
        return VEK_SUCCESS;
    }
    return status;
}

VEK_STATUS _VekToskWriteI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device) {
    using namespace tosk_ext_phy_paths;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    return Owned(handle, WriteThrough, reg, &value, device);
}

VEK_STATUS _VekToskReadI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device) {
    using namespace tosk_ext_phy_paths;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    return Owned(handle, _VekToskReadI2CCombinedUnlocked, reg, value, device);
}

// Writes one byte by one of two routes. The admin command writes it directly under tools-queue
// ownership. The command register writes two bytes at a time, so that route first reads the
// following byte and sends it along.
VEK_STATUS _VekToskWriteI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t value) {
    using namespace tosk_ext_phy_paths;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    if (UsesAdminCommand(handle)) {
        VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
        if (status != VEK_SUCCESS) return status;
        // Only the low three bits of the device address are passed on: 0xA0 gives 0 and 0xA2 gives
        // 2. The queue is released below even if the command fails.
        if (tosk_aq_write_phy_register(hw, 2, device & 7, false, false, 0, reg, value, nullptr) != TOSK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_WRITE, "ERROR: can't write PHY register via AQ command.\n");
            status = kPhyRegisterFailed;
        }
        _VekToskReleaseToolsAq(handle);
        return status;
    }
    const uint8_t port = CommandPort(handle);
    // Remembers whether ownership was taken here, so that only then is it given back at the end. A
    // caller that already holds it keeps it across the call.
    const bool took = !handle->PhyInterfaceOwned;
    if (took) {
        const VEK_STATUS status = VekAcquirePhyInterfaceOwnership(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: Failed to acquire PHY NVM ownership\n");
            return status;
        }
        // Clears the manual-control bit that a bit-banged start sets, so that the lines are not
        // being driven by hand when the command register is used.
        tosk_wr32(hw, TOSK_I2C_PARAMS + 4u * port, tosk_rd32(hw, TOSK_I2C_PARAMS + 4u * port) & ~kEnable);
        (void)tosk_rd32(hw, TOSK_POSTING_FLUSH);
    }
    // The command writes a word: the next byte goes back unchanged.
    uint8_t next = 0;
    // If this read fails the write is given up, because the neighbouring byte would otherwise be
    // overwritten with the 0 in `next`.
    VEK_STATUS status = VekReadI2CByte(handle, static_cast<uint8_t>(reg + 1), device, &next);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't read next byte from eeprom.\n");
    } else {
        const uint32_t offset = TOSK_I2C_COMMAND + 4u * port;
        uint32_t command = 0;
        status = VekReadMacRegister32(handle, offset, &command);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't read from I2C register.\n");
        } else {
            // The top four bits are kept as read and the lower 28 rebuilt. Value 0x55, next byte
            // 0x66, register 0x10 and device 0xA2 give 0x01106655, in which device bits 1 and 2
            // land in bits 24 and 25.
            command &= ~0x0FFFFFFFu;
            command |= value | static_cast<uint32_t>(next) << 8 | static_cast<uint32_t>(reg) << 16 |
                       static_cast<uint32_t>((device & 7) >> 1) << 24;
            status = VekWriteMacRegister32(handle, offset, command);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't write data to I2C eeprom at address %d.\n", reg);
            } else {
                // The register write only starts the transfer, so its outcome is known only after
                // this wait. Ownership must last until then.
                status = _VekToskWaitForI2CCommandReady(handle, port);
            }
        }
    }
    if (took) VekReleasePhyInterfaceOwnership(handle);
    return status;
}

VEK_STATUS _VekToskReadI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t* value) {
    using namespace tosk_ext_phy_paths;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    // Without the admin command the byte comes through the MDIO port's command register. The admin
    // route below stores the caller's value only when the command succeeds.
    if (!UsesAdminCommand(handle)) return _VekToskReadI2CByteByMdioPort(handle, reg, device, CommandPort(handle), value);
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    uint32_t read = 0;
    if (tosk_aq_read_phy_register(hw, 2, device & 7, false, false, 0, reg, &read, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: can't read PHY register via AQ command.\n");
        status = kPhyRegisterFailed;
    } else {
        *value = static_cast<uint8_t>(read);
    }
    _VekToskReleaseToolsAq(handle);
    return status;
}

VEK_STATUS _VekToskWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t value) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    // The low three bits of 0xA0 are 0, so both routes of the byte write see device number 0.
    return _VekToskWriteI2CByte(handle, reg, 0xA0, value);
}

VEK_STATUS _VekToskReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t* value) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    return _VekToskReadI2CByte(handle, reg, 0xA0, value);
}

VEK_STATUS _VekToskWaitI2cCommandDone(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_paths;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t offset = TOSK_I2C_COMMAND + 4u * VekGetLanPort(handle);
    // At most 1000 polls, 10 microseconds apart, so roughly 10 milliseconds. Bit 31 is tested
    // first and ends the wait as a failure even when the done bit 29 is set, and it is reported in
    // the same way as a timeout.
    for (uint32_t poll = 0; poll < 1000; ++poll) {
        const uint32_t value = tosk_rd32(hw, offset);
        if ((value & (1u << 31)) != 0) break;
        if ((value & (1u << 29)) != 0) return VEK_SUCCESS;
        tosk_usec_delay(10);
    }
    VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: timeout on SB Nexa\n");
    return VEK_IO_FAILURE;
}

// Asks the firmware for the PHY type first and reads the module itself only when that type is not
// in either list. Any failure on the way gives 2, unknown.
uint32_t _VekToskGetSfpType(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return 2;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    if (_VekToskAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) return 2;
    tosk_link_status link;
    // The result of the query is not checked. Zeroing the structure first means that a query which
    // fills nothing in leaves type 0, which falls through to the module read.
    memset(&link, 0, sizeof(link));
    (void)tosk_aq_get_link_info(hw, true, &link, nullptr);
    // Released before the module is read, because an I2C byte read by admin command takes the same
    // ownership again.
    _VekToskReleaseToolsAq(handle);
    const uint32_t type = link.phy_type;
    switch (type) {
    case 1: case 2: case 3: case 4: case 12: case 13: case 20: case 21:
    case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 33: case 34: case 35:
        return 1;
    case 10: case 11: case 17: case 18: case 19: case 22: case 23: case 24: case 32: case 36: case 48: case 49:
        return 0;
    default:
        break;
    }
    uint8_t identifier = 0;
    // Byte 0 of the module EEPROM holds its identifier. The values 3, 12 and 13 are reported as
    // type 3.
    if (VekReadI2CEeprom8(handle, 0, &identifier) != VEK_SUCCESS) return 2;
    return identifier == 3 || identifier == 12 || identifier == 13 ? 3 : 2;
}

VEK_STATUS _VekToskAcquirePhyInterface(VEK_ADAPTER_HANDLE handle) {
    const uint16_t id = handle != nullptr ? handle->DeviceId : 0;
    // These device IDs pass TRUE as the last argument of the debug-mode call, all others FALSE.
    // The release passes FALSE for every device.
    const bool all = id == 0x1586 || id == 0x1589 || id == 0x37D1 || id == 0x37D2 || id == 0x37D3;
    const VEK_STATUS status = _VekToskSetPhyDebugMode(handle, TRUE, all ? TRUE : FALSE);
    // The combined transfers and the I2C byte write look at this flag to decide whether to take
    // ownership themselves, so it is set only once the debug mode is really on.
    if (status == VEK_SUCCESS) handle->PhyInterfaceOwned = TRUE;
    return status;
}

VEK_STATUS _VekToskReleasePhyInterface(VEK_ADAPTER_HANDLE handle) {
    const VEK_STATUS status = _VekToskSetPhyDebugMode(handle, FALSE, FALSE);
    // If the debug mode cannot be switched off, the flag stays set and still matches the hardware
    // state.
    if (status == VEK_SUCCESS) handle->PhyInterfaceOwned = FALSE;
    return status;
}

}  // extern "C"

namespace tosk_ext_phy_paths {

// One access to the sideband fabric for both directions: wait until idle, issue the command, wait
// again, check the result bits. For a read the data is fetched last, so the caller's value stays
// untouched on any failure.
VEK_STATUS Sideband(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t destination, uint32_t* value, bool write) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The limits follow from the command layout. The offset has bits 0 to 15, and the destination
    // starts at bit 28, where a value above 7 would spill into bit 31.
    if (destination > 7 || offset > 0xFFFF || value == nullptr) return VEK_INVALID_PARAMETER;
    // Bit 16 carries the lowest bit of the LAN port. Offset 0x1234, destination 2 and LAN port 3
    // give 0x20011234.
    const uint32_t command = offset | destination << 28 | (VekGetLanPort(handle) & 1u) << 16;
    // An earlier command may still be running, and writing the register now would disturb it.
    VEK_STATUS status = _VekToskWaitForSidebandDone(handle, nullptr);
    if (status != VEK_SUCCESS) return status;
    tosk_wr32(hw, TOSK_SIDEBAND_COMMAND, command);
    if (write) tosk_wr32(hw, kSidebandData, *value);
    uint32_t final_value = 0;
    status = _VekToskWaitForSidebandDone(handle, &final_value);
    if (status != VEK_SUCCESS) return status;
    // The busy bit clearing only says that the access has ended. Either of bits 18 and 19 in that
    // last value means that it failed.
    if ((final_value & (3u << 18)) != 0) {
        VekMaskedDebugPrint(TOSK_DEBUG_READ, write ? "ERROR: register write through SB Nexa failed"
                                              : "ERROR: register read through SB Nexa failed");
        return kSidebandFailed;
    }
    if (!write) *value = tosk_rd32(hw, kSidebandData);
    return status;
}

// Runs `operation` with the flash port's PHY selected, then selects the
// remembered one again.
template <typename Operation>
VEK_STATUS OnFlashPort(VEK_ADAPTER_HANDLE handle, Operation operation) {
    // The block holds the address that the flash detection recorded, so detection must have found
    // the flash before any of the operations that run through here.
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t remembered = VekGetPhyAddress(handle);
    (void)VekSetPhyAddress(handle, block->phy_flash_address);
    // Runs at once, between the two address changes, so the lambdas can safely capture their
    // caller's arguments by reference. The earlier PHY is selected again even when the operation
    // fails.
    const VEK_STATUS status = operation();
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't write PHY flash image.\n");
    (void)VekSetPhyAddress(handle, remembered);
    return status;
}

}  // namespace tosk_ext_phy_paths

extern "C" {

VEK_STATUS _VekToskReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t destination,
                                        uint32_t* value) {
    using namespace tosk_ext_phy_paths;
    return Sideband(handle, offset, destination, value, false);
}

VEK_STATUS _VekToskWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t destination,
                                         uint32_t value) {
    using namespace tosk_ext_phy_paths;
    return Sideband(handle, offset, destination, &value, true);
}

VEK_STATUS _VekToskAquantiaResetPhy(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_paths;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    const uint32_t select = tosk_rd32(hw, kPhySelect + 4u * hw->port);
    const uint32_t remembered = VekGetPhyAddress(handle);
    for (uint32_t port = 0; port < 4; ++port) {
        // PHY port n is marked by bit n + 1, because the mask starts at 2. A register value of
        // 0x0A has bits 1 and 3 set, so ports 0 and 2 are reset.
        if ((select & (2u << port)) == 0) continue;
        (void)VekSetPhyAddress(handle, handle->ExternalPhyAddresses[port]);
        const VEK_STATUS reset = _VekAquantiaResetPhy(handle);
        // Keeps the first failure, while the remaining PHYs are still reset.
        if (status == VEK_SUCCESS) status = reset;
    }
    (void)VekSetPhyAddress(handle, remembered);
    VekReleasePhyInterfaceOwnership(handle);
    // The PHYs get half a second to come back up before the caller can use them. Ownership has
    // already been returned by then, so others are not held up by the wait.
    VekDelayMilliseconds(500);
    return status;
}

VEK_STATUS _VekToskAqantiaAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_paths;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    // Ownership comes first and the PHY's own preparation second. The release below undoes them in
    // the reverse order.
    VEK_STATUS status = _VekToskAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    status = _VekAquantiaPreparePhyFlash(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't prepare PHY flash.\n");
    return status;
}

VEK_STATUS _VekToskAqantiaReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_paths;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s\n", __func__);
    // A failure here is only logged, so that the ownership is still given back. The status
    // returned is that of the ownership release alone.
    if (_VekAquantiaReleasePhyFlash(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Releasing PHY flash failed.\n");
    }
    return _VekToskReleasePhyFlashOwnership(handle);
}

// Tries the PHY selected now and, if that one has no flash, external ports 0 to 3 in turn. The
// address where it is found goes into the private block, from which the other flash operations
// take it.
VEK_STATUS _VekToskDetectPhyFlash(VEK_ADAPTER_HANDLE handle, VEK_PHY_FLASH_INFO* description) {
    using namespace tosk_ext_phy_paths;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t remembered = VekGetPhyAddress(handle);
    VEK_STATUS status = _VekAquantiaDetectPhyFlash(handle, description);
    // No flash on this PHY is an expected answer and leads on to the search. Any other error ends
    // the detection at once.
    if (status == VEK_FLASH_DOES_NOT_EXIST) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't detect PHY flash on current PHY port.\n");
    } else if (status != VEK_SUCCESS) {
        return status;
    } else {
        block->phy_flash_address = remembered;
    }
    // The search depends on the flag in the adapter's flash record, not on the status, so a
    // successful call that found nothing still goes on to the other ports.
    if (handle->PhyFlashInfo.Detected) return status;
    VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Searching for flash on other PHY port.\n");
    for (uint32_t port = 0; port < 4; ++port) {
        (void)VekSetPhyAddress(handle, handle->ExternalPhyAddresses[port]);
        status = _VekAquantiaDetectPhyFlash(handle, description);
        if (status == VEK_FLASH_DOES_NOT_EXIST) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't detect PHY flash on PHY port %d.\n", port);
            continue;
        }
        // Only a missing flash moves the search on to the next port. Another error stops it, and
        // the earlier PHY is still selected again below.
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Error occurer during searching for PHY flash on port %d.\n", port);
            break;
        }
        if (handle->PhyFlashInfo.Detected) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "PHY flash fount on port %d.\n", port);
            block->phy_flash_address = handle->ExternalPhyAddresses[port];
            break;
        }
    }
    (void)VekSetPhyAddress(handle, remembered);
    // The status of the last port tried, so when no port has a flash the caller gets
    // VEK_FLASH_DOES_NOT_EXIST from port 3.
    return status;
}

VEK_STATUS _VekToskErasePhyFlash(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_paths;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    return OnFlashPort(handle, [&] { return _VekAquantiaErasePhyFlash(handle); });
}

VEK_STATUS _VekToskReadPhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    using namespace tosk_ext_phy_paths;
    // Each call selects the flash port and switches back for a single byte. The image functions do
    // this once for the whole transfer.
    return OnFlashPort(handle, [&] { return _VekAquantiaReadPhyFlash8(handle, offset, value); });
}

VEK_STATUS _VekToskWritePhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    using namespace tosk_ext_phy_paths;
    return OnFlashPort(handle, [&] { return _VekAquantiaWritePhyFlash8(handle, offset, value); });
}

VEK_STATUS _VekToskReadPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t size,
                                     VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_paths;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    // The flash port's PHY stays selected for the whole image, so a progress callback that runs
    // meanwhile finds that address set and not the caller's own.
    return OnFlashPort(handle, [&] { return _VekAquantiaReadPhyFlashImage(handle, buffer, size, progress); });
}

VEK_STATUS _VekToskWritePhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, BOOLEAN erase_first,
                                      VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_paths;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering: %s.\n", __func__);
    // An erase asked for by `erase_first` happens inside the same selection, so erase and write
    // reach the same PHY.
    return OnFlashPort(handle,
                       [&] { return _VekAquantiaWritePhyFlashImage(handle, image, size, erase_first, progress); });
}

}  // extern "C"
