// The queue-pair control path: the records that describe the queues, the
// host-memory formats the device reads on the control queue pair, the
// doorbells, StartAdapter's creation of every queue and the tear-down.
#include <cstring>
#include <initializer_list>

#include "quib_i.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kQueuesTestTrace = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kQueuesBadIdTrace = 0x900000;
constexpr VEK_DEBUG_PRINT_MASK kQueuesStartTrace = 0x800;
constexpr uint32_t kQueuesStatusPolls = 10;
// Marks an entry the device has filled in. It is bit 31 of the dword at offset 4 in an event
// entry, offset 12 in a NIC completion and offset 28 in a control completion.
constexpr uint32_t kQueuesCqeValid = 0x80000000u;
constexpr uint32_t kQueuesCqeControl = 0x100u;
// Sizes of the context blocks handed to the device: 16 bytes for the control queue pair and the
// event queue, 32 for a completion queue and 24 for the NIC queue pair. The code that fills each
// one uses fixed offsets within these sizes.
constexpr uint32_t kQueuesContextBytes = 16;
constexpr uint32_t kQueuesCqContextBytes = 32;
constexpr uint32_t kQueuesQpContextBytes = 24;
constexpr uint32_t kQueuesRingBytes = QUIB_RING_WQES * QUIB_WQE_BYTES;

uint32_t QueuesLow(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t QueuesHigh(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

uint32_t QueuesReadIndexed(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    uint32_t value = 0;
    VekReadIndexedMacRegister32(handle, reg, &value);
    return value;
}

void* QueuesAllocate(VEK_ADAPTER_HANDLE handle, uint32_t bytes, uint64_t* physical) {
    return VEK_ALLOCATE_DEVICE_DMA(handle, bytes, 4096, physical);
}

template <typename T>
void QueuesFree(VEK_ADAPTER_HANDLE handle, T*& block, uint64_t* physical = nullptr) {
    // Takes the pointer by reference and clears it, so calling it again on the same field frees
    // nothing. The error paths depend on this and pass in blocks that may never have been
    // allocated.
    if (block != nullptr) VEK_FREE_DEVICE_DMA(handle, block);
    block = nullptr;
    if (physical != nullptr) *physical = 0;
}

// Copying byte by byte avoids any alignment demand on the target and stores the value in the
// host's byte order.
void QueuesPut32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void QueuesPut64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }
uint32_t QueuesGet32(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

// Posts one control WQE at the control index and rings the control QP's
// doorbell with one new send WQE.
void QueuesPostControl(VEK_ADAPTER_HANDLE handle, const uint8_t* wqe) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    // The whole WQE has to be in the ring before the doorbell rings, because the device may fetch
    // it from that moment on.
    VekCopyToDma(static_cast<uint8_t*>(block->ControlRing) + block->ControlIndex * QUIB_WQE_BYTES, wqe,
                 QUIB_WQE_BYTES);
    // Advances by one for the one WQE announced below and wraps to slot 0 at the end of the ring.
    // The two must stay in step, or the device would fetch a slot that was not just written. The
    // control queue pair's ID is the port number.
    block->ControlIndex = (block->ControlIndex + 1) % QUIB_RING_WQES;
    (void)_VekQuibRingSqDoorbell(handle, block->Port, 1);
}

void QueuesBuildWqe(uint8_t* wqe, uint32_t command, uint32_t argument, uint64_t context, uint64_t physical,
                    uint32_t handle) {
    // Clearing first leaves the bytes without a field, such as 16 to 23, as zero. The handle is
    // widened to 64 bits when it is stored at offset 32.
    std::memset(wqe, 0, QUIB_WQE_BYTES);
    QueuesPut32(wqe, command);
    QueuesPut32(wqe + 4, argument);
    QueuesPut64(wqe + 8, context);
    QueuesPut64(wqe + 24, physical);
    QueuesPut64(wqe + 32, handle);
}

// Gives the host's virtual address of a block, not its bus address. The WQE builders place it in
// the context field, while the bus address travels separately in the physical field.
uint64_t QueuesAddress(const void* block) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)); }

// Polls the port's queue status up to ten times, 10 ms apart.
bool QueuesWaitStatus(VEK_ADAPTER_HANDLE handle, uint32_t port, uint32_t bit) {
    for (uint32_t poll = 0; poll < kQueuesStatusPolls; ++poll) {
        // The value is read before the delay and tested after it. Even an immediate success
        // therefore costs 10 ms, and a failure about 100 ms.
        const uint32_t status = QueuesReadIndexed(handle, QUIB_QUEUE_STATUS(port));
        VekDelayMilliseconds(10);
        if ((status & bit) != 0) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// The record of a queue-pair ID: 0 for a control ID, else ID - NIC ID + 1.
VEK_QUIB_COMPLETION_QUEUE* _VekQuibCqOf(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->CompletionQueues == nullptr) return nullptr;
    const uint32_t nic = _VekQuibNicQueuePair(handle);
    // There are two records, one for control and one for the NIC queue. If the NIC ID were 4, IDs
    // 0 to 3 would give record 0, ID 4 record 1, and ID 5 a null pointer.
    if (id < nic) return &block->CompletionQueues[0];
    return id - nic + 1 < 2 ? &block->CompletionQueues[id - nic + 1] : nullptr;
}

// Parks a DMA block the device may still access until _VekQuibFreeQueueRecords releases it. Null
// is ignored, so callers pass fields unchecked, but they must clear their own pointer afterwards
// or the block would be freed or retired twice.
void _VekQuibRetire(VEK_ADAPTER_HANDLE handle, void* dma) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (dma == nullptr || block == nullptr) return;
    if (block->RetiredCount == block->RetiredCapacity) {
        // The list starts with 8 places and doubles when full, so the ninth block moves it to 16.
        const uint32_t capacity = block->RetiredCapacity == 0 ? 8 : block->RetiredCapacity * 2;
        void** grown = static_cast<void**>(VEK_ALLOCATE(sizeof(void*) * capacity));
        if (grown == nullptr) return;  // kept unfreed rather than freed under the device
        // An empty list has no old array to copy from, and memcpy must not be given a null source
        // even for zero bytes.
        if (block->RetiredCount != 0) std::memcpy(grown, block->Retired, sizeof(void*) * block->RetiredCount);
        VEK_FREE(block->Retired);
        block->Retired = grown;
        block->RetiredCapacity = capacity;
    }
    block->Retired[block->RetiredCount++] = dma;
}

// ---- Doorbells -------------------------------------------------------------------

VEK_STATUS _VekQuibRingCqDoorbell(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t credits) {
    VekWriteMacRegister32(handle, QUIB_CQ_DOORBELL, (id & 0x7FFF) | 0x20000000u | credits << 16);
    return VEK_SUCCESS;
}

// Send and receive share one doorbell register, and bit 23 selects the send side. ID 4 with one
// WQE writes 0x01800004 here and 0x01000004 for the receive queue. The count has eight bits, so
// one ring can announce at most 255 WQEs.
VEK_STATUS _VekQuibRingSqDoorbell(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t count) {
    VekWriteMacRegister32(handle, QUIB_QP_DOORBELL, (id & 0x3FFFF) | 0x800000u | count << 24);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibRingRqDoorbell(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t count) {
    VekWriteMacRegister32(handle, QUIB_QP_DOORBELL, (id & 0x3FFFF) | count << 24);
    return VEK_SUCCESS;
}

// ---- Records ---------------------------------------------------------------------

VEK_STATUS _VekQuibAllocateQueueRecords(VEK_ADAPTER_HANDLE handle, uint32_t) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    block->EventQueue = static_cast<VEK_QUIB_EVENT_QUEUE*>(VEK_ALLOCATE(sizeof(VEK_QUIB_EVENT_QUEUE)));
    block->CompletionQueues =
        static_cast<VEK_QUIB_COMPLETION_QUEUE*>(VEK_ALLOCATE(2 * sizeof(VEK_QUIB_COMPLETION_QUEUE)));
    block->QueuePairs = static_cast<VEK_QUIB_QUEUE_PAIR*>(VEK_ALLOCATE(sizeof(VEK_QUIB_QUEUE_PAIR)));
    bool ring = false;
    if (block->EventQueue != nullptr) {
        // Cleared before the ring pointer is stored, so that the context pointer is null until
        // _VekQuibCreateCeq allocates one.
        std::memset(block->EventQueue, 0, sizeof(VEK_QUIB_EVENT_QUEUE));
        block->EventQueue->Ring = static_cast<uint8_t*>(
            QueuesAllocate(handle, QUIB_CEQES * QUIB_CEQE_BYTES, &block->EventQueue->RingPhysical));
        ring = block->EventQueue->Ring != nullptr;
    }
    if (!ring || block->CompletionQueues == nullptr || block->QueuePairs == nullptr) {
        _VekQuibFreeQueueRecords(handle);
        return VEK_INITIALIZATION_FAILED;
    }
    // A valid bit left over in fresh memory would look like an event from the device.
    VekKMemset(block->EventQueue->Ring, 0, QUIB_CEQES * QUIB_CEQE_BYTES);
    block->EventQueue->Size = QUIB_CEQES;
    // In these records a null ring or context means the queue does not exist. The create, check
    // and destroy functions all test for that, so the records must start zeroed.
    std::memset(block->CompletionQueues, 0, 2 * sizeof(VEK_QUIB_COMPLETION_QUEUE));
    std::memset(block->QueuePairs, 0, sizeof(VEK_QUIB_QUEUE_PAIR));
    block->QueuePairs->Id = _VekQuibNicQueuePair(handle);
    block->QueuePairs->Port = block->Port;
    VEK_STATUS status = _VekQuibAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kQueuesStartTrace, "VekQuibStartAdapter failed to allocate TX resources\n");
        return status;
    }
    status = _VekQuibAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kQueuesStartTrace, "VekQuibStartAdapter failed to allocate RX resources\n");
        return status;
    }
    return VEK_SUCCESS;
}

// Brings the records back to the state before a start. After an orderly tear-down the queue
// pointers are already null and retiring them does nothing; after a failed start it moves the
// leftovers to the retired list.
VEK_STATUS _VekQuibResetQueueRecords(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->EventQueue == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Queues of a start that failed half-way were never destroyed: the
    // device may still write them, so their memory is kept, not reused.
    for (uint32_t i = 0; i < 2; ++i) {
        _VekQuibRetire(handle, block->CompletionQueues[i].Ring);
        _VekQuibRetire(handle, block->CompletionQueues[i].Context);
    }
    _VekQuibRetire(handle, block->QueuePairs->SendRing);
    _VekQuibRetire(handle, block->QueuePairs->ReceiveRing);
    _VekQuibRetire(handle, block->QueuePairs->Context);
    _VekQuibRetire(handle, block->ControlRing);
    _VekQuibRetire(handle, block->ControlContext);
    _VekQuibRetire(handle, block->EventQueue->Context);
    // The pointers are cleared because the retired list owns the blocks now; a later tear-down
    // must not hand them over again.
    block->ControlRing = nullptr;
    block->ControlContext = nullptr;
    block->ControlIndex = 0;
    VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
    // The event ring is the one ring that is reused. It is wiped together with setting the index
    // to 0, so that old valid entries are not taken for new events.
    VekKMemset(ceq.Ring, 0, QUIB_CEQES * QUIB_CEQE_BYTES);
    ceq.Index = 0;
    ceq.Context = nullptr;
    ceq.ContextPhysical = 0;
    std::memset(block->CompletionQueues, 0, 2 * sizeof(VEK_QUIB_COMPLETION_QUEUE));
    // The record is cleared field by field because its transmit buffer table, ID and port must
    // survive the reset.
    VEK_QUIB_QUEUE_PAIR& qp = *block->QueuePairs;
    qp.OutstandingSends = 0;
    qp.SendConsumer = 0;
    qp.SendRing = nullptr;
    qp.SendRingPhysical = 0;
    qp.SendRingSize = 0;
    qp.SendProducer = 0;
    qp.SendCq = nullptr;
    qp.ReceiveRing = nullptr;
    qp.ReceiveRingPhysical = 0;
    qp.ReceiveRingSize = 0;
    qp.ReceiveIndex = 0;
    qp.ReceiveCq = nullptr;
    qp.Context = nullptr;
    qp.ContextPhysical = 0;
    // Frames in flight before the reset are gone: their buffers come back.
    for (uint32_t slot = 0; qp.TxBufferNumbers != nullptr && slot < qp.TxBufferCount; ++slot) {
        // A value of -1 marks a slot that holds no transmit buffer.
        qp.TxBufferNumbers[slot] = -1;
    }
    (void)_VekResetTransmitBuffers(handle);
    return VEK_SUCCESS;
}

// Releases everything _VekQuibAllocateQueueRecords made, and also the retired blocks. The transmit
// and receive resources go first, while the queue-pair record still exists. Rings and contexts
// still held by the completion-queue or queue-pair records are not freed here, so the queues have
// to be destroyed beforehand.
VEK_STATUS _VekQuibFreeQueueRecords(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekQuibFreeTransmitResources(handle);
    (void)_VekQuibFreeReceiveResources(handle);
    if (block->EventQueue != nullptr) {
        QueuesFree(handle, block->EventQueue->Ring);
        QueuesFree(handle, block->EventQueue->Context);
        VEK_FREE(block->EventQueue);
        block->EventQueue = nullptr;
    }
    if (block->CompletionQueues != nullptr) VEK_FREE(block->CompletionQueues);
    block->CompletionQueues = nullptr;
    if (block->QueuePairs != nullptr) VEK_FREE(block->QueuePairs);
    block->QueuePairs = nullptr;
    // This is where retired memory is finally given back, so the device must have stopped using it
    // by the time this runs.
    for (uint32_t i = 0; i < block->RetiredCount; ++i) VEK_FREE_DEVICE_DMA(handle, block->Retired[i]);
    if (block->Retired != nullptr) VEK_FREE(block->Retired);
    block->Retired = nullptr;
    block->RetiredCount = 0;
    block->RetiredCapacity = 0;
    return VEK_SUCCESS;
}

// ---- Completions -----------------------------------------------------------------

VEK_STATUS _VekQuibCheckControlCompletion(VEK_ADAPTER_HANDLE handle, uint32_t control_id, uint32_t opcode,
                                          BOOLEAN skip_ceq, uint64_t* context) {
    // Checks once for the answer to the control WQE just posted: first the event that announces
    // it, then the completion itself. An answer that arrives after the 1 ms delay counts as a
    // failure, since nothing here polls.
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_COMPLETION_QUEUE* cq = _VekQuibCqOf(handle, control_id);
    if (block == nullptr || cq == nullptr || cq->Ring == nullptr) return VEK_INITIALIZATION_FAILED;
    VekDelayMilliseconds(1);
    if (!skip_ceq) {
        VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
        uint8_t* slot = ceq.Ring + ceq.Index * QUIB_CEQE_BYTES;
        uint8_t ceqe[QUIB_CEQE_BYTES] = {};
        VekKtoUMemcpy(ceqe, slot, sizeof(ceqe));
        const uint32_t high = QueuesGet32(ceqe + 4);
        // The event has to be valid, carry this queue's handle and have no other bit set in its
        // upper dword. If it does not match, it stays in place and the index does not move.
        if ((high & kQueuesCqeValid) == 0 || QueuesGet32(ceqe) != cq->Handle || (high & 0x7FFFFFFFu) != 0) {
            return VEK_INITIALIZATION_FAILED;
        }
        // Clearing the valid bit returns the slot. Without it, the same event would be accepted
        // again once the index had wrapped round the ring.
        QueuesPut32(ceqe + 4, high & 0x7FFFFFFFu);
        VekCopyToDma(slot, ceqe, sizeof(ceqe));
        ceq.Index = (ceq.Index + 1) % QUIB_CEQES;
    }
    uint8_t cqe[QUIB_CONTROL_CQE_BYTES] = {};
    VekKtoUMemcpy(cqe, cq->Ring + cq->Head * QUIB_CONTROL_CQE_BYTES, sizeof(cqe));
    const uint32_t flags = QueuesGet32(cqe + 28);
    // The completion must be valid, have zero at offset 24, be flagged as a control completion and
    // name the expected opcode in its low six bits. Otherwise the head stays where it is, although
    // the event has already been consumed.
    if ((flags & kQueuesCqeValid) == 0 || QueuesGet32(cqe + 24) != 0 || (flags & kQueuesCqeControl) == 0 ||
        (flags & 0x3F) != opcode) {
        return VEK_INITIALIZATION_FAILED;
    }
    // Consuming the entry moves the head, and the doorbell below returns one credit for it.
    cq->Head = (cq->Head + 1) % QUIB_CONTROL_CQES;
    const uint32_t low = QueuesGet32(cqe + 8);
    const uint32_t high = QueuesGet32(cqe + 12);
    VekMaskedDebugPrint(kQueuesTestTrace, "QP ID in check completion for Control WQE %d\n",
                        static_cast<int>(QueuesGet32(cqe + 20)));
    VekMaskedDebugPrint(kQueuesTestTrace,
                        "Completion context in the CQE for Create Completion NIC QP  HIGH %x  LOW %x\n", high, low);
    // Joins the two dwords into one 64-bit value: high 1 and low 2 give 0x100000002. Callers with
    // no use for it pass null.
    if (context != nullptr) *context = uint64_t(high) << 32 | low;
    (void)_VekQuibRingCqDoorbell(handle, control_id, 1);
    return VEK_SUCCESS;
}

// Discards all pending events without looking at which queue they belong to. StartAdapter runs it
// last, before it grants the NIC queue its credits.
VEK_STATUS _VekQuibDrainCeq(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->EventQueue == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
    for (;;) {
        // The pause before every look gives an event that is on its way time to land. There is no
        // limit on the rounds: the loop ends at the first slot without a valid bit.
        VekDelayMilliseconds(1);
        uint8_t* slot = ceq.Ring + ceq.Index * QUIB_CEQE_BYTES;
        uint8_t ceqe[QUIB_CEQE_BYTES] = {};
        VekKtoUMemcpy(ceqe, slot, sizeof(ceqe));
        const uint32_t high = QueuesGet32(ceqe + 4);
        if ((high & kQueuesCqeValid) == 0) return VEK_SUCCESS;
        QueuesPut32(ceqe + 4, high & 0x7FFFFFFFu);
        VekCopyToDma(slot, ceqe, sizeof(ceqe));
        ceq.Index = (ceq.Index + 1) % QUIB_CEQES;
    }
}

// Empties the queue by scanning every slot instead of following the head. It steps by the size of
// a NIC completion, so the ID must be that of the NIC queue. A queue that does not exist counts as
// already empty.
VEK_STATUS _VekQuibClearCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    VEK_QUIB_COMPLETION_QUEUE* cq = _VekQuibCqOf(handle, id);
    if (cq == nullptr || cq->Ring == nullptr) return VEK_SUCCESS;
    for (uint32_t entry = 0; entry < cq->EntryCount; ++entry) {
        uint8_t* slot = cq->Ring + entry * QUIB_NIC_CQE_BYTES;
        uint8_t cqe[QUIB_NIC_CQE_BYTES] = {};
        VekKtoUMemcpy(cqe, slot, sizeof(cqe));
        if ((QueuesGet32(cqe + 12) & kQueuesCqeValid) == 0) continue;
        // Wipes the entry before its credit goes back, because the device may refill the slot as
        // soon as it has the credit.
        VekKMemset(slot, 0, QUIB_NIC_CQE_BYTES);
        (void)_VekQuibRingCqDoorbell(handle, id, 1);
    }
    return VEK_SUCCESS;
}

// ---- Creating the queues ---------------------------------------------------------

VEK_STATUS _VekQuibCreateControlQp(VEK_ADAPTER_HANDLE handle, uint32_t port) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    block->ControlContext = QueuesAllocate(handle, kQueuesContextBytes, &block->ControlContextPhysical);
    block->ControlRing = QueuesAllocate(handle, kQueuesRingBytes, &block->ControlRingPhysical);
    if (block->ControlContext == nullptr || block->ControlRing == nullptr) {
        QueuesFree(handle, block->ControlContext, &block->ControlContextPhysical);
        QueuesFree(handle, block->ControlRing, &block->ControlRingPhysical);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    VekKMemset(block->ControlRing, 0, kQueuesRingBytes);
    uint8_t context[kQueuesContextBytes] = {};
    QueuesPut32(context, 0x400);
    QueuesPut64(context + 8, block->ControlRingPhysical);
    // The context has to be complete in DMA memory before its address goes into the registers
    // below.
    VekCopyToDma(block->ControlContext, context, sizeof(context));
    block->ControlIndex = 0;
    VekWriteIndexedMacRegister32(handle, QUIB_CONTROL_CONTEXT_HIGH(port), QueuesHigh(block->ControlContextPhysical));
    VekWriteIndexedMacRegister32(handle, QUIB_CONTROL_CONTEXT_LOW(port), QueuesLow(block->ControlContextPhysical));
    if (QueuesWaitStatus(handle, port, QUIB_STATUS_CONTROL_QP)) return VEK_SUCCESS;
    QueuesFree(handle, block->ControlContext, &block->ControlContextPhysical);
    QueuesFree(handle, block->ControlRing, &block->ControlRingPhysical);
    return VEK_TIMEOUT;
}

// Creates either kind of completion queue by posting a control WQE, so the control queue pair must
// exist. The kind decides entry count, entry size and how success is detected.
VEK_STATUS _VekQuibCreateCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t owner, uint32_t port) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_COMPLETION_QUEUE* cq = _VekQuibCqOf(handle, owner);
    if (block == nullptr || cq == nullptr) return VEK_INITIALIZATION_FAILED;
    // A control queue's ID equals its port number, so owner and port are the same for it.
    const bool control = owner == port;
    const uint32_t entries = control ? QUIB_CONTROL_CQES : QUIB_NIC_CQES;
    const uint32_t bytes = entries * (control ? QUIB_CONTROL_CQE_BYTES : QUIB_NIC_CQE_BYTES);
    cq->Ring = static_cast<uint8_t*>(QueuesAllocate(handle, bytes, &cq->RingPhysical));
    if (cq->Ring == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    cq->EntryCount = entries;
    cq->EventQueue = block->EventQueue;
    cq->Owner = owner;
    cq->Head = 0;
    VekKMemset(cq->Ring, 0, bytes);
    if (cq->Context == nullptr) {
        cq->Context = static_cast<uint8_t*>(QueuesAllocate(handle, kQueuesCqContextBytes, &cq->ContextPhysical));
        if (cq->Context == nullptr) {
            QueuesFree(handle, cq->Ring, &cq->RingPhysical);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        // A new context gets a new handle, which events later carry to name the queue. The counter
        // is not reset between starts, so an event for an earlier queue does not match the current
        // one.
        cq->Handle = ++block->NextCqHandle;
    }
    uint8_t context[kQueuesCqContextBytes] = {};
    // The owner goes into the upper byte and bit 0 is set: owner 4 gives 0x0401.
    const uint16_t owner_word = static_cast<uint16_t>(owner << 8 | 1);
    const uint16_t count_word = static_cast<uint16_t>(entries);
    std::memcpy(context + 4, &owner_word, 2);
    std::memcpy(context + 8, &count_word, 2);
    QueuesPut64(context + 16, cq->RingPhysical);
    QueuesPut64(context + 24, cq->Handle);
    VekCopyToDma(cq->Context, context, sizeof(context));
    uint8_t wqe[QUIB_WQE_BYTES];
    // The entry count sits in the upper half of the command and the port in the upper half of the
    // argument. A queue of 64 entries would give 0x400403, and owner 4 on port 1 gives 0x10004.
    QueuesBuildWqe(wqe, 0x403u + (entries << 16), owner + (port << 16), QueuesAddress(cq->Context), cq->RingPhysical,
                   cq->Handle);
    QueuesPostControl(handle, wqe);
    // The control queue cannot announce its own creation: it has no credits yet and the event
    // queue does not exist. The status register answers instead. After a timeout the memory stays
    // in the record, and the next reset retires it.
    if (control) return QueuesWaitStatus(handle, port, QUIB_STATUS_CONTROL_CQ) ? VEK_SUCCESS : VEK_TIMEOUT;
    const VEK_STATUS status = _VekQuibCheckControlCompletion(handle, port, QUIB_OPCODE_CREATE_CQ, FALSE, nullptr);
    if (status != VEK_SUCCESS) {
        QueuesFree(handle, cq->Ring, &cq->RingPhysical);
        QueuesFree(handle, cq->Context, &cq->ContextPhysical);
    }
    return status;
}

// Creates the event queue on the ring that was allocated with the records; only the context is
// allocated here. The control completion queue must already exist and have credits, because the
// answer arrives there.
VEK_STATUS _VekQuibCreateCeq(VEK_ADAPTER_HANDLE handle, uint32_t port) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
    VEK_QUIB_COMPLETION_QUEUE* control = _VekQuibCqOf(handle, port);
    if (ceq.Context == nullptr) {
        ceq.Context = static_cast<uint8_t*>(QueuesAllocate(handle, kQueuesContextBytes, &ceq.ContextPhysical));
        if (ceq.Context == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    uint8_t context[kQueuesContextBytes] = {};
    QueuesPut32(context, 0x80000020u);
    QueuesPut64(context + 8, ceq.RingPhysical);
    VekCopyToDma(ceq.Context, context, sizeof(context));
    uint8_t wqe[QUIB_WQE_BYTES];
    QueuesBuildWqe(wqe, 0x4016u + (port << 8), QUIB_CEQES, QueuesAddress(control->Context), ceq.RingPhysical, 0);
    QueuesPostControl(handle, wqe);
    (void)QueuesWaitStatus(handle, port, QUIB_STATUS_CEQ);
    // The event check is skipped since this is the command that brings the event queue up. This
    // completion decides the result; the status wait above just gives the device time.
    const VEK_STATUS status = _VekQuibCheckControlCompletion(handle, port, QUIB_OPCODE_CREATE_CEQ, TRUE, nullptr);
    if (status != VEK_SUCCESS) QueuesFree(handle, ceq.Context, &ceq.ContextPhysical);
    return status;
}

VEK_STATUS _VekQuibCreateNicQp(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->QueuePairs == nullptr) return VEK_INITIALIZATION_FAILED;
    // IDs below the NIC queue pair belong to the control queues and are refused.
    if (id < _VekQuibNicQueuePair(handle)) {
        VekMaskedDebugPrint(kQueuesBadIdTrace, "Bad QP id %d\n", static_cast<int>(id));
        return VEK_INITIALIZATION_FAILED;
    }
    VEK_QUIB_QUEUE_PAIR& qp = *block->QueuePairs;
    VEK_QUIB_COMPLETION_QUEUE* nic_cq = _VekQuibCqOf(handle, id);
    qp.SendRing = static_cast<uint8_t*>(QueuesAllocate(handle, kQueuesRingBytes, &qp.SendRingPhysical));
    qp.ReceiveRing = static_cast<uint8_t*>(QueuesAllocate(handle, kQueuesRingBytes, &qp.ReceiveRingPhysical));
    if (qp.Context == nullptr) {
        qp.Context = static_cast<uint8_t*>(QueuesAllocate(handle, kQueuesQpContextBytes, &qp.ContextPhysical));
    }
    // All allocations are tried first and checked together, so one clean-up covers every mix of
    // failures. The completion queue is missing when the ID is beyond the single NIC queue.
    if (qp.SendRing == nullptr || qp.ReceiveRing == nullptr || qp.Context == nullptr || nic_cq == nullptr) {
        QueuesFree(handle, qp.SendRing, &qp.SendRingPhysical);
        QueuesFree(handle, qp.ReceiveRing, &qp.ReceiveRingPhysical);
        QueuesFree(handle, qp.Context, &qp.ContextPhysical);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    qp.SendRingSize = QUIB_RING_WQES;
    qp.ReceiveRingSize = QUIB_RING_WQES;
    // Send and receive completions share the one NIC completion queue, which therefore has to be
    // created before the queue pair.
    qp.SendCq = nic_cq;
    qp.ReceiveCq = nic_cq;
    VekKMemset(qp.SendRing, 0, kQueuesRingBytes);
    VekKMemset(qp.ReceiveRing, 0, kQueuesRingBytes);
    qp.Id = id;
    qp.Port = block->Port;
    uint8_t context[kQueuesQpContextBytes] = {};
    // The port goes in from bit 12, so port 1 gives 0x1500 and port 2 gives 0x2500.
    QueuesPut32(context, 0x500u | uint32_t(block->Port) << 12);
    QueuesPut64(context + 8, qp.SendRingPhysical);
    QueuesPut64(context + 16, qp.ReceiveRingPhysical);
    VekCopyToDma(qp.Context, context, sizeof(context));
    uint8_t wqe[QUIB_WQE_BYTES];
    QueuesBuildWqe(wqe, 0x258000u, id, QueuesAddress(nic_cq->Context), qp.ContextPhysical, 0);
    QueuesPostControl(handle, wqe);
    // The answer arrives on the control completion queue, whose ID is the port number, not on the
    // NIC queue named in the WQE.
    const VEK_STATUS status = _VekQuibCheckControlCompletion(handle, block->Port, QUIB_OPCODE_CREATE_QP, FALSE, nullptr);
    if (status != VEK_SUCCESS) {
        QueuesFree(handle, qp.SendRing, &qp.SendRingPhysical);
        QueuesFree(handle, qp.ReceiveRing, &qp.ReceiveRingPhysical);
        QueuesFree(handle, qp.Context, &qp.ContextPhysical);
    }
    return status;
}

VEK_STATUS _VekQuibSetupPortMac(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    // One bit stands for one port in the shared registers, so port 2 uses mask 4.
    const uint32_t m = 1u << block->Port;
    uint8_t a[6] = {};
    (void)_VekQuibReadAdapterMacAddress(handle, a);
    // Read-modify-write, because these registers also hold the bits of the other ports.
    auto set_bits = [handle](uint32_t reg, uint32_t bits) {
        VekWriteIndexedMacRegister32(handle, reg, QueuesReadIndexed(handle, reg) | bits);
    };
    VekWriteIndexedMacRegister32(handle, 0x6000, 0x44);
    set_bits(0x6010, m);
    // The last four bytes of the MAC address go here and the first two into the next register,
    // with the flag 0x100000. Bytes 1 to 6 in order give 0x03040506 and 0x00100102.
    VekWriteIndexedMacRegister32(handle, 0x6200, uint32_t(a[2]) << 24 | uint32_t(a[3]) << 16 | uint32_t(a[4]) << 8 | a[5]);
    VekWriteIndexedMacRegister32(handle, 0x6204, 0x100000u | uint32_t(a[0]) << 8 | a[1]);
    set_bits(0x6030, m);
    VekWriteIndexedMacRegister32(handle, 0x6000, 0x44);
    VekWriteIndexedMacRegister32(handle, 0x6070, 0);
    VekWriteIndexedMacRegister32(handle, 0x6078, 0);
    for (uint32_t reg : {0x6010u, 0x6020u, 0x6028u, 0x6018u}) set_bits(reg, m);
    VekWriteIndexedMacRegister32(handle, 0x6070, 0);
    VekWriteIndexedMacRegister32(handle, 0x6078, 0);
    set_bits(0x6010, m);
    return VEK_SUCCESS;
}

// Builds the queues in dependency order: control queue pair, control completion queue, event
// queue, NIC completion queue, NIC queue pair. Each later step is commanded through the earlier
// ones. Without the hardware flag, or when the queues already run, it does nothing and succeeds.
VEK_STATUS _VekQuibStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if ((handle->InitFlags & QUIB_FLAG_HARDWARE) == 0 || block->QueuesStarted != 0) return VEK_SUCCESS;
    // The records are allocated on the first start and kept for later ones, which only reset them.
    if (block->QueuePairs == nullptr) {
        const VEK_STATUS status = _VekQuibAllocateQueueRecords(handle, 0);
        if (status != VEK_SUCCESS) return status;
    }
    (void)_VekQuibResetQueueRecords(handle);
    const uint32_t port = block->Port;
    const uint32_t nic = _VekQuibNicQueuePair(handle);
    VEK_STATUS status = _VekQuibCreateControlQp(handle, port);
    if (status == VEK_SUCCESS) status = _VekQuibCreateCompletionQueue(handle, port, port);
    // A failed start returns with its queues half built and QueuesStarted still 0, so another
    // start is possible; the reset above then retires what was left.
    if (status != VEK_SUCCESS) return status;
    (void)_VekQuibRingCqDoorbell(handle, port, QUIB_CONTROL_CQES);
    // Creating the event queue is answered on the control completion queue, so the credits granted
    // just above have to come first.
    status = _VekQuibCreateCeq(handle, port);
    if (status == VEK_SUCCESS) status = _VekQuibCreateCompletionQueue(handle, nic, port);
    if (status == VEK_SUCCESS) status = _VekQuibCreateNicQp(handle, nic);
    if (status != VEK_SUCCESS) return status;
    block->TxQueueCount = 1;
    block->RxQueueCount = 1;
    // Set once all five creation steps have succeeded; from here on another start returns at once.
    // The results of the remaining steps are not checked.
    block->QueuesStarted = 1;
    (void)_VekQuibSetupPortMac(handle);
    VekMaskedDebugPrint(kQueuesStartTrace, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    (void)_VekQuibSetupTxRxResources(handle);
    (void)_VekQuibDrainCeq(handle);
    (void)_VekQuibRingCqDoorbell(handle, nic, QUIB_NIC_CQES);
    return VEK_SUCCESS;
}

// ---- Tear-down -------------------------------------------------------------------

VEK_STATUS _VekQuibDestroyNicQp(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (id < _VekQuibNicQueuePair(handle)) {
        VekMaskedDebugPrint(kQueuesBadIdTrace, "Bad QP id %d\n", static_cast<int>(id));
        return VEK_SUCCESS;
    }
    if (block == nullptr || block->QueuePairs == nullptr) return VEK_SUCCESS;
    VEK_QUIB_QUEUE_PAIR& qp = *block->QueuePairs;
    VEK_QUIB_COMPLETION_QUEUE* control = _VekQuibCqOf(handle, block->Port);
    uint8_t wqe[QUIB_WQE_BYTES];
    QueuesBuildWqe(wqe, 0x50002u, id, QueuesAddress(control->Context), qp.ContextPhysical, 0);
    QueuesPostControl(handle, wqe);
    const VEK_STATUS status = _VekQuibCheckControlCompletion(handle, block->Port, QUIB_OPCODE_DESTROY_QP, FALSE, nullptr);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kQueuesStartTrace, "Completion for Destroy QP WQE errored out\n");
        // Without confirmation the device may still use these blocks, so they are retired. Setting
        // the pointers to null turns the frees below into no-ops.
        _VekQuibRetire(handle, qp.SendRing);
        _VekQuibRetire(handle, qp.ReceiveRing);
        _VekQuibRetire(handle, qp.Context);
        qp.SendRing = nullptr;
        qp.ReceiveRing = nullptr;
        qp.Context = nullptr;
    }
    QueuesFree(handle, qp.SendRing, &qp.SendRingPhysical);
    QueuesFree(handle, qp.ReceiveRing, &qp.ReceiveRingPhysical);
    QueuesFree(handle, qp.Context, &qp.ContextPhysical);
    qp.SendRingPhysical = 0;
    qp.ReceiveRingPhysical = 0;
    return status;
}

// Handles both kinds of queue. A queue without a context was never created or is already gone, and
// that counts as success.
VEK_STATUS _VekQuibDestroyCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t owner, uint32_t port) {
    VEK_QUIB_COMPLETION_QUEUE* cq = _VekQuibCqOf(handle, owner);
    if (cq == nullptr || cq->Context == nullptr) return VEK_SUCCESS;
    uint8_t wqe[QUIB_WQE_BYTES];
    QueuesBuildWqe(wqe, 0x200405u, owner + (port << 16), QueuesAddress(cq->Context), cq->RingPhysical, cq->Handle);
    QueuesPostControl(handle, wqe);
    // The control CQ carries its own destruction's answer: nothing confirms it.
    VEK_STATUS status = VEK_INITIALIZATION_FAILED;
    if (owner != port) status = _VekQuibCheckControlCompletion(handle, port, QUIB_OPCODE_DESTROY_CQ, FALSE, nullptr);
    // The control queue always takes this path because its status is preset to failure, and so
    // does a NIC queue whose destruction was not confirmed. Their memory is retired instead of
    // freed.
    if (status != VEK_SUCCESS) {
        _VekQuibRetire(handle, cq->Ring);
        _VekQuibRetire(handle, cq->Context);
        cq->Ring = nullptr;
        cq->Context = nullptr;
    }
    QueuesFree(handle, cq->Ring, &cq->RingPhysical);
    QueuesFree(handle, cq->Context, &cq->ContextPhysical);
    cq->RingPhysical = 0;
    cq->ContextPhysical = 0;
    // The missing confirmation is expected for the control queue, so its preset failure is not
    // passed on.
    return owner == port ? VEK_SUCCESS : status;
}

// Posts the command and waits a fixed 10 ms instead of checking for a completion, as the control
// completion queue has already been destroyed at this point of the tear-down. The event ring stays
// with its record for the next start.
VEK_STATUS _VekQuibDestroyCeq(VEK_ADAPTER_HANDLE handle, uint32_t port) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->EventQueue == nullptr || block->EventQueue->Context == nullptr) return VEK_SUCCESS;
    VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
    VEK_QUIB_COMPLETION_QUEUE* control = _VekQuibCqOf(handle, port);
    uint8_t wqe[QUIB_WQE_BYTES];
    QueuesBuildWqe(wqe, 0x18u + (port << 8), QUIB_CEQES, QueuesAddress(control->Context), ceq.RingPhysical, 0);
    QueuesPostControl(handle, wqe);
    VekDelayMilliseconds(10);
    QueuesFree(handle, ceq.Context, &ceq.ContextPhysical);
    return VEK_SUCCESS;
}

// Takes the queues down with the NIC pair first. Both NIC queues must go before the control
// completion queue, which carries the answers to their destruction. The result is that of the NIC
// queue pair alone; the other steps run whatever happens.
VEK_STATUS _VekQuibDestroyQueuePairs(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A null control ring means no queues were built or they are already down, so a second call is
    // harmless.
    if (block->QueuePairs == nullptr || block->ControlRing == nullptr) return VEK_SUCCESS;
    const uint32_t port = block->Port;
    const uint32_t nic = _VekQuibNicQueuePair(handle);
    const VEK_STATUS status = _VekQuibDestroyNicQp(handle, nic);
    (void)_VekQuibDestroyCompletionQueue(handle, nic, port);
    (void)_VekQuibDestroyCompletionQueue(handle, port, port);
    (void)_VekQuibDestroyCeq(handle, port);
    // The control queue pair is never destroyed: the device may still read
    // its ring, so ring and context stay until the adapter is released.
    _VekQuibRetire(handle, block->ControlRing);
    _VekQuibRetire(handle, block->ControlContext);
    block->ControlRing = nullptr;
    block->ControlContext = nullptr;
    block->ControlRingPhysical = 0;
    block->ControlContextPhysical = 0;
    block->ControlIndex = 0;
    // Lets _VekQuibStartAdapter build the queues again.
    block->QueuesStarted = 0;
    return status;
}

}  // extern "C"
