// The Qsm PHY set's link side: resets, FEC, loopbacks, statistics and
// temperature.
#include "tosk_qsm.h"

#include "tosk_flash.h"
#include "tosk_link.h"
#include "tosk_loopback.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_registers.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace tosk_qsm {

// Controls the Qsm PHY set of a port through 16-bit register accesses addressed by device and
// register. Most functions chain small read, write and change helpers and stop at the first
// failing status, so later registers keep their old contents. The PMA and PCS loopbacks share one
// routine, which enters PHY debug mode, prepares PHY and MAC, switches a bit in a list of
// registers and, on the way out, resets the link. Statistics add PHY counts to totals kept on the
// adapter handle, and clearing resets both sides. Temperature and threshold share one register, so
// a threshold change must preserve the other half.
constexpr uint32_t kDebugLooping = 0x20;

constexpr uint32_t kTemperatureConfig = 0xF006;
constexpr uint32_t kSensorConfig = 0xF706;
constexpr uint32_t kSensorTrigger = 0xF705;
// The low byte holds the measured temperature and the high byte the threshold, both stored with
// the offset below.
constexpr uint32_t kTemperature = 0xF707;
// Raw bytes are the temperature plus 75, so raw 75 means 0 and raw 120 means 45.
constexpr int kTemperatureOffset = 75;

constexpr uint32_t kGpioLevels = 0x8817C;
constexpr uint32_t kGpioDrive = 0x88184;
constexpr uint32_t kMacControl = 0x8C260;  // + 4 x port

VEK_STATUS Read(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value) {
    return VekReadPhyRegister16Ex(handle, device, reg, value);
}
VEK_STATUS Write(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value) {
    return VekWritePhyRegister16Ex(handle, device, reg, value);
}
// Read-modify-write: bits in clear go to 0 first, then bits in set go to 1, so a bit named in both
// ends up set. Nothing is written when the read fails.
VEK_STATUS Change(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t set, uint16_t clear) {
    uint16_t value = 0;
    VEK_STATUS status = Read(handle, device, reg, &value);
    if (status == VEK_SUCCESS) status = Write(handle, device, reg, static_cast<uint16_t>((value & ~clear) | set));
    return status;
}
// Passes the status through unchanged, so it can wrap a call in place; the message is printed only
// on failure.
VEK_STATUS Logged(VEK_STATUS status, const char* message) {
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(TOSK_DEBUG_PHY, "%s", message);
    return status;
}

// Each lane takes a block of 0x2000 registers and side 1 its upper half: lane 2, side 1 gives
// 0x4000 | 0x1000 = 0x5000. Any side other than 1 selects the lower half.
uint32_t LaneOffset(uint8_t lane, uint8_t side) { return uint32_t(lane) << 13 | (side == 1 ? 0x1000u : 0u); }

// A PHY counter: 48 bits in three registers, low first.
VEK_STATUS ReadCounter(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint64_t* value) {
    // Parts 0x0001, 0x0002, 0x0003 combine to 0x000300020001. The caller's value is stored only
    // after all three reads succeed.
    uint16_t part[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        const VEK_STATUS status = Read(handle, device, reg + i, &part[i]);
        if (status != VEK_SUCCESS) return status;
    }
    *value = uint64_t(part[2]) << 32 | uint64_t(part[1]) << 16 | part[0];
    return VEK_SUCCESS;
}

// The loopback switch bit in each register of one side of the set; the
// link is rebuilt when it goes off.
uint32_t SetLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, uint32_t device, const uint16_t* regs, size_t count,
                     uint16_t bit, bool wait_for_link) {
    // The result is a flag, not a status: 1 for success and 0 for any failure, including a handle
    // without a private block.
    if (ToskPrivate(handle) == nullptr) return 0;
    if (enable) {
        // Debug mode and the preparation come before the loopback bits; if either fails, no
        // loopback bit is touched.
        if (_VekToskSetPhyDebugMode(handle, TRUE, FALSE) != VEK_SUCCESS) return 0;
        if (_VekToskQsmPrepareLoopback(handle) != VEK_SUCCESS) return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (Change(handle, device, regs[i], enable ? bit : 0, enable ? 0 : bit) != VEK_SUCCESS) return 0;
    }
    if (enable) {
        if (!wait_for_link) return 1;
        // Up to 200 polls 200 ms apart, so a link that never comes up holds the caller for at
        // least 40 seconds. A failed status read ends the wait early and counts as no link.
        for (unsigned attempt = 0; attempt < 200; ++attempt) {
            VEK_LINK_STATE state = {};
            if (_VekToskReadMacLinkStatus(handle, &state) != VEK_SUCCESS) break;
            if (state.LinkEstablished) return 1;
            VekDelayMilliseconds(200);
        }
        VekMaskedDebugPrint(kDebugLooping, "Link between MAC and PHY not estabilished.");
        return 0;
    }
    if (_VekToskSetPhyDebugMode(handle, FALSE, FALSE) != VEK_SUCCESS) return 0;
    // The handle's stored settings are the starting value for the query, whose status is ignored.
    // Autonegotiation is then forced on and the loopback mode zeroed before the link reset, whose
    // result does not affect the returned 1.
    VEK_LINK_SETTINGS settings = handle->LinkSettings;
    (void)VekGetLinkSettings(handle, &settings);
    settings.AutoNegEnabled = 1;
    settings.LoopbackMode = 0;
    (void)VekResetLink(handle, &settings, nullptr);
    return 1;
}

}  // namespace tosk_qsm

extern "C" {

// Selection bits 0, 1 and 2 become reset bits 0x4000, 0x8000 and 0x2000, written together:
// selection 0x5 writes 0x6000. Bit 3, the GPIO reset, is considered only when none of those three
// is set, and a selection with none of the four bits is rejected.
VEK_STATUS _VekToskQsmResetPhyEx(VEK_ADAPTER_HANDLE handle, uint32_t selection) {
    using namespace tosk_qsm;
    uint16_t value = 0;
    if ((selection & 0x1) != 0) value |= 0x4000;
    if ((selection & 0x2) != 0) value |= 0x8000;
    if ((selection & 0x4) != 0) value |= 0x2000;
    if (value != 0) return _VekToskWritePhyRegister16Ex(handle, TOSK_QSM_GLOBAL_DEVICE, TOSK_QSM_RESET_CONTROL, value);
    if ((selection & 0x8) != 0) return _VekToskQsmGpioResetPhy(handle);
    return VEK_INVALID_PARAMETER;
}

// Selection 0xF has the three register bits set, so this writes 0xE000 to the reset control
// register and does not reach the GPIO path.
VEK_STATUS _VekToskQsmResetPhy(VEK_ADAPTER_HANDLE handle) { return _VekToskQsmResetPhyEx(handle, 0xF); }

// The reset line is pulsed by driving its pin to the other level twice.
VEK_STATUS _VekToskQsmGpioResetPhy(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Ports 0 and 1 share pin 16 and higher ports use pin 17; a reset therefore acts on a line
    // that is not private to one port.
    const bool first_pair = hw->port <= 1;
    const uint32_t pin = first_pair ? 0x10 : 0x11;
    // The control register is TOSK_GPIO_CONTROL + 4 x pin, 0x88140 for pin 16. Its masked bits
    // must match before the pin is driven; otherwise the function fails without touching the line.
    if ((tosk_rd32(hw, first_pair ? 0x88140 : 0x88144) & 0x390u) != 0x10u) return VEK_TOSK_RESET_FAILED;
    for (int pulse = 0; pulse < 2; ++pulse) {
        // The level is read again on each pass, so the second pass drives the pin back to where it
        // started once the first change has taken effect. For pin 16, a high level writes 0x50 and
        // a low level 0x70.
        const uint32_t levels = tosk_rd32(hw, kGpioLevels);
        tosk_wr32(hw, kGpioDrive, pin | ((levels >> pin & 1u) != 0 ? 0x40u : 0x60u));
        VekDelayMilliseconds(100);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmGetFecMode(VEK_ADAPTER_HANDLE handle, uint8_t lane, uint8_t side, uint32_t* mode) {
    using namespace tosk_qsm;
    if (lane > 4 || mode == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t o = LaneOffset(lane, side);
    uint16_t a = 0, s = 0, b = 0;
    VEK_STATUS status = Read(handle, 1, 0xAB + o, &a);
    if (status == VEK_SUCCESS) status = Read(handle, 1, 0xC8 + o, &s);
    if (status == VEK_SUCCESS) status = Read(handle, 1, 0xAA + o, &b);
    if (status != VEK_SUCCESS) return status;
    // The low three bits map 4 to 5, 5 to 7, 6 to 1 and 7 to 3, the exact inverse of the encoding
    // in _VekToskQsmSetFecMode. With bit 2 clear, the mode's low three bits are 0.
    uint32_t value = (s & 4) != 0 ? (2u * s - 3u) & 7u : 0u;
    // Mode bits 0x8 and 0x10 are reported only if the matching bits are set in both 0xAB and 0xAA,
    // and 0x10 never appears without 0x8.
    if ((a & 1) != 0 && (b & 1) != 0) value |= (a & 2) != 0 && (b & 2) != 0 ? 0x18u : 0x08u;
    *mode = value;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmSetFecMode(VEK_ADAPTER_HANDLE handle, uint8_t lane, uint8_t side, uint32_t mode) {
    using namespace tosk_qsm;
    if (lane > 4) return VEK_INVALID_PARAMETER;
    const uint32_t o = LaneOffset(lane, side);
    uint16_t b = 0;
    VEK_STATUS status = Read(handle, 1, 0xAA + o, &b);
    // Lanes are 0x200 apart in this block, unlike the 0x2000 of LaneOffset: lane 2, side 1 changes
    // 0xD500.
    if (status == VEK_SUCCESS) status = Change(handle, 1, (side == 1 ? 0xD100u : 0xC100u) + 0x200u * lane, 0, 0x1);
    uint16_t base_r = 0;
    // Register 0xAA gates the request: a mode bit it does not back is dropped without an error, so
    // reading the mode back can show less than was asked. Mode 0x18 writes 3 if both bits are
    // backed, 1 if only bit 0 is.
    if ((mode & 0x8) != 0 && (b & 1) != 0) base_r = (mode & 0x10) != 0 && (b & 2) != 0 ? 3 : 1;
    if (status == VEK_SUCCESS) status = Write(handle, 1, 0xAB + o, base_r);
    uint16_t rs = 0;
    // Mode bit 0x1 is the master switch; without it 0x2 and 0x4 are ignored and 0 is written. Mode
    // 1 gives 6, 3 gives 7, 5 gives 4 and 7 gives 5.
    if ((mode & 0x1) != 0) rs = static_cast<uint16_t>(((mode & 0x4) != 0 ? 4u : 6u) | (mode & 0x2));
    if (status == VEK_SUCCESS) status = Write(handle, 1, 0xC8 + o, rs);
    return status;
}

VEK_STATUS _VekToskQsmSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    using namespace tosk_qsm;
    // Only the value 1 sets the four top bits; any other value clears them. The low twelve bits
    // are kept.
    return Change(handle, 3, 0xF010, enable == 1 ? 0xF000 : 0, enable == 1 ? 0 : 0xF000);
}

// Called by SetLoopback before the loopback bits go on. The PHY steps run in a fixed order, and a
// failure among them returns before the MAC register is touched.
VEK_STATUS _VekToskQsmPrepareLoopback(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = Change(handle, 4, 0xF085, 0, 0x8000);
    if (status == VEK_SUCCESS) status = Change(handle, TOSK_QSM_GLOBAL_DEVICE, 0xF003, 0, 0x4040);
    const struct {
        uint32_t device, reg;
    } kRateMatch[] = {{3, 0x2000}, {4, 0x2000}, {4, 0x2200}, {4, 0x2400}, {4, 0x2600}};
    for (const auto& row : kRateMatch) {
        if (status == VEK_SUCCESS) status = Change(handle, row.device, row.reg, 0, 0x0800);
    }
    // Row order matters: register 0 of device 7 is written twice, 0x0200 first and 0 after
    // register 0x1011, so the rows cannot be sorted or merged.
    const struct {
        uint32_t device, reg;
        uint16_t value;
    } kWrites[] = {{7, 0x0000, 0x0200}, {7, 0x1011, 0x0100}, {7, 0x0000, 0x0000}, {3, 0xF000, 0x8024},
                   {7, 0x1000, 0x1200}};
    for (const auto& row : kWrites) {
        if (status == VEK_SUCCESS) status = Write(handle, row.device, row.reg, row.value);
    }
    if (status != VEK_SUCCESS) return status;
    // In flash programming mode or with direct access the offset stays at 0x8C260; otherwise it
    // follows the port, so port 2 uses 0x8C268.
    const bool own_port_only = _VekToskGetFlashProgrammingMode(handle) != 0 || block->direct_access != 0;
    const uint32_t offset = kMacControl + 4u * (own_port_only ? 0u : block->hw.port);
    uint32_t value = 0;
    (void)_VekToskReadRegisterViaFw(handle, offset, &value);
    (void)_VekToskWriteRegisterViaFw(handle, offset, (value & 0xFF40FFFCu) | 0xA0080002u);
    return VEK_SUCCESS;
}

uint32_t _VekToskQsmSetPmaLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    using namespace tosk_qsm;
    static const uint16_t kLanes[] = {0x0000, 0x2000, 0x4000, 0x6000};
    // Bit 0 of register 0 in each of four lanes; enabling succeeds only once the MAC reports a
    // link.
    return SetLoopback(handle, enable, 1, kLanes, 4, 0x0001, true);
}

uint32_t _VekToskQsmSetPcsLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    using namespace tosk_qsm;
    static const uint16_t kPcs[] = {0x0000, 0x1000, 0x2000, 0x2200, 0x2400, 0x2600, 0x3000, 0x3200, 0x3400, 0x3600};
    // Enabling returns as soon as the bits are written, without waiting for a link.
    return SetLoopback(handle, enable, 3, kPcs, 10, 0x4000, false);
}

VEK_STATUS _VekToskQsmResetStatiscs(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    using namespace tosk_qsm;
    // Sets 0x4040 and then waits for bit 0x40 alone to clear. The 20 reads have no delay between
    // them, so the time allowed depends on the speed of register access.
    VEK_STATUS status = Change(handle, 3, reg, 0x4040, 0);
    for (unsigned read = 0; status == VEK_SUCCESS && read < 20; ++read) {
        uint16_t value = 0;
        status = Read(handle, 3, reg, &value);
        if (status == VEK_SUCCESS && (value & 0x40) == 0) return VEK_SUCCESS;
    }
    return status != VEK_SUCCESS ? status : VEK_TIMEOUT;
}

VEK_STATUS _VekToskQsmClearStatiscs(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = _VekToskQsmResetStatiscs(handle, 0x8100);
    if (status == VEK_SUCCESS) status = _VekToskQsmResetStatiscs(handle, 0x9010);
    if (status != VEK_SUCCESS) return status;
    // A failure here ends the loop but not the function; the global registers and the totals are
    // still cleared.
    for (uint32_t reg : {0xA010u, 0xB010u, 0xA210u, 0xB210u, 0xA410u, 0xB410u, 0xA610u, 0xB610u}) {
        if (_VekToskQsmResetStatiscs(handle, reg) != VEK_SUCCESS) break;
    }
    for (uint32_t reg : {0xF644u, 0xF645u, 0xF646u, 0xF685u, 0xF684u}) {
        status = Write(handle, TOSK_QSM_GLOBAL_DEVICE, reg, 0);
        if (status != VEK_SUCCESS) return status;
    }
    auto& counters = handle->ExternalPhyStatistics;
    // The software totals go last, so an earlier error return leaves them as they were. The Global
    // fields need no clearing because the next statistics read overwrites them.
    counters.Device4First = counters.Device3First = counters.Device4Second = 0;
    counters.Device3Second = counters.Device3Third = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmGetTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN device4, BOOLEAN device3) {
    using namespace tosk_qsm;
    VEK_LINK_STATE state = {};
    VEK_STATUS status = _VekToskReadMacLinkStatus(handle, &state);
    if (status != VEK_SUCCESS) return status;
    // The defaults apply to link speeds not listed below; they are the only case in which the two
    // devices use different bases.
    uint32_t base4 = 0x9010, base3 = 0xA010;
    switch (state.LinkSpeedDuplex) {
    case 128: base4 = base3 = 0xA010; break;
    case 0x4000: base4 = base3 = 0x8100; break;
    case 32: base4 = base3 = 0xB010; break;
    default: break;
    }
    // The counters count only while their control register enables them.
    const struct {
        uint32_t device, reg;
    } kControls[] = {{4, base4}, {3, base3}};
    for (const auto& control : kControls) {
        uint16_t value = 0;
        status = Read(handle, control.device, control.reg, &value);
        if (status != VEK_SUCCESS) return status;
        // Bit 0 must be set and bit 1 clear; a control already in that state is not rewritten.
        // Both devices are enabled whichever of them the caller asked for.
        if ((value & 3) != 1) {
            status = Write(handle, control.device, control.reg, static_cast<uint16_t>((value & ~2u) | 1u));
            if (status != VEK_SUCCESS) return status;
        }
    }
    auto& counters = handle->ExternalPhyStatistics;
    uint16_t value[4] = {};
    if (device4) {
        uint64_t first = 0, second = 0;
        // A counter takes three registers, hence the steps of 3: base 0x9010 reads 0x9021-0x9023
        // and then 0x9024-0x9026.
        status = ReadCounter(handle, 4, base4 + 17, &first);
        if (status == VEK_SUCCESS) status = ReadCounter(handle, 4, base4 + 20, &second);
        const uint32_t kFirstGroup[] = {0xF60A, 0xF603, 0xF604, 0xF607, 0xF646, 0xF644, 0xF645};
        uint16_t group[7] = {};
        for (size_t i = 0; status == VEK_SUCCESS && i < 7; ++i)
            status = Read(handle, TOSK_QSM_GLOBAL_DEVICE, kFirstGroup[i], &group[i]);
        if (status != VEK_SUCCESS) return status;
        // Totals change only after the whole group was read, so a failure cannot add half a
        // sample. A later failure in the device 3 group does not undo what is added here.
        counters.Device4First += first;
        counters.Device4Second += second;
        // The product is cut to 16 bits: a reading of 0x0123 gives 0x1230, while 0x1234 gives
        // 0x2340.
        counters.GlobalF60A = static_cast<uint16_t>(group[0] * 16);
        counters.GlobalF603 = static_cast<uint16_t>(group[1] * 16);
        counters.GlobalF604 = static_cast<uint16_t>(group[2] * 16);
        counters.GlobalF607 = static_cast<uint16_t>(group[3] * 16);
        counters.GlobalF646 = group[4];
        counters.GlobalF644F645 = uint32_t(group[5]) + group[6];
    }
    if (device3) {
        uint64_t first = 0, second = 0, third = 0;
        status = ReadCounter(handle, 3, base3 + 17, &first);
        if (status == VEK_SUCCESS) status = ReadCounter(handle, 3, base3 + 20, &second);
        if (status == VEK_SUCCESS) status = ReadCounter(handle, 3, base3 + 23, &third);
        const uint32_t kSecondGroup[] = {0xF60B, 0xF605, 0xF684, 0xF685};
        for (size_t i = 0; status == VEK_SUCCESS && i < 4; ++i)
            status = Read(handle, TOSK_QSM_GLOBAL_DEVICE, kSecondGroup[i], &value[i]);
        if (status != VEK_SUCCESS) return status;
        counters.Device3First += first;
        counters.Device3Second += second;
        counters.Device3Third += third;
        counters.GlobalF60B = static_cast<uint16_t>(value[0] * 16);
        counters.GlobalF605 = static_cast<uint16_t>(value[1] * 16);
        counters.GlobalF684F685 = uint32_t(value[2]) + value[3];
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmGetFaultStatus(VEK_ADAPTER_HANDLE handle, uint64_t* mask) {
    using namespace tosk_qsm;
    if (mask == nullptr) return VEK_INVALID_PARAMETER;
    // An entry above 0xFFFF means device 1 with the register in its low 16 bits, the others device
    // 3. An entry's position fixes its mask bits, so inserting or reordering entries changes the
    // mask's meaning for callers.
    static const uint32_t kRegs[] = {0x10008, 0x8001, 0x8003, 0x8005, 0x9001, 0x9002, 0x9003, 0xA000, 0xA001, 0xA002,
                                     0xA200,  0xA201, 0xA202, 0xA400, 0xA401, 0xA402, 0xA600, 0xA601, 0xA602};
    uint64_t result = 0;
    for (size_t k = 0; k < sizeof(kRegs) / sizeof(kRegs[0]); ++k) {
        uint16_t value = 0;
        const uint32_t device = kRegs[k] > 0xFFFF ? 1 : 3;
        const VEK_STATUS status = Read(handle, device, kRegs[k] & 0xFFFF, &value);
        if (status != VEK_SUCCESS) {
            *mask = 0;
            return status;
        }
        // Entry k owns bits 2k and 2k+1: 0x0400 set in 0xA000, entry 7, gives bit 15. The 19
        // entries need 38 bits, hence the 64-bit mask.
        if ((value & 0x0800) != 0) result |= uint64_t(1) << (2 * k);
        if ((value & 0x0400) != 0) result |= uint64_t(1) << (2 * k + 1);
    }
    *mask = result;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmGetPhyTemperature(VEK_ADAPTER_HANDLE handle, int8_t* temperature) {
    using namespace tosk_qsm;
    if (temperature == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t value = 0;
    VEK_STATUS status = Logged(Read(handle, TOSK_QSM_GLOBAL_DEVICE, kTemperatureConfig, &value),
                               "Can't read temperature configuration register.");
    if (status != VEK_SUCCESS) return status;
    status = Logged(Write(handle, TOSK_QSM_GLOBAL_DEVICE, kTemperatureConfig, value | 0x8000),
                    "Can't write temperature configuration register.");
    if (status != VEK_SUCCESS) return status;
    uint16_t saved = 0;
    // Kept so that the last step can put the register back once the reading is taken.
    status = Logged(Read(handle, TOSK_QSM_GLOBAL_DEVICE, kSensorConfig, &saved),
                    "Can't read temperature configuration register.");
    if (status == VEK_SUCCESS) {
        status = Logged(
            Write(handle, TOSK_QSM_GLOBAL_DEVICE, kSensorConfig, static_cast<uint16_t>((saved & 0x3FFF) | 0x8000)),
            "Can't write temperature configuration register.");
    }
    if (status != VEK_SUCCESS) return status;
    // A pulse on the trigger bit starts a conversion.
    uint16_t trigger = 0;
    status = Read(handle, TOSK_QSM_GLOBAL_DEVICE, kSensorTrigger, &trigger);
    if (status == VEK_SUCCESS) status = Write(handle, TOSK_QSM_GLOBAL_DEVICE, kSensorTrigger, trigger | 0x20);
    if (status == VEK_SUCCESS) {
        VekDelayMilliseconds(50);
        // Both trigger writes derive from the same earlier read, so the other bits stay the same
        // through the pulse.
        status = Write(handle, TOSK_QSM_GLOBAL_DEVICE, kSensorTrigger, static_cast<uint16_t>(trigger & ~0x20u));
    }
    status = Logged(status, "Can't write temperature configuration register, trigering failed.");
    if (status != VEK_SUCCESS) return status;
    status = Logged(Read(handle, TOSK_QSM_GLOBAL_DEVICE, kTemperature, &value), "Can't read temperature.");
    if (status != VEK_SUCCESS) return status;
    *temperature = static_cast<int8_t>((value & 0xFF) - kTemperatureOffset);
    // The temperature is already stored by now, so an error from this step means the restore
    // failed, not the reading.
    return Logged(Write(handle, TOSK_QSM_GLOBAL_DEVICE, kSensorConfig, saved), "Can't reconfigure PHY.");
}

VEK_STATUS _VekToskQsmGetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t* threshold) {
    using namespace tosk_qsm;
    if (threshold == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t value = 0;
    const VEK_STATUS status =
        Logged(Read(handle, TOSK_QSM_GLOBAL_DEVICE, kTemperature, &value), "Can't read threshold.");
    if (status == VEK_SUCCESS) *threshold = static_cast<int8_t>((value >> 8) - kTemperatureOffset);
    return status;
}

VEK_STATUS _VekToskQsmSetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t threshold) {
    using namespace tosk_qsm;
    uint16_t value = 0;
    VEK_STATUS status = Logged(Read(handle, TOSK_QSM_GLOBAL_DEVICE, kTemperature, &value),
                               "Can't read temperature configuration register.");
    if (status != VEK_SUCCESS) return status;
    // Threshold 100 becomes 175, 0xAF, and is stored as 0xAF00 over the kept low byte. Values
    // below -75 wrap within the byte, and the cast in the getter wraps them back to the same
    // number.
    const uint16_t high = static_cast<uint16_t>(((threshold + kTemperatureOffset) & 0xFF) << 8);
    return Logged(Write(handle, TOSK_QSM_GLOBAL_DEVICE, kTemperature, static_cast<uint16_t>(high | (value & 0xFF))),
                  "Can't set threshold.");
}

VEK_STATUS _VekToskQsmReadThermalData(VEK_ADAPTER_HANDLE handle, void* thermal) {
    using namespace tosk_qsm;
    if (thermal == nullptr) return VEK_INVALID_PARAMETER;
    // The buffer needs at least three bytes: byte 1 receives the temperature, byte 2 the
    // threshold, and byte 0 is left alone. If only the threshold read fails, byte 1 has already
    // been written.
    auto* bytes = static_cast<int8_t*>(thermal);
    VEK_STATUS status = _VekToskQsmGetPhyTemperature(handle, &bytes[1]);
    if (status != VEK_SUCCESS) return Logged(status, "Can't read temperature for thermal data.");
    status = _VekToskQsmGetPhyTemperatureThreshold(handle, &bytes[2]);
    return Logged(status, "Can't read threshold for thermal data.");
}

}  // extern "C"
