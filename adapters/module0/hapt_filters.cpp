// Receive-side classification of the gigabit parts: five-tuple filters,
// EtherType filters (with the Q316's congestion-notification frames), RSS
// with its redirection table and hash key, receive addresses by index and
// the check of which address steers to a queue, the packet context the
// offload tests keep up to date, the wake-up registers, and the transmit-path
// bits of the parts between the Q311 and the Q315.
#include <cstring>

#include "hapt_i.h"
#include "hapt_offload.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_type.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

using hapt::kEntryTrace;
using hapt::kFeatureTrace;

using hapt::CTRL;
using hapt::CTRL_EXT;
using hapt::TCTL;
// The registers of index 1 lie 0x100 above those of index 0.
constexpr uint32_t TXDCTL0 = 0x3828;
constexpr uint32_t TARC0 = 0x3840;
constexpr uint32_t TXDCTL1 = 0x3928;
constexpr uint32_t TARC1 = 0x3940;
constexpr uint32_t BCN_CONTROL = 0x35A4;
using hapt::RXCSUM;
constexpr uint32_t WUFC = 0x5808;
constexpr uint32_t WUS = 0x5810;
using hapt::MRQC;
constexpr uint32_t FTQF = 0x59E0;
// Filter n uses the dword 4 * n bytes into each of FTQF, IMIR and IMIREXT. IMIREXT starts 0x20
// above IMIR, so n has to stay below 8 or an IMIR write would land in IMIREXT.
constexpr uint32_t IMIR = 0x5A80;
constexpr uint32_t IMIREXT = 0x5AA0;
constexpr uint32_t RETA = 0x5C00;
constexpr uint32_t RSSRK = 0x5C80;
constexpr uint32_t ETQF = 0x5CB0;
constexpr uint32_t BCN_ETHERTYPE = 0xB200;

constexpr uint32_t kRssHash = 1u << 13;
constexpr uint32_t kRssModes = 0x00330002;
constexpr uint32_t kRssKeyBytes = 40;
// One byte per entry, four entries to a register. The count has to stay a power of two because
// _VekHaptGetQueueFromRDTable wraps its index with the count minus 1 as a mask.
constexpr uint32_t kRedirectionEntries = 128;
constexpr uint32_t kBcnEnable = 1u << 29;
constexpr uint32_t kBcnEtherType = 0x8886;
constexpr uint32_t kEtherTypeFilter = 0xA4000000;
// Differs from kEtherTypeFilter in bit 28. In both values the queue is added from bit 16 up and
// the EtherType fills the low 16 bits.
constexpr uint32_t kBcnFilter = 0xB4000000;

// The tuple-filter entry as the configuration holds it (20 bytes).
struct TupleEntry {
    uint8_t Protocol;    // 0 TCP, 1 UDP, 2 SCTP
    uint8_t Priority;    // bits 16-23 of the first register
    uint8_t Flags;       // bit 4: first register bit 28; bit 3: second register bit 17
    uint8_t Mask;        // bits 29-31 of the second register
    uint8_t ProtocolOn;  // 1 sets bit 8 of the first register
    uint8_t Action;      // 0 program, 1 clear
};
// An entry whose action is neither of these two values leaves its filter as it is.
constexpr uint8_t kActionProgram = 0;
constexpr uint8_t kActionClear = 1;

// Gives names to the single-byte settings, which the configuration keeps in ProtocolIndex and
// Further[0] to Further[4]. The port is not part of the view and is read from the entry itself.
TupleEntry Fields(const VEK_TUPLE_FILTER& entry) {
    return {entry.ProtocolIndex, entry.Further[0], entry.Further[1],
            entry.Further[2],    entry.Further[3], entry.Further[4]};
}

using hapt::Read;
using hapt::Write;

// The cast drops the bits that the shift pushes above 16: port 21 is 0x0015 and becomes 0x1500.
uint16_t Swap16(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }

// Turns the configuration's index into the IP protocol number: 6 for TCP, 17 for UDP, 132 for
// SCTP. An unknown index gives 0, which adds no bits to the register.
uint32_t ProtocolValue(uint8_t protocol) {
    switch (protocol) {
        case 0:
            return 0x06;
        case 1:
            return 0x11;
        case 2:
            return 0x84;
        default:
            return 0;
    }
}

// Merges the entry into the three registers of filter n by read, modify and write. Most new values
// are OR-ed onto what FTQF already holds, so a filter that held other values has to go through
// _VekHaptClearTupleFilter first; the VEK_HAPT_TUPLE_CLEAR_FIRST setting does that for the whole
// set.
void ProgramTupleFilter(VEK_ADAPTER_HANDLE handle, uint32_t n, const VEK_TUPLE_FILTER& entry) {
    const TupleEntry fields = Fields(entry);
    uint32_t first = Read(handle, FTQF + 4 * n) & ~(1u << 28);
    first |= ProtocolValue(fields.Protocol);
    if ((fields.Flags & 0x10) != 0) first |= 1u << 28;
    if (fields.ProtocolOn == 1) first |= 1u << 8;
    first |= static_cast<uint32_t>(fields.Priority) << 16;
    Write(handle, FTQF + 4 * n, first);
    // Keeps bits 18 to 27. The port in the low half, the flag in bit 17 and the mask in bits 29 to
    // 31 start from zero and are filled in below.
    uint32_t second = Read(handle, IMIR + 4 * n) & 0x0FFC0000;
    second |= Swap16(entry.SecondPort);
    // The cast comes before the shift so that a mask of 4 or more reaches bit 31 in unsigned
    // arithmetic. Mask 1 gives 0x20000000.
    second |= static_cast<uint32_t>(fields.Mask) << 29;
    if ((fields.Flags & 0x08) != 0) second |= 1u << 17;
    Write(handle, IMIR + 4 * n, second);
    Write(handle, IMIREXT + 4 * n, Read(handle, IMIREXT + 4 * n) | 0x81FFF);
}

// The transmit-path registers whose bits the parts from the Q311 to the hub
// parts need set; the last register each code changes is written first.
void SetTransmitPathBitsByCode(VEK_ADAPTER_HANDLE handle, uint32_t code, uint32_t* txdctl, uint32_t* tarc) {
    // Makes bit 28 of a TARC1 value the inverse of bit 28 in TCTL. TCTL is read at the moment of
    // the call, so a later change of that bit calls for another pass through here.
    auto tarc1_bit28 = [&](uint32_t value) {
        const bool erratum = (Read(handle, TCTL) & (1u << 28)) != 0;
        return erratum ? value & ~(1u << 28) : value | (1u << 28);
    };
    // Zero means that no register is left to write, which is the case for codes in the caller's
    // range that match no branch below.
    uint32_t final_register = 0;
    uint32_t final_value = 0;
    if (code == VEK_MAC_HAPT_Q311) {
        const uint32_t txdctl1 = Read(handle, TXDCTL1);
        uint32_t tarc1 = Read(handle, TARC1);
        tarc1 = tarc1_bit28(tarc1 | (7u << 24));
        *tarc |= (1u << 21) | (1u << 23) | (1u << 24) | (1u << 25);
        Write(handle, TXDCTL1, txdctl1 | (1u << 22));
        final_register = TARC1;
        final_value = tarc1;
    } else if (code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) {
        const uint32_t ctrl_ext = Read(handle, CTRL_EXT);
        const uint32_t ctrl = Read(handle, CTRL);
        Write(handle, CTRL_EXT, (ctrl_ext | (1u << 22)) & ~(1u << 23));
        final_register = CTRL;
        final_value = ctrl & ~(1u << 29);
    } else if (code == VEK_MAC_HAPT_Q340LAN) {
        if (VekGetMediaType(handle) != 0) *tarc |= 1u << 20;
        Write(handle, TARC1, tarc1_bit28(Read(handle, TARC1)));
        *txdctl |= 1u << 14;
        final_register = TXDCTL1;
        final_value = Read(handle, TXDCTL1) | (1u << 22);
    } else if (code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_SOV10) {
        Write(handle, TXDCTL1, Read(handle, TXDCTL1) | (1u << 22));
        Write(handle, CTRL_EXT, Read(handle, CTRL_EXT) | (1u << 22));
        *tarc |= (1u << 23) | (1u << 24) | (1u << 26);
        final_register = TARC1;
        final_value = tarc1_bit28(Read(handle, TARC1)) | (1u << 24) | (1u << 26);
    }
    // The deferred write still comes before the caller's own writes of TXDCTL0 and TARC0, whose
    // values the branches above only adjusted in memory.
    if (final_register != 0) Write(handle, final_register, final_value);
}

}  // namespace

extern "C" {

// Puts filter n out of use. The index is not checked here, so the caller keeps it below the filter
// count, as the loops in _VekHaptSetupTupleFilters do.
VEK_STATUS _VekHaptClearTupleFilter(VEK_ADAPTER_HANDLE handle, uint32_t n) {
    Write(handle, FTQF + 4 * n, 0);
    // Keeps bits 17 to 27 and drops the port in the low half together with the mask bits at the
    // top.
    Write(handle, IMIR + 4 * n, Read(handle, IMIR + 4 * n) & 0x0FFE0000);
    Write(handle, IMIREXT + 4 * n, Read(handle, IMIREXT + 4 * n) & ~0x7FFFFu);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetupTupleFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VekMaskedDebugPrint(kEntryTrace, "In function _VekHaptSetupTupleFilters\n");
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    if (enable == 0) {
        for (uint32_t n = 0; n < count; ++n) _VekHaptClearTupleFilter(handle, n);
        return VEK_SUCCESS;
    }
    const VEK_TUPLE_FILTER_CONFIGURATION& configuration = handle->TupleFilterConfiguration;
    // Values of enable other than 0 and 1 are refused, as is a configuration without a table. The
    // table must hold at least as many entries as the adapter has filters, because the loop below
    // indexes it up to that count.
    if (enable != 1 || configuration.Entries == nullptr) return VEK_INITIALIZATION_FAILED;
    if (configuration.Settings[VEK_HAPT_TUPLE_CLEAR_FIRST] == 1) {
        for (uint32_t n = 0; n < count; ++n) _VekHaptClearTupleFilter(handle, n);
    }
    for (uint32_t n = 0; n < count; ++n) {
        // Entry n belongs to filter n. An all-zero entry asks for programming but has SecondPort
        // 0, so its filter is left untouched.
        const VEK_TUPLE_FILTER& entry = configuration.Entries[n];
        const uint8_t action = Fields(entry).Action;
        if (action == kActionClear) {
            _VekHaptClearTupleFilter(handle, n);
        } else if (action == kActionProgram && entry.SecondPort != 0) {
            ProgramTupleFilter(handle, n, entry);
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetDefaultTupleFilters(VEK_ADAPTER_HANDLE handle) {
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    // At least one entry is allocated even when the adapter reports no filters, because table[0]
    // is filled in unconditionally.
    const uint32_t entries = count > 0 ? count : 1;
    auto* table = static_cast<VEK_TUPLE_FILTER*>(VEK_ALLOCATE(sizeof(VEK_TUPLE_FILTER) * entries));
    // Failing to get memory counts as success; the stored configuration then stays as it was.
    if (table == nullptr) return VEK_SUCCESS;
    // The zeroed entries after the first have SecondPort 0, so a later setup skips them. Entry 0
    // carries the clear action and makes setup clear filter 0.
    std::memset(table, 0, sizeof(VEK_TUPLE_FILTER) * entries);
    VEK_TUPLE_FILTER& entry = table[0];
    entry.FirstNumber = 20;
    entry.SecondNumber = 21;
    entry.FirstPort = 20;
    entry.SecondPort = 21;
    entry.Further[0] = 1;              // priority
    entry.Further[2] = 1;              // mask
    entry.Further[3] = 1;              // protocol compare
    entry.Further[4] = kActionClear;   // action
    VEK_TUPLE_FILTER_CONFIGURATION configuration = {};
    configuration.Entries = table;
    VekSetTupleFilterConfiguration(handle, &configuration, TRUE);
    VEK_FREE(table);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptFillRedirectionTable(VEK_ADAPTER_HANDLE handle) {
    uint32_t queues = 0;
    VekGetRssHwSpecs(handle, &queues, nullptr);
    // Besides refusing RSS, this keeps the modulo below from dividing by zero.
    if (queues == 0) return VEK_FEATURE_NOT_SUPPORTED;
    for (uint32_t reg = 0; reg < kRedirectionEntries / 4; ++reg) {
        uint32_t value = 0;
        // Deals the queues out in turn, lowest entry in the lowest byte. With 3 queues register 0
        // holds entries 0, 1, 2, 0 and becomes 0x00020100; register 1 goes on with 1, 2, 0, 1 and
        // becomes 0x01000201.
        for (uint32_t byte = 0; byte < 4; ++byte) value |= ((4 * reg + byte) % queues & 0xF) << (8 * byte);
        Write(handle, RETA + 4 * reg, value);
    }
    return VEK_SUCCESS;
}

// Without queues of its own (the adapter classifies into pools) the table
// cannot be filled: RSS is refused and nothing is written.
VEK_STATUS _VekHaptSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Anything other than 1 turns RSS off. MRQC is zeroed as a whole, while RXCSUM loses just the
    // hash bit and keeps its other settings.
    if (enable != 1) {
        Write(handle, MRQC, 0);
        Write(handle, RXCSUM, Read(handle, RXCSUM) & ~kRssHash);
        return VEK_SUCCESS;
    }
    // The table is filled before the hash modes are switched on, so a refusal leaves MRQC, the key
    // and RXCSUM untouched.
    if (_VekHaptFillRedirectionTable(handle) != VEK_SUCCESS) return VEK_FEATURE_NOT_SUPPORTED;
    VekDelayMilliseconds(100);
    Write(handle, MRQC, Read(handle, MRQC) | kRssModes);
    for (uint32_t reg = 0; reg < kRssKeyBytes / 4; ++reg) {
        uint32_t value = 0;
        // Key byte 4 * reg goes into the lowest byte of the register. The conversion to 32 bits
        // keeps a key byte of 0x80 or more from overflowing a signed int when it is shifted by 24.
        for (uint32_t byte = 0; byte < 4; ++byte) value |= uint32_t(VekRssRandomKey[4 * reg + byte]) << (8 * byte);
        Write(handle, RSSRK + 4 * reg, value);
    }
    Write(handle, RXCSUM, Read(handle, RXCSUM) | kRssHash);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetupBcn(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Turning the feature off on another part succeeds, as there is nothing to undo; turning it on
    // there is refused.
    if (handle->MacType != VEK_MAC_HAPT_Q316) return enable ? VEK_FEATURE_NOT_SUPPORTED : VEK_SUCCESS;
    const uint32_t ctrl_ext = Read(handle, CTRL_EXT);
    const uint32_t control = Read(handle, BCN_CONTROL);
    if (enable) {
        Write(handle, CTRL_EXT, ctrl_ext | kBcnEnable);
        // Sets bits 0 and 1 and clears bit 31. The disabling branch clears all three.
        Write(handle, BCN_CONTROL, (control | 3u) & ~(1u << 31));
        Write(handle, BCN_ETHERTYPE, Read(handle, BCN_ETHERTYPE) | (kBcnEtherType << 16));
    } else {
        Write(handle, CTRL_EXT, ctrl_ext & ~kBcnEnable);
        Write(handle, BCN_CONTROL, control & ~(3u | (1u << 31)));
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptEnableEth2FilterRx(VEK_ADAPTER_HANDLE handle, uint8_t filter, uint8_t queue, uint16_t ethertype,
                                      BOOLEAN enable) {
    const uint32_t queues = VekGetRxQueueCount(handle);
    const uint32_t filters = VekGetFilterCount(handle, 0);
    // The two counts must not be zero because the queue and the filter number are reduced modulo
    // them below.
    if (handle->MacType != VEK_MAC_HAPT_Q316 || queues == 0 || filters == 0) return VEK_NOT_IMPLEMENTED;
    uint32_t value = 0;
    // Disabling a filter also zeroes both BCN registers, whichever EtherType the filter was set
    // for.
    if (enable != 1) {
        Write(handle, BCN_ETHERTYPE, 0);
        Write(handle, BCN_CONTROL, 0);
    } else if (ethertype == kBcnEtherType) {
        Write(handle, BCN_ETHERTYPE, (kBcnEtherType << 16) | 1);
        Write(handle, BCN_CONTROL, 3);
        VekMaskedDebugPrint(kFeatureTrace, "Queue %d and filter %d for BCN\n", queue, filter);
        // The shift binds tighter than the OR. Queue 5 with 4 queues wraps to 1 and gives
        // 0xB4018886.
        value = kBcnFilter | (queue % queues) << 16 | kBcnEtherType;
    } else {
        // EtherType 0x0800 for queue 2 of 4 gives 0xA4020800.
        value = kEtherTypeFilter | (queue % queues) << 16 | ethertype;
    }
    // A filter number past the end wraps around: with 8 filters, number 9 writes the register of
    // filter 1.
    Write(handle, ETQF + 4 * (filter % filters), value);
    return VEK_SUCCESS;
}

uint32_t _VekHaptGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    // The mask wraps the index into 0 to 127. Index 133 becomes entry 5, which is byte 1 of
    // register 1, so that register is shifted right by 8.
    const uint32_t entry = index & (kRedirectionEntries - 1);
    return (Read(handle, RETA + 4 * (entry / 4)) >> (8 * (entry % 4))) & 0xF;
}

// Walks the receive address entries and answers TRUE at the first valid one that holds the address
// and steers to the queue.
BOOLEAN _VekHaptCheckMacAdrForQueue(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t queue) {
    if (address == nullptr) return FALSE;
    uint32_t per_pool = 0;
    VekGetNoOfQuplexPoolsSupported(handle, nullptr, &per_pool, nullptr);
    const uint32_t entries = VekGetNumberOfRarEntries(handle);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t entry[6] = {};
        uint32_t pool[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        uint8_t valid = FALSE;
        uint64_t pool_words = 0;
        VekGetRarEntry(handle, i, entry, &pool_words, &valid);
        std::memcpy(pool, &pool_words, sizeof(pool));
        // The 64-bit pool value is split into two words, and an entry with something in the second
        // word is not considered.
        if (!valid || pool[1] != 0) continue;
        // The entry's value may equal the queue number itself or the queue's remainder by
        // per_pool. A per_pool of 0 skips the second test and with it a division by zero.
        const bool steers = pool[0] == queue || (per_pool != 0 && pool[0] == queue % per_pool);
        if (steers && std::memcmp(entry, address, sizeof(entry)) == 0) return TRUE;
    }
    return FALSE;
}

VEK_STATUS _VekHaptSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address) {
    const uint32_t code = handle->MacType;
    // The whole OR is the condition of the choice: 24 entries on the Q316 and from the Q320 up, 8
    // on the others.
    const uint32_t limit = code == VEK_MAC_HAPT_Q316 || code >= VEK_MAC_HAPT_Q320 ? 24 : 8;
    pelk_hw* hw = VekHaptHw(handle);
    if (index >= limit || address == nullptr || hw == nullptr) return 1;
    pelk_rar_set(hw, address, index);
    return VEK_SUCCESS;
}

// The caller's record replaces the stored one; it counts as changed only
// when it differs outside the bytes every frame sets anew.
VEK_STATUS _VekHaptUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* record) {
    if (record == nullptr) return 1;
    constexpr size_t kSize = sizeof(VEK_PACKET_CONTEXT_INFO);
    constexpr size_t kChangedFlag = offsetof(VEK_PACKET_CONTEXT_INFO, Changed);
    constexpr size_t kPerFrameLength = offsetof(VEK_PACKET_CONTEXT_INFO, PayloadLength);
    // The comparison below works on raw bytes at these offsets, so a change of the structure's
    // layout has to stop the build here.
    static_assert(kChangedFlag == 29 && kPerFrameLength == 24, "the packet context keeps its byte layout");
    const auto* given = static_cast<const uint8_t*>(record);
    uint8_t expected[kSize];
    // Builds the record that would count as unchanged: the stored bytes, with those that may
    // differ per frame taken from the caller. A plain compare of the whole record then leaves
    // these out.
    std::memcpy(expected, &handle->PacketContext, kSize);
    std::memcpy(expected, given, 2);
    expected[kChangedFlag] = given[kChangedFlag];
    // From the Q315 up the two payload length bytes are exempt as well; on earlier parts a new
    // length counts as a change.
    if (handle->MacType >= VEK_MAC_HAPT_Q315) std::memcpy(expected + kPerFrameLength, given + kPerFrameLength, 2);
    const bool changed = std::memcmp(expected, given, kSize) != 0;
    std::memcpy(&handle->PacketContext, given, kSize);
    // Without a difference the Changed byte keeps the value the caller's record brought along.
    if (changed) handle->PacketContext.Changed = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters) {
    return VekWriteMacRegister32(handle, WUFC, filters);
}

VEK_STATUS _VekHaptClearWakeUpStatus(VEK_ADAPTER_HANDLE handle) {
    // Writing ones is what clears the status bits, so the full pattern clears them together.
    return VekWriteMacRegister32(handle, WUS, 0xFFFFFFFFu);
}

VEK_STATUS _VekHaptGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status) {
    if (status == nullptr) return 1;
    return VekReadMacRegister32(handle, WUS, status);
}

VEK_STATUS _VekHaptSetTransmitPathBits(VEK_ADAPTER_HANDLE handle) {
    const uint32_t code = handle->MacType;
    // Codes outside this range need nothing here and report success without a register access.
    if (code < VEK_MAC_HAPT_Q311 || code > VEK_MAC_HAPT_HOB_GEN6) return VEK_SUCCESS;
    uint32_t txdctl = Read(handle, TXDCTL0) | (1u << 22);
    // Bits 27 to 30 are cleared for the whole range; the step by code then adds its own bits to
    // both local values before they are written.
    uint32_t tarc = Read(handle, TARC0) & ~(0xFu << 27);
    SetTransmitPathBitsByCode(handle, code, &txdctl, &tarc);
    Write(handle, TXDCTL0, txdctl);
    Write(handle, TARC0, tarc);
    return VEK_SUCCESS;
}

}  // extern "C"
