// What a gigabit adapter reports and shows: the hardware statistics as
// running 64-bit totals, the LED switched and blinked for identification,
// the thermal data and overheat mitigation of the Q410 class, and the link
// state with the loopback mode read back from the hardware.
#include <cstring>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_nvm.h"
#include "hapt_txrx.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_parts_sov8lan.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"

namespace {

using hapt::kEntryTrace;
using hapt::kLinkStateTrace;

using hapt::STATUS;
using hapt::RCTL;
constexpr uint32_t LEDCTL = 0x0E00;
constexpr uint32_t THERMAL_STATUS = 0x8110;
constexpr uint32_t THERMAL_SENSOR_0 = 0x8104;
constexpr uint32_t THERMAL_SENSOR_1 = 0x8108;
constexpr uint32_t THERMAL_SENSOR_2 = 0x810C;

using hapt::kStatisticsBytes;
// Bit 6 of each of the three low bytes: 0x40, 0x4000 and 0x400000.
constexpr uint32_t kCode31LedBits = 0x404040;
// Any flag in the top byte of InitFlags lets the link state run the shared link check.
constexpr uint32_t kInitFlagsWithCheck = 0xFF000000u;

// Which codes have a statistics register.
enum class Codes : uint8_t { kAll, kAbove2, kAbove2Not68Or69, k3To59, kAbove6, kAbove59 };

// `slot` indexes the Statistics array of the interface block and `offset` is the register. Slots
// 0, 1, 42, 43 and 54 to 62 have no row, so the register loop never adds to them.
struct StatisticsRow {
    uint8_t slot;
    uint16_t offset;
    bool wide;  // a 64-bit counter: low word, then high word
    Codes codes;
};

// In slot order, so that 0x40FC reaches slot 53 before slot 66 on the parts
// that read it twice.
constexpr StatisticsRow kStatistics[] = {
    {2, 0x4008, false, Codes::kAll},          {3, 0x400C, false, Codes::kAbove2},
    {4, 0x4010, false, Codes::kAll},          {5, 0x4014, false, Codes::kAll},
    {6, 0x4018, false, Codes::kAll},          {7, 0x401C, false, Codes::kAll},
    {8, 0x4020, false, Codes::kAll},          {9, 0x4028, false, Codes::kAll},
    {10, 0x4030, false, Codes::kAll},         {11, 0x4034, false, Codes::kAbove2Not68Or69},
    {12, 0x4038, false, Codes::kAll},         {13, 0x403C, false, Codes::k3To59},
    {14, 0x4040, false, Codes::kAll},         {15, 0x4048, false, Codes::kAll},
    {16, 0x404C, false, Codes::kAll},         {17, 0x4050, false, Codes::kAll},
    {18, 0x4054, false, Codes::kAll},         {19, 0x4058, false, Codes::kAll},
    {20, 0x405C, false, Codes::kAll},         {21, 0x4060, false, Codes::kAll},
    {22, 0x4064, false, Codes::kAll},         {23, 0x4068, false, Codes::kAll},
    {24, 0x406C, false, Codes::kAll},         {25, 0x4070, false, Codes::kAll},
    {26, 0x4074, false, Codes::kAll},         {27, 0x4078, false, Codes::kAll},
    {28, 0x407C, false, Codes::kAll},         {29, 0x4080, false, Codes::kAll},
    {30, 0x4088, true, Codes::kAll},          {31, 0x4090, true, Codes::kAll},
    {32, 0x40A0, false, Codes::kAll},         {33, 0x40A4, false, Codes::kAll},
    {34, 0x40A8, false, Codes::kAll},         {35, 0x40AC, false, Codes::kAll},
    {36, 0x40B0, false, Codes::kAll},         {37, 0x40B4, false, Codes::kAbove6},
    {38, 0x40B8, false, Codes::kAbove6},      {39, 0x40BC, false, Codes::kAbove6},
    {40, 0x40C0, true, Codes::kAll},          {41, 0x40C8, true, Codes::kAll},
    {44, 0x40D8, false, Codes::kAll},         {45, 0x40DC, false, Codes::kAll},
    {46, 0x40E0, false, Codes::kAll},         {47, 0x40E4, false, Codes::kAll},
    {48, 0x40E8, false, Codes::kAll},         {49, 0x40EC, false, Codes::kAll},
    {50, 0x40F0, false, Codes::kAll},         {51, 0x40F4, false, Codes::kAll},
    {52, 0x40F8, false, Codes::kAbove2},      {53, 0x40FC, false, Codes::kAbove2},
    {63, 0x402C, false, Codes::kAbove59},     {64, 0x403C, false, Codes::kAbove59},
    {65, 0x4044, false, Codes::kAbove59},     {66, 0x40FC, false, Codes::kAbove59},
    {67, 0x4104, false, Codes::kAbove59},     {68, 0x4108, false, Codes::kAbove59},
    {69, 0x410C, false, Codes::kAbove59},     {70, 0x4110, false, Codes::kAbove59},
    {71, 0x411C, false, Codes::kAbove59},     {72, 0x4118, false, Codes::kAbove59},
    {73, 0x4124, false, Codes::kAbove59},     {74, 0x4128, true, Codes::kAbove59},
    {75, 0x4130, true, Codes::kAbove59},      {76, 0x4138, false, Codes::kAbove59},
};
// Catches a row lost or added by accident. It can't catch a wrong slot or offset, so check those
// by hand when the table changes.
static_assert(sizeof(kStatistics) / sizeof(kStatistics[0]) == 64, "sixty-four statistics registers");

// Decides whether a row is read at all on a part. With code 2, a kAbove2 row such as 0x400C is
// skipped and slot 3 gets nothing added.
bool HasRegister(Codes codes, uint32_t code) {
    switch (codes) {
        case Codes::kAll:
            return true;
        case Codes::kAbove2:
            return code > 2;
        case Codes::kAbove2Not68Or69:
            return code > 2 && code != VEK_MAC_HAPT_Q401 && code != VEK_MAC_HAPT_Q402;
        // The upper end meets kAbove59 exactly, so 0x403C goes to slot 13 up to that code and to
        // slot 64 above it, never to both.
        case Codes::k3To59:
            return code >= 3 && code <= VEK_MAC_HAPT_HOB_GEN6;
        case Codes::kAbove6:
            return code > 6;
        case Codes::kAbove59:
            return code > VEK_MAC_HAPT_HOB_GEN6;
    }
    return false;
}

using hapt::Read;

// The hub parts whose LEDs sit in the PHY.
bool HasPhyLeds(uint32_t code) {
    return code == VEK_MAC_HAPT_HOB || code == VEK_MAC_HAPT_HOB2 || code == VEK_MAC_HAPT_HOB_HBX ||
           code == VEK_MAC_HAPT_HOB_HBY || code == VEK_MAC_HAPT_HOB_GEN5;
}

// The codes that blink by toggling the LED themselves.
bool TogglesToBlink(VEK_ADAPTER_HANDLE handle) {
    const uint32_t code = handle->MacType;
    // The PHY type is looked at last, so the shared hardware record is needed only when no code
    // matches. Callers must have checked it is there.
    return code <= 19 || code == VEK_MAC_HAPT_Q314 || HasPhyLeds(code) || VekHaptHw(handle)->phy.type == pelk_phy_jor;
}

// The LED control words of a hub part opened without its NVM: both blink
// modes start from the register's value, with LEDs 1 and 2 switched.
void SetLedModesFromRegister(pelk_hw* hw, uint32_t value) {
    // Replaces one byte of the word, the one belonging to `led`. `led` must be 0 to 3, as a larger
    // one would shift past the 32 bits.
    auto with_byte = [](uint32_t word, unsigned led, uint32_t byte) {
        return (word & ~(0xFFu << (8 * led))) | (byte << (8 * led));
    };
    hw->mac.ledctl_default = value;
    // Byte 1 and byte 2 are replaced, bytes 0 and 3 kept. A register value of 0x07068302 gives
    // 0x070F0F02 here and 0x070F0E02 for mode 2, so the two words differ only in byte 1.
    hw->mac.ledctl_mode1 = with_byte(with_byte(value, 1, 0x0F), 2, 0x0F);
    hw->mac.ledctl_mode2 = with_byte(with_byte(value, 1, 0x0E), 2, 0x0F);
}

uint32_t SpeedDuplexBit(uint16_t speed, uint16_t duplex) {
    struct Row {
        uint16_t speed;
        uint16_t duplex;
        uint32_t bit;
    };
    constexpr Row kRows[] = {{2500, FULL_DUPLEX, 0x400}, {1000, FULL_DUPLEX, 0x20}, {100, FULL_DUPLEX, 0x8},
                             {10, FULL_DUPLEX, 0x2},     {1000, HALF_DUPLEX, 0x10}, {100, HALF_DUPLEX, 0x4},
                             {10, HALF_DUPLEX, 0x1}};
    for (const Row& row : kRows) {
        if (row.speed == speed && row.duplex == duplex) return row.bit;
    }
    // No row fits, for example when speed and duplex both stayed 0. 0xFFFF is the same "unknown"
    // that a copper link reports when it is down.
    return 0xFFFF;
}

// Copper: the PHY's link bit (the first read takes a latched drop away);
// speed and duplex come from the shared code while the link is up or a
// loopback runs. The integrated LAN with the interconnect lock-loss
// workaround has it on for the length of a loopback's read.
void CopperLinkState(VEK_ADAPTER_HANDLE handle, VEK_LINK_STATE* state) {
    pelk_hw* hw = VekHaptHw(handle);
    uint16_t phy_status = 0;
    VekReadPhyRegister16(handle, 1, &phy_status);
    VekReadPhyRegister16(handle, 1, &phy_status);
    // Bit 2 of PHY status is the link bit. It latches low, so one read could still show a drop
    // that is already over; the second read shows the present state.
    state->LinkEstablished = (phy_status & 0x0004) != 0 ? TRUE : FALSE;
    state->LinkSpeedDuplex = 0xFFFF;
    VekMaskedDebugPrint(kLinkStateTrace, "Loopback mode %d\n", static_cast<int>(state->LoopbackMode));
    // A link that is down with no loopback has no speed to ask for, and 0xFFFF stays. In loopback
    // the speed is still read, since the link bit may be clear there. LoopbackMode must already be
    // filled in by the caller.
    if (!state->LinkEstablished && state->LoopbackMode == 0) return;
    const bool looped = state->LoopbackMode != 0;
    const bool sov8 = handle->MacType == VEK_MAC_HAPT_SOV8;
    bool workaround_on = false;
    if (sov8) {
        // The setting is saved before it is changed, so that the read leaves the workaround as it
        // was found, on or off.
        workaround_on = pelk_get_dstl_lock_loss_workaround_sov8lan(hw);
        if (looped) {
            pelk_set_dstl_lock_loss_workaround_sov8lan(hw, true);
            VekMaskedDebugPrint(kLinkStateTrace, "Disable dtsl lock loss for loopback mode %d\n",
                                static_cast<int>(state->LoopbackMode));
        }
    }
    uint16_t speed = 0;
    uint16_t duplex = 0;
    (void)pelk_get_speed_and_duplex(hw, &speed, &duplex);
    // The condition mirrors the one that switched it on; the saved setting goes back only where it
    // was touched.
    if (sov8 && looped) pelk_set_dstl_lock_loss_workaround_sov8lan(hw, workaround_on);
    state->LinkSpeedDuplex = SpeedDuplexBit(speed, duplex);
}

void SerdesLinkState(VEK_ADAPTER_HANDLE handle, VEK_LINK_STATE* state) {
    pelk_hw* hw = VekHaptHw(handle);
    // Cleared first so that a link seen by an earlier check can't be reported now; the shared
    // check has to set it again.
    hw->mac.serdes_has_link = false;
    (void)pelk_check_for_link(hw);
    state->LinkEstablished = hw->mac.serdes_has_link ? TRUE : FALSE;
    uint32_t capabilities = 0;
    VekGetLinkCapabilities(handle, &capabilities);
    // The speed is taken from the capabilities, highest first, not measured on the line, and it is
    // filled in even when the link is down. Capabilities of 0x428 give 0x400, 0x28 gives 0x20, and
    // neither bit gives 0x8.
    state->LinkSpeedDuplex = (capabilities & 0x400) != 0 ? 0x400 : (capabilities & 0x20) != 0 ? 0x20 : 0x8;
}

}  // namespace

extern "C" {

VEK_STATUS _VekHaptGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(handle);
    (void)_VekHaptUpdateTxRxStatistics(handle, TRUE, TRUE);
    (void)_VekHaptGetHwStatFailures(handle);
    const uint32_t code = handle->MacType;
    // Values are added to the totals, so the sums are right only if a register restarts when it is
    // read. That is also why the order of rows matters for 0x40FC: its first reader gets the count
    // gathered so far.
    for (const StatisticsRow& row : kStatistics) {
        if (!HasRegister(row.codes, code)) continue;
        uint64_t value = Read(handle, row.offset);
        // The high word is 4 bytes further on and is widened before the shift, as shifting a
        // 32-bit value by 32 is undefined. Offset 0x4088 reads its high word at 0x408C.
        if (row.wide) value |= static_cast<uint64_t>(Read(handle, row.offset + 4u)) << 32;
        block->Statistics[row.slot] += value;
    }
    // The arguments are tested only after the registers were read, so a call with no buffer or a
    // short one still moves the counts into the totals and loses nothing.
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    // A short buffer gets nothing at all rather than a part of the totals.
    if (length < kStatisticsBytes) return VEK_NOT_ENOUGH_SPACE;
    std::memcpy(buffer, block->Statistics, kStatisticsBytes);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    pelk_clear_hw_cntrs(VekHaptHw(handle));
    std::memset(VekHaptInterface(handle)->Statistics, 0, kStatisticsBytes);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->MacType == VEK_MAC_HAPT_Q314) {
        // This part's LEDs are switched with three bits of the LED control register, leaving its
        // other bits as they are; the other parts go through the shared code.
        const uint32_t value = Read(handle, LEDCTL);
        VekHaptWriteRegister(handle, LEDCTL, on ? value | kCode31LedBits : value & ~kCode31LedBits);
    } else if (on) {
        (void)pelk_led_on(VekHaptHw(handle));
    } else {
        (void)pelk_led_off(VekHaptHw(handle));
    }
    return VEK_SUCCESS;
}

// The LED control register is put back as it was found, whether or not
// anything blinked.
VEK_STATUS _VekHaptBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    pelk_hw* hw = VekHaptHw(handle);
    const uint32_t code = handle->MacType;
    const bool hub = VekHaptIsHubLan(code);
    // Loads the NVM parameters once for the adapter: the flag set here makes later calls skip it
    // and also selects the shared LED set-up further down. Hub parts are left out, as theirs come
    // from flash.
    if (!hub && (handle->InitFlags & VEK_HAPT_FLAG_NVM) == 0) {
        (void)_VekHaptInitNvmParams(handle);
        handle->InitFlags |= VEK_HAPT_FLAG_NVM;
    }
    // The parts with LEDs in the PHY map their flash here. Both flags are set before the call, so
    // a second blink doesn't map it again.
    if (HasPhyLeds(code) && (handle->InitFlags & VEK_HAPT_FLAG_NVM) == 0) {
        handle->InitFlags |= VEK_HAPT_FLAG_NVM | VEK_HAPT_FLAG_FLASH;
        (void)_VekHaptMapAndIdFlash(handle);
    }
    // The register writer is swapped before the LED calls below and stays swapped when this method
    // returns.
    if (HasPhyLeds(code)) hw->phy.ops.write_reg = pelk_write_phy_reg_wq;
    // Codes up to 5 are neither read here nor written at the end, so the 0 never reaches the
    // register.
    const uint32_t kept = code > 5 ? Read(handle, LEDCTL) : 0;
    if ((handle->InitFlags & VEK_HAPT_FLAG_NVM) != 0) {
        uint32_t words = 0;
        VekGetEepromSize(handle, &words);
        (void)pelk_id_led_init(hw);
        (void)pelk_setup_led(hw);
    } else {
        // Reached by a hub part that has no PHY LEDs and whose NVM flag is clear; the words are
        // built from the value just saved.
        SetLedModesFromRegister(hw, kept);
    }
    // Stays 1 if either argument is zero. The test below also protects the loop, which would never
    // advance with an interval of 0.
    VEK_STATUS status = 1;
    if (seconds != 0 && interval_ms != 0) {
        // Widened before multiplying: 5,000,000 seconds make 5,000,000,000 ms, more than 32 bits
        // hold.
        const uint64_t total_ms = static_cast<uint64_t>(seconds) * 1000u;
        if (TogglesToBlink(handle)) {
            BOOLEAN on = FALSE;
            // Starts with the LED off and rounds the time up to whole intervals. 5 seconds at 400
            // ms run for waited = 0 to 4800, which is 13 steps and 5200 ms.
            for (uint64_t waited = 0; waited < total_ms; waited += interval_ms) {
                VekToggleAdapterLed(handle, on);
                on = on ? FALSE : TRUE;
                VekDelayMilliseconds(interval_ms);
            }
        } else {
            (void)pelk_blink_led(hw);
            VekDelayMilliseconds(static_cast<uint32_t>(total_ms));
            (void)pelk_cleanup_led(hw);
        }
        status = VEK_SUCCESS;
    }
    // PHY LEDs are put back by the shared clean-up, the others by writing the saved register. The
    // toggling branch does no clean-up of its own, so this step ends the blinking state for it.
    if (HasPhyLeds(code)) {
        (void)pelk_cleanup_led(hw);
    } else if (code > 5) {
        VekHaptWriteRegister(handle, LEDCTL, kept);
    }
    return status;
}

VEK_STATUS _VekQ410ReadThermalData(VEK_ADAPTER_HANDLE handle, void* buffer) {
    VekMaskedDebugPrint(kEntryTrace, "Entering _VekQ410ReadThermalData");
    // The handle is judged before the hardware record is fetched, so VekHaptHw is not called with
    // an invalid one.
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The sensors are read before the buffer is tested, so a null buffer still refreshes the
    // record kept in `hw`, and the call then answers as not implemented.
    if (pelk_get_thermal_sensor_data(hw) != PELK_SUCCESS || buffer == nullptr) return VEK_NOT_IMPLEMENTED;
    std::memcpy(buffer, &hw->mac.thermal_sensor_data, sizeof(hw->mac.thermal_sensor_data));
    return VEK_SUCCESS;
}

// The firmware's mitigation, read under the hardware semaphore it shares:
// 2 a stop, 1 a throttle, 3 a sensor past its threshold, 4 a part without
// copper (nothing to mitigate), 0 none.
VEK_STATUS _VekQ410GetOverheatingMitigation(VEK_ADAPTER_HANDLE handle, uint32_t* state) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (state == nullptr) return VEK_INVALID_PARAMETER;
    // Tested before the semaphore is taken, so a part without copper neither waits for the
    // firmware nor touches the thermal registers.
    if (VekGetMediaType(handle) != 0) {
        *state = 4;
        return VEK_SUCCESS;
    }
    pelk_hw* hw = VekHaptHw(handle);
    // From here on the semaphore is held, and each path has to reach the release at the end. A
    // return added in between would keep the firmware locked out.
    if (hw == nullptr || pelk_get_hw_semaphore_generic(hw) != PELK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t status = pelk_read_reg(hw, THERMAL_STATUS);
    // A stop outranks a throttle: with both bits set the answer is 2. The sensors are read only if
    // neither is set.
    if ((status & 0x1) != 0) {
        *state = 2;
    } else if ((status & 0x2) != 0) {
        *state = 1;
    } else {
        const uint32_t sensor0 = pelk_read_reg(hw, THERMAL_SENSOR_0);
        const uint32_t sensor1 = pelk_read_reg(hw, THERMAL_SENSOR_1);
        const uint32_t sensor2 = pelk_read_reg(hw, THERMAL_SENSOR_2);
        // A sensor counts only if its own bit 24 and its status bit are both set: 29 for sensor 0,
        // 21 for sensor 1, 13 for sensor 2. Sensor 1 at 0x01000000 with status 0x00200000 gives 3;
        // with status 0 it gives 0.
        constexpr uint32_t kTripped = 1u << 24;
        const bool hot = ((sensor2 & kTripped) != 0 && (status & (1u << 13)) != 0) ||
                         ((sensor1 & kTripped) != 0 && (status & (1u << 21)) != 0) ||
                         ((sensor0 & kTripped) != 0 && (status & (1u << 29)) != 0);
        *state = hot ? 3 : 0;
    }
    pelk_put_hw_semaphore_generic(hw);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    auto* state = static_cast<VEK_LINK_STATE*>(record);
    // A null record is reported as a bad parameter even if the handle is invalid too.
    if (state == nullptr || !VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) {
        const VEK_STATUS status = state == nullptr ? VEK_INVALID_PARAMETER : VEK_INVALID_ADAPTER_HANDLE;
        VekMaskedDebugPrint(kLinkStateTrace, "_VekHaptGetLinkState: returning(%08X)\n", status);
        return status;
    }
    pelk_hw* hw = VekHaptHw(handle);
    const uint32_t code = handle->MacType;
    // Cleared before asking for a change and set again only if there was one, so the flag tells
    // the shared code whether the link needs a fresh look.
    hw->mac.get_link_status = false;
    if (VekHasLinkChanged(handle)) {
        hw->mac.get_link_status = true;
        if ((handle->InitFlags & kInitFlagsWithCheck) != 0) (void)pelk_check_for_link(hw);
        if (code == VEK_MAC_HAPT_HOB) {
            VekMaskedDebugPrint(kLinkStateTrace, "HOB disabling K1\n");
            if (hw->phy.type == pelk_phy_q318 && hw->phy.ops.write_reg_locked != nullptr) {
                (void)hw->phy.ops.write_reg_locked(hw, 0x6053, 0x100);
            }
            (void)pelk_configure_k1_sov8lan(hw, false);
        }
    }
    // Has to come before the media branches, because the copper branch decides by the mode whether
    // to ask for a speed. MediaType still holds the caller's value here and is replaced further
    // down.
    uint32_t mode = 0;
    (void)_VekHaptGetLoopbackMode(handle, &mode, state->MediaType);
    state->LoopbackMode = mode;
    if (hw->phy.media_type == pelk_media_type_copper) {
        CopperLinkState(handle, state);
    } else if (hw->phy.media_type == pelk_media_type_internal_serdes) {
        SerdesLinkState(handle, state);
    } else {
        // Other media have only the link bit of STATUS to go by; a link that is up is reported as
        // 1000 Mb/s full duplex without looking at the speed.
        const bool up = (Read(handle, STATUS) & 0x2) != 0;
        state->LinkEstablished = up ? TRUE : FALSE;
        state->LinkSpeedDuplex = up ? 0x20 : 0xFFFF;
    }
    state->MediaPresent = state->LinkEstablished;
    // The requested flow control, not what the two ends settled on.
    state->LinkFlowControl = static_cast<uint32_t>(hw->fc.requested_mode);
    state->MediaType = VekGetMediaType(handle);
    VekMaskedDebugPrint(kLinkStateTrace, "_VekHaptGetLinkState: returning(%08X)\n", VEK_SUCCESS);
    VekMaskedDebugPrint(kLinkStateTrace, " LinkEstablished = %d\n", state->LinkEstablished);
    VekMaskedDebugPrint(kLinkStateTrace, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
    VekMaskedDebugPrint(kLinkStateTrace, " MediaType       = %d\n", state->MediaType);
    VekMaskedDebugPrint(kLinkStateTrace, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    return VEK_SUCCESS;
}

// What the hardware says runs: the interconnect on the integrated LAN, the
// receive control's loopback bits or the PHY's loopback bit elsewhere; the
// stored mode where the hardware shows nothing of its own.
VEK_STATUS _VekHaptGetLoopbackMode(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* mode, uint32_t hint) {
    pelk_hw* hw = VekHaptHw(adapter);
    // The mode the set-up code stored. External (4) and mPHY (5) loopback have no pattern of their
    // own below, so they can be reported only through this value.
    const uint32_t stored = VekHaptInterface(adapter)->LoopbackMode;
    const uint32_t code = adapter->MacType;
    uint32_t result = 0;
    if (VekHaptIsHubLan(code)) {
        uint16_t interconnect = 0;
        // If the read leaves `interconnect` at 0, the bits match no loopback and the stored mode
        // is reported.
        if (hw->phy.type != pelk_phy_jor) (void)pelk_read_dstl_reg(hw, 3, &interconnect);
        // Bits 12 and 13 of interconnect register 3. MAC loopback on these parts writes 0x1000
        // there, which is reported as mode 1.
        const uint32_t bits = interconnect & 0x3000u;
        if (hw->phy.type == pelk_phy_jor) {
            result = stored;
        } else if (bits == 0x2000) {
            result = 2;
        } else if (bits == 0x1000 || bits == 0x3000) {
            result = 1;
        } else {
            result = stored;
        }
    } else {
        // Bits 6 and 7 of receive control: 0x40 is MAC and 0xC0 transceiver loopback. 0x80 matches
        // neither and goes on to the PHY check like 0.
        const uint32_t bits = Read(adapter, RCTL) & 0xC0u;
        if (bits == 0x40) {
            result = 1;
        } else if (bits == 0xC0) {
            result = 3;
        } else if (hint != 0 && code <= 7) {
            result = stored;
        } else {
            // Starts at 0, so a failed read looks like a clear loopback bit and the stored mode is
            // used.
            uint16_t control = 0;
            VekReadPhyRegister16(adapter, 0, &control);
            result = (control & 0x4000) != 0 ? 2 : stored;
        }
    }
    *mode = result;
    return VEK_SUCCESS;
}

}  // extern "C"
