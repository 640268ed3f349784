// Receive steering and the smaller offload set-ups of the 10-gigabit
// adapters from the Q352 on: 5-tuple, EtherType, BCN and FCoE filters, RSS,
// the DCB arbiters, the header-variant registers, wake-up filters, the
// receive-address helpers and the packet context.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "shared/varn_mac.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_offload.h"
#include "varn_txrx.h"
#include "vek_device.h"
#include "vek_private.h"

namespace {

// Programs receive steering and several smaller offloads of the adapter behind the handle, mostly
// by direct register access. Tuple filters, RSS and the packet context take their input from
// configurations kept in the handle, while the other set-ups work from their arguments. Some
// set-ups share registers: FCoE uses one of the EtherType filters, and RSS uses the same mode
// register as the pool classification and the Q352's DCB set-up. Pool classification therefore has
// to come before RSS, which adapts to the mode it finds, and switching RSS off wipes that mode.
constexpr uint32_t kTupleSource = 0x0E000;
constexpr uint32_t kTupleDestination = 0x0E200;
constexpr uint32_t kTuplePorts = 0x0E400;
constexpr uint32_t kTupleControl = 0x0E600;
constexpr uint32_t kTupleQueue = 0x0E800;
constexpr uint32_t kTupleQueueField = 0x7Fu << 21;
constexpr uint32_t kEtherTypeFilter = 0x05128;
constexpr uint32_t kEtherTypeQueue = 0x0EC00;
constexpr uint32_t kBcnControl = 0x04A90;
constexpr uint32_t kBcnEtherType = 0x08B00;
constexpr uint32_t kFcoeControl = 0x0ED00;
// FCoE frames take EtherType filter 2 and its queue register.
constexpr uint32_t kFcoeEtherTypeFilter = 0x05130;
constexpr uint32_t kFcoeEtherTypeQueue = 0x0EC08;
// This ties the FCoE constants to EtherType filter 2. An _VekVarnEnableEth2FilterRx call that ends
// up on filter 2 overwrites the FCoE set-up, and enabling FCoE overwrites that filter.
static_assert(kFcoeEtherTypeFilter == kEtherTypeFilter + 4 * 2 && kFcoeEtherTypeQueue == kEtherTypeQueue + 4 * 2);
constexpr uint32_t kFcoeRedirection = 0x0ED10;
constexpr uint32_t kRedirection = 0x05C00;
constexpr uint32_t kRedirectionHigh = 0x0EE00;
constexpr uint32_t kRssKey = 0x05C80;
constexpr uint32_t kRssKeyBytes = 40;  // ten key registers, 0x05C80 to 0x05CA4
constexpr uint32_t RXCSUM = 0x05000;
constexpr uint32_t kRxChecksumPcsd = 1u << 13;
constexpr uint32_t kWakeUpFilters = 0x05808;
constexpr uint32_t kWakeUpStatus = 0x05810;
constexpr uint32_t kVxlanPort = 0x0507C;

constexpr uint32_t kEtherTypeFilters = 8;
constexpr uint32_t kTupleFilters = 128;
constexpr uint32_t kTrafsortFilters = 8191;
constexpr uint32_t kRssTableSize = 128;
constexpr uint16_t kBcnType = 0x8886;

bool BelowQ352(VEK_ADAPTER_HANDLE handle) { return handle->MacType < VEK_MAC_VARN_Q352; }

void ClearTupleFilter(VEK_ADAPTER_HANDLE handle, uint32_t i) {
    // The queue field is cleared by read-modify-write because the register has other bits to keep.
    // The control word goes to 0 before the addresses and ports, so the filter is already disabled
    // while its match values disappear.
    VarnClearBits(handle, kTupleQueue + 4 * i, kTupleQueueField);
    VarnWrite(handle, kTupleControl + 4 * i, 0);
    VarnWrite(handle, kTupleSource + 4 * i, 0);
    VarnWrite(handle, kTupleDestination + 4 * i, 0);
    VarnWrite(handle, kTuplePorts + 4 * i, 0);
}

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
// The operands are promoted to int, so the shift left leaves bits above 16 that the cast has to
// remove: 0x1234 becomes 0x123412 and then 0x3412. Returning 32 bits lets the caller shift the
// result up by 16 without signed overflow.
uint32_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

// An entry's fields after the protocol: queue, mask, priority, enable, action.
void ProgramTupleFilter(VEK_ADAPTER_HANDLE handle, uint32_t i, const VEK_TUPLE_FILTER& e) {
    const uint8_t queue = e.Further[0];
    const uint8_t mask = e.Further[1];
    const uint8_t priority = e.Further[2];
    const uint8_t enable = e.Further[3];
    VarnWrite(handle, kTupleSource + 4 * i, Swap32(e.FirstNumber));
    VarnWrite(handle, kTupleDestination + 4 * i, Swap32(e.SecondNumber));
    // The first port goes in the low half and the second in the high half, both byte-swapped.
    // Ports 20 and 21 give 0x15001400.
    VarnWrite(handle, kTuplePorts + 4 * i, SwapBytes16(e.FirstPort) | SwapBytes16(e.SecondPort) << 16);
    // Protocol takes bits 0 to 1, priority 2 to 4 and mask 25 to 29; larger values are cut to
    // their field so that they cannot spill over. Bit 30 is set in every filter and bit 31 only
    // when enable is exactly 1. Protocol 0, priority 1, mask 0 and enabled give 0xC0000004.
    const uint32_t control = (e.ProtocolIndex & 3u) | (priority & 7u) << 2 | (mask & 0x1Fu) << 25 | 1u << 30 |
                             (enable == 1 ? 1u << 31 : 0u);
    VarnWrite(handle, kTupleControl + 4 * i, control);
    const uint32_t map = VarnRead(handle, kTupleQueue + 4 * i);
    VarnWrite(handle, kTupleQueue + 4 * i, (map & ~kTupleQueueField) | (queue & 0x7Fu) << 21);
}

void SetEtherTypeQueue(VEK_ADAPTER_HANDLE handle, uint32_t filter, uint32_t queue) {
    const uint32_t offset = kEtherTypeQueue + 4 * filter;
    // The mask empties bits 16 to 22 for the queue, and bit 31 is set along with it. The queue is
    // not masked here, so the caller has to pass a number below 128; queue 5 adds 0x80050000.
    VarnWrite(handle, offset, (VarnRead(handle, offset) & 0xFF80FFFFu) | 0x80000000u | queue << 16);
}

uint32_t FcoeEntries(VEK_ADAPTER_HANDLE handle) { return handle->MacType < VEK_MAC_VARN_Q503 ? 8u : 64u; }

// The upper range counts from register 0, so register 32 is at 0xEE00 + 0x80 = 0xEE80.
uint32_t RedirectionRegister(uint32_t r) { return r < 32 ? kRedirection + 4 * r : kRedirectionHigh + 4 * r; }

uint32_t Random() { return static_cast<uint32_t>(std::rand()); }

// The DCB arbiters of a part: the register whose bit 6 turns the arbiters
// off, the other control bit, and the queue each traffic class starts at.
struct DcbLayout {
    uint32_t arbiter_control;
    uint32_t control;
    uint32_t control_bit;
    bool user_priorities;  // the user-priority map registers exist
    uint32_t (*transmit_queue)(uint32_t traffic_class);
    uint32_t (*receive_queue)(uint32_t traffic_class);
};

// The transmit classes start at queues 0, 32, 64, 80, 96, 104, 112 and 120, so the first two get
// 32 queues, the next two 16 and the rest 8 of the 128. The receive classes start 16 queues apart,
// from 0 to 112.
const DcbLayout kQ352Dcb = {0x02430, VARN_MRQC, 1u << 1, true,
                            [](uint32_t i) { return i < 2 ? 32 * i : (i < 4 ? 16 * (i + 2) : 8 * i + 64); },
                            [](uint32_t i) { return 16 * i; }};
// The classes are evenly spaced here: the transmit ones start at queues 0 to 28 in steps of 4, the
// receive ones at 0 to 56 in steps of 8.
const DcbLayout kQ351Dcb = {0x03D00, 0x050A0, 1u << 31, false, [](uint32_t i) { return 4 * i; },
                            [](uint32_t i) { return 8 * i; }};

// Eight traffic classes over eight packet buffers, or one buffer and queue 0
// again; the count output is always 8.
VEK_STATUS SetDcbArbiters(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* count, const DcbLayout& layout) {
    // The count is written before anything else and on the off path too. The pointer may be null,
    // but otherwise it has to point to a 32-bit value.
    if (count != nullptr) *static_cast<uint32_t*>(count) = 8;
    // Both packet buffers are laid out for the new mode before the arbiters are switched, in
    // either direction.
    const uint32_t mode = enable == 1 ? 1 : 0;
    (void)_VekVarnSetTxPacketBufferSize(handle, mode);
    (void)_VekVarnSetRxPacketBufferSize(handle, mode);
    if (enable == 1) {
        VarnClearBits(handle, layout.arbiter_control, 1u << 6);
        VarnSetBits(handle, layout.control, layout.control_bit);
        if (layout.user_priorities) VarnSetBits(handle, 0x08120, 0xD);
        (void)VekSetTxDescriptorType(handle, 0);
        (void)VekSetRxDescriptorType(handle, 1);
        VEK_STATUS status = VEK_SUCCESS;
        // Visits the first queue of each class in turn. The last pass selects class 7, which on
        // the Q352 means transmit queue 120 and receive queue 112.
        for (uint32_t i = 0; i < 8; ++i) {
            (void)VekSetCurrentTxQueue(handle, layout.transmit_queue(i));
            status = VekSetCurrentRxQueue(handle, layout.receive_queue(i));
        }
        if (layout.user_priorities) {
            VarnWrite(handle, 0x03020, 0x00FAC688u);
            VarnWrite(handle, 0x0C800, 0x00FAC688u);
        }
        return status;
    }
    VarnSetBits(handle, layout.arbiter_control, 1u << 6);
    // Only a layout with priority maps has these two registers; the on path fills both with the
    // same value and this path zeroes both.
    if (layout.user_priorities) {
        VarnWrite(handle, 0x03020, 0);
        VarnWrite(handle, 0x0C800, 0);
    } else {
        VarnClearBits(handle, layout.control, layout.control_bit);
    }
    (void)VekFreeReceiveResources(handle);
    (void)VekSetCurrentTxQueue(handle, 0);
    (void)VekSetCurrentRxQueue(handle, 0);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// ---- 5-tuple filters ------------------------------------------------------------------

VEK_STATUS _VekVarnSetupTupleFilters(VEK_ADAPTER_HANDLE handle, uint8_t on) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "In function _VekVarnSetupTupleFilters\n");
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    // A value of 0 clears every filter without needing a configuration; anything other than 0 or 1
    // is refused before a register is touched.
    if (on == 0) {
        for (uint32_t i = 0; i < count; ++i) ClearTupleFilter(handle, i);
        return VEK_SUCCESS;
    }
    const VEK_TUPLE_FILTER_CONFIGURATION& configuration = handle->TupleFilterConfiguration;
    if (on != 1 || configuration.Entries == nullptr) return VEK_INITIALIZATION_FAILED;
    // The clear-first flag is the byte the diagnostics' filter set-ups write
    // (the gigabit family's too); byte 0 is the test frames' current filter.
    if (configuration.Settings[VEK_HAPT_TUPLE_CLEAR_FIRST] == 1) {
        for (uint32_t i = 0; i < count; ++i) ClearTupleFilter(handle, i);
    }
    // The table is read up to the hardware filter count, so Entries has to hold at least that many
    // elements, with unused ones zeroed.
    for (uint32_t i = 0; i < count; ++i) {
        const VEK_TUPLE_FILTER& entry = configuration.Entries[i];
        const uint8_t action = entry.Further[4];
        // Action 0 programs the filter only if the first address is set, and action 1 clears it. A
        // zeroed entry does neither, so that filter keeps what it had unless the clear-first pass
        // emptied it.
        if (action == 0 && entry.FirstNumber != 0) {
            ProgramTupleFilter(handle, i, entry);
        } else if (action == 1) {
            ClearTupleFilter(handle, i);
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetDefaultTupleFilters(VEK_ADAPTER_HANDLE handle) {
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    // Having no filters, or no memory for the table, counts as success: the defaults are then just
    // not stored.
    if (count == 0) return VEK_SUCCESS;
    auto* table = static_cast<VEK_TUPLE_FILTER*>(VEK_ALLOCATE(sizeof(VEK_TUPLE_FILTER) * count));
    if (table == nullptr) return VEK_SUCCESS;
    // Zeroing makes every entry but the first one that _VekVarnSetupTupleFilters skips.
    std::memset(table, 0, sizeof(VEK_TUPLE_FILTER) * count);
    table[0].FirstNumber = 20;
    table[0].SecondNumber = 21;
    table[0].FirstPort = 20;
    table[0].SecondPort = 21;
    table[0].ProtocolIndex = 0;
    table[0].Further[0] = 1;  // queue
    table[0].Further[2] = 1;  // priority
    table[0].Further[3] = 1;  // enable
    // With this action _VekVarnSetupTupleFilters clears filter 0 and does not program it, so the
    // addresses, ports and queue above serve only as stored values.
    table[0].Further[4] = 1;  // action: clear
    VEK_TUPLE_FILTER_CONFIGURATION configuration = {};
    configuration.Entries = table;
    configuration.Settings[VEK_HAPT_TUPLE_CLEAR_FIRST] = 1;
    (void)VekSetTupleFilterConfiguration(handle, &configuration, TRUE);
    // The table belongs to this function and ends here, so nothing may go on using the pointer
    // placed in the local configuration.
    VEK_FREE(table);
    return VEK_SUCCESS;
}

// ---- EtherType, BCN and FCoE filters ------------------------------------------------------

VEK_STATUS _VekVarnEnableEth2FilterRx(VEK_ADAPTER_HANDLE handle, uint8_t filter, uint8_t queue, uint16_t ethertype,
                                      BOOLEAN enable) {
    const uint32_t queues = VekGetRxQueueCount(handle);
    const uint32_t filters = _VekVarnGetFilterCount(handle, 0);
    // Both counts are divisors below, so a zero in either has to be turned away first.
    if (BelowQ352(handle) || queues == 0 || filters == 0) return VEK_NOT_IMPLEMENTED;
    // Out-of-range numbers wrap round instead of failing. With 8 filters, filter 10 becomes filter
    // 2, the one FCoE uses.
    const uint32_t f = filter % filters;
    const uint32_t q = queue % queues;
    // This EtherType also needs the two BCN registers; the other types need just the filter and
    // its queue.
    if (enable == 1 && ethertype == kBcnType) {
        VarnSetBits(handle, kBcnEtherType, 0x88860000u);
        VarnWrite(handle, kBcnControl, (VarnRead(handle, kBcnControl) & 0x7FFFFF00u) | 0xFFu);
        VekMaskedDebugPrint(VARN_DEBUG_OFFLOAD, "Queue %d and filter %d for BCN\n", static_cast<int>(q),
                            static_cast<int>(f));
        // Compared with the general case below, this value also has bit 28 set beside bit 31 and
        // the EtherType.
        VarnWrite(handle, kEtherTypeFilter + 4 * f, 0x90008886u);
        SetEtherTypeQueue(handle, f, q);
    } else if (enable == 1) {
        // Bit 31 goes with the type in the low 16 bits, so type 0x0806 is written as 0x80000806.
        VarnWrite(handle, kEtherTypeFilter + 4 * f, 0x80000000u | ethertype);
        SetEtherTypeQueue(handle, f, q);
    } else {
        // The off path does not look at the EtherType: it zeroes the BCN registers along with the
        // filter, whatever type that filter held.
        VarnWrite(handle, kBcnEtherType, 0);
        VarnWrite(handle, kBcnControl, 0);
        VarnWrite(handle, kEtherTypeFilter + 4 * f, 0);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupBcn(VEK_ADAPTER_HANDLE handle, uint8_t on) {
    // Parts before the Q352 refuse to switch this on, but switching it off succeeds, as there is
    // nothing to undo.
    if (BelowQ352(handle)) return on == 1 ? VEK_FEATURE_NOT_SUPPORTED : VEK_SUCCESS;
    // The mask drops bit 31 and the low byte. Written back unchanged the value is the off state,
    // and the on path adds 0xFF to it.
    const uint32_t control = VarnRead(handle, kBcnControl) & 0x7FFFFF00u;
    if (on == 1) {
        VarnWrite(handle, kBcnControl, control | 0xFFu);
        VarnSetBits(handle, kBcnEtherType, 0x88860000u);
    } else {
        VarnWrite(handle, kBcnControl, control);
    }
    return VEK_SUCCESS;
}

// Switching the filtering off answers 1 after clearing; its one caller
// ignores the answer.
VEK_STATUS _VekVarnEnableRxFcoeFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return 1;
    VekMaskedDebugPrint(VARN_DEBUG_OFFLOAD, "Entering VekVarnEnableRxFcoeFiltering\n");
    const uint32_t entries = FcoeEntries(handle);
    if (enable == 1) {
        VEK_STATUS status = VEK_SUCCESS;
        // A failed write ends the fill and becomes the return value, but the filter and control
        // registers below are still written.
        for (uint32_t i = 0; i < entries && status == VEK_SUCCESS; ++i) {
            // The entries run through 0 to 7 over and over, so entry 10 gets 2.
            status = VekWriteMacRegister32(handle, kFcoeRedirection + 4 * i, i & 7);
        }
        VarnWrite(handle, kFcoeEtherTypeFilter, 0x88008906u);
        // Bit 31 is the one SetEtherTypeQueue sets, so a queue assigned to filter 2 earlier stops
        // applying.
        VarnClearBits(handle, kFcoeEtherTypeQueue, 1u << 31 | 1u << 26);
        VarnWrite(handle, kFcoeControl, 1);
        return status;
    }
    for (uint32_t i = 0; i < entries; ++i) VarnWrite(handle, kFcoeRedirection + 4 * i, 0);
    // The mask is the exact complement of 0x88008906, so it removes just the bits the enable path
    // writes and keeps the others.
    VarnWrite(handle, kFcoeEtherTypeFilter, VarnRead(handle, kFcoeEtherTypeFilter) & 0x77FF76F9u);
    VarnClearBits(handle, kFcoeControl, 1);
    return 1;
}

VEK_STATUS _VekVarnSetLegacyRxFcoeFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN legacy) {
    if (legacy == 1) {
        VekMaskedDebugPrint(VARN_DEBUG_OFFLOAD, "Testing FCoE in LEGACY mode.");
        // Both modes write the whole register and include bit 0, so choosing a mode also switches
        // on the control bit that _VekVarnEnableRxFcoeFiltering sets. Enabling filtering
        // afterwards writes 1 and so ends legacy mode.
        VarnWrite(handle, kFcoeControl, 3);
    } else {
        VarnWrite(handle, kFcoeControl, 1);
    }
    return VEK_SUCCESS;
}

// ---- RSS --------------------------------------------------------------------------------

// The redirection table spreads its entries over the queues round and round;
// a queue count of 0 (no RSS on this adapter or pool layout) is refused
// before the fill would divide by it.
VEK_STATUS _VekVarnSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    if (on != 1) {
        // The whole mode register goes to 0, including any pool or DCB mode bits set by other
        // calls, so those set-ups have to be repeated if they are still wanted.
        VarnWrite(handle, VARN_MRQC, 0);
        VarnClearBits(handle, RXCSUM, kRxChecksumPcsd);
        return VEK_SUCCESS;
    }
    // These start at 0 because _VekVarnGetRssHwSpecs does not write the table size on every path.
    uint32_t queues = 0;
    uint32_t table_size = 0;
    (void)VekGetRssHwSpecs(handle, &queues, &table_size);
    if (queues == 0) return VEK_FEATURE_NOT_SUPPORTED;
    // Each register holds four one-byte entries, so this makes 512 entries from the Q503 on and
    // 128 before it.
    const uint32_t registers = handle->MacType >= VEK_MAC_VARN_Q503 ? 128u : 32u;
    for (uint32_t r = 0; r < registers; ++r) {
        uint32_t value = 0;
        // Entry 4 * r + j takes byte j of register r. With 16 queues register 1 becomes
        // 0x07060504; with 4 queues every register becomes 0x03020100.
        for (uint32_t j = 0; j < 4; ++j) value |= ((4 * r + j) % queues & 0xFu) << (8 * j);
        VarnWrite(handle, RedirectionRegister(r), value);
    }
    VekDelayMilliseconds(100);
    uint32_t mrqc = VarnRead(handle, VARN_MRQC);
    // Modes 10 and 11 are the pool modes for four and two queues per pool. Adding bit 0 would turn
    // 10 into 11 and change the pool layout, so only other modes get it.
    if ((mrqc & 0xFFFF) != 10 && (mrqc & 0xFFFF) != 11) mrqc |= 1;
    VarnWrite(handle, VARN_MRQC, mrqc | 0x338000u);
    for (uint32_t w = 0; w < kRssKeyBytes / 4; ++w) {
        uint32_t value = 0;
        // Four key bytes go into each register, the first in the lowest bits, so VekRssRandomKey
        // has to supply at least 40 bytes.
        for (uint32_t k = 0; k < 4; ++k) value |= static_cast<uint32_t>(VekRssRandomKey[4 * w + k]) << (8 * k);
        VarnWrite(handle, kRssKey + 4 * w, value);
    }
    VarnSetBits(handle, RXCSUM, kRxChecksumPcsd);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queue_count, uint32_t* table_size) {
    if (queue_count == nullptr || table_size == nullptr) return VEK_INVALID_PARAMETER;
    // The queue count of 0 is what makes _VekVarnSetupRss refuse these parts. The table size is
    // not written here, so the caller has to initialise it.
    if (BelowQ352(handle)) {
        *queue_count = 0;
        return VEK_SUCCESS;
    }
    uint32_t queues = 16;
    const VEK_QUPLEX_CONFIGURATION& quplex = handle->QuplexConfiguration;
    if (quplex.Enable) {
        // With pools on, the hash can only spread frames inside one pool, so the queue count is
        // the pool's own. An enabled configuration with 0 queues per pool keeps the 16, and other
        // counts report 0 queues and return 1.
        if (quplex.QueuesPerPool == 2 || quplex.QueuesPerPool == 4) {
            queues = quplex.QueuesPerPool;
        } else if (quplex.QueuesPerPool != 0) {
            *table_size = kRssTableSize;
            *queue_count = 0;
            return 1;
        }
    }
    *queue_count = queues;
    *table_size = kRssTableSize;
    return VEK_SUCCESS;
}

// A hash selects its table entry by its low bits, as the hardware indexes
// the table; an entry number is its own hash.
uint32_t _VekVarnGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t hash) {
    const uint32_t entry = hash % kRssTableSize;
    // An entry is one byte, so clearing its two low bits gives the register's byte offset and
    // those two bits pick the byte. Hash 201 becomes entry 73, read from 0x05C48 with a shift of
    // 8.
    return (VarnRead(handle, kRedirection + (entry & 0x7C)) >> (8 * (entry & 3))) & 0xF;
}

// ---- Header variants, double VLAN, VXLAN, wake-up ------------------------------------------

VEK_STATUS _VekVarnSetupSiaHeaders(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint8_t on) {
    // Each variant below sets bit 31 in one of these three registers. Writing them all without it
    // first means that at most one variant has it afterwards, and none when the call only switches
    // off.
    VarnWrite(handle, 0x05B84, 0x7FFFFFFF);
    VarnWrite(handle, 0x05B8C, 0x7FFFFFFF);
    VarnWrite(handle, 0x05B04, 0x7FFFFFFF);
    if (on != 1) return VEK_SUCCESS;
    // The variants exclude each other: if a mode has several of these bits, the first one tested
    // wins.
    if ((mode & 0x10000000u) != 0) {
        // The random value lies between 2 and 31 and takes the five bits from 18 up.
        VarnWrite(handle, 0x05B80, (Random() % 30 + 2) << 18);
        VarnWrite(handle, 0x05B84, 0x80008909u);
    } else if ((mode & 0x20000000u) != 0) {
        VarnWrite(handle, 0x05B88, 1);
        // The random value lies between 1 and 15 and takes bits 19 to 22, beside the fixed bits of
        // the constant.
        VarnWrite(handle, 0x05B8C, (Random() % 15 + 1) << 19 | 0x80003263u);
    } else if ((mode & 0x40000000u) != 0) {
        // Separate variables fix which draw feeds which field, as the order of calls inside one
        // expression is not defined. The first gives 2 to 29 from bit 18 up; the others give
        // single bits at 16 and 17.
        const uint32_t r1 = Random();
        const uint32_t r2 = Random();
        const uint32_t r3 = Random();
        VarnWrite(handle, 0x05B00, (r2 % 2) << 16 | (r3 % 2) << 17 | (r1 % 28 + 2) << 18);
        VarnWrite(handle, 0x05B04, 0x80000000u);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnUpdateSiaHeaderInfo(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t second) {
    // Each register is read first and written only if it differs, so repeating a call with the
    // same values causes no writes.
    if (VarnRead(handle, 0x05B00) != first) VarnWrite(handle, 0x05B00, first);
    if (VarnRead(handle, 0x05B04) != second) VarnWrite(handle, 0x05B04, second);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetCtsSiaHeaderInfo(VEK_ADAPTER_HANDLE handle, uint32_t selector, uint32_t* o1, uint32_t* o2,
                                       uint32_t* o3, uint32_t* o4, uint32_t* o5) {
    // Outputs are optional, so a caller passes null for values it does not need.
    auto put = [](uint32_t* out, uint32_t value) {
        if (out != nullptr) *out = value;
    };
    // The selector has to equal one of the mode bits exactly, whereas _VekVarnSetupSiaHeaders just
    // tests for them.
    if (selector == 0x10000000u) {
        put(o1, VarnRead(handle, 0x05B80));
        put(o2, VarnRead(handle, 0x05B84));
        // The third to fifth outputs are bit positions and have to match the shifts in
        // _VekVarnSetupSiaHeaders, here the 18 of its random field.
        put(o3, 18);
    } else if (selector == 0x20000000u) {
        put(o1, VarnRead(handle, 0x05B88));
        put(o2, VarnRead(handle, 0x05B8C));
        put(o3, 19);
    } else if (selector == 0x40000000u) {
        put(o1, VarnRead(handle, 0x05B00));
        put(o2, VarnRead(handle, 0x05B04));
        put(o3, 18);
        put(o4, 16);
        put(o5, 17);
    } else {
        // An unknown selector zeroes just the first two outputs. The others keep the caller's
        // values, as the fourth and fifth also do for the first two variants.
        put(o1, 0);
        put(o2, 0);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnEnableDoubleVlanTag(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const uint32_t dma = VarnRead(handle, 0x04A80);
    const uint32_t ext = VarnRead(handle, 0x00018);
    const bool want = enable != 0;
    // The setting is spread over two registers, so the early return needs both bits to agree with
    // the request. If either differs, both are written and end up the same.
    if (((dma >> 3) & 1) == static_cast<uint32_t>(want) && ((ext >> 26) & 1) == static_cast<uint32_t>(want)) {
        return VEK_SUCCESS;
    }
    VarnWrite(handle, 0x04A80, want ? dma | 1u << 3 : dma & ~(1u << 3));
    VarnWrite(handle, 0x00018, want ? ext | 1u << 26 : ext & ~(1u << 26));
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ503ConfigureVxlanUdpPort(VEK_ADAPTER_HANDLE handle, uint16_t port) {
    // The port is passed on in the processor's byte order with the upper 16 bits zero, and a
    // failed write reaches the caller.
    return VekWriteMacRegister32(handle, kVxlanPort, port);
}

VEK_STATUS _VekVarnSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters) {
    VarnWrite(handle, kWakeUpFilters, filters);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnClearWakeUpStatus(VEK_ADAPTER_HANDLE handle) {
    VarnWrite(handle, kWakeUpStatus, 0xFFFFFFFFu);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status) {
    if (status == nullptr) return 1;
    *status = VarnRead(handle, kWakeUpStatus);
    return VEK_SUCCESS;
}

// ---- Receive addresses and filter counts -------------------------------------------------

BOOLEAN _VekVarnCheckMacAdrForQueue(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t queue) {
    if (address == nullptr) return FALSE;
    uint32_t pools = 0;
    uint32_t per_pool = 1;
    uint8_t bitmap = FALSE;
    (void)VekGetNoOfQuplexPoolsSupported(handle, &pools, &per_pool, &bitmap);
    // Guards the division and the remainder below in case the call reports 0 queues per pool.
    if (per_pool == 0) per_pool = 1;
    const uint32_t entries = VekGetNumberOfRarEntries(handle);
    for (uint32_t i = 0; i < entries; ++i) {
        // The status is ignored, so the zeros matter: an entry the call does not fill in counts as
        // not valid and cannot match.
        uint8_t entry[6] = {};
        uint64_t pool = 0;
        uint8_t valid = 0;
        (void)VekGetRarEntry(handle, i, entry, &pool, &valid);
        bool match;
        if (!BelowQ352(handle)) {
            // With the flag set, queues are numbered pool by pool: at 2 queues per pool, queue 5
            // belongs to pool 2 and bit 2 of the map is tested. The check against 64 on the next
            // line keeps that shift defined.
            const uint32_t p = bitmap ? queue / per_pool : queue % per_pool;
            match = p < 64 && ((pool >> p) & 1) != 0;
        } else {
            // On these parts the entry holds a pool number and not a map, so it is compared
            // instead of shifted.
            match = pool == queue || pool == queue % per_pool;
        }
        if (valid != 0 && match && std::memcmp(entry, address, 6) == 0) return TRUE;
    }
    return FALSE;
}

VEK_STATUS _VekVarnSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address) {
    varn_hw* hw = VarnHw(handle);
    // The index is checked against the adapter's own entry count, which is 0 without a hardware
    // block. The result of varn_set_rar is not passed on, so success means only that the arguments
    // were accepted.
    if (hw == nullptr || address == nullptr || index >= _VekVarnGetNumberOfRarEntries(handle)) return 1;
    (void)varn_set_rar(hw, index, address, 0, 1);
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetNumberOfRarEntries(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    return hw != nullptr ? varn_get_num_rar_entries(hw) : 0;
}

uint32_t _VekVarnGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    // A count of 0 stands for unsupported, both on older parts and for unknown types, so callers
    // have to test it before dividing by it. Type 0 is the EtherType filters.
    if (BelowQ352(handle)) return 0;
    switch (type) {
        case 0:
            return kEtherTypeFilters;
        case VEK_FILTER_TYPE_TUPLE:
            return kTupleFilters;
        case VEK_FILTER_TYPE_TRAFSORT:
            return kTrafsortFilters;
        default:
            return 0;
    }
}

// A change in anything but the header flags, the MSS and the changed flag
// itself means the next frame needs a new context.
VEK_STATUS _VekVarnUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* context) {
    if (context == nullptr) return VEK_INVALID_PARAMETER;
    VEK_PACKET_CONTEXT_INFO next;
    // The caller's pointer is untyped and has to cover a whole structure; copying it avoids
    // relying on its alignment.
    std::memcpy(&next, context, sizeof(next));
    VEK_PACKET_CONTEXT_INFO a = handle->PacketContext;
    VEK_PACKET_CONTEXT_INFO b = next;
    // The fields that do not count are zeroed in working copies, so the stored context keeps their
    // real values. The comparison below then covers all remaining bytes at once.
    a.HeaderFlags = b.HeaderFlags = 0;
    a.MaximumSegmentSize = b.MaximumSegmentSize = 0;
    a.Changed = b.Changed = 0;
    const bool changed = std::memcmp(&a, &b, sizeof(a)) != 0;
    handle->PacketContext = next;
    // The new context is stored even when nothing relevant changed. In that case the flag stays as
    // the caller passed it, so a caller can ask for a new context by setting it.
    if (changed) handle->PacketContext.Changed = 1;
    return VEK_SUCCESS;
}

// ---- DCB arbiters ------------------------------------------------------------------------

VEK_STATUS _VekVarnQ352SetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* count) {
    // The two entry points differ only in the layout table they pass, so a change to the sequence
    // in SetDcbArbiters affects both parts.
    return SetDcbArbiters(handle, enable, count, kQ352Dcb);
}

VEK_STATUS _VekVarnQ351SetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* count) {
    return SetDcbArbiters(handle, enable, count, kQ351Dcb);
}

}  // extern "C"
