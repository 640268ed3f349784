// Virtual-function adapters of the gigabit family.
//
// A VF of a Q316 opens as an adapter of its own: its register window is its
// 16 KB share of the PF's VF BAR 0 (with its offset list), and it has its
// mailbox; everything only the PF can do (the enables of the VF's units,
// link state, receive addresses) goes through the parent PF, which the VF
// opens as a second adapter and keeps open for as long as it is. The transmit and receive paths are the PF's, with the
// VF's own unit, buffer-control and statistics steps.
#include <algorithm>
#include <cstring>

#include "hapt_device.h"
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_offload.h"
#include "hapt_txrx.h"
#include "hapt_virt.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_mbx.h"
#include "shared/pelk_setup.h"
#include "shared/pelk_type.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

using hapt::kEntryTrace;
using hapt::kInitTrace;
using hapt::kReleaseTrace;
using hapt::kStartTrace;
constexpr VEK_DEBUG_PRINT_MASK kReadTrace = 0x2;
constexpr VEK_DEBUG_PRINT_MASK kWriteTrace = 0x4;
constexpr VEK_DEBUG_PRINT_MASK kVirtBufferControlTrace = 0x810;
constexpr VEK_DEBUG_PRINT_MASK kSharedCodeTrace = 0x40;

// The value is the size asked for when a window is mapped, the first offset the register accessors
// refuse, and the upper limit of the receive buffer size in _VekHaptVirtSetupRxQueue. A change
// moves all of these together.
constexpr uint32_t kWindowSize = 0x4000;
// This sizes both record arrays and is stored as both queue counts, so loops bounded by the counts
// stay inside the arrays. Queues 0 and 1 also have their registers in the low block, which lies
// within the VF's window.
constexpr uint32_t kQueues = 2;
constexpr uint32_t kVirtMaximumPacketSize = 9216;
constexpr uint32_t kOffloadCapabilities = 0x2055;
using hapt::kMsixWindowSize;
constexpr uint32_t kMsixInterruptMask = 7;
constexpr uint32_t kFirstVfRouting = 8;  // bits 6:1 of the location byte for VF 0
using hapt::kFlagTxRx;

// The VF's registers.
using hapt::STATUS;
using hapt::kStatusLinkUp;
constexpr uint32_t RX_PACKETS = 0x0F10;
constexpr uint32_t TX_PACKETS = 0x0F14;
constexpr uint32_t RX_OCTETS = 0x0F18;
constexpr uint32_t TX_OCTETS = 0x0F34;
constexpr uint32_t RX_MULTICAST = 0x0F3C;
constexpr uint32_t RDH0 = 0x2810;
constexpr uint32_t RDT0 = 0x2818;
using hapt::kQueueEnable;
// A mask of the bits to keep: bits 8-13 and 25-26 are dropped before the new descriptor type goes
// in at bit 25. The low byte survives, so a buffer size put there beforehand is not lost.
constexpr uint32_t kSrrctlCleared = 0xF9FFC0FFu;
constexpr uint32_t kSrrctlDrop = 1u << 31;
using hapt::kVmolrBits;
using hapt::VMOLR;

// The first four queues have their registers low in the map, the others in
// the later block.
uint32_t QueueRegister(uint32_t low, uint32_t high, uint32_t queue) {
    // The high block is indexed by the full queue number, not by the number less four. Rxdctl(1)
    // gives 0x2828 + 0x100 = 0x2928, and Rxdctl(4) gives 0xC028 + 0x100 = 0xC128. The high offsets
    // lie past the 16 KB window, so a VF cannot reach them directly.
    return queue < 4 ? low + 0x100 * queue : high + 0x40 * queue;
}
uint32_t Srrctl(uint32_t queue) { return QueueRegister(0x280C, 0xC00C, queue); }
uint32_t Rxdctl(uint32_t queue) { return QueueRegister(0x2828, 0xC028, queue); }
uint32_t Txdctl(uint32_t queue) { return QueueRegister(0x3828, 0xE028, queue); }

// The PF's registers.
constexpr uint32_t VFRE = 0x0C8C;
constexpr uint32_t VFTE = 0x0C90;
using hapt::RCTL;
// Four bits (1, 3, 4 and 15) that are tested as a group: if one of them is missing in the PF's
// register, all four are set again together.
constexpr uint32_t kRctlVfBits = 0x801A;
using hapt::TCTL;
constexpr uint32_t kTctlEnable = 1u << 1;
constexpr uint32_t VF_INDIRECT_ADDRESS = 0x5B88;
constexpr uint32_t VF_INDIRECT_DATA = 0x5B8C;
constexpr uint32_t kIndirectEnable = 0x80000000u;

// The accumulators the VF keeps, and the PF's accumulators they are copied
// into for the statistics record.
constexpr uint32_t kRxOctets = 40;
constexpr uint32_t kTxOctets = 41;
constexpr uint32_t kRxPackets = 42;
constexpr uint32_t kTxPackets = 43;
constexpr uint32_t kGoodRxPackets = 26;
constexpr uint32_t kMulticastRx = 28;
constexpr uint32_t kGoodTxPackets = 29;
constexpr uint32_t kGoodRxOctets = 30;
constexpr uint32_t kGoodTxOctets = 31;
using hapt::kStatisticsBytes;
// The enumerators index the adapter's CounterWraps array, one wrap count for each counter that is
// extended to 64 bits. Two counters must not share an entry, because the count forms the upper
// half of the result.
enum Wraps { kRxPacketWraps, kTxPacketWraps, kRxOctetWraps, kTxOctetWraps };

// The VF's mailbox: receive checks 501 times 1 ms apart, an acknowledgement
// is awaited 500 times 5 ms apart.
constexpr uint32_t kReceiveChecks = 501;
using hapt::kReceiveWaitMs;
// With the wait below, a message that is never acknowledged holds the caller for about 500 x 5 ms
// = 2.5 seconds.
constexpr uint32_t kAcknowledgeChecks = 500;
constexpr uint32_t kAcknowledgeWaitMs = 5;

// The VF's own registers, which pass without a message (inclusive ranges).
struct RegisterRange {
    uint32_t first;
    uint32_t last;
};
// The list decides just whether a message is printed; what refuses an access is the window size.
// The search is linear, so the order of the entries does not matter.
constexpr RegisterRange kVfRegisters[] = {
    {0x0000, 0x0000}, {0x0004, 0x0004}, {0x0008, 0x0008}, {0x0800, 0x083F}, {0x0C40, 0x0C40}, {0x0F04, 0x0F04},
    {0x0F10, 0x0F10}, {0x0F14, 0x0F14}, {0x0F18, 0x0F18}, {0x0F34, 0x0F34}, {0x0F3C, 0x0F3C}, {0x0F40, 0x0F40},
    {0x0F44, 0x0F44}, {0x0F48, 0x0F48}, {0x0F50, 0x0F50}, {0x1048, 0x1048}, {0x1520, 0x1520}, {0x1524, 0x1524},
    {0x1528, 0x1528}, {0x152C, 0x152C}, {0x1530, 0x1530}, {0x1580, 0x1580}, {0x1680, 0x1680}, {0x1684, 0x1684},
    {0x1688, 0x1688}, {0x1700, 0x1700}, {0x1740, 0x1740}, {0x24E8, 0x24E8}, {0x2800, 0x2818}, {0x2828, 0x2828},
    {0x2830, 0x2830}, {0x2900, 0x2918}, {0x2928, 0x2928}, {0x2930, 0x2930}, {0x30E8, 0x30E8}, {0x34E8, 0x34E8},
    {0x3800, 0x3818}, {0x3828, 0x3828}, {0x3838, 0x3838}, {0x383C, 0x383C}, {0x3900, 0x3918}, {0x3928, 0x3928},
    {0x3938, 0x3938}, {0x393C, 0x393C},
};

// The link state HasLinkChanged compares with, one for every VF adapter.
bool g_vf_link_up = true;

uint32_t VfIndexOf(const VEK_ADAPTER_STRUCTURE* adapter) {
    uint32_t word = 0;
    // Copying the first four bytes reads the location as a plain word whatever its declared type
    // is, without breaking the aliasing rules.
    std::memcpy(&word, &adapter->Location, sizeof(word));
    return _VekHaptVirtGetVfIndex(word);
}

// The VF's bit in the PF's per-VF registers.
uint32_t VfBit(const VEK_ADAPTER_STRUCTURE* adapter) {
    const uint32_t index = VfIndexOf(adapter);
    // The index is unsigned and wraps for a location below the first VF's, so the bound also
    // catches that case. VF 2 gives 0x4; an index of 32 or more gives 0, which makes the later OR
    // into the PF's register change nothing, and it avoids a shift by 32 or more, which C++ leaves
    // undefined.
    return index < 32 ? 1u << index : 0;
}

void SetPfBits(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t bits) {
    VEK_ADAPTER_HANDLE parent = adapter->ParentHandle;
    // The old value is read back and bits are added, never removed, so the enables of the PF and
    // of its other VFs stay as they were.
    VekHaptWriteRegister(parent, offset, VekHaptReadRegister(parent, offset) | bits);
}

void SwitchQueue(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, bool on) {
    const uint32_t value = VekHaptReadRegister(adapter, offset);
    // The other bits of the queue's control register are written back unchanged, so switching a
    // queue does not lose its remaining set-up.
    VekHaptWriteRegister(adapter, offset, on ? value | kQueueEnable : value & ~kQueueEnable);
}

// A window of the device record's memory resource `resource`, unless mapped
// already; the physical address is kept in any case.
void MapWindow(const VEK_DEVICE* device, uint32_t resource, volatile uint8_t** mapped, uint64_t* physical) {
    *physical = VekGetDeviceResourceAddress(device, resource, VEK_RESOURCE_TYPE_MEMORY);
    // An address of 0 means that the record lists no such resource. A window that is mapped
    // already is kept, since a second mapping would overwrite the pointer needed to unmap the
    // first.
    if (*physical == 0 || *mapped != nullptr) return;
    void* address = nullptr;
    uint32_t size = kWindowSize;
    // A failed mapping is not reported here; the pointer simply stays null. The opening code tests
    // it for the register window and carries on without the MSI-X one.
    if (VekMmapAddress(&address, *physical, &size) == VEK_SUCCESS) *mapped = static_cast<volatile uint8_t*>(address);
}

// Rings, buffers, the queue records, the windows and the private block:
// what release frees, and what an open that fails after setting them up
// gives back.
void FreeVfResources(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(adapter);
    if (block != nullptr) {
        // The rings and buffers go before the record arrays, because the records are what
        // describes them. Freeing the arrays first would leave the free functions nothing to work
        // from.
        if (block->TxQueueControl != nullptr) (void)_VekHaptFreeTransmitResources(adapter);
        if (block->RxQueueControl != nullptr) (void)_VekHaptFreeReceiveResources(adapter);
        VEK_FREE(block->TxQueueControl);
        VEK_FREE(block->RxQueueControl);
        block->TxQueueControl = nullptr;
        block->RxQueueControl = nullptr;
    }
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping registerset and flash\n");
    // Unmapping needs the physical address kept by MapWindow. The pointer is nulled so that a
    // later call does not unmap the window again, and so that a later open maps it afresh.
    if (adapter->RegisterSet != nullptr) {
        VekUnmapAddress(const_cast<uint8_t*>(adapter->RegisterSet), adapter->RegisterSetPhysical, kWindowSize);
        adapter->RegisterSet = nullptr;
    }
    if (adapter->SecondWindow != nullptr) {
        VekUnmapAddress(const_cast<uint8_t*>(adapter->SecondWindow), adapter->SecondWindowPhysical, kMsixWindowSize);
        adapter->SecondWindow = nullptr;
    }
    // The private block holds the queue records' pointers and the shared code's state, so it goes
    // after the steps above, which still read it. The local block pointer must not be used from
    // here on.
    VEK_FREE(adapter->FamilyPrivate);
    adapter->FamilyPrivate = nullptr;
    if (adapter->IpsecConfiguration.SaTable != nullptr) VEK_FREE(adapter->IpsecConfiguration.SaTable);
    adapter->IpsecConfiguration.SaTable = nullptr;
}

VEK_STATUS FailVfOpen(VEK_ADAPTER_STRUCTURE* adapter, VEK_STATUS status) {
    // The resources are given back before the function table is cleared. The caller's status
    // passes through unchanged, so a failing step can clean up and return in one statement.
    FreeVfResources(adapter);
    _VekClearAdapterFunctions(adapter);
    return status;
}

// The PF's descriptor-type operation with type 1, whatever was asked; the
// message tells the type asked for.
VEK_STATUS ForceAdvancedDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t type, const char* message,
                                    VEK_STATUS (*set)(VEK_ADAPTER_HANDLE, uint32_t)) {
    // The message is informational: a request for another type still ends in type 1 and
    // VEK_SUCCESS. A caller that needs to know the type in use has to read it back.
    if (type != 1) VekMaskedDebugPrint(kStartTrace, message, type);
    (void)set(handle, 1);
    return VEK_SUCCESS;
}

void ExtendAccumulator(VEK_ADAPTER_STRUCTURE* adapter, uint32_t accumulator, uint32_t offset, Wraps wraps) {
    // The reference lets the old 64-bit value serve as the comparison point and then be replaced
    // in place. The accumulator, the register offset and the wrap index must all belong to the
    // same counter.
    uint64_t& counter = VekHaptInterface(adapter)->Statistics[accumulator];
    counter = _VekHaptVirtExtendCounter(counter, VekHaptReadRegister(adapter, offset), &adapter->CounterWraps[wraps]);
}

}  // namespace

extern "C" {

// A word of 0x1400 shifted right by 9 gives 10, and 10 - 8 is VF 2. Bit 8 of the word is shifted
// out and has no influence. A field below 8 wraps to a very large unsigned number, which VfBit
// turns into an empty mask.
uint32_t _VekHaptVirtGetVfIndex(uint32_t location_word) { return ((location_word >> 9) & 0x3F) - kFirstVfRouting; }

uint64_t _VekHaptVirtExtendCounter(uint64_t counter, uint32_t reading, uint32_t* wraps) {
    // A reading below the low half of the previous value means that the 32-bit register passed its
    // end. After 0xFFFFFFF0 a reading of 0x10 raises the wrap count to 1 and gives 0x100000010,
    // while an equal reading counts as no traffic. At most one wrap can be seen between two calls,
    // so the counter must be read more often than it wraps.
    if (reading < static_cast<uint32_t>(counter)) ++*wraps;
    return uint64_t(*wraps) << 32 | reading;
}

BOOLEAN _VekHaptVirtIsRegisterListed(VEK_ADAPTER_STRUCTURE*, uint32_t offset) {
    for (const RegisterRange& range : kVfRegisters) {
        // Both ends count as listed: 0x2818 matches the range 0x2800-0x2818, while 0x281C falls
        // between that range and 0x2828 and is not listed.
        if (offset >= range.first && offset <= range.last) return TRUE;
    }
    return FALSE;
}

// ---- Register window ---------------------------------------------------------------------

// The register window is the record's first memory resource; the MSI-X
// window its second, which a synthesized record does not list.
void _VekHaptVirtMapRegisterSet(VEK_ADAPTER_STRUCTURE*, const VEK_DEVICE* device, volatile uint8_t** mapped,
                                uint64_t* physical) {
    MapWindow(device, 0, mapped, physical);
}

void _VekHaptVirtMapMsixBar(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    MapWindow(device, 1, &adapter->SecondWindow, &adapter->SecondWindowPhysical);
}

VEK_STATUS _VekHaptVirtReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Being unlisted leads to a message and nothing more. Offset 0x0100 is reported and still
    // read; 0x5000 is reported and then refused by the window test.
    if (!_VekHaptVirtIsRegisterListed(handle, offset)) {
        VekMaskedDebugPrint(kReadTrace, "Read of illegal register offset 0x%05x\n", offset);
    }
    // This bound keeps the access inside the mapped 16 KB. When it refuses, *value is left
    // untouched, so the caller must not use it without checking the status.
    if (offset >= kWindowSize) return VEK_INVALID_MAC_REGISTER;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

// An offset outside the VF's list is still written (it lies in the VF's
// window) after the message; one past the window is not.
VEK_STATUS _VekHaptVirtWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!_VekHaptVirtIsRegisterListed(handle, offset)) {
        VekMaskedDebugPrint(kWriteTrace, "Write of illegal register offset 0x%05x\n", offset);
    }
    if (offset >= kWindowSize) return VEK_INVALID_MAC_REGISTER;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// Through the parent PF's window onto its VFs' registers.
VEK_STATUS _VekHaptVirtWriteRegisterIndirect(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_ADAPTER_HANDLE parent = handle->ParentHandle;
    // For offset 0x10 of VF 2 the address word is 0x40 | 0x20000 | 0x80000000 = 0x80020040. The
    // offset must stay below 0x4000, since shifted left by 2 a larger one would run into the VF
    // number at bit 16.
    VekHaptWriteRegister(parent, VF_INDIRECT_ADDRESS, (offset << 2) | kIndirectEnable | VfIndexOf(handle) << 16);
    VekHaptWriteRegister(parent, VF_INDIRECT_DATA, value);
    // Writing 0 drops the enable bit and ends the access. The three writes belong together: the
    // address selects what the data register refers to, so another indirect access in between
    // would redirect the value.
    VekHaptWriteRegister(parent, VF_INDIRECT_ADDRESS, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptVirtReadRegisterIndirect(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE parent = handle->ParentHandle;
    // The address has to be written before the data register is read, as the read returns the
    // register selected at that moment. The window is closed again afterwards, as for a write.
    VekHaptWriteRegister(parent, VF_INDIRECT_ADDRESS, (offset << 2) | kIndirectEnable | VfIndexOf(handle) << 16);
    *value = VekHaptReadRegister(parent, VF_INDIRECT_DATA);
    VekHaptWriteRegister(parent, VF_INDIRECT_ADDRESS, 0);
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptIsVfCapableByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    // A zeroed scratch structure is enough, because the MAC type is derived from the IDs copied in
    // below. No adapter has to be open and no register is touched.
    pelk_hw scratch = {};
    scratch.device_id = ids->DeviceId;
    scratch.revision_id = ids->RevisionId;
    scratch.vendor_id = ids->VendorId;
    scratch.subsystem_device_id = ids->SubsystemId;
    scratch.subsystem_vendor_id = ids->SubsystemVendorId;
    (void)pelk_set_mac_type(&scratch);
    // The test relies on the order of the shared code's MAC type enumeration: types placed after
    // pelk_q315 count as VF capable, so a newly inserted type changes the answer according to its
    // position.
    return scratch.mac.type > pelk_q315 ? TRUE : FALSE;
}

// ---- Constant answers ----------------------------------------------------------------------

uint32_t _VekHaptVirtGetMsixMemorySize(VEK_ADAPTER_HANDLE) { return kMsixWindowSize; }
uint32_t _VekHaptVirtGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE) { return kMsixInterruptMask; }
uint32_t _VekHaptVirtGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 0; }
VEK_STATUS _VekHaptVirtSetInterrupts(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }

VEK_STATUS _VekHaptVirtCalculateMaxPacketSize(VEK_ADAPTER_HANDLE, uint32_t* size) {
    // The packet must fit one contiguous allocation, so the smaller limit wins: if 4096 bytes is
    // the largest contiguous block, the result is 4096, otherwise at most 9216. A null pointer is
    // accepted and leaves nothing to do.
    if (size != nullptr) *size = std::min(VekGetMaximumContiguousAllocationSize(), kVirtMaximumPacketSize);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptVirtInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The set is a constant rather than something read from the device, so it does not depend on
    // the registers or on the parent being open.
    handle->OffloadCapabilities = kOffloadCapabilities;
    return VEK_SUCCESS;
}

// ---- Link and identity through the parent ----------------------------------------------------

VEK_STATUS _VekHaptVirtGetLinkState(VEK_ADAPTER_HANDLE handle, void* state) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The question goes to the PF's adapter, so the answer describes the physical port that the
    // VFs share. The parent handle must still be open.
    return VekGetLinkState(handle->ParentHandle, state);
}

VEK_STATUS _VekHaptVirtGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return VekGetLinkCapabilities(handle->ParentHandle, capabilities);
}

uint32_t _VekHaptVirtGetMediaType(VEK_ADAPTER_HANDLE handle) {
    // The function returns the media type itself and has no status, so 0xFFFF stands for an
    // invalid handle.
    if (!VEK_HANDLE_VALID(handle)) return 0xFFFF;
    return VekGetMediaType(handle->ParentHandle);
}

VEK_STATUS _VekHaptVirtResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS*, VEK_LINK_SETTINGS* state) {
    // A VF does not reset the shared port; the requested settings are ignored and the call just
    // reports the present state. A null state pointer skips that too, and the result is success
    // either way.
    if (state != nullptr) (void)VekGetLinkState(handle, state);
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptVirtHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    // The link bit comes from the VF's own status register and not from the parent. The remembered
    // state starts as up, so a first call reports a change just when the link is down, and each
    // call stores what it saw for the next one.
    const bool up = (VekHaptReadRegister(handle, STATUS) & kStatusLinkUp) != 0;
    const bool changed = up != g_vf_link_up;
    g_vf_link_up = up;
    return changed ? TRUE : FALSE;
}

// The VF's address is the PF's receive address of the VF's number.
VEK_STATUS _VekHaptVirtReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The VF number doubles as the index into the PF's receive address table, so VF 2 gets entry
    // 2. A null address is accepted and nothing is read.
    if (address != nullptr) (void)VekGetRarEntry(handle->ParentHandle, VfIndexOf(handle), address, nullptr, nullptr);
    return VEK_SUCCESS;
}

// ---- Statistics ------------------------------------------------------------------------------

VEK_STATUS _VekHaptVirtUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The flags are compared with exactly 1, so TRUE selects a direction and other non-zero values
    // do not. Octets are not refreshed here, but in _VekHaptVirtGetAdapterStatistics.
    if (transmit == 1) ExtendAccumulator(handle, kTxPackets, TX_PACKETS, kTxPacketWraps);
    if (receive == 1) ExtendAccumulator(handle, kRxPackets, RX_PACKETS, kRxPacketWraps);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptVirtGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t size) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The pointer refers to the live accumulators in the private block. The packet counts are
    // refreshed next, before they are copied to the indices where the statistics record expects
    // them.
    uint64_t* statistics = VekHaptInterface(handle)->Statistics;
    (void)_VekHaptVirtUpdateTxRxStatistics(handle, TRUE, TRUE);
    statistics[kGoodRxPackets] = statistics[kRxPackets];
    statistics[kGoodTxPackets] = statistics[kTxPackets];
    // Each octet counter is extended first and copied second. In the other order the record would
    // show the total of the previous call.
    ExtendAccumulator(handle, kRxOctets, RX_OCTETS, kRxOctetWraps);
    statistics[kGoodRxOctets] = statistics[kRxOctets];
    ExtendAccumulator(handle, kTxOctets, TX_OCTETS, kTxOctetWraps);
    statistics[kGoodTxOctets] = statistics[kTxOctets];
    // This one is stored as the plain 32-bit reading without a wrap count, so it starts again from
    // 0 when the register does.
    statistics[kMulticastRx] = VekHaptReadRegister(handle, RX_MULTICAST);
    // The buffer is checked after the refresh on purpose of order: a call with a null or too small
    // buffer still brings the accumulators and wrap counts up to date, and fails just to deliver
    // the copy.
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    if (size < kStatisticsBytes) return VEK_NOT_ENOUGH_SPACE;
    std::memcpy(buffer, statistics, kStatisticsBytes);
    return VEK_SUCCESS;
}

// ---- Units and queues --------------------------------------------------------------------------

VEK_STATUS _VekHaptVirtSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable) {
        // The PF must let this VF transmit, its own transmitter must be on, and the VF's queue
        // must be enabled. The first two live in the parent's registers, the last one in the VF's
        // window.
        SetPfBits(handle, VFTE, VfBit(handle));
        // The PF's transmitter is shared, so its control register is written just when the enable
        // bit is missing. Switching the VF off later leaves this bit alone, since the PF and other
        // VFs may depend on it.
        if ((VekHaptReadRegister(handle->ParentHandle, TCTL) & kTctlEnable) == 0) SetPfBits(handle, TCTL, kTctlEnable);
        SwitchQueue(handle, Txdctl(0), true);
    } else {
        // Enabling turns on queue 0 alone, but disabling walks through all the queues, so one that
        // was enabled by other means is stopped as well. The PF's bits stay set.
        for (uint32_t queue = 0; queue < VekHaptInterface(handle)->TxQueueCount; ++queue) {
            SwitchQueue(handle, Txdctl(queue), false);
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptVirtSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? VekHaptInterface(handle) : nullptr;
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable) {
        // The queue is switched off and on again, so that it restarts even if it was running,
        // before its head and tail are written.
        SwitchQueue(handle, Rxdctl(0), false);
        SwitchQueue(handle, Rxdctl(0), true);
        VekHaptWriteRegister(handle, RDH0, 0);
        const uint32_t count = block->RxQueueControl != nullptr ? block->RxQueueControl[0].DescriptorCount : 0;
        // The tail goes to the last descriptor: with 256 descriptors the head is 0 and the tail
        // 255. Head and tail being equal means an empty ring, so one descriptor stays out of the
        // hardware's hands.
        VekHaptWriteRegister(handle, RDT0, count - 1);
        SetPfBits(handle, VFRE, VfBit(handle));
        // The comparison is with the whole group of bits, so a register that has some of them
        // still gets the missing ones. A write is avoided when all are present.
        if ((VekHaptReadRegister(handle->ParentHandle, RCTL) & kRctlVfBits) != kRctlVfBits) {
            SetPfBits(handle, RCTL, kRctlVfBits);
        }
    } else {
        for (uint32_t queue = 0; queue < block->RxQueueCount; ++queue) SwitchQueue(handle, Rxdctl(queue), false);
    }
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptVirtIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? VekHaptInterface(handle) : nullptr;
    if (block == nullptr) return FALSE;
    // The number is checked against the count of the chosen direction before the register offset
    // is formed, so a queue the VF does not have reads as disabled instead of leading to a foreign
    // register.
    if (queue >= (transmit ? block->TxQueueCount : block->RxQueueCount)) return FALSE;
    const uint32_t control = VekHaptReadRegister(handle, transmit ? Txdctl(queue) : Rxdctl(queue));
    return (control & kQueueEnable) != 0 ? TRUE : FALSE;
}

// The VF's buffer control of receive queue n, which the receive set-up of
// the PF's path hands to it for a VF adapter.
VEK_STATUS _VekHaptVirtSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? VekHaptInterface(handle) : nullptr;
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A receive buffer cannot be larger than one contiguous allocation and is capped at 16384
    // bytes here.
    const uint32_t bytes = std::min(VekGetMaximumContiguousAllocationSize(), kWindowSize);
    uint32_t srrctl = VekHaptReadRegister(handle, Srrctl(queue));
    // The size field counts in units of 1 KB: 16384 >> 10 is 16, or 0x10. For 2048 bytes or less
    // nothing is added and the field keeps the value read from the register.
    if (bytes > 2048) srrctl |= bytes >> 10;
    const uint32_t type =
        block->RxQueueControl != nullptr && queue < block->RxQueueCount ? block->RxQueueControl[queue].DescriptorType : 0;
    // With a register that read 0, a 16 KB buffer and descriptor type 1, the result is 0x80000000
    // | 0x02000000 | 0x10 = 0x82000010. The type comes from the queue's record, so the records
    // must be filled in before this runs; without a record the type is 0.
    srrctl = (srrctl & kSrrctlCleared) | kSrrctlDrop | type << 25;
    VekHaptWriteRegister(handle, Srrctl(queue), srrctl);
    VekMaskedDebugPrint(kVirtBufferControlTrace, "Wrote 0x%08x to the SRRCTL%d\n", srrctl, queue);
    // The pool's offload register lies outside the VF's window: the access
    // is refused with its message, and the line below still tells the value.
    const uint32_t vmolr = VekHaptReadRegister(handle, VMOLR + 4 * queue) | kVmolrBits;
    VekHaptWriteRegister(handle, VMOLR + 4 * queue, vmolr);
    VekMaskedDebugPrint(kStartTrace, "Wrote 0x%08x to the VMOLR\n", vmolr);
    return VEK_SUCCESS;
}

// A VF always uses advanced descriptors.
VEK_STATUS _VekHaptVirtSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    return ForceAdvancedDescriptors(handle, type,
                                    "_VekHaptVirtSetTxDescriptorType forcing advanced descriptor type. %d was requested.\n",
                                    _VekHaptSetTxDescriptorType);
}

VEK_STATUS _VekHaptVirtSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    return ForceAdvancedDescriptors(handle, type,
                                    "_VekHaptVirtSetRxDescriptorType forcing advanced descriptor type. %d was requested.\n",
                                    _VekHaptSetRxDescriptorType);
}

VEK_STATUS _VekHaptVirtSetupTxRxStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? VekHaptInterface(handle) : nullptr;
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t queue = 0; block->TxQueueControl != nullptr && queue < block->TxQueueCount; ++queue) {
        // The type is written into the records before the common set-up runs, because that set-up
        // and the VF's buffer control take it from there. The loops are skipped when a record
        // array does not exist.
        block->TxQueueControl[queue].DescriptorType = 1;
    }
    for (uint32_t queue = 0; block->RxQueueControl != nullptr && queue < block->RxQueueCount; ++queue) {
        block->RxQueueControl[queue].DescriptorType = 1;
    }
    return _VekHaptSetupTxRxStructures(handle);
}

// ---- Mailbox ------------------------------------------------------------------------------------

// A message the PF sent; one that was signalled but could not be read is a
// failure too.
VEK_STATUS _VekHaptRcvVirtualFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (message == nullptr) return VEK_INVALID_PARAMETER;
    auto* record = static_cast<VEK_HAPT_MAILBOX_MESSAGE*>(message);
    // The check comes before the wait, so a message that is already pending is returned at once.
    // When none arrives the record is left as the caller passed it.
    for (uint32_t check = 0; check < kReceiveChecks; ++check) {
        if (pelk_check_for_msg(hw, 0) == PELK_SUCCESS) {
            // Length is taken from the caller's record, so it must be set before the call even
            // though this is a receive. The loop ends on the first signalled message whether or
            // not reading it succeeds.
            return pelk_read_mbx(hw, record->Words, record->Length, 0) == PELK_SUCCESS ? VEK_SUCCESS : VEK_TIMEOUT;
        }
        VekDelayMilliseconds(kReceiveWaitMs);
    }
    return VEK_TIMEOUT;
}

VEK_STATUS _VekHaptSendVirtualFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (message == nullptr) return VEK_INVALID_PARAMETER;
    auto* record = static_cast<VEK_HAPT_MAILBOX_MESSAGE*>(message);
    // A write that fails is reported with the same status as a missing acknowledgement, and in
    // that case no waiting takes place.
    if (pelk_write_mbx(hw, record->Words, record->Length, 0) != PELK_SUCCESS) return VEK_TIMEOUT;
    for (uint32_t check = 0; check < kAcknowledgeChecks; ++check) {
        if (pelk_check_for_ack(hw, 0) == PELK_SUCCESS) return VEK_SUCCESS;
        VekDelayMilliseconds(kAcknowledgeWaitMs);
    }
    // Running out of checks means that no acknowledgement was seen. The message was written all
    // the same, so a caller that sends it again must allow for the PF getting it twice.
    return VEK_TIMEOUT;
}

// ---- Start, stop, reset --------------------------------------------------------------------------

BOOLEAN _VekHaptVirtInitHardware(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kEntryTrace | kStartTrace, "Entering _VekHaptVirtInitHardware\n");
    // The flag outlives a stop, so a stop followed by a start does not initialise again. Reset and
    // release clear it to force a fresh initialisation. The skipped path also returns TRUE, so the
    // caller goes on as after a real one.
    if (adapter->HardwareInitialized) {
        VekMaskedDebugPrint(kStartTrace, "Initialization skipped because NIC is already initialized.\n");
        return TRUE;
    }
    pelk_hw* hw = VekHaptHw(adapter);
    // The address is fetched from the parent and stored as the permanent one before the shared
    // code resets and initialises the hardware, so that it is in place when those steps run.
    VekMaskedDebugPrint(kStartTrace, "Reading MAC Address from shared code\n");
    (void)_VekHaptVirtReadAdapterMacAddress(adapter, hw->mac.perm_addr);
    (void)pelk_reset_hw(hw);
    VekDelayMilliseconds(5);
    (void)_VekHaptResetTransmitBufferIndices(adapter);
    // All ones marks that no mask was saved. The shared code is run with a changed debug mask, and
    // the old one is restored just when the push really stored a level here.
    uint32_t level = 0xFFFFFFFFu;
    VekPushDebugPrintMask(kStartTrace, kSharedCodeTrace, &level, TRUE);
    (void)pelk_init_hw(hw);
    if (level != 0xFFFFFFFFu) VekPopDebugPrintMask(kStartTrace, level);
    // The shared code's state gets the same VF number that selects the bit in the PF's registers
    // and the receive address entry.
    hw->family.vf.vf_number = VfIndexOf(adapter);
    adapter->HardwareInitialized = TRUE;
    return TRUE;
}

VEK_STATUS _VekHaptVirtStopAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "_VekHaptVirtStopAdapter: Begin ");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The common VF stop does the work; the trace mask is passed along so that its messages appear
    // under the start trace.
    return _VekStopVirtualFunctionAdapter(handle, kStartTrace);
}

VEK_STATUS _VekHaptVirtStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "_VekHaptVirtStartAdapter: Begin ");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Opening leaves Stopped set, so the first start gets past this test. A second start in a row
    // returns here with success and allocates nothing.
    if (!handle->Stopped) {
        VekMaskedDebugPrint(kStartTrace, "Adapter is already started, exiting _VekHaptStartAdapter\n");
        return VEK_SUCCESS;
    }
    (void)VekStopAdapter(handle);
    const uint32_t flags = handle->InitFlags;
    // The top byte of the flags decides whether the hardware is initialised: 0x00 and 0x80 skip
    // it, so flags of 0x80000000 do not touch the device here, while 0x01000000 would.
    const uint32_t top = flags >> 24;
    bool initialised = false;
    if (top != 0x00 && top != 0x80) initialised = _VekHaptVirtInitHardware(handle) != FALSE;
    if ((flags & kFlagTxRx) != 0) {
        // The order matters: rings and buffers must exist before the set-up can describe them to
        // the hardware. An error returns before Stopped is cleared, so the adapter still counts as
        // stopped and can be started again.
        VEK_STATUS status = _VekHaptAllocateTransmitResources(handle, 0, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartTrace, "_VekHaptVirtStartAdapter failed to allocate TX resources\n");
            return status;
        }
        status = _VekHaptAllocateReceiveResources(handle, 0, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartTrace, "_VekHaptVirtStartAdapter failed to allocate RX resources\n");
            return status;
        }
        // The VF's version is called directly and not the PF's, so that the records carry
        // descriptor type 1 first.
        status = _VekHaptVirtSetupTxRxStructures(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartTrace, "_VekHaptStartAdapter setup TX and RX resources\n");
            return status;
        }
        // The buffer control is written just when the initialisation step ran or found the
        // hardware ready. Without it the resources are allocated but this register set-up is left
        // out.
        if (initialised) {
            VekMaskedDebugPrint(kStartTrace, "Setting up tx/rx defaults by writing to several tx and rx registers\n");
            (void)_VekHaptVirtSetupRxQueue(handle, 0);
        }
    }
    // Cleared as the last step, so that the adapter counts as started just after the steps above
    // have succeeded.
    handle->Stopped = FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptVirtResetAdapter(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)VekStopAdapter(handle);
    // A reset returns the link settings to their defaults and copies them to the shared code's
    // state, so settings changed since the opening are lost.
    _VekHaptGetDefaultLinkSettings(handle, &handle->LinkSettings);
    _VekHaptLinkSettingsToHw(&handle->LinkSettings, hw);
    // Without this the start below would find the hardware marked as initialised and skip the
    // reset and initialisation that this function is for. The stop above serves the same end, as a
    // start returns early on a running adapter.
    handle->HardwareInitialized = FALSE;
    return VekStartAdapter(handle);
}

// ---- Opening and releasing -------------------------------------------------------------------------

VEK_STATUS _VekHaptVirtReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace | kReleaseTrace, "_VekHaptVirtReleaseAdapter: Begin ");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The hardware is stopped and reset just for an adapter opened with the transmit and receive
    // flag; other adapters go straight to freeing.
    if ((handle->InitFlags & kFlagTxRx) != 0) {
        VekMaskedDebugPrint(kReleaseTrace, "Stopping the adapter\n");
        (void)VekStopAdapter(handle);
        // The pause lets traffic in progress settle before the reset. Stop and reset come before
        // the buffers are freed, because a device that is still running could write into memory
        // that has been given back.
        VekDelayMilliseconds(10);
        VekMaskedDebugPrint(kReleaseTrace, "Resetting the hardware\n");
        if (VekHaptHw(handle) != nullptr) (void)pelk_reset_hw(VekHaptHw(handle));
        handle->HardwareInitialized = FALSE;
    }
    VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
    // This also unmaps the registers and frees the private block, so the reset above could not be
    // done any later.
    FreeVfResources(handle);
    // The parent goes last: the VF's DMA memory is its parent's kernel
    // device's and is given back through it.
    if (handle->ParentHandle != nullptr) {
        (void)VekReleaseAdapter(handle->ParentHandle);
        // Nulling the handle keeps a repeated release from releasing the parent twice.
        handle->ParentHandle = nullptr;
    }
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

// Each row ties one adapter operation to its function. The mailbox slots carry the PF's names but
// hold the VF's send and receive, so a caller uses the same operation on either kind of adapter.
// The last four rows hold null pointers for MSI, MSI-X and VLAN operations that a VF does not
// offer.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kVirtualSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekHaptVirtInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekHaptVirtReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekHaptVirtStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekHaptVirtStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekHaptVirtResetAdapter)},
    {VEK_SLOT(ReadMacRegister32, _VekHaptVirtReadMacRegister32)},
    {VEK_SLOT(WriteMacRegister32, _VekHaptVirtWriteMacRegister32)},
    {VEK_SLOT(SetInterrupts, _VekHaptVirtSetInterrupts)},
    {VEK_SLOT(GetAdapterMsiXInterruptMask, _VekHaptVirtGetAdapterMsiXInterruptMask)},
    {VEK_SLOT(GetMsixMemorySize, _VekHaptVirtGetMsixMemorySize)},
    {VEK_SLOT(GetAdapterFamily, _VekHaptVirtGetAdapterFamily)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekHaptVirtCalculateMaxPacketSize)},
    {VEK_SLOT(InitializeOffloadCapabilities, _VekHaptVirtInitializeOffloadCapabilities)},
    {VEK_SLOT(GetMediaType, _VekHaptVirtGetMediaType)},
    {VEK_SLOT(ReadMsixMemory32, _VekGenericReadMsixMemory32)},
    {VEK_SLOT(WriteMsixMemory32, _VekGenericWriteMsixMemory32)},
    {VEK_SLOT(ResetLink, _VekHaptVirtResetLink)},
    {VEK_SLOT(GetLinkState, _VekHaptVirtGetLinkState)},
    {VEK_SLOT(GetLinkCapabilities, _VekHaptVirtGetLinkCapabilities)},
    {VEK_SLOT(HasLinkChanged, _VekHaptVirtHasLinkChanged)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekHaptVirtReadAdapterMacAddress)},
    {VEK_SLOT(GetAdapterStatistics, _VekHaptVirtGetAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekHaptVirtUpdateTxRxStatistics)},
    {VEK_SLOT(SetTransmitUnit, _VekHaptVirtSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekHaptVirtSetReceiveUnit)},
    {VEK_SLOT(IsQueueEnabled, _VekHaptVirtIsQueueEnabled)},
    {VEK_SLOT(SetTxDescriptorType, _VekHaptVirtSetTxDescriptorType)},
    {VEK_SLOT(SetRxDescriptorType, _VekHaptVirtSetRxDescriptorType)},
    {VEK_SLOT(SendPhysicalFunctionMail, _VekHaptSendVirtualFunctionMail)},
    {VEK_SLOT(RcvPhysicalFunctionMail, _VekHaptRcvVirtualFunctionMail)},
    // The PF's own operations, which work on the VF's registers and queues.
    {VEK_SLOT(GetLinkSettings, _VekHaptGetLinkSettings)},
    {VEK_SLOT(GetRxDescriptorType, _VekHaptGetRxDescriptorType)},
    {VEK_SLOT(GetTxDescriptorType, _VekHaptGetTxDescriptorType)},
    {VEK_SLOT(GetCurrentRxHwBuffer, _VekHaptGetCurrentRxHwBuffer)},
    {VEK_SLOT(GetCurrentTxHwBuffer, _VekHaptGetCurrentTxHwBuffer)},
    {VEK_SLOT(GiveCurrentRxResourceBackToHw, _VekHaptGiveCurrentRxResourceBackToHw)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekHaptGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekHaptSetResourceCalculationMethod)},
    {VEK_SLOT(GetSupportedResourceMethods, _VekHaptGetSupportedResourceMethods)},
    {VEK_SLOT(GetRxControlStructure, _VekHaptGetRxControlStructure)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekHaptGetRxControlStructureForQueue)},
    {VEK_SLOT(GetTxControlStructure, _VekHaptGetTxControlStructure)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekHaptGetTxControlStructureForQueue)},
    {VEK_SLOT(SetCurrentTxQueue, _VekHaptSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekHaptSetCurrentRxQueue)},
    {VEK_SLOT(GetCurrentTxQueue, _VekHaptGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekHaptGetCurrentRxQueue)},
    {VEK_SLOT(GetTxQueueCount, _VekHaptGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekHaptGetRxQueueCount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekHaptGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekHaptGetTxResourceAllocationAmount)},
    {VEK_SLOT(ClearAdapterStatistics, _VekHaptClearAdapterStatistics)},
    {VEK_SLOT(SetOffloadMode, _VekHaptSetOffloadMode)},
    {VEK_SLOT(AllocateTransmitResources, _VekHaptAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekHaptAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekHaptFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekHaptFreeReceiveResources)},
    {VEK_SLOT(GetRegisterSetAddress, _VekHaptGetRegisterSetAddress)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekHaptTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDataOnQueue, _VekHaptTransmitDataOnQueue)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekHaptReceiveDataOnQueue)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekHaptTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekHaptTransmitDescriptorOnQueue)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekHaptReceiveDataAndDescriptorOnQueue)},
    {VEK_SLOT(LoadPackets, _VekHaptLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekHaptTransmitPackets)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekHaptGetTransmitDescriptorCountOnQueue)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(GetMsiCapabilities, nullptr)},
    {VEK_SLOT(GetMsiXCapabilities, nullptr)},
    {VEK_SLOT(IsVlanIdEnabled, nullptr)},
    {VEK_SLOT(SetupVlanFiltering, nullptr)},
};
// The table is checked while compiling, so a row that breaks its rules stops the build instead of
// showing up at run time.
static_assert(vek_slot_rows::Sound(kVirtualSlotRows));

}  // namespace

extern "C" {

// A virtual function's slots: its own opening, registers, link and mailbox,
// and the PF's operations that work on its queues.
void _VekHaptVirtInitAdapterFunctions(VEK_ADAPTER_STRUCTURE* adapter) {
    // The table has no conditions to evaluate, hence the empty facts: a VF adapter gets the same
    // functions whatever its device is.
    vek_slot_rows::Fill(kVirtualSlotRows, vek_slot_rows::NoFacts{}, adapter->Functions);
}

VEK_STATUS _VekHaptVirtInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                         uint32_t init_flags) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering _VekHaptVirtInitializeAdapter\n");
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kInitTrace, "  InitFlags       = 0x%08X\n", init_flags);
    // The handle is an input here: it must already refer to an adapter structure, which this
    // function fills in. It does not create one.
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;

    const VEK_STATUS prepared = _VekHaptPrepareAdapterInterface(adapter);
    // A failed allocation returns at once, while other failures from here on go through
    // FailVfOpen, which frees what exists and clears the function table.
    if (prepared == VEK_RESOURCE_ALLOCATION_FAILED) return prepared;
    if (prepared != VEK_SUCCESS) return FailVfOpen(adapter, prepared);
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(adapter);
    pelk_hw* hw = &block->hw;
    _VekHaptVirtMapRegisterSet(adapter, device, &adapter->RegisterSet, &adapter->RegisterSetPhysical);
    _VekHaptVirtMapMsixBar(adapter, device);
    // Without the registers the VF cannot be used, so the open fails. The MSI-X window may be
    // missing, and no test is made for it.
    if (adapter->RegisterSet == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Device could not get mapped memory address\n");
        return FailVfOpen(adapter, VEK_ADAPTER_INITIALIZATION_FAILED);
    }

    // The slots are filled before the shared code's functions are set up, so that operations
    // called through the adapter already lead to the VF's versions.
    _VekHaptVirtInitAdapterFunctions(adapter);
    hw->adapter = adapter;
    hw->register_base = adapter->RegisterSet;
    std::memset(hw->mac.addr, 0, sizeof(hw->mac.addr));
    hw->mac.get_link_status = false;
    // A new adapter counts as stopped. Otherwise the first start would take it for a running one
    // and return without doing its work.
    adapter->Stopped = TRUE;

    (void)pelk_setup_init_funcs(hw, true);
    (void)_VekHaptGetBusInfo(adapter);
    // The defaults are stored in the adapter first and then copied to the shared code's state, so
    // both start out with the same settings.
    _VekHaptGetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    _VekHaptLinkSettingsToHw(&adapter->LinkSettings, hw);
    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));

    // The counts and the array sizes come from the same constant and have to stay equal, as loops
    // elsewhere index the arrays up to the counts.
    block->TxQueueCount = kQueues;
    block->RxQueueCount = kQueues;
    block->TxQueueControl = static_cast<VEK_HAPT_TX_CONTROL*>(VEK_ALLOCATE(kQueues * sizeof(VEK_HAPT_TX_CONTROL)));
    block->RxQueueControl = static_cast<VEK_HAPT_RX_CONTROL*>(VEK_ALLOCATE(kQueues * sizeof(VEK_HAPT_RX_CONTROL)));
    // Zeroed records mean that no ring or buffer exists yet, and that the descriptor type is 0
    // until _VekHaptVirtSetupTxRxStructures sets it to 1.
    if (block->TxQueueControl != nullptr) std::memset(block->TxQueueControl, 0, kQueues * sizeof(VEK_HAPT_TX_CONTROL));
    if (block->RxQueueControl != nullptr) std::memset(block->RxQueueControl, 0, kQueues * sizeof(VEK_HAPT_RX_CONTROL));

    (void)_VekHaptVirtCalculateMaxPacketSize(adapter, &adapter->MaximumPacketSize);
    adapter->VirtualFunction = TRUE;

    // The parent is found again by its bus and device-and-function byte; an
    // open that cannot reach it gives back what it set up.
    uint32_t parent_key = 0;
    // Four bytes are copied out of the extended location, but the cast below passes just the low
    // 16 bits on as the parent's slot.
    std::memcpy(&parent_key, location.Extended + 4, sizeof(parent_key));
    VEK_STATUS status = VekGetDeviceLocationFromPciExpressSlot(static_cast<uint16_t>(parent_key), &adapter->ParentLocation);
    // The parent is opened as an ordinary adapter with init flags of 0 and no device record. This
    // runs just when its location was found, so status holds the error of the first step that
    // failed.
    if (status == VEK_SUCCESS) status = VekInitializeAdapter(adapter->ParentLocation, nullptr, &adapter->ParentHandle, 0);
    if (status != VEK_SUCCESS) {
        // The handle is cleared so that nothing later takes it for an open parent and releases it.
        // FailVfOpen then undoes the mappings and allocations made above.
        adapter->ParentHandle = nullptr;
        return FailVfOpen(adapter, status);
    }
    return VEK_SUCCESS;
}

}  // extern "C"
