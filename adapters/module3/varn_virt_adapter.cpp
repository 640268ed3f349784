// Virtual-function adapters of the 10-gigabit family.
//
// A VF of an SR-IOV-enabled PF opens as an adapter of its own without any
// register window: it opens its parent PF as a second adapter, keeps it open
// for as long as it lives, and reaches each of its registers through the
// parent's register access at the PF offset that holds this VF's copy. Its
// messages to the PF go through the shared code's VF mailbox, its rings are
// the module's with the VF's own queue registers.
#include <algorithm>
#include <cstring>

#include "shared/varn_mbx.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "varn_txrx.h"
#include "vek_pci.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kVfEntryTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kVfInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kVfReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kVfStartTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kVfTransmitTrace = 0x8;
constexpr VEK_DEBUG_PRINT_MASK kVfMailTrace = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kVfSharedCodeTrace = 0x40;

// VF slot 0 appears as 8 in location bits 14:9, so the open subtracts 8 to turn that field into a
// slot.
constexpr uint32_t kVfFirstRouting = 8;  // location bits 14:9 of VF slot 0
// VF number 0 sits in slot 16. The open subtracts this to get the number, and ProgramSplitControl
// adds it back to find the VF's pool register on the parent.
constexpr uint32_t kVfFirstNumberSlot = 16;
// This is bit 31 of the InitFlags. With it set, a start allocates and sets up the rings, and a
// release stops the queues before it frees them.
constexpr uint32_t kVfFlagTxRx = 0x80000000u;
// It is compared with the whole top byte, not tested as a bit. InitFlags of 0x80000000 ask for
// both hardware initialisation and rings, while 0x81000000 still has bit 31 set and gets rings
// alone.
constexpr uint32_t kVfFullInitialisation = 0x80;  // the InitFlags top byte
constexpr uint32_t kVfOffloadCapabilities = 0x2055;
constexpr uint32_t kVfLargestBuffer = 0x4000;

// VF registers (VF offsets, translated to the parent's copy).
constexpr uint32_t kVfControl = 0x0000;
constexpr uint32_t kVfControlReset = 1u << 26;
constexpr uint32_t kVfStatus = 0x0008;
constexpr uint32_t kVfLinkStatus = 0x0010;
constexpr uint32_t kVfLinkUp = 1u << 30;
constexpr uint32_t kVfLink10G = 1u << 29;
constexpr uint32_t kVfMailbox = 0x02FC;
constexpr uint32_t kVfRxBlock = 0x1000;
constexpr uint32_t kVfTxBlock = 0x2000;
constexpr uint32_t kVfQueueStride = 0x40;
constexpr uint32_t kVfSplitControl = 0x14;
constexpr uint32_t kVfRxPackets = 0x101C;
constexpr uint32_t kVfRxOctets = 0x1020;
constexpr uint32_t kVfRxMulticast = 0x1034;
constexpr uint32_t kVfTxPackets = 0x201C;
constexpr uint32_t kVfTxOctets = 0x2020;
constexpr uint32_t kVfQueueEnable = 1u << 25;
constexpr uint32_t kVfEnablePolls = 500;

// The link register read directly; the translation passes it unchanged.
constexpr uint32_t kVfLinksDirect = 0x42A4;
// HasLinkChanged tests this bit in the directly read register, whereas GetLinkState tests
// kVfLinkUp in the VF's own link register. The two bit positions are not interchangeable.
constexpr uint32_t kVfLinkChangeBit = 1u << 7;

// Parent registers.
constexpr uint32_t kPfVfReceiveEnable[2] = {0x51E0, 0x51E4};
// Like the receive pair above, these are two 32-bit words with one bit per VF. The code here
// writes all ones to both words, so it opens the gate for the other VFs as well as for this one.
constexpr uint32_t kPfVfTransmitEnable[2] = {0x8110, 0x8114};
constexpr uint32_t kPfDmaTxControl = 0x4A80;
constexpr uint32_t kPfRxControl = 0x3000;
constexpr uint32_t kPfRxDmaControl = 0x2F00;
constexpr uint32_t kPfPoolOffload = 0xEFC0;
constexpr uint32_t kPfPoolOffloadBits = 0x19000000u;
constexpr uint32_t kPfIndirectAddress = 0x11088;
constexpr uint32_t kPfIndirectData = 0x1108C;
constexpr uint32_t kPfIndirectEnable = 0x80000000u;

// The reset handshake.
constexpr uint32_t kResetIndication = 0x40 | 0x80;
// CheckForReset keeps these bits from one read to the next. Of the two reset bits only 0x80 is
// among them, so 0x40 has to be seen in the register itself.
constexpr uint32_t kMailboxStickyBits = 0x10 | 0x20 | 0x80;
// With 5 microseconds between polls, the handshake gives the indication about one millisecond to
// clear.
constexpr uint32_t kResetPolls = 200;
constexpr uint32_t kResetMessage = 1;
// The expected reply is the reset message with bit 31 added: 1 | 0x80000000.
constexpr uint32_t kResetAcknowledged = 0x80000001u;
constexpr uint32_t kResetMailboxTimeout = 2000;

// Mail.
constexpr uint32_t kReceiveChecks = 5001;
// Together with the 5 ms wait after each check, a send gives the PF about five seconds to
// acknowledge.
constexpr uint32_t kAcknowledgeChecks = 1000;
constexpr uint32_t kAcknowledgeWaitMs = 5;

// Where the VF's counters stand in the statistics block.
constexpr uint32_t kBlockRxPackets = VARN_GOOD_RECEIVED;
constexpr uint32_t kBlockTxPackets = VARN_GOOD_TRANSMITTED;
// These are indexes of 64-bit entries in the statistics block, not byte offsets.
constexpr uint32_t kBlockRxOctets = 82;
constexpr uint32_t kBlockTxOctets = 83;
constexpr uint32_t kBlockMulticast = 84;
constexpr uint32_t kStatisticsBytes = VARN_STATISTICS_COUNT * sizeof(uint64_t);
// GetAdapterStatistics copies this many bytes into the caller's buffer, so the size is part of its
// contract: 200 counters of 8 bytes. A change of VARN_STATISTICS_COUNT stops the build here
// instead of changing the copy unnoticed.
static_assert(kStatisticsBytes == 1600, "the VF's statistics block is 1600 bytes");

// A 32-bit counter that wraps, kept as its last reading and its wraps.
struct VarnVfCounter {
    // The last 32-bit reading, which is also the low half of the 64-bit value.
    uint32_t Last;
    // How often a reading fell below the one before it, which is the high half of the 64-bit
    // value.
    uint32_t Wraps;
};
// The order must stay that of the kept[] array in GetAdapterStatistics, which is indexed by these
// values. The last name is the number of pairs and has to stay last.
enum VarnVfCounterIndex { kRxPacketPair, kTxPacketPair, kRxOctetPair, kTxOctetPair, kVfCounterPairs };

// The VF's private block: the family block (its varn_hw, queues and the
// statistics block) followed by what only a VF keeps.
struct VarnVfBlock {
    // Being the first member, it shares its address with the whole block, so FamilyPrivate points
    // at the family block as well as at the VF's. Anything added belongs after it.
    VEK_VARN_ADAPTER_INTERFACE Family;
    VarnVfCounter Counters[kVfCounterPairs];
    // Counts from 0 and is set once, during the open. The register translation, the indirect
    // window, the pool register and the receive address entry are all derived from it, so a wrong
    // value would reach another VF's registers.
    uint32_t Number;
    // The link bit HasLinkChanged compared last, one per VF adapter.
    uint8_t LastLink;
};

// A mail record: a field these operations leave alone, the size in words,
// the words.
struct VarnVfMail {
    uint16_t Unused;
    // The caller fills this in for a receive as well as for a send. A receive asks the mailbox for
    // that many words and does not write back how many arrived. Words has room for 16.
    uint16_t Size;
    uint32_t Words[16];
};

// The common gate of the entry points. It gives null for an invalid handle, for an adapter not
// marked as a VF, and once FreeVf has cleared FamilyPrivate. During an open it also gives null
// until VirtualFunction is set, which is why FreeVf reads FamilyPrivate directly.
VarnVfBlock* VfBlock(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || !handle->VirtualFunction) return nullptr;
    return static_cast<VarnVfBlock*>(handle->FamilyPrivate);
}

// Each queue has its own group of registers, 0x40 bytes apart. The split control of queue 1 is
// 0x1000 + 0x40 + 0x14 = 0x1054, still a VF offset that has to be translated.
uint32_t RxRegister(uint32_t queue, uint32_t within) { return kVfRxBlock + kVfQueueStride * queue + within; }
uint32_t TxRegister(uint32_t queue, uint32_t within) { return kVfTxBlock + kVfQueueStride * queue + within; }

// Takes a PF offset and goes to the parent as it stands, without this VF's translation. VfRead
// takes a VF offset, and the same number can name a different register there, so the two kinds of
// offset must not be mixed.
uint32_t ParentRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    return VekReadMacRegister32Value(handle->ParentHandle, offset);
}
void ParentWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(handle->ParentHandle, offset, value);
}

// Offsets the shared code has already translated for VF 0 (its own register
// accesses name that copy) move to the same register's copy of this VF;
// they are not translated a second time. The receive queue registers are
// left to the translation, which gives VF 0's and VF-relative offsets the
// same copy, and 0x300 is taken as the VF's own PSRTYPE offset (the shared
// code leaves the VF control register to the reset handshake).
bool RebaseVfZeroCopy(uint32_t offset, uint32_t n, uint32_t* rebased) {
    // One row covers the offsets from first up to, but not including, first + length. The copy for
    // VF n lies stride * n further on. The length can be smaller than the stride when only part of
    // each group is meant, as in the last row.
    struct Copy {
        uint32_t first;
        uint32_t length;
        uint32_t stride;
    };
    // The rows do not overlap, so their order does not matter. For VF 3, offset 0x8404 falls in
    // the row at 0x8400 with stride 8 and becomes 0x8404 + 24 = 0x841C. For VF 2, 0xD020 becomes
    // 0xD020 + 0x80 = 0xD0A0.
    static constexpr Copy kCopies[] = {
        {0x00B00, 4, 4},      {0x00C00, 4, 4},    {0x00D00, 4, 4},    {0x00E00, 4, 4},    {0x00F00, 4, 4},
        {0x04D00, 4, 4},      {0x04E00, 4, 4},    {0x04C00, 4, 4},    {0x0EA00, 4, 4},    {0x13000, 0x40, 0x40},
        {0x06000, 0x100, 0x100}, {0x08300, 4, 4}, {0x08400, 8, 8},    {0x0D01C, 8, 0x40},
    };
    for (const Copy& copy : kCopies) {
        if (offset >= copy.first && offset < copy.first + copy.length) {
            *rebased = offset + copy.stride * n;
            // VF 0 gets true as well, with the offset unchanged. The answer says that the offset
            // is already a PF offset, not that it moved.
            return true;
        }
    }
    // The output is left untouched here, so the caller may use it only after true.
    return false;
}

// The VF's 16 message words lie in the PF's buffer for this VF; the
// translation lists the first four, a longer message reaches the rest.
constexpr uint32_t kVfMessageWords = 0x0200;
// Sixteen words of four bytes. The same number is the distance between the message buffers of
// neighbouring VFs.
constexpr uint32_t kVfMessageBytes = 64;
constexpr uint32_t kPfMessageBuffers = 0x13000;

// Three sources are tried in order: offsets that already name VF 0's copy, the message words, then
// the shared code's translation. The first must stay ahead of the last, or an offset that is
// already translated would be translated again.
uint32_t PfOffsetOf(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    // The register entry points have checked the block before they come here, so the fallback to
    // number 0 does not arise through them.
    const uint32_t n = VfBlock(handle) != nullptr ? VfBlock(handle)->Number : 0;
    uint32_t rebased = 0;
    if (RebaseVfZeroCopy(offset, n, &rebased)) return rebased;
    if (offset >= kVfMessageWords && offset < kVfMessageWords + kVfMessageBytes) {
        // For VF 2, the word at 0x0210 becomes 0x13000 + 0x80 + 0x10 = 0x13090.
        return kPfMessageBuffers + kVfMessageBytes * n + (offset - kVfMessageWords);
    }
    return varn_map_vf_reg_to_pf(offset, n);
}

// Goes through the general register access with the VF's own handle, so the offset passes through
// PfOffsetOf before it reaches the parent.
uint32_t VfRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }
void VfWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(handle, offset, value);
}

// Sets bit 25 of a queue control register and waits (up to 500 x 1 ms) for
// it to read back set.
bool EnableQueue(VEK_ADAPTER_HANDLE handle, uint32_t control) {
    // Read, change and write back, so the other settings in the queue's control register survive.
    VfWrite(handle, control, VfRead(handle, control) | kVfQueueEnable);
    for (uint32_t poll = 0; poll < kVfEnablePolls; ++poll) {
        // The check comes before the wait, so a queue that is ready at once costs no delay.
        if ((VfRead(handle, control) & kVfQueueEnable) != 0) return true;
        VekDelayMilliseconds(1);
    }
    // The bit is left set after a timeout. The callers at most print a message and carry on, so a
    // failure here does not reach their status.
    return false;
}

// Unlike EnableQueue this does not wait for the bit to read back clear, so the queue may still be
// finishing when it returns.
void DisableQueue(VEK_ADAPTER_HANDLE handle, uint32_t control) {
    VfWrite(handle, control, VfRead(handle, control) & ~kVfQueueEnable);
}

// A new reading of a wrapping counter: a reading below the last one adds a
// wrap.
uint64_t ExtendCounter(VarnVfCounter& counter, uint32_t reading) {
    // With Last at 0xFFFFFFF0, a reading of 0x10 counts one wrap and gives 0x100000010. An equal
    // reading adds none. This holds only if the register is read at least once per wrap, since two
    // wraps between readings look like one or none.
    if (reading < counter.Last) ++counter.Wraps;
    counter.Last = reading;
    // The count is widened before the shift. Shifting a 32-bit value by 32 would be undefined.
    return uint64_t(counter.Wraps) << 32 | reading;
}

// At most 16 KB, or less where the system cannot allocate that much in one piece.
// ProgramSplitControl and MaximumPacketSize both take it from here, so the buffer size told to the
// device and the limit on a receive stay in step.
uint32_t MaxBufferBytes() { return std::min(VekGetMaximumContiguousAllocationSize(), kVfLargestBuffer); }

// Queue q's split control: buffer size in KB, descriptor type; then the
// VF pool's offload register on the parent.
void ProgramSplitControl(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VarnVfBlock* block = VfBlock(handle);
    const uint32_t bytes = MaxBufferBytes();
    // The register holds whole kilobytes, so 16384 bytes give 16. A size that is not a multiple of
    // 1024, such as 3000, falls back to 2.
    const uint32_t kilobytes = bytes % 1024 == 0 ? bytes / 1024 : 2;
    // The type comes from the queue's own record, so callers must set DescriptorType before they
    // call. Without a queue array, type 1 is used.
    const uint32_t type = block->Family.RxQueues != nullptr ? block->Family.RxQueues[queue].DescriptorType : 1;
    const uint32_t offset = RxRegister(queue, kVfSplitControl);
    uint32_t split = VfRead(handle, offset);
    split &= ~(0x3Fu | 0x3F00u | 0x7C00000u);
    // The size goes into the low six bits and the type in from bit 25. A 16 KB buffer with type 1
    // adds 0x02000010.
    split |= (kilobytes & 0x3F) | (type & 7) << 25;
    VfWrite(handle, offset, split);
    VekMaskedDebugPrint(kVfStartTrace, "Wrote 0x%08x to the VF SRRCTL%d\n", split, queue);
    // The pool register is indexed by slot, not by VF number. VF 3 is slot 19, so the register is
    // 0xEFC0 + 4 * 19 = 0xF00C. It belongs to the VF as a whole, and since the bits are only
    // added, repeating this for each queue changes nothing further.
    const uint32_t slot = block->Number + kVfFirstNumberSlot;
    const uint32_t vmolr = ParentRead(handle, kPfPoolOffload + 4 * slot) | kPfPoolOffloadBits;
    ParentWrite(handle, kPfPoolOffload + 4 * slot, vmolr);
    VekMaskedDebugPrint(kVfStartTrace, "Wrote 0x%08x to the VMOLR\n", vmolr);
}

// What the release frees and a failed open gives back.
void FreeVf(VEK_ADAPTER_HANDLE handle) {
    // Read without VfBlock because a failed open can arrive here before VirtualFunction is set,
    // and the block has to be freed then too.
    auto* block = static_cast<VarnVfBlock*>(handle->FamilyPrivate);
    if (block != nullptr) {
        VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
        // The rings hang off the queue arrays, and the freeing functions find those arrays through
        // the handle. The rings therefore go first, then the arrays, then the block.
        if (family.TxQueues != nullptr) (void)_VekVarnFreeTransmitResources(handle);
        if (family.RxQueues != nullptr) (void)_VekVarnFreeReceiveResources(handle);
        VEK_FREE(family.TxQueues);
        VEK_FREE(family.RxQueues);
        family.TxQueues = nullptr;
        family.RxQueues = nullptr;
    }
    VekMaskedDebugPrint(kVfReleaseTrace, "Unmapping registerset and flash\n");
    VEK_FREE(handle->FamilyPrivate);
    // From here on VfBlock answers null, so the entry points that check it refuse the handle
    // instead of using freed memory.
    handle->FamilyPrivate = nullptr;
    // The parent goes last: the VF's DMA memory is its parent's kernel
    // device's and is given back through it.
    if (handle->ParentHandle != nullptr) {
        (void)VekReleaseAdapter(handle->ParentHandle);
        // Cleared so that a second pass does not release the parent again.
        handle->ParentHandle = nullptr;
    }
}

// Undoes whatever the open has done so far, empties the function slots and hands the status back,
// so each failure in the open is a single return statement. It relies on the block having been
// zeroed, because FreeVf decides by null pointers what there is to free.
VEK_STATUS FailVfOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    FreeVf(handle);
    _VekClearAdapterFunctions(handle);
    return status;
}

}  // namespace

extern "C" {

// ---- Register access ---------------------------------------------------------------------

VEK_STATUS _VekVarnVirtReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The status is the parent's own, so an error there reaches the caller unchanged.
    return VekReadMacRegister32(handle->ParentHandle, PfOffsetOf(handle, offset), value);
}

VEK_STATUS _VekVarnVirtWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return VekWriteMacRegister32(handle->ParentHandle, PfOffsetOf(handle, offset), value);
}

VEK_STATUS _VekVarnVirtIndirectWrite(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The address word holds the enable bit, the VF number from bit 16 and the index as a byte
    // offset. VF 2 with index 5 gives 0x80020014.
    ParentWrite(handle, kPfIndirectAddress, block->Number << 16 | kPfIndirectEnable | index << 2);
    ParentWrite(handle, kPfIndirectData, value);
    // Closes the window again. The address and data registers are the parent's and there is one
    // pair of them, so the three writes belong together and must not be mixed with another use of
    // the pair.
    ParentWrite(handle, kPfIndirectAddress, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtIndirectRead(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Checked before the window is opened, so this return leaves nothing to close.
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    ParentWrite(handle, kPfIndirectAddress, block->Number << 16 | kPfIndirectEnable | index << 2);
    *value = ParentRead(handle, kPfIndirectData);
    // The data has to be fetched before this, because clearing the address ends the selection.
    ParentWrite(handle, kPfIndirectAddress, 0);
    return VEK_SUCCESS;
}

// ---- Constant answers and identity ---------------------------------------------------------

uint32_t _VekVarnVirtGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 3; }
// Accepts either setting without touching the device, so common code that switches interrupts can
// run on a VF unchanged.
VEK_STATUS _VekVarnVirtSetInterrupts(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }

VEK_STATUS _VekVarnVirtInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    handle->OffloadCapabilities = kVfOffloadCapabilities;
    return VEK_SUCCESS;
}

// The VF's address is the parent's receive address after the PF's own and
// those of the VFs before it.
VEK_STATUS _VekVarnVirtReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address) {
    VarnVfBlock* block = VfBlock(handle);
    // Success is returned here too, so the status does not tell a caller whether the address was
    // filled in.
    if (block == nullptr || address == nullptr) return VEK_SUCCESS;
    // VF 0 reads entry 1 and VF 3 reads entry 4, as entry 0 is the PF's own. The pool and valid
    // values are fetched because the call delivers them, and are then dropped.
    uint64_t pool = 0;
    uint8_t valid = 0;
    (void)VekGetRarEntry(handle->ParentHandle, block->Number + 1, address, &pool, &valid);
    return VEK_SUCCESS;
}

// ---- Link -----------------------------------------------------------------------------------

VEK_STATUS _VekVarnVirtGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t links = VfRead(handle, kVfLinkStatus);
    auto* state = static_cast<VEK_LINK_STATE*>(record);
    state->LinkEstablished = (links & kVfLinkUp) != 0 ? TRUE : FALSE;
    // The speed code depends on the 10G bit alone and is filled in even while the link is down, so
    // LinkEstablished has to be looked at first. A reading of 0x60000000 gives an established link
    // with 0x80, and 0x40000000 gives one with 0x20.
    state->LinkSpeedDuplex = (links & kVfLink10G) != 0 ? 0x80 : 0x20;
    // The family's full-duplex flag (the record's fifth field): a link is
    // full duplex.
    state->MediaPresent = state->LinkEstablished;
    state->MediaType = 5;
    return VEK_SUCCESS;
}

// Each call compares with the previous call and then stores the new state, so a change is reported
// once and a second caller will not see it. LastLink starts at 0, so the first call after an open
// reports a change if the link bit is already set.
BOOLEAN _VekVarnVirtHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return FALSE;
    // Reduced to 0 or 1 so that it compares directly with the stored byte.
    const uint8_t link = (VfRead(handle, kVfLinksDirect) & kVfLinkChangeBit) != 0 ? 1 : 0;
    const bool changed = link != block->LastLink;
    block->LastLink = link;
    return changed ? TRUE : FALSE;
}

// The link belongs to the parent, so nothing is reset and the requested settings are ignored. A
// caller that passes a record gets the parent's current link state in it, and one that passes none
// just gets success.
VEK_STATUS _VekVarnVirtResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS*, VEK_LINK_SETTINGS* record) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record != nullptr) return VekGetLinkState(handle->ParentHandle, record);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return VekGetLinkCapabilities(handle->ParentHandle, capabilities);
}

// A handle that is not an open VF gives 0, as there is no status to return.
uint32_t _VekVarnVirtGetMediaType(VEK_ADAPTER_HANDLE handle) {
    if (VfBlock(handle) == nullptr) return 0;
    return VekGetMediaType(handle->ParentHandle);
}

// ---- Statistics ---------------------------------------------------------------------------------

VEK_STATUS _VekVarnVirtUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint64_t* statistics = block->Family.Statistics;
    // The register value replaces the entry rather than adding to it, so whatever CountPacket
    // added since the last update is overwritten here. A direction that was not asked for keeps
    // its old value and its old wrap state.
    if (transmit) statistics[kBlockTxPackets] = ExtendCounter(block->Counters[kTxPacketPair], VfRead(handle, kVfTxPackets));
    if (receive) statistics[kBlockRxPackets] = ExtendCounter(block->Counters[kRxPacketPair], VfRead(handle, kVfRxPackets));
    return VEK_SUCCESS;
}

// Counts in software, straight into the statistics block and past the Counters pairs. On the FPGA
// platform, where GetAdapterStatistics reads no registers, these sums are what it reports.
void _VekVarnVirtCountPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, uint32_t bytes) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return;
    uint64_t* statistics = block->Family.Statistics;
    statistics[transmit ? kBlockTxPackets : kBlockRxPackets] += 1;
    statistics[transmit ? kBlockTxOctets : kBlockRxOctets] += bytes;
}

VEK_STATUS _VekVarnVirtGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t size) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint64_t* statistics = block->Family.Statistics;
    if (block->Family.hw.mac.fpga_platform) {
        // No register is read: the pairs take the block's values again.
        const uint32_t kept[kVfCounterPairs] = {kBlockRxPackets, kBlockTxPackets, kBlockRxOctets, kBlockTxOctets};
        for (uint32_t pair = 0; pair < kVfCounterPairs; ++pair) {
            // Splits the 64-bit entry the way ExtendCounter joins it, so 0x100000010 becomes Last
            // 0x10 and Wraps 1. The pairs and the block then agree.
            block->Counters[pair].Last = static_cast<uint32_t>(statistics[kept[pair]]);
            block->Counters[pair].Wraps = static_cast<uint32_t>(statistics[kept[pair]] >> 32);
        }
    } else {
        (void)_VekVarnVirtUpdateTxRxStatistics(handle, TRUE, TRUE);
        // The octet counters are read only here, not in UpdateTxRxStatistics. At a full 10
        // gigabits per second 2^32 octets pass in about 3.4 seconds, so under load this has to be
        // called more often than that or wraps are missed.
        statistics[kBlockRxOctets] = ExtendCounter(block->Counters[kRxOctetPair], VfRead(handle, kVfRxOctets));
        statistics[kBlockTxOctets] = ExtendCounter(block->Counters[kTxOctetPair], VfRead(handle, kVfTxOctets));
        // Kept as the plain 32-bit reading. There is no pair for it, so it falls back to a small
        // number when the register wraps.
        statistics[kBlockMulticast] = VfRead(handle, kVfRxMulticast);
    }
    // Tested only after the refresh, so a call without a buffer still brings the block up to date,
    // although it returns an error.
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    // A larger buffer is accepted, and only its first 1600 bytes are written.
    if (size < kStatisticsBytes) return VEK_NOT_ENOUGH_SPACE;
    std::memcpy(buffer, statistics, kStatisticsBytes);
    return VEK_SUCCESS;
}

// ---- Units and queues ----------------------------------------------------------------------------

BOOLEAN _VekVarnVirtIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    if (VfBlock(handle) == nullptr) return FALSE;
    const uint32_t control = transmit ? TxRegister(queue, VARN_QUEUE_CONTROL) : RxRegister(queue, VARN_QUEUE_CONTROL);
    return (VfRead(handle, control) & kVfQueueEnable) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekVarnVirtSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable) {
        // Bit 0 of a parent register, which the PF and its other VFs depend on as well. It is set
        // here, and the disabling branch leaves it alone.
        ParentWrite(handle, kPfDmaTxControl, ParentRead(handle, kPfDmaTxControl) | 1u);
        // Enabling covers queue 0 alone, and SetCurrentTxQueue switches on other queues as they
        // are chosen. A queue that does not come up is only reported in the debug output, and the
        // call still returns success.
        if (!EnableQueue(handle, TxRegister(0, VARN_QUEUE_CONTROL))) {
            VekMaskedDebugPrint(kVfTransmitTrace, "Unable to Set Transmit Path\n");
        }
    } else {
        // Disabling covers every transmit queue, since any of them may have been switched on
        // through SetCurrentTxQueue.
        for (uint32_t q = 0; q < block->Family.TxQueueCount; ++q) {
            if (VekIsQueueEnabled(handle, q, TRUE)) DisableQueue(handle, TxRegister(q, VARN_QUEUE_CONTROL));
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    if (enable) {
        for (uint32_t i = 0; i < 2; ++i) {
            // Both words are written with all ones, so the parent lets every VF receive and
            // transmit. The single queue enabled below is what decides for this VF.
            ParentWrite(handle, kPfVfReceiveEnable[i], 0xFFFFFFFFu);
            ParentWrite(handle, kPfVfTransmitEnable[i], 0xFFFFFFFFu);
        }
        // Only the current receive queue is switched on, so SetCurrentRxQueue has to come first if
        // another queue is wanted.
        const uint32_t q = family.CurrentRxQueue;
        if (!EnableQueue(handle, RxRegister(q, VARN_QUEUE_CONTROL))) {
            VekMaskedDebugPrint(kVfTransmitTrace, "Unable to Set Transmit Path\n");
        }
        const uint32_t count =
            family.RxQueues != nullptr && q < family.RxQueueCount ? family.RxQueues[q].DescriptorCount : 0;
        // The tail takes the ring's last index, written after the queue has been enabled: 128
        // descriptors give 127.
        VfWrite(handle, RxRegister(q, VARN_TAIL), count - 1);
        const uint32_t control = ParentRead(handle, kPfRxControl);
        // The parent's receive unit is shared, so it is written only if it is still off, and the
        // disabling branch does not turn it off again.
        if ((control & 1) == 0) ParentWrite(handle, kPfRxControl, control | 1);
        const uint32_t dma = ParentRead(handle, kPfRxDmaControl);
        if ((dma & (1u << 16)) == 0) ParentWrite(handle, kPfRxDmaControl, dma | 1u << 12);
    } else {
        // All receive queues are switched off, not only the current one. The parent's registers
        // stay as they are.
        for (uint32_t q = 0; q < family.RxQueueCount; ++q) DisableQueue(handle, RxRegister(q, VARN_QUEUE_CONTROL));
    }
    return VEK_SUCCESS;
}

// Fills the ring in memory and then points the queue's registers at it. The ring and its buffers
// must have been allocated already. Every descriptor starts again from the beginning, so received
// packets that have not been fetched are lost.
VEK_STATUS _VekVarnVirtSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    if (family.RxQueues == nullptr || queue >= family.RxQueueCount) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_RX_CONTROL& rx = family.RxQueues[queue];
    if (rx.Ring == nullptr || rx.BufferPhysical == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // The register offsets are stored with the queue, so code that moves the tail, such as
    // GiveRxDescriptorBack, need not work them out again. They are VF offsets and must be used
    // with the VF's handle.
    rx.HeadRegister = RxRegister(queue, VARN_HEAD);
    rx.TailRegister = RxRegister(queue, VARN_TAIL);
    rx.ReadyDescriptors = 0;
    // Has to be set before ProgramSplitControl below, which takes the type from this field.
    rx.DescriptorType = VARN_DESCRIPTOR_ADVANCED;
    auto* ring = static_cast<uint8_t*>(rx.Ring);
    auto* shadow = static_cast<uint8_t*>(rx.Shadow);
    for (uint32_t i = 0; i < rx.DescriptorCount; ++i) {
        // Both halves of an advanced descriptor get the buffer's address. GiveRxDescriptorBack
        // restores the same layout after the device has written over it.
        const uint64_t words[2] = {rx.BufferPhysical[i], rx.BufferPhysical[i]};
        (void)VekCopyToDma(ring + i * VARN_DESCRIPTOR_BYTES, words, VARN_DESCRIPTOR_BYTES);
        // The shadow holds the copy of what the device wrote back. Clearing it keeps the results
        // of an earlier run from being taken for new ones.
        std::memset(shadow + i * VARN_DESCRIPTOR_BYTES, 0, VARN_DESCRIPTOR_BYTES);
    }
    (void)EnableQueue(handle, RxRegister(queue, VARN_QUEUE_CONTROL));
    ProgramSplitControl(handle, queue);
    VfWrite(handle, RxRegister(queue, VARN_RING_LOW), static_cast<uint32_t>(rx.RingPhysical));
    // The 64-bit bus address is split over two registers: 0x123456000 becomes 0x23456000 low and 1
    // high.
    VfWrite(handle, RxRegister(queue, VARN_RING_HIGH), static_cast<uint32_t>(rx.RingPhysical >> 32));
    // The length register counts bytes, not descriptors.
    VfWrite(handle, RxRegister(queue, VARN_RING_LENGTH), rx.DescriptorCount * VARN_DESCRIPTOR_BYTES);
    VfWrite(handle, rx.HeadRegister, 0);
    // Head 0 and tail at the last index hand the filled ring to the device.
    VfWrite(handle, rx.TailRegister, rx.DescriptorCount - 1);
    rx.NextToExamine = 0;
    return VEK_SUCCESS;
}

// Points a transmit queue at a ring that is already allocated and leaves it empty. It does not
// switch the queue on, which is left to SetTransmitUnit or SetCurrentTxQueue.
VEK_STATUS _VekVarnVirtWriteTxRingRegisters(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL* tx, uint32_t queue) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (tx == nullptr) return VEK_INVALID_PARAMETER;
    VfWrite(handle, TxRegister(queue, VARN_RING_LOW), static_cast<uint32_t>(tx->RingPhysical));
    VfWrite(handle, TxRegister(queue, VARN_RING_HIGH), static_cast<uint32_t>(tx->RingPhysical >> 32));
    VfWrite(handle, TxRegister(queue, VARN_RING_LENGTH), tx->DescriptorCount * VARN_DESCRIPTOR_BYTES);
    // Saved as VF offsets for whoever queues packets later, so they have to go through the VF's
    // handle.
    tx->HeadRegister = TxRegister(queue, VARN_HEAD);
    tx->TailRegister = TxRegister(queue, VARN_TAIL);
    // Head and tail both at 0 mean that nothing is waiting to be sent.
    VfWrite(handle, tx->HeadRegister, 0);
    VfWrite(handle, tx->TailRegister, 0);
    // Only this method needs the device to write its head position to memory. With another method
    // the two write-back registers are not touched, so they keep whatever they held.
    if (VekGetResourceCalculationMethod(handle, TRUE) == VARN_METHOD_HEAD_WRITEBACK) {
        VekMaskedDebugPrint(kVfTransmitTrace, "Turning on head write-back feature.\n");
        // Bit 0 of the low word turns the feature on, so the address itself must have that bit
        // clear: 0x12345680 is written as 0x12345681.
        const uint32_t low = static_cast<uint32_t>(tx->HeadWriteBackPhysical) | 1u;
        const uint32_t high = static_cast<uint32_t>(tx->HeadWriteBackPhysical >> 32);
        VfWrite(handle, TxRegister(queue, VARN_WRITEBACK_LOW), low);
        VfWrite(handle, TxRegister(queue, VARN_WRITEBACK_HIGH), high);
        VekMaskedDebugPrint(kVfTransmitTrace, "Wrote 0x%08X'0x%08X to VFTDWBAH'VFTDWBAL \n", high, low);
    }
    return VEK_SUCCESS;
}

// Returns one used descriptor to the device in three steps: save what the device wrote, rebuild
// the descriptor, move the tail. Descriptors are expected back in ring order, because both the
// tail and NextToExamine are simply set from the index.
VEK_STATUS _VekVarnVirtGiveRxDescriptorBack(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    if (family.RxQueues == nullptr || queue >= family.RxQueueCount) return VEK_RESOURCE_UNAVAILABLE;
    VEK_VARN_RX_CONTROL& rx = family.RxQueues[queue];
    if (rx.Ring == nullptr || index >= rx.DescriptorCount) return VEK_RESOURCE_UNAVAILABLE;
    uint8_t* slot = static_cast<uint8_t*>(rx.Ring) + index * VARN_DESCRIPTOR_BYTES;
    uint32_t words[4] = {};
    (void)VekReadDescriptor(slot, words, 0, 0);
    // The write-back is saved before the descriptor is rebuilt, as this copy is all that remains
    // of it afterwards.
    std::memcpy(static_cast<uint8_t*>(rx.Shadow) + index * VARN_DESCRIPTOR_BYTES, words, sizeof(words));
    // Clears the half that holds the device's status, so an old completion is not found again when
    // the ring comes round.
    words[2] = 0;
    words[3] = 0;
    // In an advanced descriptor the write-back covers the address as well, so both halves are
    // filled again from BufferPhysical. For another type the first half goes back as it was read.
    if (rx.DescriptorType == VARN_DESCRIPTOR_ADVANCED) {
        const uint64_t address = rx.BufferPhysical[index];
        std::memcpy(&words[0], &address, sizeof(address));
        std::memcpy(&words[2], &address, sizeof(address));
    }
    VarnWriteDescriptor(slot, words);
    // Comes after the descriptor is written. Moving the tail first would let the device use a
    // descriptor that still holds its old write-back.
    VfWrite(handle, rx.TailRegister, index);
    // Wraps at the end of the ring: in a ring of 128, index 127 is followed by 0.
    rx.NextToExamine = (index + 1) % rx.DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    if (queue >= family.TxQueueCount || family.TxQueues == nullptr) return VEK_INVALID_PARAMETER;
    family.CurrentTxQueue = queue;
    VEK_STATUS status = VEK_SUCCESS;
    // Queues get their resources when they are first chosen. A ring that is already there is kept
    // along with its contents, so going back to a queue does not disturb it.
    if (family.TxQueues[queue].Ring == nullptr) {
        status = VekAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
        // The ring registers can be written only once there is a ring, so a failed allocation
        // skips this and its status is returned.
        if (status == VEK_SUCCESS) (void)_VekVarnSetupTxRing(handle, queue);
    }
    if (!VekIsQueueEnabled(handle, queue, TRUE)) {
        // Sets the enable bit without waiting for it to read back, unlike EnableQueue, so the
        // queue may not be ready at once.
        VfWrite(handle, TxRegister(queue, VARN_QUEUE_CONTROL),
                VfRead(handle, TxRegister(queue, VARN_QUEUE_CONTROL)) | kVfQueueEnable);
    }
    return status;
}

VEK_STATUS _VekVarnVirtSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    if (queue >= family.RxQueueCount || family.RxQueues == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // SetReceiveUnit enables exactly this queue, so the choice made here also decides which queue
    // starts receiving.
    family.CurrentRxQueue = queue;
    if (family.RxQueues[queue].Ring != nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Allocates for this queue alone, and the registers are written only if that worked.
    VEK_STATUS status = _VekVarnAllocateReceiveResourcesPerQueue(handle, queue, 0xFFFFFFFFu);
    if (status == VEK_SUCCESS) status = _VekVarnVirtSetupRxQueue(handle, queue);
    return status;
}

// A VF uses advanced descriptors only; whatever was asked, every queue
// gets that type.
VEK_STATUS _VekVarnVirtSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (type != VARN_DESCRIPTOR_ADVANCED) {
        VekMaskedDebugPrint(kVfStartTrace,
                            "_VekVarnVirtSetTxDescriptorType forcing advanced descriptor type. %d was requested.\n",
                            static_cast<int>(type));
    }
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    // The array pointer is tested in the loop condition, so a block without queues passes through
    // and still gives success.
    for (uint32_t q = 0; family.TxQueues != nullptr && q < family.TxQueueCount; ++q) {
        if (family.TxQueues[q].DescriptorType == VARN_DESCRIPTOR_ADVANCED) continue;
        VekMaskedDebugPrint(kVfStartTrace, "Setting TX descriptor type %d\n", VARN_DESCRIPTOR_ADVANCED);
        family.TxQueues[q].DescriptorType = VARN_DESCRIPTOR_ADVANCED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (type != VARN_DESCRIPTOR_ADVANCED) {
        VekMaskedDebugPrint(kVfStartTrace,
                            "_VekVarnVirtSetRxDescriptorType forcing advanced descriptor type. %d was requested.\n",
                            static_cast<int>(type));
    }
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    const uint32_t saved = family.CurrentRxQueue;
    for (uint32_t q = 0; family.RxQueues != nullptr && q < family.RxQueueCount; ++q) {
        VEK_VARN_RX_CONTROL& rx = family.RxQueues[q];
        if (rx.DescriptorType == VARN_DESCRIPTOR_ADVANCED) continue;
        rx.DescriptorType = VARN_DESCRIPTOR_ADVANCED;
        // A queue that has a ring may already have been programmed with its old type, so its split
        // control is written again. One without a ring gets the new type when SetupRxQueue runs.
        if (rx.Ring != nullptr) ProgramSplitControl(handle, q);
    }
    if (family.CurrentRxQueue != saved) (void)VekSetCurrentRxQueue(handle, saved);
    return VEK_SUCCESS;
}

// ---- Mail ----------------------------------------------------------------------------------------

VEK_STATUS _VekVarnRcvVirtualFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (message == nullptr) return VEK_INVALID_PARAMETER;
    auto* mail = static_cast<VarnVfMail*>(message);
    VekMaskedDebugPrint(kVfMailTrace, "VF Receiving Message\n");
    varn_hw* hw = &block->Family.hw;
    // One check per millisecond, so a silent PF costs the caller about five seconds before the
    // timeout.
    for (uint32_t check = 0; check < kReceiveChecks; ++check) {
        if (varn_check_for_msg(hw, 0) == VARN_SUCCESS) {
            (void)varn_read_mbx(hw, mail->Words, mail->Size, 0);
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(1);
    }
    return VEK_TIMEOUT;
}

// Success means that the PF acknowledged the message, not just that it was written. A reply, if
// one is expected, has to be fetched with a separate receive.
VEK_STATUS _VekVarnSendVirtualFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (message == nullptr) return VEK_INVALID_PARAMETER;
    auto* mail = static_cast<VarnVfMail*>(message);
    varn_hw* hw = &block->Family.hw;
    VekMaskedDebugPrint(kVfMailTrace, "VF Sending Msg: Size = %d\t Data = %8.8x\n", mail->Size, mail->Words[0]);
    const int32_t written = varn_write_mbx(hw, mail->Words, mail->Size, 0);
    VekMaskedDebugPrint(kVfMailTrace, "Waiting for ACK\n");
    // When the write itself fails there is no acknowledgement to wait for, so the loop is skipped.
    if (written == VARN_SUCCESS) {
        for (uint32_t check = 0; check < kAcknowledgeChecks; ++check) {
            if (varn_check_for_ack(hw, 0) == VARN_SUCCESS) {
                VekMaskedDebugPrint(kVfMailTrace, "Status = %8.8x\n", 0u);
                return VEK_SUCCESS;
            }
            VekDelayMilliseconds(kAcknowledgeWaitMs);
        }
    }
    // A failed write and a missing acknowledgement give the same status, and only the time taken
    // tells them apart.
    VekMaskedDebugPrint(kVfMailTrace, "Status = %8.8x\n", VEK_TIMEOUT);
    return VEK_TIMEOUT;
}

// ---- Reset handshake, hardware initialisation, start and stop ------------------------------------

// The VF's reset indication: reset in progress or reset done, in the
// register or kept from an earlier read.
VEK_STATUS _VekVarnVirtCheckForReset(VEK_ADAPTER_HANDLE handle) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    varn_mbx_info& mbx = block->Family.hw.mbx;
    const uint32_t value = VfRead(handle, kVfMailbox);
    // Kept so that a bit seen in this read is still known to the other users of the mailbox state,
    // even if the register no longer shows it.
    mbx.vf_mailbox |= value & kMailboxStickyBits;
    // Read the result as yes or no: success means that a reset is indicated. The other status
    // means that none is, and it is also what a bad handle returns.
    VEK_STATUS status = VEK_INVALID_ADAPTER_HANDLE;
    if (((value | mbx.vf_mailbox) & kResetIndication) != 0) {
        ++mbx.stats.rsts;
        status = VEK_SUCCESS;
    }
    // Drops the two reset bits, so the next call needs fresh evidence, and keeps 0x10 and 0x20 for
    // the mail checks. A reading of 0x90 counts one reset and leaves 0x10 behind.
    mbx.vf_mailbox &= 0x3F;
    return status;
}

// Resets the VF and introduces it to the PF: stop, set the reset bit, wait for the indication to
// clear, send the reset message, then take the address and filter type from the reply. A timeout
// means no message was sent, while the invalid register status means the PF did not acknowledge.
VEK_STATUS _VekVarnVirtResetHandshake(VEK_ADAPTER_HANDLE handle) {
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    varn_hw* hw = &block->Family.hw;
    (void)varn_stop_adapter(hw);
    // The adapter's own control register: the access translates offset 0
    // with this VF's number.
    VfWrite(handle, kVfControl, VfRead(handle, kVfControl) | kVfControlReset);
    (void)VfRead(handle, kVfStatus);
    VekDelayMicroseconds(1);
    bool indicated = _VekVarnVirtCheckForReset(handle) == VEK_SUCCESS;
    // Ends as soon as one check finds no indication. Each check clears the kept reset bits, so an
    // old one cannot hold the loop up.
    for (uint32_t poll = 0; indicated && poll < kResetPolls; ++poll) {
        VekDelayMicroseconds(5);
        indicated = _VekVarnVirtCheckForReset(handle) == VEK_SUCCESS;
    }
    if (indicated) {
        VekMaskedDebugPrint(kVfStartTrace, "VF reset indication did not clear; no reset message sent\n");
        // InitHardware gives up on this status alone, so it must stay distinct from the refusal
        // below.
        return VEK_TIMEOUT;
    }
    hw->mbx.timeout = kResetMailboxTimeout;
    // One word goes out and up to four come back into the same array. If no reply overwrites it,
    // message[0] is still 1 and fails the test below.
    uint32_t message[4] = {kResetMessage, 0, 0, 0};
    (void)varn_write_posted_mbx(hw, message, 1, 0);
    VekDelayMilliseconds(10);
    (void)varn_read_posted_mbx(hw, message, 4, 0);
    if (message[0] != kResetAcknowledged) return VEK_VARN_INVALID_MAC_REGISTER;
    // The address arrives lowest byte first, four bytes in message[1] and two in message[2]. With
    // 0x33221100 and 0x5544 the result is 00 11 22 33 44 55. It replaces the address that
    // InitHardware had read from the parent.
    for (uint32_t i = 0; i < 6; ++i) hw->mac.perm_addr[i] = static_cast<uint8_t>(message[1 + i / 4] >> (8 * (i % 4)));
    hw->mac.mc_filter_type = static_cast<int32_t>(message[3]);
    return VEK_SUCCESS;
}

// The hardware initialisation runs once per adapter until a reset; one
// whose reset handshake timed out leaves the initialised flag clear so the
// next start tries again.
BOOLEAN _VekVarnVirtInitHardware(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kVfEntryTrace | kVfStartTrace, "Entering _VekVarnVirtInitHardware\n");
    // ResetAdapter clears this flag, so a plain stop and start does not repeat the handshake.
    if (handle->HardwareInitialized) {
        VekMaskedDebugPrint(kVfStartTrace, "Initialization skipped because NIC is already initialized.\n");
        return TRUE;
    }
    // The block is used without a test here, so callers must have checked the handle first, as
    // StartAdapter does.
    varn_hw* hw = &VfBlock(handle)->Family.hw;
    VekMaskedDebugPrint(kVfStartTrace, "Reading MAC Address from shared code\n");
    (void)VekReadAdapterMacAddress(handle, hw->mac.perm_addr);
    // Only a timeout ends the initialisation. If the PF refuses the message, the work goes on with
    // the address read from the parent just above.
    if (_VekVarnVirtResetHandshake(handle) == VEK_TIMEOUT) return FALSE;
    VekDelayMilliseconds(5);
    (void)_VekVarnClearTransmitBufferMarks(handle);
    // A marker value that shows whether the push stored an earlier mask. The pop after
    // varn_init_hw runs only if it did, so pushes and pops stay paired.
    uint32_t level = 0xFFFFFFFFu;
    VekPushDebugPrintMask(kVfStartTrace, kVfSharedCodeTrace, &level, TRUE);
    (void)varn_init_hw(hw);
    if (level != 0xFFFFFFFFu) VekPopDebugPrintMask(kVfStartTrace, level);
    handle->HardwareInitialized = TRUE;
    return TRUE;
}

VEK_STATUS _VekVarnVirtStopAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kVfEntryTrace, "_VekVarnVirtStopAdapter: Begin ");
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return _VekStopVirtualFunctionAdapter(handle, kVfStartTrace);
}

VEK_STATUS _VekVarnVirtStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kVfEntryTrace, "_VekVarnVirtStartAdapter: Begin ");
    VarnVfBlock* block = VfBlock(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Stopped is the only sign of a running adapter. A repeated start returns here and leaves the
    // rings and their contents alone.
    if (!handle->Stopped) {
        VekMaskedDebugPrint(kVfStartTrace, "Adapter is already started, exiting _VekVarnVirtStartAdapter\n");
        return VEK_SUCCESS;
    }
    (void)VekStopAdapter(handle);
    const uint32_t flags = handle->InitFlags;
    bool initialised = false;
    // Hardware initialisation that fails does not fail the start. It only leaves initialised
    // false, which skips the split control at the end, and the next start tries again.
    if (flags >> 24 == kVfFullInitialisation) initialised = _VekVarnVirtInitHardware(handle) != FALSE;
    for (uint32_t i = 0; i < 2; ++i) {
        // Done on every start, whatever the flags say and whether or not the initialisation ran.
        ParentWrite(handle, kPfVfReceiveEnable[i], 0xFFFFFFFFu);
        ParentWrite(handle, kPfVfTransmitEnable[i], 0xFFFFFFFFu);
    }
    if ((flags & kVfFlagTxRx) != 0) {
        VEK_STATUS status = VekAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kVfStartTrace, "_VekVarnVirtStartAdapter failed to allocate TX resources\n");
            // An early return skips the line that clears Stopped, so another start is not turned
            // away as already running. What was allocated before the failure stays with the
            // adapter.
            return status;
        }
        status = VekAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kVfStartTrace, "_VekVarnVirtStartAdapter failed to allocate RX resources\n");
            return status;
        }
        VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
        // The types must be in place before _VekVarnSetupRings, so that the rings are built for
        // advanced descriptors from the start.
        for (uint32_t q = 0; q < family.TxQueueCount; ++q) family.TxQueues[q].DescriptorType = VARN_DESCRIPTOR_ADVANCED;
        for (uint32_t q = 0; q < family.RxQueueCount; ++q) family.RxQueues[q].DescriptorType = VARN_DESCRIPTOR_ADVANCED;
        status = _VekVarnSetupRings(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kVfStartTrace, "_VekVarnVirtStartAdapter setup TX and RX resources\n");
            return status;
        }
        if (initialised) {
            VekMaskedDebugPrint(kVfStartTrace, "Setting up tx/rx defaults by writing to several tx and rx registers\n");
            ProgramSplitControl(handle, 0);
        }
    }
    handle->Stopped = FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtResetAdapter(VEK_ADAPTER_HANDLE handle) {
    if (VfBlock(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)VekStopAdapter(handle);
    // Has to fall between the stop and the start. Left set, it would make InitHardware return
    // early and the reset would be no more than a restart. The handshake still depends on the
    // InitFlags asking for full initialisation.
    handle->HardwareInitialized = FALSE;
    return VekStartAdapter(handle);
}

// ---- Opening and releasing ----------------------------------------------------------------------

VEK_STATUS _VekVarnVirtReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kVfEntryTrace | kVfReleaseTrace, "_VekVarnVirtReleaseAdapter: Begin ");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The queues are switched off while the parent still reaches them: the
    // rings are freed below and the device must not write into them.
    if ((handle->InitFlags & kVfFlagTxRx) != 0 && VfBlock(handle) != nullptr && handle->ParentHandle != nullptr) {
        VekMaskedDebugPrint(kVfReleaseTrace, "Stopping the adapter\n");
        (void)VekStopAdapter(handle);
        // Disabling a queue does not wait for it to go quiet, so this gives transfers under way
        // time to end before their memory is freed.
        VekDelayMilliseconds(10);
    }
    VekMaskedDebugPrint(kVfReleaseTrace, "Freeing tx/rx resources\n");
    FreeVf(handle);  // releases the parent last
    return VEK_SUCCESS;
}

}  // extern "C"

namespace varn {
namespace {

// A VF reaches its queues, its link and its mailbox; nothing else of the
// PF's slots is its own.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kVirtualSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekVarnVirtInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekVarnVirtReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekVarnVirtStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekVarnVirtStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekVarnVirtResetAdapter)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekVarnCalculateMaxPacketSize)},
    {VEK_SLOT(GetAdapterFamily, _VekVarnVirtGetAdapterFamily)},
    {VEK_SLOT(ReadMacRegister32, _VekVarnVirtReadMacRegister32)},
    {VEK_SLOT(WriteMacRegister32, _VekVarnVirtWriteMacRegister32)},
    {VEK_SLOT(ResetLink, _VekVarnVirtResetLink)},
    {VEK_SLOT(GetLinkState, _VekVarnVirtGetLinkState)},
    {VEK_SLOT(GetLinkCapabilities, _VekVarnVirtGetLinkCapabilities)},
    {VEK_SLOT(HasLinkChanged, _VekVarnVirtHasLinkChanged)},
    {VEK_SLOT(GetAdapterStatistics, _VekVarnVirtGetAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekVarnVirtUpdateTxRxStatistics)},
    {VEK_SLOT(GetMediaType, _VekVarnVirtGetMediaType)},
    {VEK_SLOT(SetTransmitUnit, _VekVarnVirtSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekVarnVirtSetReceiveUnit)},
    {VEK_SLOT(SetInterrupts, _VekVarnVirtSetInterrupts)},
    {VEK_SLOT(SetCurrentTxQueue, _VekVarnVirtSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekVarnVirtSetCurrentRxQueue)},
    {VEK_SLOT(IsQueueEnabled, _VekVarnVirtIsQueueEnabled)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekVarnSetResourceCalculationMethod)},
    {VEK_SLOT(GetSupportedResourceMethods, _VekVarnGetSupportedResourceMethods)},
    {VEK_SLOT(GetLinkSettings, _VekVarnGetLinkSettings)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekVarnVirtReadAdapterMacAddress)},
    {VEK_SLOT(InitializeOffloadCapabilities, _VekVarnVirtInitializeOffloadCapabilities)},
    {VEK_SLOT(InitAdapterFunctions, _VekVarnVirtInitAdapterFunctions)},
    {VEK_SLOT(GetRegisterSetAddress, _VekVarnGetRegisterSetAddress)},
    {VEK_SLOT(AllocateTransmitResources, _VekVarnAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekVarnAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekVarnFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekVarnFreeReceiveResources)},
    {VEK_SLOT(LoadPackets, _VekVarnLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekVarnTransmitPackets)},
    {VEK_SLOT(SetRxDescriptorType, _VekVarnVirtSetRxDescriptorType)},
    {VEK_SLOT(SetTxDescriptorType, _VekVarnVirtSetTxDescriptorType)},
    {VEK_SLOT(GetRxDescriptorType, _VekVarnGetRxDescriptorType)},
    {VEK_SLOT(GetTxDescriptorType, _VekVarnGetTxDescriptorType)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekVarnGetTransmitDescriptorCountOnQueue)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekVarnGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekVarnGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekVarnGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetTxQueueCount, _VekVarnGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekVarnGetRxQueueCount)},
    {VEK_SLOT(GetRxControlStructure, _VekVarnGetRxControlStructure)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekVarnGetRxControlStructureForQueue)},
    {VEK_SLOT(GetTxControlStructure, _VekVarnGetTxControlStructure)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekVarnGetTxControlStructureForQueue)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekVarnTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekVarnTransmitDescriptorOnQueue)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekVarnReceiveDataAndDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataOnQueue, _VekVarnTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekVarnTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDataAndDescOnQueueAndConfirm, _VekVarnTransmitDataAndDescOnQueueAndConfirm)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekVarnReceiveDataOnQueue)},
    {VEK_SLOT(GetCurrentTxQueue, _VekVarnGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekVarnGetCurrentRxQueue)},
    {VEK_SLOT(SendPhysicalFunctionMail, _VekVarnSendVirtualFunctionMail)},
    {VEK_SLOT(RcvPhysicalFunctionMail, _VekVarnRcvVirtualFunctionMail)},
};
static_assert(vek_slot_rows::Sound(kVirtualSlotRows));

}  // namespace
}  // namespace varn

// Every fill starts from empty slots.
VEK_STATUS _VekVarnVirtInitAdapterFunctions(VEK_ADAPTER_HANDLE adapter, uint32_t) {
    // A slot without a row in the table stays empty, so nothing filled in earlier can remain for
    // an operation a VF does not have.
    _VekClearAdapterFunctions(adapter);
    // The two PhysicalFunctionMail slots get the VF's own send and receive, so the same mail calls
    // work from either side.
    vek_slot_rows::Fill(varn::kVirtualSlotRows, vek_slot_rows::NoFacts{}, adapter->Functions);
    return VEK_SUCCESS;
}

extern "C" {


// The caller provides the handle, and the open fills it in. Once the block is attached, every
// failure goes through FailVfOpen, which leaves the handle without a block, a parent or function
// slots. Success leaves the adapter open but stopped, with queue records and no rings.
VEK_STATUS _VekVarnVirtInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device,
                                         VEK_ADAPTER_HANDLE* handle_out, uint32_t) {
    VekMaskedDebugPrint(kVfEntryTrace | kVfInitTrace, "Entering _VekVarnInitializeAdapter\n");
    if (handle_out == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = *handle_out;
    if (handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    auto* block = static_cast<VarnVfBlock*>(VEK_ALLOCATE(sizeof(VarnVfBlock)));
    if (block == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The zeroes are relied on: null queue pointers let FreeVf run at any stage of the open, and
    // the counters and LastLink start from 0.
    std::memset(static_cast<void*>(block), 0, sizeof(VarnVfBlock));
    handle->FamilyPrivate = block;

    // The parent is found by the slot key the location carries.
    uint32_t parent_key = 0;
    std::memcpy(&parent_key, location.Extended + 4, sizeof(parent_key));
    // Only the low 16 bits of the key are used for the lookup.
    VEK_STATUS status = VekGetDeviceLocationFromPciExpressSlot(static_cast<uint16_t>(parent_key), &handle->ParentLocation);
    if (status == VEK_SUCCESS) status = VekInitializeAdapter(handle->ParentLocation, nullptr, &handle->ParentHandle, 0);
    if (status != VEK_SUCCESS) {
        // Cleared so that FreeVf does not try to release a parent that never opened.
        handle->ParentHandle = nullptr;
        return FailVfOpen(handle, status);
    }

    uint32_t word = 0;
    std::memcpy(&word, &location, sizeof(word));
    // A field value of 26 gives slot 18, and the next line makes that VF number 2.
    const uint32_t slot = ((word >> 9) & 0x3F) - kVfFirstRouting;
    block->Number = slot - kVfFirstNumberSlot;
    // From here on VfBlock accepts the handle, so Number has to be set before this.
    handle->VirtualFunction = TRUE;

    if (!_VekVarnSetAdapterMacType(handle)) return FailVfOpen(handle, VEK_VARN_ADAPTER_INITIALIZATION_FAILED);
    uint64_t parent_physical = 0;
    void* parent_registers = VekGetRegisterSetAddress(handle->ParentHandle, &parent_physical);
    if (parent_registers == nullptr) {
        VekMaskedDebugPrint(kVfInitTrace, "Register set address for parent is NULL. Cannot continue init\n");
        return FailVfOpen(handle, VEK_VARN_ADAPTER_INITIALIZATION_FAILED);
    }

    (void)_VekVarnVirtInitAdapterFunctions(handle, 0);
    VEK_VARN_ADAPTER_INTERFACE& family = block->Family;
    varn_hw* hw = &family.hw;
    // The parent's register base, because a VF has no window of its own. An access made straight
    // through it would miss the translation, so VF registers must be reached through the handle.
    hw->register_base = static_cast<volatile uint8_t*>(parent_registers);
    hw->adapter = handle;
    hw->adapter_stopped = true;
    // The identifiers are filled in before varn_init_shared_code, which uses them to recognise the
    // device.
    hw->device_id = handle->DeviceId;
    hw->vendor_id = handle->VendorId;
    hw->subsystem_device_id = handle->SubsystemId;
    hw->subsystem_vendor_id = handle->SubsystemVendorId;
    hw->revision_id = handle->RevisionId;
    (void)varn_init_shared_code(hw);
    // The mailbox is set up once the shared code has filled its slots.
    if (hw->mbx.ops.init_params != nullptr) hw->mbx.ops.init_params(hw);
    // Without this the first StartAdapter would take the adapter for a running one and do nothing.
    handle->Stopped = TRUE;

    std::memset(&handle->FlashInfo, 0, sizeof(handle->FlashInfo));
    // The counts come from the shared code, so they can be asked for only after it has been
    // initialised. They fix the size of both arrays for the life of the adapter.
    family.TxQueueCount = varn_get_max_tx_queues(hw);
    family.RxQueueCount = varn_get_max_rx_queues(hw);
    VekMaskedDebugPrint(kVfInitTrace, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(family.TxQueueCount),
                        static_cast<int>(family.RxQueueCount));
    family.TxQueues = static_cast<VEK_VARN_TX_CONTROL*>(VEK_ALLOCATE(family.TxQueueCount * sizeof(VEK_VARN_TX_CONTROL)));
    family.RxQueues = static_cast<VEK_VARN_RX_CONTROL*>(VEK_ALLOCATE(family.RxQueueCount * sizeof(VEK_VARN_RX_CONTROL)));
    if (family.TxQueues == nullptr || family.RxQueues == nullptr) {
        return FailVfOpen(handle, VEK_RESOURCE_ALLOCATION_FAILED);
    }
    // A null Ring is how SetCurrentTxQueue and SetupRxQueue recognise a queue that has no
    // resources yet, so the records must start out zeroed.
    std::memset(static_cast<void*>(family.TxQueues), 0, family.TxQueueCount * sizeof(VEK_VARN_TX_CONTROL));
    std::memset(static_cast<void*>(family.RxQueues), 0, family.RxQueueCount * sizeof(VEK_VARN_RX_CONTROL));
    // The largest buffer, which bounds what a receive copies out.
    handle->MaximumPacketSize = MaxBufferBytes();
    return VEK_SUCCESS;
}

}  // extern "C"
