// The 100-gigabit family's LAN queues for the diagnostics: allocation and
// release of rings and buffers, queue set-up through the device contexts
// (receive) and the firmware (transmit, under the scheduler), the enable
// handshakes, queue selection and the PF's VSI for test traffic.
#include "merx_txrx.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "merx_ctx.h"
#include "merx_i.h"
#include "merx_os.h"
#include "merx_rules.h"
#include "merx_sched.h"
#include "merx_stats.h"
#include "merx_switch.h"
#include "merx_type.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"
#include "vek_slot_rows.h"

namespace {

// The three kTxRx and kAlloc failure and trace masks choose which debug categories a message
// belongs to. They overlap on purpose of use: kTxRxFailure (0x800018) holds both bits of
// kTxRxSetup (0x18) and adds 0x800000, so the two masks share categories while the failure mask
// has one more.
constexpr VEK_DEBUG_PRINT_MASK kTxRxSetup = 0x18;
constexpr VEK_DEBUG_PRINT_MASK kTxRxFailure = 0x800018;
constexpr VEK_DEBUG_PRINT_MASK kAllocTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kAllocFailure = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kTxRxEntryTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kDescriptorTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kSharedTrace = 0x1;
// Ring memory is sized and counted in 16-byte units on both sides. A 32-byte receive descriptor
// takes two of these units, so a receive ring's Count is a number of units, not always a number of
// descriptors.
constexpr uint32_t kTxrxDescriptorBytes = 16;
// Used for both rings and for receive data buffers. The queue contexts hold ring addresses shifted
// right by 7 and buffer sizes in 128-byte units, so a ring base must have at least its low 7 bits
// clear; 4096 leaves 12 clear.
constexpr uint32_t kRingAlignment = 4096;
constexpr uint32_t kWritebackAlignment = 16;
constexpr uint32_t kDefaultTxDescriptors = 128;
constexpr uint32_t kDefaultRxSlots = 64;
constexpr uint32_t kSmallestPool = 128;
constexpr uint32_t kEnablePolls = 21;
constexpr uint32_t kEnablePollMs = 5;
// The control register has separate request and status bits: software writes bit 0 and then
// watches bit 2. Code that needs to know whether a queue really runs must test kEnabledBit,
// because the request bit changes as soon as it is written.
constexpr uint32_t kRequestBit = 1;
constexpr uint32_t kEnabledBit = 4;
// These are the type codes VekWriteDescriptor takes for the two receive layouts. They are a
// different numbering from the DescriptorType kept in the queue record, so set-up translates
// between them.
constexpr uint32_t kDescriptorType16 = 0;
constexpr uint32_t kDescriptorType32 = 5;
// Answer for a queue index without a record, and for set-up on a queue whose ring is not there
// yet. The lookups TxQueue and RxQueue return null for the first case and their callers turn that
// into this status.
constexpr VEK_STATUS kTxrxBadRequest = 1;

// Both 0 and 0xFFFFFFFF ask for the built-in size. The queue selection functions pass 0xFFFFFFFF
// when they have to allocate a queue on demand.
bool IsDefaultCount(uint32_t count) { return count == 0 || count == 0xFFFFFFFFu; }
// Rounds up to the next multiple of 8 by adding 7 and clearing the low three bits: 100 becomes 107
// and then 104, while 128 becomes 135 and then 128 again.
uint32_t RoundToEight(uint32_t count) { return (count + 7u) & ~7u; }

// One size for transmit pool buffers and receive buffers. The receive context also takes its
// buffer size and largest frame from here, so allocation and context have to keep using the same
// function; a context that promised more than was allocated would let the device write past a
// buffer.
uint32_t BufferBytes() { return std::min<uint32_t>(VekGetMaximumContiguousAllocationSize(), MERX_TXRX_BUFFER_BYTES); }

// Finds a queue's record in the untyped array. The range test relies on tx_queue_count matching
// the array, which is why the pointer and the count are set and cleared together. Null covers a
// missing block, a missing array and an index out of range alike.
VEK_MERX_TX_CONTROL* TxQueue(VEK_MERX_ADAPTER_INTERFACE* block, uint32_t queue) {
    if (block == nullptr || block->tx_queues == nullptr || queue >= block->tx_queue_count) return nullptr;
    return static_cast<VEK_MERX_TX_CONTROL*>(block->tx_queues) + queue;
}
VEK_MERX_RX_CONTROL* RxQueue(VEK_MERX_ADAPTER_INTERFACE* block, uint32_t queue) {
    if (block == nullptr || block->rx_queues == nullptr || queue >= block->rx_queue_count) return nullptr;
    return static_cast<VEK_MERX_RX_CONTROL*>(block->rx_queues) + queue;
}

// The read's own status is dropped. Because value starts at 0, a read that stores nothing comes
// back as 0, which callers here take as "queue not enabled" or "no queues allocated".
uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)VekReadMacRegister32(handle, offset, &value);
    return value;
}

// Takes the pointer by reference so that it is null afterwards; a second call on the same field
// then does nothing. The cleanup paths depend on this, since they can run over a queue that is
// only partly built or already released.
void FreeDma(VEK_ADAPTER_HANDLE handle, void*& address) {
    if (address != nullptr) VEK_FREE_DEVICE_DMA(handle, address);
    address = nullptr;
}

// Releases memory and nothing else: the firmware is not told to stop the queue.
// _VekMerxFreeTransmitResourcesPerQueue sends that request first, and other callers must have seen
// to it before they come here, as the device may otherwise still use the ring.
void FreeTxQueueMemory(VEK_ADAPTER_HANDLE handle, VEK_MERX_TX_CONTROL& tx) {
    if (tx.Ring != nullptr) {
        VekMaskedDebugPrint(kAllocTrace, "Freeing TX descriptors.\n");
        FreeDma(handle, tx.Ring);
        tx.RingPhysical = 0;
    }
    VEK_FREE(tx.Prepared);
    tx.Prepared = nullptr;
    if (tx.HeadWriteback != nullptr) {
        VekMaskedDebugPrint(kAllocTrace, "Freeing TX Head write-back memory.\n");
        // FreeDma needs a plain void pointer it can modify, while the field is volatile. The local
        // copy is what gets nulled, so the field itself has to be cleared separately below.
        void* word = const_cast<uint32_t*>(tx.HeadWriteback);
        FreeDma(handle, word);
        tx.HeadWriteback = nullptr;
        tx.HeadWritebackPhysical = 0;
    }
    VEK_FREE(tx.BufferIndex);
    tx.BufferIndex = nullptr;
}

// Waits up to 21 x 5 ms for the enabled status to follow the request.
VEK_STATUS SwitchRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, bool enable) {
    const uint32_t offset = MERX_QRX_CTRL(queue);
    // A queue already in the wanted state is left untouched, which lets cleanup code disable
    // queues without knowing whether they were ever started.
    if (((ReadRegister(handle, offset) & kEnabledBit) != 0) == enable) return VEK_SUCCESS;
    uint32_t value = ReadRegister(handle, offset);
    // Only the request bit changes; the other bits of the register are written back as they were
    // read.
    value = enable ? value | kRequestBit : value & ~kRequestBit;
    (void)VekWriteMacRegister32(handle, offset, value);
    for (uint32_t poll = 0; poll < kEnablePolls; ++poll) {
        VekDelayMilliseconds(kEnablePollMs);
        if (((ReadRegister(handle, offset) & kEnabledBit) != 0) == enable) return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kTxRxSetup,
                        enable ? "ERROR: Could not enable Rx queue no %d, although tried for 100 milliseconds\n"
                               : "ERROR: Could not disable Rx queue no %d, although tried for 100 milliseconds\n",
                        static_cast<int>(queue));
    // The failing direction picks the status, so a caller can tell a queue that would not start
    // from one that would not stop. In the second case its memory must not be released yet.
    return enable ? VEK_MERX_QUEUE_NOT_ENABLED : VEK_MERX_QUEUE_NOT_DISABLED;
}

// Connects the slots of the adapter's function table with the functions below. A function reaches
// callers of the table through its row here, so a new slot function needs a row as well as a
// definition. Helpers such as _VekMerxEnableRxQueue have no row and are called directly.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kTxRxSlotRows[] = {
    {VEK_SLOT(AllocateTransmitResources, _VekMerxAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekMerxAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekMerxFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekMerxFreeReceiveResources)},
    {VEK_SLOT(FreeReceiveResourcesPerQueue, _VekMerxFreeReceiveResourcesPerQueue)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekMerxGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekMerxGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetTxControlStructure, _VekMerxGetTxControlStructure)},
    {VEK_SLOT(GetRxControlStructure, _VekMerxGetRxControlStructure)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekMerxGetTxControlStructureForQueue)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekMerxGetRxControlStructureForQueue)},
    {VEK_SLOT(SetRxDescriptorType, _VekMerxSetRxDescriptorType)},
    {VEK_SLOT(GetRxDescriptorType, _VekMerxGetRxDescriptorType)},
    {VEK_SLOT(GetTxQueueCount, _VekMerxGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekMerxGetRxQueueCount)},
    {VEK_SLOT(GetCurrentTxQueue, _VekMerxGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekMerxGetCurrentRxQueue)},
    {VEK_SLOT(SetCurrentTxQueue, _VekMerxSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekMerxSetCurrentRxQueue)},
    {VEK_SLOT(DisableRxQueue, _VekMerxDisableRxQueue)},
    {VEK_SLOT(IsQueueEnabled, _VekMerxIsQueueEnabled)},
    {VEK_SLOT(SetTransmitUnit, _VekMerxSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekMerxSetReceiveUnit)},
};
// Evaluated at compile time, so a table that Sound rejects stops the build instead of failing when
// the slots are filled.
static_assert(vek_slot_rows::Sound(kTxRxSlotRows));

}  // namespace

void MerxFillTxRxSlots(VEK_ADAPTER_FUNCTIONS& slots) {
    vek_slot_rows::Fill(kTxRxSlotRows, vek_slot_rows::NoFacts{}, slots);
}

// Final release of the queues. Transmit memory is freed without a firmware request, so the
// transmit queues must be stopped beforehand; receive queues are disabled here, one at a time. The
// contents of the records go first, since the pointers to rings and buffers are lost once the
// record arrays are freed.
void MerxReleaseTxRxQueues(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    for (uint32_t q = 0; block->tx_queues != nullptr && q < block->tx_queue_count; ++q) {
        FreeTxQueueMemory(handle, *TxQueue(block, q));
    }
    for (uint32_t q = 0; block->rx_queues != nullptr && q < block->rx_queue_count; ++q) {
        // A queue with neither ring nor buffers has nothing to release. Skipping it saves the
        // register access and, for a queue that would not answer, the full polling time.
        if (RxQueue(block, q)->Ring == nullptr && RxQueue(block, q)->Buffer == nullptr) continue;
        (void)_VekMerxDisableRxQueue(handle, q);
        (void)_VekMerxFreeReceiveResourcesPerQueue(handle, q);
    }
    VEK_FREE(block->tx_queues);
    VEK_FREE(block->rx_queues);
    // Pointers and counts are cleared together, so TxQueue and RxQueue return null for every index
    // from here on and MerxUndoTxRx sees that there is nothing left to undo.
    block->tx_queues = block->rx_queues = nullptr;
    block->tx_queue_count = block->rx_queue_count = 0;
    // The transmit buffer pool a set-up took goes with the queues it served.
    (void)_VekFreeTransmitBuffers(handle);
}

// Puts the link back to autonegotiation with no loopback when the adapter is released. The record
// is zeroed first so that fields not named here have a defined value. A failed reset is only
// logged, as the release has to go on and there is no status to return.
void MerxResetLinkOnRelease(VEK_ADAPTER_HANDLE handle) {
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.AutoNegEnabled = TRUE;
    settings.AutoNegAdvertisedSpeedDuplex = 0x8000;
    settings.AutoNegAdvertisedFlowControl = 3;
    settings.ForcedSpeedDuplex = 0x8000;
    settings.LoopbackMode = VEK_LOOPBACK_MODE_NONE;
    settings.AutoNegWaitToComplete = 1;
    const uint32_t family_words[2] = {5, 1};  // the record's words at bytes 28 and 32
    std::memcpy(reinterpret_cast<uint8_t*>(&settings) + 28, family_words, sizeof(family_words));
    if (VekResetLink(handle, &settings, nullptr) != VEK_SUCCESS) {
        VekMaskedDebugPrint(0x400, "Link reset on release failed \n");
    }
}

// Undoes a transmit/receive set-up that did not finish: the firmware's
// queues, the receive queues, the VSI's default rules and scheduler
// placement, then every queue's memory, the records and the buffer pool.
void MerxUndoTxRx(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr || (block->tx_queues == nullptr && block->rx_queues == nullptr)) return;
    // The clean-up continues even when the tools admin queue cannot be taken; the flag only makes
    // sure that it is given back if this call took it. The firmware requests run while it is held,
    // and the plain memory release comes after.
    const bool tools_taken = _VekMerxAcquireToolsAq(handle) == VEK_SUCCESS;
    (void)_VekMerxFreeTransmitResources(handle);
    (void)_VekMerxFreeReceiveResources(handle);
    merx_hw& hw = block->hw;
    // The default rules are cleared only if _VekMerxSetDefaultVsiContext got far enough to store a
    // record for this VSI. The range test must come before the table access, because fw_vsi_num is
    // used as the index.
    if (hw.ports != nullptr && hw.fw_vsi_num < MERX_MAX_VSI && hw.vsi_contexts[hw.fw_vsi_num] != nullptr) {
        (void)_VekMerxClearDefaultVsiContext(handle);
    }
    if (tools_taken) (void)_VekMerxReleaseToolsAq(handle);
    MerxReleaseTxRxQueues(handle);
}

extern "C" {

// The PF's queue ranges, the queue records, the LLDP agent stopped and the
// adapter started. A PF the device gave no queues cannot carry traffic.
VEK_STATUS _VekMerxInitializeAdapterTxRx(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_hw& hw = block->hw;
    // Without the flag there is no traffic to prepare for, and that counts as success. The failure
    // branch for missing queues below clears the same flag, so a later call leaves here at once.
    if ((handle->InitFlags & MERX_FLAG_TXRX) == 0) return VEK_SUCCESS;
    uint32_t packet_size = 0;
    (void)_VekMerxCalculateMaxPacketSize(handle, &packet_size);
    const VEK_STATUS pxe = _VekMerxSetPxeMode(handle, FALSE);
    if (pxe != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(0x18, __FILE__, __LINE__, "Cannot set PXE mode");
        return pxe;
    }
    const uint32_t tx_alloc = ReadRegister(handle, MERX_PF_TX_QALLOC);
    const uint32_t rx_alloc = ReadRegister(handle, MERX_PF_RX_QALLOC);
    // Bit 31 of each allocation register says whether the range in it is valid. Both directions
    // need one; a PF with transmit queues but no receive queues is turned away too.
    if ((tx_alloc & 0x80000000u) == 0 || (rx_alloc & 0x80000000u) == 0) {
        handle->InitFlags &= ~MERX_FLAG_TXRX;
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n");
        return VEK_MERX_CONFIGURATION_FAILED;
    }
    VekMaskedDebugPrint(kTxRxEntryTrace, "Read PFLAN_TX_QALLOC 0x%x\n", tx_alloc);
    VekMaskedDebugPrint(kTxRxEntryTrace, "Read PFLAN_RX_QALLOC 0x%x\n", rx_alloc);
    block->first_tx_queue = tx_alloc & 0x3FFF;
    block->first_rx_queue = rx_alloc & 0x7FF;
    uint32_t tx_count = 1;
    uint32_t rx_count = 1;
    // The register holds the first queue in its low half and the last queue in its high half, both
    // inclusive, hence the + 1. A transmit value of 0x803F0010 is valid, with first queue 16 and
    // last queue 63, so 63 - 16 + 1 = 48 queues. If the function capabilities report transmit
    // queues, one queue in each direction is used instead.
    if (hw.function_caps.common.num_txq == 0) {
        tx_count = ((tx_alloc >> 16) & 0x3FFF) - block->first_tx_queue + 1;
        rx_count = ((rx_alloc >> 16) & 0x7FF) - block->first_rx_queue + 1;
    }
    VekMaskedDebugPrint(kTxRxEntryTrace, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(tx_count),
                        static_cast<int>(rx_count));
    block->tx_queues = VEK_ALLOCATE(sizeof(VEK_MERX_TX_CONTROL) * tx_count);
    block->rx_queues = VEK_ALLOCATE(sizeof(VEK_MERX_RX_CONTROL) * rx_count);
    // Either allocation may have succeeded alone, so both pointers are freed and cleared. The
    // counts have not been set at this point.
    if (block->tx_queues == nullptr || block->rx_queues == nullptr) {
        VEK_FREE(block->tx_queues);
        VEK_FREE(block->rx_queues);
        block->tx_queues = block->rx_queues = nullptr;
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: allocating memory for Tx/Rx control structures\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // Zeroed records are required, not just tidy: allocation decides by null pointers what still
    // has to be created, and the free functions decide the same way what there is to release.
    std::memset(block->tx_queues, 0, sizeof(VEK_MERX_TX_CONTROL) * tx_count);
    std::memset(block->rx_queues, 0, sizeof(VEK_MERX_RX_CONTROL) * rx_count);
    // Set after the arrays exist and are zeroed, since the counts are what lets TxQueue and
    // RxQueue hand out records.
    block->tx_queue_count = tx_count;
    block->rx_queue_count = rx_count;
    (void)_VekMerxSetDefaultLinkSettings(handle, &handle->LinkSettings);
    // Stopping the LLDP agent is attempted with or without the tools admin queue, and a failure is
    // logged without ending the start. The queue is given back before VekStartAdapter runs.
    const bool tools_taken = _VekMerxAcquireToolsAq(handle) == VEK_SUCCESS;
    if (merx_aq_stop_lldp(&hw, false, false, nullptr) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: disable LLDP agent failed\n");
    }
    if (tools_taken) (void)_VekMerxReleaseToolsAq(handle);
    // Started last, when the queue records are in place. If the start fails the records stay
    // allocated and the status goes to the caller; MerxUndoTxRx can release them.
    const VEK_STATUS status = VekStartAdapter(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kTxRxSetup, "ERROR: Starting adapter failed\n");
    return status;
}

// ---- Allocation ----------------------------------------------------------------------------

VEK_STATUS _VekMerxAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t,
                                                     uint32_t queue) {
    VEK_MERX_TX_CONTROL* tx = TxQueue(MerxInterface(handle), queue);
    if (tx == nullptr) return kTxrxBadRequest;
    bool failed = false;
    // Ring, prepared copy and index table are created as a set, each step only if the one before
    // it worked. A queue that already has a ring keeps it with its old size, whatever count is
    // passed now; it has to be freed before it can be resized.
    if (tx->Ring == nullptr) {
        const uint32_t descriptors = IsDefaultCount(count) ? kDefaultTxDescriptors : RoundToEight(count);
        const uint32_t bytes = descriptors * kTxrxDescriptorBytes;
        VekMaskedDebugPrint(kAllocTrace, "TX Resources allocated %d\n", static_cast<int>(descriptors));
        tx->DescriptorCount = descriptors;
        // With the default of 128 descriptors this is 128 * 16 = 2048 bytes. The physical address
        // is stored next to the virtual one because the queue context needs it.
        tx->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kRingAlignment, &tx->RingPhysical);
        if (tx->Ring == nullptr) {
            VekMaskedDebugPrint(kAllocFailure, "ERROR: Tx Desc (DMA) alloc failed\n");
            failed = true;
        } else {
            VekMaskedDebugPrint(kAllocTrace, "TX Desc ring: v0x%p (p0x%p)\n", tx->Ring,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(tx->RingPhysical)));
            tx->Prepared = VEK_ALLOCATE(bytes);
            if (tx->Prepared == nullptr) {
                VekMaskedDebugPrint(kAllocFailure, "ERROR: Tx Desc (cache) alloc failed\n");
                failed = true;
            } else {
                std::memset(tx->Prepared, 0, bytes);
                tx->BufferIndex = static_cast<uint32_t*>(VEK_ALLOCATE(sizeof(uint32_t) * descriptors));
                if (tx->BufferIndex == nullptr) {
                    VekMaskedDebugPrint(kAllocFailure, "ERROR: Tx Buffer Index table alloc failed\n");
                    failed = true;
                } else {
                    // A marker value stands for "no buffer attached". Zeroing the table would not
                    // do, as 0 reads as an ordinary index.
                    for (uint32_t i = 0; i < descriptors; ++i) tx->BufferIndex[i] = MERX_NO_TX_BUFFER;
                }
            }
        }
    }
    // Checked apart from the ring, so a queue that has its ring but no write-back word gets just
    // the word. It is skipped after an earlier failure, when everything is about to be released.
    if (!failed && tx->HeadWriteback == nullptr) {
        uint64_t physical = 0;
        void* word = VEK_ALLOCATE_DEVICE_DMA(handle, sizeof(uint32_t), kWritebackAlignment, &physical);
        if (word == nullptr) {
            VekMaskedDebugPrint(kAllocFailure, "ERROR: Tx Head WB alloc failed\n");
            failed = true;
        } else {
            VekKMemset(word, 0, sizeof(uint32_t));
            tx->HeadWriteback = static_cast<volatile uint32_t*>(word);
            tx->HeadWritebackPhysical = physical;
            VekMaskedDebugPrint(kAllocTrace, "TX head writeback: v0x%p, p0x%p\n", word,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(physical)));
        }
    }
    // Any failure above ends in the per-queue free, which copes with null pointers. The queue is
    // therefore left empty and not half built, and a later call can start again.
    if (!failed) return VEK_SUCCESS;
    VekMaskedDebugPrint(kAllocTrace, "ERROR: TX Recource allocation failed.\n");
    (void)_VekMerxFreeTransmitResourcesPerQueue(handle, queue);
    return VEK_RESOURCE_ALLOCATION_FAILED;
}

VEK_STATUS _VekMerxAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    const uint32_t queues = VekGetTxQueueCount(handle);
    VEK_STATUS pool = VEK_SUCCESS;
    // The buffer pool is shared by the transmit queues and created once; a pool that exists is
    // kept.
    if (handle->TransmitBufferPool.Entries == nullptr) {
        // By default there is at least one buffer per queue and no fewer than 128: 16 queues give
        // 128 buffers, 200 queues give 200. An explicit count is used as it is, while the rings
        // round it up, so 100 means 100 buffers but 104 descriptors.
        const uint32_t buffers = IsDefaultCount(count) ? std::max(queues, kSmallestPool) : count;
        pool = _VekAllocateTransmitBuffers(handle, buffers, BufferBytes(), 0);
        // A pool with fewer buffers than requested can still carry traffic, so a partial
        // allocation goes on to the rings. Other failures return before any ring is touched.
        if (pool != VEK_SUCCESS && pool != VEK_PARTIAL_ALLOCATION) return pool;
    }
    if (block->tx_queues == nullptr || queues == 0) return pool;
    for (uint32_t q = 0; q < queues; ++q) {
        const VEK_STATUS status = _VekMerxAllocateTransmitResourcesPerQueue(handle, count, buffer_size, q);
        // The failing queue has cleaned up after itself, but queues set up before it and the
        // buffer pool remain. Releasing them is the caller's task, through
        // _VekMerxFreeTransmitResources.
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kAllocFailure, "ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                                static_cast<int>(queues), static_cast<int>(q));
            return status;
        }
    }
    return VEK_SUCCESS;
}

// Builds a receive queue's ring and prepared copy, then the two address tables and one DMA buffer
// per 16-byte unit of the ring. Existing parts are kept, and any failure releases the whole queue
// again. Nothing here touches the device's queue context; that is left to
// _VekMerxSetupReceiveStructuresPerQueue.
VEK_STATUS _VekMerxAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t,
                                                    uint32_t queue) {
    VEK_MERX_RX_CONTROL* rx = RxQueue(MerxInterface(handle), queue);
    if (rx == nullptr) return kTxrxBadRequest;
    // Serves as both error flag and log text: null means that everything so far has worked, and
    // later steps test it before they run.
    const char* failure = nullptr;
    if (rx->Ring == nullptr) {
        const uint32_t slots = IsDefaultCount(count) ? kDefaultRxSlots : RoundToEight(count);
        const uint32_t bytes = slots * kTxrxDescriptorBytes;
        VekMaskedDebugPrint(kAllocFailure, "RX Resources allocated %d\n", static_cast<int>(slots));
        rx->Count = slots;
        rx->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kRingAlignment, &rx->RingPhysical);
        if (rx->Ring == nullptr) {
            failure = "ERROR: Rx Desc (DMA) alloc failed\n";
        } else {
            VekMaskedDebugPrint(kAllocTrace, "RX Desc ring: v0x%p (p0x%p)\n", rx->Ring,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(rx->RingPhysical)));
            rx->Prepared = VEK_ALLOCATE(bytes);
            if (rx->Prepared == nullptr) failure = "ERROR: Rx Desc (cache) alloc failed\n";
            else std::memset(rx->Prepared, 0, bytes);
        }
    }
    if (failure == nullptr) {
        // Both tables present means that an earlier call completed them, because a failed call
        // releases them before it returns.
        if (rx->BufferPhysical != nullptr && rx->Buffer != nullptr) return VEK_SUCCESS;
        rx->BufferCount = rx->Count;
        rx->BufferPhysical = static_cast<uint64_t*>(VEK_ALLOCATE(sizeof(uint64_t) * rx->BufferCount));
        if (rx->BufferPhysical == nullptr) {
            failure = "ERROR: Rx Buffer (physical ptr table) alloc failed\n";
        } else {
            std::memset(rx->BufferPhysical, 0, sizeof(uint64_t) * rx->BufferCount);
            rx->Buffer = static_cast<void**>(VEK_ALLOCATE(sizeof(void*) * rx->BufferCount));
            if (rx->Buffer == nullptr) failure = "ERROR: Rx Buffer (virtual ptr table) alloc failed\n";
        }
        if (failure == nullptr) {
            // The table must be zeroed before the buffers are allocated. If the allocation for
            // entry 10 of 64 fails, the clean-up walks all 64 entries, frees 0 to 9 and passes
            // over the rest because they are null.
            std::memset(rx->Buffer, 0, sizeof(void*) * rx->BufferCount);
            const uint32_t bytes = BufferBytes();
            for (uint32_t i = 0; i < rx->BufferCount && failure == nullptr; ++i) {
                rx->Buffer[i] = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kRingAlignment, &rx->BufferPhysical[i]);
                if (rx->Buffer[i] == nullptr) {
                    failure = "ERROR: Rx Buffer (DMA) alloc failed\n";
                } else {
                    VekKMemset(rx->Buffer[i], 0, bytes);
                    VekMaskedDebugPrint(kAllocTrace, "RX Buffer memory: v0x%p (p0x%p)\n", rx->Buffer[i],
                                        reinterpret_cast<void*>(static_cast<uintptr_t>(rx->BufferPhysical[i])));
                }
            }
        }
    }
    if (failure == nullptr) return VEK_SUCCESS;
    VekMaskedDebugPrint(kAllocFailure, "%s", failure);
    VekMaskedDebugPrint(kAllocTrace, "ERROR: RX Recource allocation failed.\n");
    (void)_VekMerxFreeReceiveResourcesPerQueue(handle, queue);
    return VEK_RESOURCE_ALLOCATION_FAILED;
}

// Gives memory to queue 0 alone. Other receive queues get theirs when _VekMerxSetCurrentRxQueue
// selects them for the first time.
VEK_STATUS _VekMerxAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size) {
    VekMaskedDebugPrint(kTxRxEntryTrace, "Entering %s\n", "_VekMerxAllocateReceiveResources");
    return _VekMerxAllocateReceiveResourcesPerQueue(handle, count, buffer_size, 0);
}

// ---- Freeing -------------------------------------------------------------------------------

VEK_STATUS _VekMerxFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_RX_CONTROL* rx = RxQueue(block, queue);
    if (rx == nullptr) return kTxrxBadRequest;
    if ((ReadRegister(handle, MERX_QRX_CTRL(queue)) & kEnabledBit) != 0) {
        VekMaskedDebugPrint(kAllocFailure,
                            "ERROR: Rx queue no %d is still enabled. Disable queue prior to freeing its resources. \n",
                            static_cast<int>(queue));
        return VEK_MERX_QUEUE_NOT_DISABLED;
    }
    (void)merx_clear_rx_q_ctx(&block->hw, queue);
    if (rx->Ring != nullptr) {
        VekMaskedDebugPrint(kAllocTrace, "Freeing RX descriptors for Q%d.\n", static_cast<int>(queue));
        FreeDma(handle, rx->Ring);
        rx->RingPhysical = 0;
    }
    if (rx->Buffer != nullptr) {
        VekMaskedDebugPrint(kAllocTrace, "Freeing RX buffers for Q%d.\n", static_cast<int>(queue));
        // Depends on BufferCount still having the value the tables were allocated with, so the
        // count is reset only at the very end. The physical table is checked separately, as it is
        // a separate allocation.
        for (uint32_t i = 0; i < rx->BufferCount; ++i) {
            FreeDma(handle, rx->Buffer[i]);
            if (rx->BufferPhysical != nullptr) rx->BufferPhysical[i] = 0;
        }
        VEK_FREE(rx->Buffer);
        rx->Buffer = nullptr;
    }
    VEK_FREE(rx->BufferPhysical);
    rx->BufferPhysical = nullptr;
    VEK_FREE(rx->Prepared);
    rx->Prepared = nullptr;
    rx->BufferCount = 0;
    return VEK_SUCCESS;
}

// Disables and frees queue by queue. A queue that will not stop keeps its memory and the loop
// moves on, so one stuck queue does not hold back the others. With several failures the status of
// the last one is returned.
VEK_STATUS _VekMerxFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->rx_queues == nullptr || block->rx_queue_count == 0) return VEK_SUCCESS;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t q = 0; q < block->rx_queue_count; ++q) {
        VEK_STATUS status = _VekMerxDisableRxQueue(handle, q);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kAllocFailure, "ERROR: Could not disable Rx queue no %d\n", static_cast<int>(q));
            result = status;
            continue;
        }
        status = _VekMerxFreeReceiveResourcesPerQueue(handle, q);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kAllocFailure, "ERROR: Could not free resources of Rx queue no %d\n",
                                static_cast<int>(q));
            result = status;
        }
    }
    return result;
}

// Asks the firmware to remove the queue before the ring memory goes. The firmware knows the queue
// by the id and scheduler node number that set-up stored in the record. If it refuses, that is
// logged and the memory is released all the same.
VEK_STATUS _VekMerxFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_TX_CONTROL* tx = TxQueue(block, queue);
    if (tx == nullptr) return kTxrxBadRequest;
    const uint16_t id = tx->QueueId;
    const uint32_t teid = tx->QueueTeid;
    if (merx_disable_vsi_txqs(&block->hw.ports[0], 1, &id, &teid, 0, 0, nullptr) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxFailure, "Failed to disable Queue # %d in FW.\n", static_cast<int>(queue));
    }
    FreeTxQueueMemory(handle, *tx);
    return VEK_SUCCESS;
}

// Failures of single queues are logged and do not change the result, which is that of freeing the
// shared buffer pool. The pool goes last, after the rings whose descriptors point into it.
VEK_STATUS _VekMerxFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kTxRxEntryTrace, "Entering %s\n", "_VekMerxFreeTransmitResources");
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    for (uint32_t q = 0; block->tx_queues != nullptr && q < block->tx_queue_count; ++q) {
        if (_VekMerxFreeTransmitResourcesPerQueue(handle, q) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kAllocFailure, "ERROR: Could not free resources of Tx queue no %d\n",
                                static_cast<int>(q));
        }
    }
    const VEK_STATUS status = _VekFreeTransmitBuffers(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kAllocFailure, "ERROR: Could not free Tx buffers.\n");
    return status;
}

// ---- Set-up --------------------------------------------------------------------------------

VEK_STATUS _VekMerxSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    // Prepares an allocated queue for use: it resets the ring and its bookkeeping, describes the
    // queue in a context and has the firmware add it under the scheduler. Memory must have come
    // from _VekMerxAllocateTransmitResourcesPerQueue, since the index table is written without a
    // further check.
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->tx_queues == nullptr) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Tx Control not allocated.\n");
        return kTxrxBadRequest;
    }
    VEK_MERX_TX_CONTROL* tx = TxQueue(block, queue);
    if (tx == nullptr || tx->Ring == nullptr) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Queue %d Tx Ring not allocated.\n", static_cast<int>(queue));
        return kTxrxBadRequest;
    }
    merx_hw& hw = block->hw;
    // The resource calculation method decides how finished descriptors are reported. Completion
    // mode needs a completion queue that is already initialized, and this is checked before any
    // queue state is changed.
    const bool completion = VekGetResourceCalculationMethod(handle, TRUE) == MERX_TX_METHOD_COMPLETION;
    if (completion && !block->cq_initialized) {
        VekMaskedDebugPrintFileLine(kTxRxFailure, __FILE__, __LINE__, "Completion queue is not initialized\n");
        return VEK_MERX_NO_COMPLETION_QUEUE;
    }
    std::memset(tx->Ring, 0, tx->DescriptorCount * kTxrxDescriptorBytes);
    tx->Tail = 0;
    // An empty ring: every descriptor is free and the next one to write is 0. The index table is
    // reset with it, because entries from earlier traffic would otherwise name buffers for
    // descriptors that no longer exist.
    tx->LastFreeCount = tx->DescriptorCount;
    for (uint32_t i = 0; i < tx->DescriptorCount; ++i) tx->BufferIndex[i] = MERX_NO_TX_BUFFER;
    tx->SetupCleared = 0;
    tx->SetupCleared2 = 0;
    (void)VekWriteMacRegister32(handle, MERX_QTX_HEAD(queue), 0);
    (void)VekWriteMacRegister32(handle, MERX_QTX_TAIL(queue), 0);

    merx_tx_queue_context context = {};
    // The context takes the ring address in units of 128 bytes. The 4096-byte alignment means the
    // shift drops only zero bits: 0x12345000 becomes 0x2468A0.
    context.base = tx->RingPhysical >> 7;
    context.port_num = hw.ports[0].lport;
    context.pf_num = hw.pf_number;
    context.vmvf_type = 2;
    context.src_vsi = hw.fw_vsi_num;
    context.cpl_ena = completion ? 1 : 0;
    // The completion queue id is filled in only when completions are enabled; otherwise both
    // fields stay 0.
    context.cpl_q_id = completion ? static_cast<uint16_t>(block->cq_id) : 0;
    context.q_num_in_func = static_cast<uint16_t>(queue);
    context.qlen = tx->DescriptorCount;
    context.flag152 = 1;
    context.flag164 = 1;
    uint8_t group[MERX_ADD_TXQ_GROUP_BYTES + 8] = {};  // the 110-bit field may reach past byte 37
    // One queue per request. The id is copied bytewise into the group because the buffer is a
    // plain byte array with fixed field offsets.
    group[merx_add_txq::kQueueCount] = 1;
    const auto id = static_cast<uint16_t>(queue);
    std::memcpy(group + merx_add_txq::kQueueId, &id, 2);
    int32_t shared = merx_pack_ctx(&context, group + merx_add_txq::kContext, merx_tlan_ctx_info);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrintFileLine(kTxRxFailure, __FILE__, __LINE__, "Cannot set CTX: %s (%s)\n",
                                    _VekMerxGetStatusString(shared), _VekMerxGetLastAqErrorString(handle));
        return VEK_MERX_CONFIGURATION_FAILED;
    }
    // Bytes 38-39 are reserved in the buffer the firmware gets.
    group[38] = 0;
    group[39] = 0;
    // The two reserved bytes are cleared after packing, since packing can spill into them. The
    // length passed is that of the real group, so the 8 spare bytes at the end of the local buffer
    // are not sent.
    shared = merx_enable_vsi_txq(&hw.ports[0], hw.fw_vsi_num, 0, 1, group, MERX_ADD_TXQ_GROUP_BYTES, nullptr);
    // Any refusal is logged, including the one that is accepted just below. That case needs both
    // an admin queue error and the firmware's status 13; other combinations end the set-up.
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrintFileLine(kTxRxFailure, __FILE__, __LINE__, "Cannot add LAN txq: %s (%s)\n",
                                    _VekMerxGetStatusString(shared), _VekMerxGetLastAqErrorString(handle));
        // A queue the firmware has already is there to use.
        if (shared != MERX_ERR_AQ_ERROR || hw.cq[MERX_CQ_ADMIN].sq_last_status != 13) {
            return VEK_MERX_CONFIGURATION_FAILED;
        }
    }
    // The request buffer also carries the reply. The scheduler node number was not written by this
    // function, so it can come only from the call, and _VekMerxFreeTransmitResourcesPerQueue needs
    // it later to remove the queue.
    std::memcpy(&tx->QueueId, group + merx_add_txq::kQueueId, 2);
    std::memcpy(&tx->QueueTeid, group + merx_add_txq::kQueueTeid, 4);
    VekMaskedDebugPrint(kSharedTrace, " AqData.txqs[0].tx_q_id: %d\n", static_cast<int>(tx->QueueId));
    VekMaskedDebugPrint(kSharedTrace, " AqData.txqs[0].queue_teid: %d\n", static_cast<int>(tx->QueueTeid));
    VekMaskedDebugPrintFileLine(kTxRxSetup, __FILE__, __LINE__, "Setup transmit structures result: Success\n");
    return VEK_SUCCESS;
}

// Prepares an allocated receive queue and starts it. The order matters: descriptors first, then
// the context, then the tail and finally the enable, so that the device finds valid buffers from
// its first fetch. It also runs again on an existing ring when the descriptor type changes.
VEK_STATUS _VekMerxSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->rx_queues == nullptr) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Rx Control not allocated.\n");
        return kTxrxBadRequest;
    }
    VEK_MERX_RX_CONTROL* rx = RxQueue(block, queue);
    if (rx == nullptr || rx->Ring == nullptr || rx->Buffer == nullptr) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Queue %d Rx Ring not allocated.\n", static_cast<int>(queue));
        return kTxrxBadRequest;
    }
    rx->ReadyCount = 0;
    const bool wide = rx->DescriptorType == MERX_RX_DESCRIPTOR_32;
    const uint32_t size = wide ? 2 * kTxrxDescriptorBytes : kTxrxDescriptorBytes;
    // The ring memory has a fixed size, so wider descriptors mean fewer of them. A Count of 64 is
    // 1024 bytes, which holds 64 descriptors of 16 bytes or 32 descriptors of 32 bytes.
    const uint32_t descriptors = wide ? rx->Count / 2 : rx->Count;
    for (uint32_t i = 0; i < descriptors; ++i) {
        // With 32-byte descriptors every second buffer is used: descriptor 3 takes buffer 6. The
        // index follows the 16-byte units of the ring, so a descriptor and its buffer keep
        // matching positions. The remaining words are zero, which also clears any old write-back
        // status.
        uint64_t words[4] = {rx->BufferPhysical[wide ? 2 * i : i], 0, 0, 0};
        auto* slot = static_cast<uint8_t*>(rx->Ring) + size_t(i) * size;
        // A ring mapped into the process is written in place.
        if (VekWriteDescriptor(slot, words, wide ? kDescriptorType32 : kDescriptorType16, 1) != VEK_SUCCESS) {
            std::memcpy(slot, words, size);
        }
        // The prepared copy is cleared with the same stride, so it matches the layout now in use.
        std::memset(static_cast<uint8_t*>(rx->Prepared) + size_t(i) * size, 0, size);
    }
    merx_rx_queue_context context = {};
    context.base = rx->RingPhysical >> 7;
    context.qlen = static_cast<uint16_t>(descriptors);
    // Buffer size in 128-byte units, so a 2048-byte buffer would be given as 16, while rxmax below
    // is in bytes. Both come from BufferBytes, the size the buffers were allocated with.
    context.dbuf = static_cast<uint16_t>(BufferBytes() >> 7);
    context.dsize = wide ? 1 : 0;
    context.flag117 = 1;
    context.rxmax = BufferBytes();
    context.field198 = 1;
    merx_hw& hw = block->hw;
    // The old context is cleared before the new one is written. A failed clear is logged and the
    // set-up goes on; the result of the write decides whether it fails.
    int32_t shared = merx_clear_rx_q_ctx(&hw, queue);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Failed to clear RxQ context: %s\n", _VekMerxGetStatusString(shared));
    }
    shared = merx_write_rx_q_ctx(&hw, &context, queue);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Failed to clear RxQ context: %s\n", _VekMerxGetStatusString(shared));
        return VEK_MERX_CONFIGURATION_FAILED;
    }
    // The tail is the last index and not the count. In a ring where equal head and tail mean
    // empty, 64 descriptors allow a tail of 63 at most; advancing by 64 would wrap to 0 and look
    // like no buffers at all.
    rx->TailValue = descriptors - 1;
    (void)VekWriteMacRegister32(handle, MERX_QRX_TAIL(queue), 0);
    (void)VekWriteMacRegister32(handle, MERX_QRX_TAIL(queue), rx->TailValue);
    (void)VekWriteMacRegister32(handle, MERX_QRX_SETUP(queue), 1);
    // Waits until the device reports the queue as enabled. On failure the ring and context stay as
    // written, and the caller decides about releasing them.
    const VEK_STATUS status = _VekMerxEnableRxQueue(handle, queue);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR - Cannot enable RX Queue: %s\n", VekGetStatusCodeDescription(status));
        return status;
    }
    rx->NextToClean = 0;
    return VEK_SUCCESS;
}

// Stops at the first queue that fails and leaves the earlier ones set up in the firmware. Each
// queue needs its ring beforehand, so allocation has to cover all of them.
VEK_STATUS _VekMerxSetupTransmitStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->tx_queues == nullptr || block->tx_queue_count == 0) return kTxrxBadRequest;
    for (uint32_t q = 0; q < block->tx_queue_count; ++q) {
        const VEK_STATUS status = _VekMerxSetupTransmitStructuresPerQueue(handle, q);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Like the transmit side, this ends at the first failure, with the queues before it already
// running. A queue without a ring counts as a failure and is not skipped.
VEK_STATUS _VekMerxSetupReceiveStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->rx_queues == nullptr || block->rx_queue_count == 0) return kTxrxBadRequest;
    for (uint32_t q = 0; q < block->rx_queue_count; ++q) {
        const VEK_STATUS status = _VekMerxSetupReceiveStructuresPerQueue(handle, q);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Transmit comes first and a failure there means receive is not attempted. Nothing is rolled back
// here; MerxUndoTxRx is the function that takes back a partial set-up.
VEK_STATUS _VekMerxSetupTxRxResources(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kTxRxEntryTrace, "Entering %s\n", "_VekMerxSetupTxRxResources");
    VEK_STATUS status = _VekMerxSetupTransmitStructures(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Could not setup Tx Resources (queue context).\n");
        return status;
    }
    status = _VekMerxSetupReceiveStructures(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kTxRxSetup, "ERROR: Could not setup Rx Resources (queue context).\n");
    return status;
}

VEK_STATUS _VekMerxEnableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) { return SwitchRxQueue(handle, queue, true); }
VEK_STATUS _VekMerxDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return SwitchRxQueue(handle, queue, false);
}

BOOLEAN _VekMerxIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    if (transmit) return (ReadRegister(handle, MERX_QTX_ENABLED) & 1) != 0 ? TRUE : FALSE;
    // Tests the status bit and not the request bit, so a queue that was told to stop but has not
    // stopped yet still counts as enabled.
    return (ReadRegister(handle, MERX_QRX_CTRL(queue)) & kEnabledBit) != 0 ? TRUE : FALSE;
}

// There is no unit-wide switch to operate in these two. Receive queues are switched singly through
// their control registers, and transmit queues exist for as long as the firmware has them, so both
// calls just report success.
VEK_STATUS _VekMerxSetTransmitUnit(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }
VEK_STATUS _VekMerxSetReceiveUnit(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }

// ---- Queue selection and records ------------------------------------------------------------

uint32_t _VekMerxGetTxQueueCount(VEK_ADAPTER_HANDLE handle) { return MerxInterface(handle)->tx_queue_count; }
uint32_t _VekMerxGetRxQueueCount(VEK_ADAPTER_HANDLE handle) { return MerxInterface(handle)->rx_queue_count; }
uint32_t _VekMerxGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) { return MerxInterface(handle)->current_tx_queue; }
uint32_t _VekMerxGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle) { return MerxInterface(handle)->current_rx_queue; }

// Selects a transmit queue and brings it up on first use with the default 128 descriptors. The
// ring pointer tells whether that has happened, so reselecting a queue keeps its contents and
// position. The selection is stored before the allocation and stays in force even if that fails.
VEK_STATUS _VekMerxSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_TX_CONTROL* tx = TxQueue(block, queue);
    if (tx == nullptr) return kTxrxBadRequest;
    block->current_tx_queue = queue;
    if (tx->Ring != nullptr) return VEK_SUCCESS;
    const VEK_STATUS status = _VekMerxAllocateTransmitResourcesPerQueue(handle, 0xFFFFFFFFu, 0, queue);
    return status != VEK_SUCCESS ? status : _VekMerxSetupTransmitStructuresPerQueue(handle, queue);
}

// Receive counterpart, with 64 units by default. Set-up also enables the queue, so a newly
// selected queue can take frames as soon as this returns success.
VEK_STATUS _VekMerxSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_RX_CONTROL* rx = RxQueue(block, queue);
    if (rx == nullptr) return kTxrxBadRequest;
    block->current_rx_queue = queue;
    if (rx->Ring != nullptr) return VEK_SUCCESS;
    const VEK_STATUS status = _VekMerxAllocateReceiveResourcesPerQueue(handle, 0xFFFFFFFFu, 0, queue);
    return status != VEK_SUCCESS ? status : _VekMerxSetupReceiveStructuresPerQueue(handle, queue);
}

// Reports the size of the currently selected queue, not a total over the queues. A queue that was
// never allocated gives 0, because its record started out zeroed. The pointer for the result must
// be valid.
VEK_STATUS _VekMerxGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_TX_CONTROL* tx = TxQueue(block, block->current_tx_queue);
    if (tx == nullptr) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Tx Resources not allocated.\n");
        return VEK_MERX_RESOURCES_NOT_ALLOCATED;
    }
    *amount = tx->DescriptorCount;
    return VEK_SUCCESS;
}

// The amount is in 16-byte units. With 32-byte descriptors a result of 64 therefore stands for 32
// usable descriptors.
VEK_STATUS _VekMerxGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_RX_CONTROL* rx = RxQueue(block, block->current_rx_queue);
    if (rx == nullptr) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Rx Resources not allocated.\n");
        return VEK_MERX_RESOURCES_NOT_ALLOCATED;
    }
    *amount = rx->Count;
    return VEK_SUCCESS;
}

// Hands out a byte copy of the record, so the caller's memory must hold a whole
// VEK_MERX_TX_CONTROL. The copy is shallow: its pointers still refer to the queue's own ring and
// tables, which the caller must not free and which go stale once the queue is released. Counters
// in it do not follow later changes.
VEK_STATUS _VekMerxGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    if (queue >= VekGetTxQueueCount(handle)) return kTxrxBadRequest;
    VEK_MERX_TX_CONTROL* tx = TxQueue(MerxInterface(handle), queue);
    if (tx == nullptr) return kTxrxBadRequest;
    std::memcpy(record, tx, sizeof(*tx));
    return VEK_SUCCESS;
}

// Same rules as for transmit, with room needed for a VEK_MERX_RX_CONTROL.
VEK_STATUS _VekMerxGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    if (queue >= VekGetRxQueueCount(handle)) return kTxrxBadRequest;
    VEK_MERX_RX_CONTROL* rx = RxQueue(MerxInterface(handle), queue);
    if (rx == nullptr) return kTxrxBadRequest;
    std::memcpy(record, rx, sizeof(*rx));
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    return _VekMerxGetTxControlStructureForQueue(handle, MerxInterface(handle)->current_tx_queue, record);
}
VEK_STATUS _VekMerxGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    return _VekMerxGetRxControlStructureForQueue(handle, MerxInterface(handle)->current_rx_queue, record);
}

// Changes the descriptor layout of all receive queues. No memory is reallocated, as the same ring
// bytes are simply divided differently; the ring does have to be rebuilt, which set-up does, and
// frames waiting in it are lost.
VEK_STATUS _VekMerxSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (type > MERX_RX_DESCRIPTOR_32 || block->rx_queues == nullptr || block->rx_queue_count == 0) return kTxrxBadRequest;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t q = 0; q < block->rx_queue_count; ++q) {
        VEK_MERX_RX_CONTROL* rx = RxQueue(block, q);
        result = VEK_SUCCESS;
        if (rx->DescriptorType == type) continue;
        VekMaskedDebugPrint(kDescriptorTrace, "Setting descriptor type %d in queue %d\n", static_cast<int>(type),
                            static_cast<int>(q));
        // Stored before the set-up call, which reads the type from the record. A queue without a
        // ring just remembers it, and its later set-up applies it.
        rx->DescriptorType = type;
        if (rx->Ring != nullptr) result = _VekMerxSetupReceiveStructuresPerQueue(handle, q);
    }
    return result;
}

// Answers for the currently selected queue, and with 0 when there is no record for it.
uint32_t _VekMerxGetRxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_MERX_RX_CONTROL* rx = RxQueue(block, block->current_rx_queue);
    const uint32_t type = rx != nullptr ? rx->DescriptorType : 0;
    VekMaskedDebugPrint(kDescriptorTrace, "Getting RX descriptor type %d for queue %d\n", static_cast<int>(type),
                        static_cast<int>(block->current_rx_queue));
    return type;
}

// ---- The PF's VSI for test traffic ---------------------------------------------------------

// The VSI record lives in the shared code's handle table, which owns and
// frees it.
VEK_STATUS _VekMerxSetDefaultVsiContext(VEK_ADAPTER_HANDLE handle) {
    merx_hw& hw = MerxInterface(handle)->hw;
    merx_port_info* port = &hw.ports[0];
    const uint16_t vsi = hw.fw_vsi_num;
    // Guards the table access below, which uses the VSI number as its index.
    if (vsi >= MERX_MAX_VSI) return VEK_MERX_AQ_COMMAND_FAILED;
    // An earlier start's record is reused: its identity and scheduler data
    // start afresh, its LAN queue context arrays and flow configurations stay
    // (the record owns them and frees them when the table releases it).
    merx_vsi_ctx* ctx = hw.vsi_contexts[vsi];
    // Remembers who owns the record: until it is stored in the table a new one belongs to this
    // function, while a reused one belongs to the table throughout.
    const bool fresh = ctx == nullptr;
    if (fresh) {
        ctx = static_cast<merx_vsi_ctx*>(VEK_ALLOCATE(sizeof(merx_vsi_ctx)));
        if (ctx == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        std::memset(ctx, 0, sizeof(*ctx));
        // The list head and the lock are initialized once, when the record is new. Doing it again
        // on reuse would drop the flow configurations still linked to the list.
        merx_init_list_head(&ctx->rss_list_head);
        merx_init_lock(&ctx->rss_locks);
    } else {
        // Clears just the part of the structure in front of alloc_from_pool, so this depends on
        // the member order. A member added before that point is reset at every start, and one
        // added after it survives.
        std::memset(ctx, 0, offsetof(merx_vsi_ctx, alloc_from_pool));
        std::memset(ctx->bw_saved, 0, sizeof(ctx->bw_saved));
    }
    ctx->vsi_num = vsi;
    if (merx_aq_get_vsi_params(&hw, ctx, nullptr) != MERX_SUCCESS) {
        // Only a new record is taken apart here. A reused one is still referenced by the table and
        // must stay allocated.
        if (fresh) {
            merx_destroy_lock(&ctx->rss_locks);
            VEK_FREE(ctx);
        }
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Could not retrieve Vsi parameters context.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    ctx->alloc_from_pool = 0;
    ctx->num_lan_q_entries[0] = 0;
    // From here on the table owns the record, so the failure returns below leave it in place
    // without freeing it. Its presence is also what MerxUndoTxRx checks before it clears the
    // default rules.
    hw.vsi_contexts[vsi] = ctx;
    uint16_t sections;
    std::memcpy(&sections, ctx->info, 2);
    // The section bits are added to those the firmware returned, whereas the single bytes below
    // are overwritten. The word is copied in and out because info is a byte array with no promised
    // alignment.
    sections = static_cast<uint16_t>(sections | 0x0005);
    std::memcpy(ctx->info, &sections, 2);
    ctx->info[2] = static_cast<uint8_t>(port->sw_id);
    ctx->info[3] = 0xE0;
    ctx->info[4] = 0x10;
    ctx->info[12] = 0x1B;
    if (merx_aq_update_vsi(&hw, ctx, nullptr) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Could not setup Vsi Parameters Context.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    // Traffic class 0 gets one LAN queue and the other classes get none. This places the VSI in
    // the scheduler, which has to happen before a transmit queue can be added under it.
    const uint16_t max_queues[MERX_MAX_TRAFFIC_CLASS] = {1, 0, 0, 0, 0, 0, 0, 0};
    if (merx_cfg_vsi_tc_queues(port, vsi, 1, max_queues) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: Could not set config for Vsi lan.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    // Makes the VSI the default for its port. A single-port device takes one rule per direction, 2
    // for transmit and 1 for receive, and a multi-port device has one call for the port. If the
    // receive rule fails, the transmit rule is still in place on return.
    if (!hw.is_multi_port) {
        if (merx_cfg_dflt_vsi(port, vsi, true, 2) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_cfg_dflt_vsi FAILED for TX .\n");
            return VEK_MERX_AQ_COMMAND_FAILED;
        }
        if (merx_cfg_dflt_vsi(port, vsi, true, 1) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_cfg_dflt_vsi FAILED for RX.\n");
            return VEK_MERX_AQ_COMMAND_FAILED;
        }
    } else if (merx_cfg_dflt_vsi_per_port(&hw, vsi, true, port) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_cfg_dflt_vsi_per_port FAILED.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    // Skipped on FPGA hardware; the short-circuit keeps the command from being sent there at all.
    if (!hw.is_fpga && merx_aq_set_port_params(port, vsi, true, true, false, nullptr) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_aq_set_port_params failed.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

// Takes back what _VekMerxSetDefaultVsiContext configured: first the default rules, with the same
// split between single-port and multi-port devices, then the scheduler placement. The first
// failure ends it, so later steps may remain undone. The VSI record stays in the table for the
// next start to reuse.
VEK_STATUS _VekMerxClearDefaultVsiContext(VEK_ADAPTER_HANDLE handle) {
    merx_hw& hw = MerxInterface(handle)->hw;
    merx_port_info* port = &hw.ports[0];
    const uint16_t vsi = hw.fw_vsi_num;
    if (!hw.is_multi_port) {
        if (merx_cfg_dflt_vsi(port, vsi, false, 2) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_cfg_dflt_vsi for TX failed while deinitializing Vsi.\n");
            return VEK_MERX_AQ_COMMAND_FAILED;
        }
        if (merx_cfg_dflt_vsi(port, vsi, false, 1) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_cfg_dflt_vsi RX failed while deinitializing Vsi.\n");
            return VEK_MERX_AQ_COMMAND_FAILED;
        }
    } else if (merx_cfg_dflt_vsi_per_port(&hw, vsi, false, port) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_cfg_dflt_vsi_per_port failed while deinitializing Vsi.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    // Removes the VSI's LAN configuration from the scheduler. MerxUndoTxRx frees the transmit
    // queues before it gets here, so the queues under the VSI are removed ahead of the nodes that
    // carry them.
    if (merx_rm_vsi_lan_cfg(port, vsi) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kTxRxSetup, "ERROR: merx_rm_vsi_lan_cfg failed while deinitializing Vsi.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
