// Adapter queries of a 40-gigabit port and the shared-code routines that
// describe the bus and start and quiesce the PF's queues.
#include "tosk_queries.h"

#include <algorithm>
#include <cstring>

#include "shared/tosk_adminq.h"
#include "shared/tosk_common.h"
#include "shared/tosk_prototype.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFeatureMask = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kNvmMask = 0x40000;

// Time sync.
constexpr uint32_t kSystemTimeLow = 0x1E4100;
constexpr uint32_t kSystemTimeHigh = 0x1E4120;
constexpr uint32_t kTxStampLow = 0x1E41C0;
constexpr uint32_t kTxStampHigh = 0x1E41E0;
constexpr uint32_t kTxStampStatus = 0x1E4220;
// The transmit stamp has this one held bit, while kRxStampStatus has one bit for each of its four
// stamps, bit n for stamp n.
constexpr uint32_t kTxStampHeld = 1u << 4;
constexpr uint32_t kRxStampLow = 0x850C0;   // + 32 n
constexpr uint32_t kRxStampHigh = 0x85040;  // + 32 n
constexpr uint32_t kRxStampStatus = 0x85140;
constexpr uint32_t kRxStamps = 4;
// Bits of the high increment word that count when the increment is read back. With the low word
// this gives a 38-bit value.
constexpr uint32_t kIncrementHighBits = 0x3F;

// RSS and wake-up.
constexpr uint32_t kRssKey = 0x244800;     // + 128 i, four key bytes a register
// The 52-byte key fills 13 registers. The division drops a remainder, so the key length must stay
// a multiple of four.
constexpr uint32_t kRssKeyRegisters = VEK_RSS_RANDOM_KEY_BYTES / 4;
constexpr uint32_t kRssLookup = 0x240000;  // + 128 i, four entries a register
constexpr uint32_t kRssQueues = 8;

// Queues and interrupts of the PF.
constexpr uint32_t kPreDisable = 0xE6500;  // + 4 x (absolute queue / 128)
// Clears bits 0 to 10, the queue field, so that no bits of an earlier queue number mix with the
// new one.
constexpr uint32_t kPreDisableKept = 0xFFFFF800u;
constexpr uint32_t kPreDisableSet = 1u << 30;
constexpr uint32_t kPreDisableRelease = 1u << 31;
constexpr uint32_t kTxInterruptControl = 0x3C000;
constexpr uint32_t kTxEnable = 0x100000;
constexpr uint32_t kRxInterruptControl = 0x3A000;
constexpr uint32_t kRxEnable = 0x120000;
constexpr uint32_t kInterruptCounts = 0xBE494;  // PF bits 2-12, VF bits 13-23
constexpr uint32_t kPfQueues = 0x1C0400;        // valid 31, first 0-10, last 16-26
constexpr uint32_t kPfVfs = 0x1C0500;           // valid 31, first 0-7, last 8-15
constexpr uint32_t kQueryValid = 1u << 31;
constexpr uint32_t kFirstVectorControl = 0x38800;
constexpr uint32_t kFirstVectorLinkList = 0x38500;
constexpr uint32_t kVectorControlQuery = 0x34800;    // + 4 i
constexpr uint32_t kVectorLinkListQuery = 0x35000;   // + 4 i
constexpr uint32_t kVfFirstLinkList = 0x2A800;  // + 4 VF
constexpr uint32_t kVfVectorLinkList = 0x25000; // + 4 i
// An 11-bit queue number with all bits set. Written to a link list register, it leaves that vector
// with no queue to serve.
constexpr uint32_t kNoQueue = 0x7FF;
constexpr uint32_t kVectorDisabled = 0x18;
constexpr uint32_t kStartRegister = 0x12A500;

// Packet-context bytes a caller may change without the context counting as
// changed: the header flags, the payload length and the changed flag.
constexpr size_t kChangedByte = 29;

// The value comes without a status. Code that must tell a failed read from data calls
// VekReadMacRegister32 instead, as the wake-up query does.
uint32_t Rd(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

// Accepting null lets the clear operations share the code of the get operations: the registers are
// still read, and just the result is dropped.
void Store(uint64_t* out, uint64_t value) {
    if (out != nullptr) *out = value;
}

// A latched stamp's two words; reading them releases the latch.
uint64_t TakeStamp(VEK_ADAPTER_HANDLE handle, uint32_t low_register, uint32_t high_register) {
    // The low word is read in a statement of its own. As two arguments of Join the reads could
    // happen in either order, since C++ does not fix the order in which arguments are evaluated.
    const uint32_t low = Rd(handle, low_register);
    return Join(low, Rd(handle, high_register));
}

// Every latched receive stamp is read (and so released); the last one is the answer.
VEK_STATUS TakeRxStamps(VEK_ADAPTER_HANDLE handle, uint64_t* stamp) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    Store(stamp, 0);
    // The held bits are sampled once, so a stamp latched during the loop waits for the next call.
    // With 0x5 held, stamps 0 and 2 are read, stamp 2 from 0x85100 and 0x85080, and stamp 2 is
    // what the caller gets. With no bit set the caller gets 0 and VEK_TOSK_NO_TIMESTAMP.
    const uint32_t held = Rd(handle, kRxStampStatus);
    VEK_STATUS status = VEK_TOSK_NO_TIMESTAMP;
    for (uint32_t n = 0; n < kRxStamps; ++n) {
        if ((held & (1u << n)) == 0) continue;
        Store(stamp, TakeStamp(handle, kRxStampLow + 32 * n, kRxStampHigh + 32 * n));
        status = VEK_SUCCESS;
    }
    return status;
}

// Takes the absolute queue number, not the PF's own. One register serves 128 queues: queue 300
// uses the register at 0xE6508 (300 / 128 = 2) and is written there as 44 (300 - 256). The request
// bit in the same write tells whether the queue is being stopped or released.
void PreDisable(tosk_hw* hw, uint32_t absolute, bool release) {
    const uint32_t offset = kPreDisable + 4 * (absolute / 128);
    uint32_t value = tosk_rd32(hw, offset) & kPreDisableKept;
    value |= absolute & 0x7Fu;
    value |= release ? kPreDisableRelease : kPreDisableSet;
    tosk_wr32(hw, offset, value);
}

}  // namespace

extern "C" {

// The return value tells whether the question could be asked, and *status holds the answer: 0 for
// usable, 1 for not. An unusable firmware therefore still returns VEK_SUCCESS.
VEK_STATUS _VekToskGetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (status == nullptr) return 1;
    bool usable = block->aq_initialized != 0 && block->aq_started_once != 0;
    // In driverless mode the admin queue flags may be unset although the device works, so a
    // successful read of EEPROM word 0 is accepted instead. The word's content is not looked at.
    if (!usable && VekIsDriverlessMode()) {
        uint16_t word = 0;
        usable = VekReadEeprom16(handle, 0, &word) == VEK_SUCCESS;
    }
    *status = usable ? 0u : 1u;
    return VEK_SUCCESS;
}

// Adds the PF's first queue, so queue 3 of a PF that starts at 64 becomes 67. Without a private
// block the number comes back unchanged, and the caller gets no sign of it.
uint32_t tosk_get_absolute_queue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr ? queue + block->first_queue : queue;
}

// Either output may be null if the caller wants just the other. Both are left untouched when an
// error is returned.
VEK_STATUS _VekToskGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queue_count, uint32_t* table_size) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s.\n", __func__);
    const tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (hw->dev_caps.rss == 0) {
        VekMaskedDebugPrint(kFeatureMask, "RSS is not supported by this device.\n");
        return VEK_NOT_IMPLEMENTED;
    }
    // A fixed count, not a device capability. It must match the modulus used to fill the lookup
    // table in _VekToskSetupRssRegisters.
    if (queue_count != nullptr) *queue_count = kRssQueues;
    if (table_size != nullptr) *table_size = hw->dev_caps.rss_table_size;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSetupRssRegisters(VEK_ADAPTER_HANDLE handle) {
    const tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t i = 0; i < kRssKeyRegisters; ++i) {
        uint32_t value = 0;
        // Key bytes go in lowest first: register 1 takes bytes 4 to 7, with byte 4 in bits 0 to 7.
        for (uint32_t byte = 0; byte < 4; ++byte) value |= uint32_t(VekRssRandomKey[4 * i + byte]) << (8 * byte);
        (void)VekWriteMacRegister32(handle, kRssKey + 128 * i, value);
    }
    // The table has 128 registers; a larger size from the firmware would run
    // on into the key registers just written.
    const uint32_t registers = std::min<uint32_t>(hw->dev_caps.rss_table_size / 4, 128);
    for (uint32_t i = 0; i < registers; ++i) {
        uint32_t value = 0;
        // Entries count through the queues and start again: register 0 gets 0x03020100, register 1
        // gets 0x07060504, and register 2 repeats register 0.
        for (uint32_t j = 0; j < 4; ++j) value |= ((4 * i + j) % kRssQueues) << (8 * j);
        (void)VekWriteMacRegister32(handle, kRssLookup + 128 * i, value);
    }
    return VEK_SUCCESS;
}

// The reverse of the table layout above: index 5 is byte 1 of register 1. The mask keeps the
// register number below 128, so index 512 wraps round to entry 0.
uint32_t _VekToskGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    const uint32_t entries = Rd(handle, kRssLookup + 128 * ((index / 4) & 0x7Fu));
    return (entries >> (8 * (index & 3u))) & 0xFFu;
}

// Bits are added to *flags and none are cleared, so the caller must set it to a known value first.
VEK_STATUS _VekToskGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* flags) {
    if (flags == nullptr) return 1;
    uint32_t value = 0;
    const VEK_STATUS status = VekReadMacRegister32(handle, TOSK_WAKE_UP_STATUS, &value);
    if (status != VEK_SUCCESS) return status;
    // Bits 0 and 1 are passed on just when bit 2 is set. Otherwise *flags stays as it was and the
    // call still succeeds.
    if ((value & 0x4u) != 0) {
        *flags |= value & 0x1u;
        *flags |= value & 0x2u;
    }
    return VEK_SUCCESS;
}

// *size is the capacity of text on entry. It is passed on by value, so the caller does not get the
// length of the string back.
VEK_STATUS _VekToskReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* size) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (text == nullptr || size == nullptr) return 1;
    const VEK_STATUS owned = _VekToskAcquireFlashOwnership(handle, FALSE);
    if (owned != VEK_SUCCESS) return owned;
    // A failed read is remembered instead of returned at once, so that the flash ownership taken
    // above is given back on this path too.
    VEK_STATUS result = VEK_SUCCESS;
    if (tosk_read_pba_string(hw, reinterpret_cast<uint8_t*>(text), *size) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kNvmMask, "ERROR: Failed to read Part Number string.\n");
        result = VEK_EEPROM_READ_FAILURE;
    }
    (void)_VekToskReleaseFlashOwnership(handle);
    return result;
}

// record must hold a whole VEK_PACKET_CONTEXT_INFO. It is copied first and never written to, so
// the changed flag shows up in the adapter's context but not in the caller's record.
VEK_STATUS _VekToskUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return 1;
    uint8_t given[sizeof(VEK_PACKET_CONTEXT_INFO)];
    std::memcpy(given, record, sizeof(given));
    // The old context with the bytes a caller may always change taken from
    // the new one: anything else that differs is a changed context.
    uint8_t old[sizeof(VEK_PACKET_CONTEXT_INFO)];
    std::memcpy(old, &handle->PacketContext, sizeof(old));
    std::memcpy(old, given, 2);
    std::memcpy(old + 24, given + 24, 2);
    old[kChangedByte] = given[kChangedByte];
    // The flag is raised here but not lowered: if nothing else differs, the caller's own value of
    // byte 29 is stored. A new length in bytes 24 and 25 alone does not raise it, while a
    // difference in byte 10 does.
    if (std::memcmp(old, given, sizeof(given)) != 0) given[kChangedByte] = 1;
    std::memcpy(&handle->PacketContext, given, sizeof(given));
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (time == nullptr) return 1;
    *time = TakeStamp(handle, kSystemTimeLow, kSystemTimeHigh);
    return VEK_SUCCESS;
}

// With nothing latched, the caller gets 0 as well as VEK_TOSK_NO_TIMESTAMP, so no old value is
// left in *stamp.
VEK_STATUS _VekToskTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* stamp) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if ((Rd(handle, kTxStampStatus) & kTxStampHeld) == 0) {
        Store(stamp, 0);
        return VEK_TOSK_NO_TIMESTAMP;
    }
    Store(stamp, TakeStamp(handle, kTxStampLow, kTxStampHigh));
    return VEK_SUCCESS;
}

// Clearing is a read whose result is thrown away. It too returns VEK_TOSK_NO_TIMESTAMP when there
// was nothing to clear.
VEK_STATUS _VekToskTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle) {
    return _VekToskTimesyncGetTxPacketTimestamp(handle, nullptr);
}

VEK_STATUS _VekToskTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* stamp) {
    return TakeRxStamps(handle, stamp);
}

VEK_STATUS _VekToskTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle) { return TakeRxStamps(handle, nullptr); }

// Adds dividend / divisor to the increment now in the registers, so repeated calls add up. The
// division is whole-numbered: a dividend below the divisor adds nothing.
VEK_STATUS _VekToskTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t divisor_low,
                                                   uint32_t divisor_high, uint32_t dividend_low,
                                                   uint32_t dividend_high) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint64_t divisor = Join(divisor_low, divisor_high);
    // A zero divisor means no correction: the registers keep their increment and the call
    // succeeds.
    if (divisor == 0) return VEK_SUCCESS;
    const uint64_t increment =
        Join(Rd(handle, TOSK_TIME_INCREMENT_LOW), Rd(handle, TOSK_TIME_INCREMENT_HIGH) & kIncrementHighBits);
    const uint64_t nominal = block->timesync_nominal_increment;
    // The cap is one and a half times the nominal increment. With a nominal of 100, a current 140
    // plus 60 / 3 gives 160 and is cut to 150. The nominal must be set beforehand, because a
    // nominal of 0 makes the cap 0.
    const uint64_t cap = nominal + nominal / 2;
    uint64_t corrected = increment + Join(dividend_low, dividend_high) / divisor;
    if (corrected > cap) corrected = cap;
    (void)VekWriteMacRegister32(handle, TOSK_TIME_INCREMENT_LOW, static_cast<uint32_t>(corrected));
    (void)VekWriteMacRegister32(handle, TOSK_TIME_INCREMENT_HIGH, static_cast<uint32_t>(corrected >> 32));
    return VEK_SUCCESS;
}

// ---- Shared-code routines

void tosk_set_bus_info(tosk_hw* hw, uint16_t link_status) {
    hw->bus.type = 3;  // PCI Express
    const uint32_t width = (link_status >> 4) & 0x3Fu;
    hw->bus.width = width == 1 || width == 2 || width == 4 || width == 8 ? width : 0;
    switch (link_status & 0xFu) {
    case 1: hw->bus.speed = 2500; break;
    case 2: hw->bus.speed = 5000; break;
    case 3: hw->bus.speed = 8000; break;
    default: hw->bus.speed = 0; break;
    }
}

// queue is relative to the PF, and the base queue is added here. tosk_quiesce_pf calls PreDisable
// directly because its numbers are already absolute.
void tosk_set_queue_predisable(tosk_hw* hw, uint16_t queue, bool release) {
    PreDisable(hw, queue + hw->func_caps.base_queue, release);
}

void tosk_prepare_start(tosk_hw* hw) {
    // On an FPGA, bit 0 of the start register is set directly, keeping the other bits, and the
    // admin queue is not used.
    if (hw->is_fpga) {
        tosk_wr32(hw, kStartRegister, tosk_rd32(hw, kStartRegister) | 0x1u);
        return;
    }
    // The command's own answer does not matter: the start register is written either way.
    if (tosk_admin_send_queue_enabled(hw)) (void)tosk_aq_prepare_start(hw, nullptr);
}

// Ranges below are counted up to a bound and are empty when the bound is
// not above their start: a count of 0 or 1 never wraps into four billion
// writes.
void tosk_quiesce_pf(tosk_hw* hw) {
    const uint32_t counts = tosk_rd32(hw, kInterruptCounts);
    const uint32_t pf_vectors = (counts >> 2) & 0x7FFu;
    const uint32_t vf_vectors = (counts >> 13) & 0x7FFu;
    const uint32_t queues = tosk_rd32(hw, kPfQueues);
    const uint32_t vfs = tosk_rd32(hw, kPfVfs);

    tosk_wr32(hw, kFirstVectorControl, 0);
    // The first vector has registers of its own, so this array starts with the next one. A count
    // of 5 writes entries 0 to 2.
    for (uint32_t i = 0; i + 2 < pf_vectors; ++i) tosk_wr32(hw, kVectorControlQuery + 4 * i, kVectorDisabled);
    tosk_wr32(hw, kFirstVectorLinkList, kNoQueue);
    for (uint32_t i = 0; i + 2 < pf_vectors; ++i) tosk_wr32(hw, kVectorLinkListQuery + 4 * i, kNoQueue);

    if ((vfs & kQueryValid) != 0) {
        const uint32_t first = vfs & 0xFFu;
        const uint32_t last = (vfs >> 8) & 0xFFu;
        // The last VF is included. If it lies below the first, the loop does not run.
        for (uint32_t vf = first; vf <= last; ++vf) tosk_wr32(hw, kVfFirstLinkList + 4 * vf, kNoQueue);
    }
    for (uint32_t i = 0; i + 2 < vf_vectors; ++i) tosk_wr32(hw, kVfVectorLinkList + 4 * i, kNoQueue);

    const uint32_t first = queues & 0x7FFu;
    const uint32_t last = (queues >> 16) & 0x7FFu;
    // The order check protects the count below: with last under first, the unsigned subtraction
    // would wrap to a huge number.
    if ((queues & kQueryValid) != 0 && last >= first) {
        const uint32_t count = last - first + 1;
        // Queues are announced by absolute number, but the enable and interrupt registers below
        // are indexed from 0 within the PF. They are all announced before the wait, so the 400
        // microseconds are spent once and not per queue.
        for (uint32_t q = 0; q < count; ++q) PreDisable(hw, first + q, false);
        tosk_usec_delay(400);
        for (uint32_t q = 0; q < count; ++q) {
            tosk_wr32(hw, kTxInterruptControl + 4 * q, 0);
            tosk_wr32(hw, kTxEnable + 4 * q, 0);
            tosk_wr32(hw, kRxInterruptControl + 4 * q, 0);
            tosk_wr32(hw, kRxEnable + 4 * q, 0);
        }
    } else {
        tosk_usec_delay(400);
    }
    tosk_usec_delay(50);
}

// Ethertype 0x8808 marks Ethernet flow control frames. The function returns nothing, so a filter
// that could not be added shows up just in the debug log.
void tosk_add_filter_to_drop_tx_flow_control_frames(tosk_hw* hw, uint16_t seid) {
    constexpr uint16_t kFlowControlType = 0x8808;
    constexpr uint16_t kDropTransmitted = 0x000B;
    if (tosk_aq_add_rem_control_packet_filter(hw, true, nullptr, kFlowControlType, kDropTransmitted, seid, 0,
                                              nullptr, nullptr) != TOSK_SUCCESS) {
        tosk_debug_print(hw, VEK_DEBUG_SHARED_CODE,
                         "%s: Ethtype Filter Add failed: Error pruning Tx flow control frames\n", __func__);
    }
}

}  // extern "C"
